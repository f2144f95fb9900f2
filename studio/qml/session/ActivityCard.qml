import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The microphone's level and the counts of what the session collected.
Card {
    id: card
    property var model // SessionTabModel
    padding: 16
    implicitWidth: 380

    component RowLabel: Text {
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.callout
    }
    component CountText: Text {
        color: Theme.text
        font.family: "DejaVu Sans" // figures of one width, so a count keeps its place
        font.pixelSize: Theme.callout
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ColumnLayout {
        width: parent.width
        spacing: 10
        SessionCardTitle { text: qsTr("Activity") }
        GridLayout {
            columns: 3
            columnSpacing: 24
            rowSpacing: 8
            RowLabel { text: qsTr("Audio Level") }
            ProgressBar {
                objectName: "levelBar"
                Layout.preferredWidth: 120
                from: 0
                to: 1
                value: card.model.level
                opacity: card.model.microphoneRecording ? 1 : 0.4
                background: Rectangle { implicitHeight: 6; radius: 3; color: Theme.alpha(Theme.muted, 0.25) }
                contentItem: Item {
                    implicitHeight: 6
                    Rectangle {
                        width: parent.width * Math.max(0, Math.min(1, card.model.level))
                        height: parent.height
                        radius: 3
                        color: Theme.green
                    }
                }
            }
            CountText { objectName: "levelPercent"; text: Math.round(card.model.level * 100) + "%" }
            RowLabel { text: qsTr("Photos") }
            CountText { objectName: "photoCount"; text: card.model.photoCount; Layout.columnSpan: 2 }
            RowLabel { text: qsTr("Strokes") }
            CountText { objectName: "strokeCount"; text: card.model.strokeCount; Layout.columnSpan: 2 }
            RowLabel { text: qsTr("Input Events") }
            CountText { objectName: "eventCount"; text: card.model.eventCount; Layout.columnSpan: 2 }
            RowLabel { text: qsTr("Audio Segments") }
            CountText { objectName: "segmentCount"; text: card.model.segmentCount; Layout.columnSpan: 2 }
            RowLabel { text: qsTr("Chapters") }
            CountText { objectName: "chapterCount"; text: card.model.chapterCount; Layout.columnSpan: 2 }
        }
    }
}
