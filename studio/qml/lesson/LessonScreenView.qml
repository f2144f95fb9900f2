import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// One library lesson: the recorded preview and the export card in a scrolling column on the
// left, the option sections in a fixed column on the right.
Rectangle {
    id: view
    required property var screen // LessonScreen
    property string title
    color: Theme.background
    Accessible.role: Accessible.Pane
    Accessible.name: title

    Component.onCompleted: screen.loadProjectIfNeeded()
    onVisibleChanged: if (visible) screen.loadProjectIfNeeded()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        Flickable {
            id: left
            objectName: "lessonLeftColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: leftColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { }

            Column {
                id: leftColumn
                width: left.width
                spacing: 16
                RecordedLessonPreviewView {
                    width: parent.width
                    maxBoxHeight: Math.max(180, left.height - 360)
                    preview: view.screen.preview
                }
                LessonExportCardView {
                    width: parent.width
                    screen: view.screen
                    card: view.screen.exportCard
                }
                ScratchpadCardView {
                    width: parent.width
                    lessonPath: view.screen.bundlePath
                    lessonName: view.title
                }
            }
        }

        LessonOptionsColumn {
            Layout.preferredWidth: 340
            Layout.fillHeight: true
            screen: view.screen
        }
    }
}
