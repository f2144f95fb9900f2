import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// The toolbar's one-line summary of every export, with a ring or a result symbol; a click
// opens the list. Shown only while the list has rows.
Item {
    id: pill
    property var summary // ExportsSummary
    property var rows // ExportRowsModel
    property bool reduceMotion: Theme.reduceMotion
    property alias shown: popup.visible
    property int completionFeedback: 0

    visible: opacity > 0
    opacity: summary && summary.shown ? 1 : 0
    scale: summary && summary.shown ? 1 : 0.9
    Behavior on opacity { enabled: !pill.reduceMotion; NumberAnimation { duration: 200 } }
    Behavior on scale { enabled: !pill.reduceMotion; NumberAnimation { duration: 200 } }
    implicitWidth: row.implicitWidth + 28
    implicitHeight: 36

    Accessible.role: Accessible.Button
    Accessible.name: summary ? summary.text : ""
    Accessible.description: qsTr("Exports")

    Connections {
        target: pill.summary
        function onCompleted() {
            // No haptic engine on this desktop: the bounce is the whole feedback.
            if (!pill.reduceMotion)
                pill.completionFeedback += 1
        }
    }
    onCompletionFeedbackChanged: if (!reduceMotion) bounce.restart()

    CapsuleSurface {
        anchors.fill: parent
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        ProgressRing {
            objectName: "ring"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.summary && pill.summary.indicator === "ring"
            fraction: pill.summary ? pill.summary.fraction : 0
            indeterminate: pill.summary ? pill.summary.indeterminate : false
            size: 16
            lineWidth: 2.5
            tint: Theme.lime
        }
        SymbolIcon {
            objectName: "failedSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.summary && pill.summary.indicator === "failed"
            name: "dialog-warning-symbolic"
            tint: Theme.red
            side: 16
        }
        SymbolIcon {
            id: check
            objectName: "doneSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.summary && pill.summary.indicator === "done"
            name: "emblem-ok-symbolic"
            tint: Theme.green
            side: 16
            onVisibleChanged: if (visible && !pill.reduceMotion) pill.completionFeedback += 1
            SequentialAnimation {
                id: bounce
                NumberAnimation { target: check; property: "scale"; to: 1.3; duration: 120; easing.type: Easing.OutQuad }
                NumberAnimation { target: check; property: "scale"; to: 1; duration: 180; easing.type: Easing.OutBack }
            }
        }
        Text {
            id: label
            objectName: "summary"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.summary ? pill.summary.text : ""
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            maximumLineCount: 1
        }
    }
    TapHandler {
        onTapped: popup.visible ? popup.close() : popup.open()
    }
    ToolTip.text: qsTr("Exports")
    ToolTip.visible: hover.hovered && !popup.visible
    ToolTip.delay: 600
    HoverHandler { id: hover }

    Popup {
        id: popup
        objectName: "popover"
        y: pill.height + 6
        x: pill.width - width
        padding: 0
        width: 380
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: Theme.surface
            radius: 12
            border.width: 0.5
            border.color: Theme.alpha("white", 0.14)
        }
        contentItem: ExportsPopover {
            rows: pill.rows
            color: "transparent"
        }
    }
}
