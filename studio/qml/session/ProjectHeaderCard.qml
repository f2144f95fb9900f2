import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// The recording's dot and running time, Record/Stop (Ctrl+Shift+R), the open lesson's title and
// folder, and the link chips.
Card {
    id: card
    property var model // SessionTabModel
    padding: 20
    implicitWidth: 300

    ColumnLayout {
        width: parent.width
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Row {
                spacing: 10
                Rectangle {
                    objectName: "recordingDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    radius: 6
                    color: card.model.recording ? Theme.red : Theme.alpha(Theme.muted, 0.35)
                }
                Text {
                    objectName: "elapsed"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.model.elapsedText
                    color: Theme.text
                    font.family: "DejaVu Sans" // its figures are all one width; the rounded face's are not
                    font.pixelSize: 34
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "recordButton"
                text: card.model.recording ? qsTr("Stop") : qsTr("Record")
                tint: card.model.recording ? Theme.red : Theme.lime
                enabled: !card.model.stopping
                onClicked: card.model.toggleRecording()
            }
        }
        Text {
            objectName: "lessonTitle"
            Layout.fillWidth: true
            text: card.model.titleText
            color: card.model.hasProject ? Theme.text : Theme.muted
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextEdit {
            objectName: "lessonFolder"
            Layout.fillWidth: true
            visible: card.model.bundlePath.length > 0
            text: card.model.bundlePath
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.muted
            font.family: "monospace"
            font.pixelSize: 11
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        LinkStatusRow { model: card.model }
    }

    // Off while a stop finishes, as the button is.
    Shortcut {
        sequence: "Ctrl+Shift+R"
        context: Qt.ApplicationShortcut
        enabled: card.visible && !card.model.stopping
        onActivated: card.model.toggleRecording()
    }
}
