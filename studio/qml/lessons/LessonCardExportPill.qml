import QtQuick
import Glyphory.Studio

// The progress badge over a card's thumbnail: a ring (or the pause symbol) and the percentage, or
// a red "!" when the export failed; nothing without an activity or once it is done. `progress`
// is the activity centre's progress object of the card's lesson.
Rectangle {
    id: pill
    property alias progress: pillState.progress
    property bool reduceMotion: Theme.reduceMotion

    ExportPillModel {
        id: pillState
    }

    visible: pillState.shown
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Qt.rgba(0.08, 0.08, 0.08, 0.92)
    Accessible.role: Accessible.StaticText
    Accessible.name: pillState.accessibleName

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Text {
            objectName: "failedMark"
            visible: pillState.failed
            anchors.verticalCenter: parent.verticalCenter
            text: "!"
            color: Theme.red
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        SymbolIcon {
            objectName: "pauseSymbol"
            visible: pillState.paused && !pillState.failed
            anchors.verticalCenter: parent.verticalCenter
            name: "media-playback-pause-symbolic"
            tint: "white"
            side: 10
        }
        Item {
            objectName: "ring"
            visible: !pillState.paused && !pillState.failed
            anchors.verticalCenter: parent.verticalCenter
            width: 11
            height: 11
            RingArc {
                anchors.fill: parent
                color: Qt.rgba(1, 1, 1, 0.25)
                lineWidth: 1.5
                roundCap: false
            }
            RingArc {
                objectName: "ringArc"
                anchors.fill: parent
                visible: pillState.ring > 0
                color: "white"
                lineWidth: 1.5
                roundCap: true
                to: pillState.ring
                rotation: -90
            }
        }
        Text {
            id: percent
            objectName: "percent"
            visible: !pillState.failed
            anchors.verticalCenter: parent.verticalCenter
            text: pillState.percent
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            // The new value rolls in from below.
            Behavior on text {
                enabled: !pill.reduceMotion
                SequentialAnimation {
                    PropertyAction {}
                    NumberAnimation { target: percent; property: "anchors.verticalCenterOffset"; from: 4; to: 0; duration: 200; easing.type: Easing.OutQuad }
                }
            }
        }
    }
}
