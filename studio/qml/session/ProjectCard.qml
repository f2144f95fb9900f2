import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// New, open, add photos, send the current photo to the tablet.
Card {
    id: card
    property var model // SessionTabModel
    signal openLessonRequested()
    signal addPhotosRequested()
    padding: 16
    implicitWidth: 300

    ColumnLayout {
        width: parent.width
        spacing: 12
        SessionCardTitle { text: qsTr("Project") }
        Column {
            spacing: 10
            Row {
                spacing: 10
                SecondaryButton {
                    text: qsTr("New Project")
                    onClicked: card.model.newProject()
                }
                SecondaryButton {
                    text: qsTr("Open Lesson…")
                    onClicked: card.openLessonRequested()
                }
            }
            Row {
                spacing: 10
                SecondaryButton {
                    text: qsTr("Add Photos…")
                    onClicked: card.addPhotosRequested()
                }
                SecondaryButton {
                    text: qsTr("Send Photo to iPad")
                    enabled: card.model.canSendPhoto
                    onClicked: card.model.sendPhoto()
                }
            }
        }
    }
}
