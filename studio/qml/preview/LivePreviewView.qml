import QtQuick
import Glyphory.Studio

// The Preview tab during a live session: what the tablet shows now, the source pane beside the
// note page. The panes' widths follow the tablet hiding its notes over 0.3 s.
Item {
    id: view
    property var session // SessionController

    LivePreviewModel {
        id: live
        session: view.session
    }

    // 0 with the notes shown, 1 with them hidden; animated between.
    property real hidden: live.notesHidden ? 1 : 0
    Behavior on hidden {
        NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
    }

    Item {
        id: area
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 12

        LiveSourcePaneItem {
            id: sourcePane
            objectName: "liveSourcePane"
            visible: !live.notesOnly && width > 0
            x: 0
            width: live.sourcePaneWidth(area.width, view.hidden)
            height: area.height
            model: live
            fillColor: Theme.surface
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Live source")
        }

        // Beside the pane, not inside it: a graphic's children are not read out.
        Text {
            objectName: "liveEmptyText"
            anchors.centerIn: sourcePane
            width: sourcePane.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: sourcePane.visible && !live.hasCurrentSource
            text: qsTr("Import a photo and draw on the iPad")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        LiveNotePageItem {
            objectName: "liveNotesPane"
            visible: width > 0
            x: live.notesOnly ? 0 : sourcePane.width + 12 * (1 - view.hidden)
            width: live.notesPaneWidth(area.width, view.hidden)
            height: area.height
            model: live
            fillColor: Theme.surface
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Live notes")
        }
    }
}
