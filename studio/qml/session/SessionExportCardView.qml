import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The Session tab's export card: the tablet-requested export's status, the next render's
// settings, "Export for Snipvale" (Ctrl+Shift+E) and "Render Video…", the hint, and the status
// lines of both jobs and the session's last error.
Card {
    id: cardView
    required property var card // SessionExportCard
    padding: 16
    implicitWidth: 380

    component StatusLine: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.callout
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component AccentBar: ProgressBar {
        id: bar
        Layout.fillWidth: true
        from: 0
        to: 1
        background: Rectangle {
            implicitHeight: 4
            radius: 2
            color: Theme.alpha(Theme.text, 0.12)
        }
        contentItem: Item {
            implicitHeight: 4
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, bar.visualPosition))
                height: parent.height
                radius: 2
                color: Theme.lime
            }
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 14
        SessionCardTitle { text: qsTr("Export") }

        ColumnLayout {
            objectName: "serviceStatus"
            visible: cardView.card.hasServiceStatus
            Layout.fillWidth: true
            spacing: 6
            AccentBar {
                objectName: "serviceProgress"
                visible: cardView.card.serviceFraction >= 0
                value: Math.max(0, cardView.card.serviceFraction)
            }
            StatusLine { text: cardView.card.serviceStatus }
        }

        ExportSizePicker {
            Layout.fillWidth: true
            card: cardView.card
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            SecondaryButton {
                id: spv
                objectName: "exportSPV"
                text: qsTr("Export for Snipvale")
                enabled: cardView.card.canExportSPV
                onClicked: cardView.card.exportSPV()
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                id: render
                objectName: "renderVideo"
                text: qsTr("Render Video…")
                minHeight: 36
                enabled: cardView.card.canRender
                onClicked: cardView.card.renderVideo()
                contentItem: Row {
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "camera-video-symbolic"
                        tint: ThemeRules.foregroundOnTint(render.tint)
                        side: 15
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: render.text
                        font: render.font
                        color: ThemeRules.foregroundOnTint(render.tint)
                    }
                }
            }
        }
        // Ctrl+Shift+E: an input method may claim it first (IBus's emoji picker does).
        Shortcut {
            sequence: "Ctrl+Shift+E"
            context: Qt.WindowShortcut
            enabled: cardView.visible && spv.enabled
            onActivated: cardView.card.exportSPV()
        }

        Text {
            objectName: "renderHint"
            visible: cardView.card.showsHint
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Open a lesson from Lessons to render it")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        StatusLine {
            objectName: "spvStatus"
            visible: text.length > 0
            text: cardView.card.exportStatus
        }

        ColumnLayout {
            objectName: "renderArea"
            visible: cardView.card.rendering || cardView.card.renderStatus.length > 0
            Layout.fillWidth: true
            spacing: 6
            AccentBar {
                objectName: "renderProgress"
                visible: cardView.card.rendering
                value: Math.max(0, cardView.card.renderProgress)
            }
            StatusLine {
                id: renderLine
                objectName: "renderStatus"
                // Figures of one width, so the counting line keeps its place.
                font.family: cardView.card.rendering ? "DejaVu Sans Mono" : Theme.fontFamily
                text: cardView.card.renderStatus
                transform: Translate { id: roll }
                // While rendering, each new line rolls up into place (not with Reduce Motion).
                onTextChanged: if (cardView.card.rendering && !Theme.reduceMotion) rolling.restart()
                ParallelAnimation {
                    id: rolling
                    NumberAnimation { target: roll; property: "y"; from: 6; to: 0; duration: 200; easing.type: Easing.OutQuad }
                    NumberAnimation { target: renderLine; property: "opacity"; from: 0.4; to: 1; duration: 200; easing.type: Easing.OutQuad }
                }
            }
        }

        RowLayout {
            objectName: "lastError"
            visible: cardView.card.lastError.length > 0
            Layout.fillWidth: true
            spacing: 6
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                name: "dialog-warning-symbolic"
                tint: Theme.red
                side: 14
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: cardView.card.lastError
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
