import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The lesson's option sections in a fixed-width scrolling column that fades out at its top and
// bottom edges; the whole column takes no input while an export of the lesson runs. "Camera"
// shows only for a lesson that declares a camera video.
Item {
    id: column
    objectName: "lessonOptions"
    required property var screen // LessonScreen
    readonly property real fade: 24
    enabled: !screen.isExportBusy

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

            Repeater {
                model: [
                    { title: qsTr("Format"), shown: true },
                    { title: qsTr("Camera"), shown: column.screen.selfieDeclared },
                    { title: qsTr("Shadows"), shown: true },
                    { title: qsTr("Export"), shown: true },
                ]
                delegate: Text {
                    required property var modelData
                    visible: modelData.shown
                    width: content.width
                    text: modelData.title
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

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
