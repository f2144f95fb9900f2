import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The lesson's option sections in a fixed-width scrolling column that fades out at its top and
// bottom edges; the whole column takes no input while an export of the lesson runs. "Camera"
// shows only for a lesson that declares a camera video. Every control queues one change through
// `look` (or the screen, for the export settings) and shows the choice once the preview has it.
Item {
    id: column
    objectName: "lessonOptions"
    required property var screen // LessonScreen
    readonly property real fade: 24
    enabled: !screen.isExportBusy

    LessonLookOptions {
        id: look
        screen: column.screen
    }
    RecordedLessonAppearanceOptions {
        id: appearance
        screen: column.screen
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * column.fade
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: 16
            y: column.fade
            width: column.width - 32
            spacing: 16

            Row {
                objectName: "projectError"
                visible: column.screen.projectError.length > 0
                spacing: 6
                width: content.width
                SymbolIcon {
                    name: "dialog-warning-symbolic"
                    tint: Theme.red
                    side: 13
                }
                TextEdit {
                    width: parent.width - 20
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: column.screen.projectError
                    color: Theme.red
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }

            LessonOptionSection {
                objectName: "formatSection"
                width: content.width
                title: qsTr("Format")
                SegmentedPicker {
                    Layout.fillWidth: true
                    label: qsTr("Format")
                    items: [
                        { title: qsTr("Wide 16:9"), value: "wide" },
                        { title: qsTr("Tall 9:16"), value: "tall" },
                    ]
                    current: look.aspect
                    onPicked: value => look.activate("aspect:" + value)
                }
                LessonTileGrid {
                    Layout.fillWidth: true
                    columns: look.aspect === "tall" ? 2 : 3
                    tiles: look.styleTiles
                    onActivated: op => look.activate(op)
                }
                ColumnLayout {
                    objectName: "backgroundBlock"
                    Layout.fillWidth: true
                    spacing: 12
                    // The picker titles itself "Background".
                    StageBackgroundPicker {
                        Layout.fillWidth: true
                        selection: appearance.stageBackground
                        wrapsSwatches: true
                        onSelected: choice => appearance.choose(choice)
                    }
                }
            }

            LessonOptionSection {
                objectName: "cameraSection"
                visible: column.screen.selfieDeclared
                width: content.width
                title: qsTr("Camera")
                LessonTileGrid {
                    Layout.fillWidth: true
                    columns: look.aspect === "tall" ? 3 : 4
                    tiles: look.cameraTiles
                    onActivated: op => look.activate(op)
                }
                Text {
                    objectName: "shapeCaption"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: look.shapeCaption
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                LessonTileGrid {
                    objectName: "shapeTiles"
                    Layout.fillWidth: true
                    columns: 4
                    enabled: look.shapesAvailable
                    opacity: look.shapesAvailable ? 1 : 0.4
                    tiles: look.shapeTiles
                    onActivated: op => look.activate(op)
                }
                RowLayout {
                    objectName: "sizeRow"
                    visible: look.showsSize
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: qsTr("Size")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    SegmentedPicker {
                        Layout.fillWidth: true
                        label: qsTr("Size")
                        items: [
                            { title: "S", value: "small" },
                            { title: "M", value: "medium" },
                            { title: "L", value: "large" },
                        ]
                        current: look.selfieSize
                        onPicked: value => look.activate("size:" + value)
                    }
                }
                OptionSwitch {
                    Layout.fillWidth: true
                    text: qsTr("Mirror")
                    checked: look.selfieMirrored
                    onFlipped: value => look.setMirrored(value)
                }
                OptionSwitch {
                    Layout.fillWidth: true
                    text: qsTr("Flip upside down")
                    checked: look.selfieUpsideDown
                    onFlipped: value => look.setUpsideDown(value)
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Drag the camera in the preview to reposition the video.")
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
            }

            LessonOptionSection {
                objectName: "shadowsSection"
                width: content.width
                title: qsTr("Shadows")
                ShadowRow {
                    Layout.fillWidth: true
                    title: qsTr("Content")
                    current: look.cardShadow
                    onPicked: segment => look.setCardShadowChoice(segment)
                }
                ShadowRow {
                    Layout.fillWidth: true
                    title: qsTr("Pen")
                    current: look.inkShadow
                    onPicked: segment => look.setInkShadowChoice(segment)
                }
            }

            LessonOptionSection {
                objectName: "exportSection"
                width: content.width
                title: qsTr("Export")
                OptionSwitch {
                    Layout.fillWidth: true
                    text: qsTr("Video sound")
                    checked: column.screen.videoSound
                    onFlipped: value => column.screen.videoSound = value
                }
                ReduceTapsToggle {
                    Layout.fillWidth: true
                    isOn: column.screen.removePenTaps
                    onToggled: value => column.screen.removePenTaps = value
                }
                OptionSwitch {
                    Layout.fillWidth: true
                    text: qsTr("Sharpen")
                    checked: column.screen.sharpen
                    onFlipped: value => column.screen.sharpen = value
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: qsTr("Output size")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    SegmentedPicker {
                        Layout.fillWidth: true
                        label: qsTr("Output size")
                        items: [
                            { title: "1080p", value: 1080 },
                            { title: "1440p", value: 1440 },
                            { title: "4K", value: 2160 },
                        ]
                        current: column.screen.outputHeight
                        onPicked: value => column.screen.outputHeight = value
                    }
                }
            }
        }
    }

    // The fades: the column's content melts into the background at both ends.
    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: -16; rightMargin: -16 }
        height: column.fade
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.background }
            GradientStop { position: 1; color: Theme.alpha(Theme.background, 0) }
        }
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: -16; rightMargin: -16 }
        height: column.fade
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.alpha(Theme.background, 0) }
            GradientStop { position: 1; color: Theme.background }
        }
    }
}
