import QtQuick
import Glyphory.Studio

// One row's journey as stage lines ({title, symbol, complete, waiting, barFraction, status,
// statusText, percent}), each with a thin bar.
Column {
    id: stages
    property var lines: []
    property bool reduceMotion: Theme.reduceMotion
    spacing: 10

    function statusColor(status) {
        switch (status) {
        case "failed": return Theme.red
        case "paused": return Theme.amber
        case "done": return Theme.green
        case "waiting": return Theme.alpha(Theme.muted, 0.4)
        }
        return Theme.lime
    }

    Repeater {
        model: stages.lines
        delegate: Column {
            id: line
            required property var modelData
            readonly property color tint: stages.statusColor(modelData.status)
            width: stages.width
            spacing: 5
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.title + ", " + modelData.statusText
            Accessible.description: modelData.percent + " percent"

            Item {
                width: parent.width
                height: Math.max(titleRow.implicitHeight, status.implicitHeight)
                Row {
                    id: titleRow
                    spacing: 6
                    SymbolIcon {
                        name: line.modelData.symbol
                        tint: line.tint
                        side: 11
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: line.modelData.title
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        color: line.modelData.waiting ? Theme.muted : Theme.text
                    }
                }
                Text {
                    id: status
                    objectName: "status"
                    anchors.right: parent.right
                    width: parent.width - titleRow.implicitWidth - 4
                    horizontalAlignment: Text.AlignRight
                    wrapMode: Text.Wrap
                    text: line.modelData.statusText
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    color: line.modelData.status === "failed" || line.modelData.status === "paused"
                        ? line.tint : Theme.muted
                }
            }
            Rectangle {
                width: parent.width
                height: 4
                radius: 2
                color: Theme.raised
                Rectangle {
                    objectName: "bar"
                    height: parent.height
                    radius: 2
                    color: line.tint
                    width: parent.width * Math.max(0, Math.min(1, line.modelData.barFraction))
                    Behavior on width {
                        enabled: !stages.reduceMotion
                        NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
                    }
                }
            }
        }
    }
}
