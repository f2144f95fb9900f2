import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The export card under the preview: the next export's height, the lesson's activity row with
// its stage lines and Resume, Pause and Cancel, the saved file with Show in Files and Share, or
// the failure; and the Export button whenever no export of the lesson is under way.
Rectangle {
    id: cardView
    required property var screen // LessonScreen
    required property var card // LessonExportCard
    readonly property bool saved: card.filePath.length > 0
    radius: 16
    color: Theme.surface
    implicitHeight: column.implicitHeight + 40

    Column {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        RowLayout {
            width: parent.width
            SymbolIcon {
                name: "document-save-symbolic"
                side: 20
            }
            Text {
                text: qsTr("Export")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "outputHeight"
                text: cardView.screen.outputHeight + "p"
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            SecondaryButton {
                visible: cardView.card.showResume
                text: qsTr("Resume")
                onClicked: cardView.card.resume()
            }
            SecondaryButton {
                visible: cardView.card.showPause
                text: qsTr("Pause")
                onClicked: cardView.card.pause()
            }
            SecondaryButton {
                visible: cardView.card.showCancel
                text: qsTr("Cancel")
                onClicked: cardView.card.cancel()
            }
        }

        ExportStageRows {
            visible: cardView.card.hasRow
            width: parent.width
            lines: cardView.card.lines
        }

        Column {
            visible: cardView.saved
            width: parent.width
            spacing: 14
            // Bounces once each time it shows (and when told to again).
            onVisibleChanged: if (visible && !Theme.reduceMotion) cardView.screen.bumpSavedFeedback()
            Row {
                spacing: 6
                SymbolIcon {
                    id: savedIcon
                    name: "emblem-ok-symbolic"
                    tint: Theme.green
                    side: 16
                    anchors.verticalCenter: parent.verticalCenter
                    SequentialAnimation {
                        id: bounce
                        NumberAnimation { target: savedIcon; property: "scale"; to: 1.35; duration: 140; easing.type: Easing.OutQuad }
                        NumberAnimation { target: savedIcon; property: "scale"; to: 1; duration: 220; easing.type: Easing.OutBounce }
                    }
                    Connections {
                        target: cardView.screen
                        function onSavedFeedbackChanged() {
                            if (!Theme.reduceMotion)
                                bounce.restart()
                        }
                    }
                }
                Text {
                    text: qsTr("Saved")
                    color: Theme.green
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            TextEdit {
                objectName: "savedFileName"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                text: cardView.card.fileName
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                spacing: 8
                SecondaryButton {
                    text: qsTr("Show in Files")
                    onClicked: cardView.card.reveal()
                }
                SecondaryButton {
                    visible: cardView.card.canShare
                    text: qsTr("Share")
                    onClicked: cardView.card.share()
                }
                SecondaryButton {
                    visible: !cardView.card.canShare
                    text: qsTr("Open with…")
                    onClicked: cardView.card.openWith()
                }
                SecondaryButton {
                    visible: !cardView.card.canShare
                    text: qsTr("Copy file path")
                    onClicked: cardView.card.copyPath()
                }
            }
        }

        Row {
            visible: cardView.card.hasRow && !cardView.saved
            width: parent.width
            spacing: 6
            SymbolIcon {
                name: cardView.card.stage === "failed" ? "dialog-warning-symbolic" : "process-stop-symbolic"
                tint: Theme.muted
                side: 14
            }
            TextEdit {
                objectName: "exportStatus"
                width: parent.width - 20
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: cardView.card.statusText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Column {
            visible: !cardView.screen.isExportBusy
            width: parent.width
            spacing: 8
            PrimaryButton {
                visible: cardView.card.stage !== "done"
                width: parent.width
                topPadding: 10
                bottomPadding: 10
                text: qsTr("Export")
                enabled: cardView.screen.canExport
                onClicked: cardView.screen.startExport()
            }
            Button {
                id: again
                visible: cardView.card.stage === "done"
                width: parent.width
                height: 44
                text: qsTr("Export again")
                enabled: cardView.screen.canExport
                Accessible.name: text
                onClicked: cardView.screen.startExport()
                contentItem: Text {
                    text: again.text
                    color: Theme.lime
                    opacity: again.enabled ? 1 : 0.4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                background: Rectangle {
                    radius: height / 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.lime
                }
            }
            Text {
                visible: cardView.screen.tooShort
                text: qsTr("This recording didn't finish saving.")
                color: Theme.amber
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
