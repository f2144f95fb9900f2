import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The recorded lesson's player: the picture at the lesson's canvas shape (proxy movie, else the
// rendered frame, else the error, the empty text or a spinner), the camera pan area over the
// selfie, the quality badge and the proxy progress band, then the apply row, the proxy error,
// the transport bar and the warning chips. The preview runs only while the window is active.
Column {
    id: view
    required property var preview // RecordedLessonPreviewModel
    property real maxBoxHeight: 600
    spacing: 0

    readonly property real canvasAspect: preview.canvasWidth > 0 && preview.canvasHeight > 0
        ? preview.canvasWidth / preview.canvasHeight : 16 / 9
    readonly property real boxHeight: Math.min(width / canvasAspect, maxBoxHeight)

    Binding {
        target: view.preview
        property: "active"
        value: Qt.application.state === Qt.ApplicationActive
    }
    Component.onCompleted: preview.shown()

    Item {
        id: box
        objectName: "previewBox"
        width: view.boxHeight * view.canvasAspect
        height: view.boxHeight
        anchors.horizontalCenter: parent.horizontalCenter

        // The canvas fitted into the box.
        readonly property real scale_: Math.min(height / view.preview.canvasHeight, width / view.preview.canvasWidth)
        readonly property rect picture: width > 0 && height > 0 && view.preview.canvasWidth > 0 && view.preview.canvasHeight > 0
            ? Qt.rect((width - view.preview.canvasWidth * scale_) / 2, (height - view.preview.canvasHeight * scale_) / 2,
                      view.preview.canvasWidth * scale_, view.preview.canvasHeight * scale_)
            : Qt.rect(0, 0, 0, 0)

        Item {
            id: content
            anchors.fill: parent
            opacity: view.preview.isApplying ? 0.7 : 1

            Rectangle {
                anchors.fill: parent
                radius: 14
                color: Qt.rgba(0.08, 0.08, 0.08, 1)
            }
            Item {
                id: picture
                objectName: "previewPicture"
                x: box.picture.x
                y: box.picture.y
                width: box.picture.width
                height: box.picture.height
                clip: true
                visible: view.preview.hasPicture
                LessonLayeredPreview {
                    anchors.fill: parent
                    model: view.preview.previewModel
                }
            }
            Row {
                objectName: "loadError"
                visible: !view.preview.hasPicture && view.preview.loadError.length > 0
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                spacing: 6
                SymbolIcon {
                    name: "dialog-warning-symbolic"
                    tint: Theme.muted
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: view.preview.loadError
                    color: Theme.muted
                    wrapMode: Text.Wrap
                    width: Math.min(implicitWidth, box.width - 64)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.callout
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
            Text {
                visible: !view.preview.hasPicture && view.preview.loadError.length === 0 && view.preview.emptyRecording
                anchors.centerIn: parent
                text: qsTr("No recording available to preview.")
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BusyIndicator {
                objectName: "loadingSpinner"
                anchors.centerIn: parent
                running: visible
                visible: !view.preview.hasPicture && view.preview.loadError.length === 0 && !view.preview.emptyRecording
                Accessible.name: qsTr("Loading preview")
                palette.dark: Theme.muted
            }

            // Where the selfie sits; a drag moves its crop (the picture follows the hand).
            MouseArea {
                id: pan
                readonly property rect spot: {
                    view.preview.frameRevision // the spot follows the shown frame
                    return view.preview.selfieDeclared ? view.preview.panRect(picture.width, picture.height) : Qt.rect(0, 0, 0, 0)
                }
                property point start
                visible: spot.width > 0 && spot.height > 0
                x: picture.x + spot.x
                y: picture.y + spot.y
                width: spot.width
                height: spot.height
                preventStealing: true
                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Pan camera video")
                onPressed: mouse => start = mapToItem(null, mouse.x, mouse.y)
                onPositionChanged: mouse => {
                    const p = mapToItem(null, mouse.x, mouse.y)
                    view.preview.dragMoved(p.x - start.x, p.y - start.y, width, height)
                }
                onReleased: view.preview.dragEnded()
                onCanceled: view.preview.dragEnded()
            }
        }

        // The quality badge and its explanation.
        AbstractButton {
            id: badge
            x: 10
            y: 10
            padding: 0
            leftPadding: 10
            rightPadding: 10
            topPadding: 6
            bottomPadding: 6
            text: qsTr("Preview · low res")
            Accessible.name: text
            Accessible.description: qsTr("Explains preview quality")
            ToolTip.visible: hovered && !explanation.visible
            ToolTip.text: qsTr("The preview is lightweight so it plays smoothly.")
            hoverEnabled: true
            onClicked: explanation.open()
            onPressAndHold: explanation.open()
            contentItem: Row {
                spacing: 5
                SymbolIcon {
                    name: "view-reveal-symbolic"
                    tint: Qt.rgba(1, 1, 1, 0.9)
                    side: 11
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: badge.text
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
            }
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.6)
            }
            Popup {
                id: explanation
                y: badge.height + 6
                padding: 10
                background: Rectangle {
                    radius: 8
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.alpha("white", 0.16)
                }
                contentItem: Text {
                    text: qsTr("The preview is lightweight so it plays smoothly.")
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
            }
        }

        // The proxy movie's progress along the bottom edge.
        Item {
            objectName: "proxyProgress"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 2
            opacity: view.preview.hasProxyProgress ? 1 : 0
            Behavior on opacity {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
            }
            Accessible.ignored: true
            Rectangle {
                height: parent.height
                width: parent.width * view.preview.proxyFraction
                color: Theme.alpha(Theme.lime, 0.4)
            }
        }
    }

    Item {
        width: parent.width
        height: view.preview.isApplying ? applyRow.height + 6 : 0
        visible: view.preview.isApplying
        Row {
            id: applyRow
            y: 6
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            BusyIndicator {
                width: 16
                height: 16
                running: parent.visible
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: qsTr("Applying…")
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Text {
        visible: view.preview.proxyError.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.preview.proxyError
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item { width: 1; height: 12 }

    Rectangle {
        objectName: "transportBar"
        width: parent.width
        height: 60
        radius: 16
        color: Theme.surface
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            AbstractButton {
                id: play
                objectName: "playButton"
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                enabled: view.preview.duration > 0
                text: view.preview.isPlaying ? qsTr("Pause lesson") : qsTr("Play lesson")
                Accessible.name: text
                onClicked: view.preview.toggle()
                background: Rectangle {
                    radius: width / 2
                    color: Theme.lime
                    opacity: view.preview.duration > 0 ? 1 : 0.35
                }
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: view.preview.isPlaying ? "media-playback-pause-symbolic" : "media-playback-start-symbolic"
                        tint: "white"
                        side: 20
                    }
                }
            }
            Text {
                objectName: "timeText"
                text: view.preview.timeText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Slider {
                id: timeline
                objectName: "timeline"
                Layout.fillWidth: true
                from: 0
                to: Math.max(0.1, view.preview.duration)
                value: view.preview.time
                Accessible.name: qsTr("Lesson timeline")
                onMoved: view.preview.seek(value)
                onPressedChanged: view.preview.setScrubbing(pressed)
                palette.highlight: Theme.lime
            }
            Text {
                objectName: "durationText"
                text: view.preview.durationText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Item { width: 1; height: 8; visible: view.preview.selfieMissing }
    Chip {
        visible: view.preview.selfieMissing
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Webcam video missing for this lesson")
        iconName: "dialog-warning-symbolic"
        tint: Theme.amber
    }
    Item { width: 1; height: 8; visible: view.preview.saveError.length > 0 }
    Chip {
        visible: view.preview.saveError.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.preview.saveError
        iconName: "dialog-warning-symbolic"
        tint: Theme.amber
    }
}
