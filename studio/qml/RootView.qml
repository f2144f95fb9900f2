import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The whole content of the main window: the floating top row (tabs, title pill with its chips,
// Refresh, the exports pill, More), the red banner while the lessons drive is gone, and the
// selected tab's screen, which takes no input while lessons move. Owns the storage sheet.
// Models come in as properties; every action is one call on them.
Rectangle {
    id: root
    property var appModel // AppModel: tab (0 Session, 1 Lessons, 2 Lesson)
    property var rootModel // RootModel
    property var storageModel // StorageSettingsModel
    property var exportsSummary // ExportsSummary
    property var exportRows // ExportRowsModel
    property var loginItem // LoginItemSettings
    property var sessionTab // SessionTabModel
    property var lessonsModel // LessonsModel
    property var scratchpad // ScratchpadSave
    property alias storageShown: sheet.visible

    // The tab values are AppModel.Tab's, in its order.
    readonly property var tabItems: [
        { value: 0, title: qsTr("Session"), iconName: "media-record-symbolic" },
        { value: 1, title: qsTr("Lessons"), iconName: "view-grid-symbolic" },
        { value: 2, title: qsTr("Lesson"), iconName: "image-x-generic-symbolic" },
    ]

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        FloatingTopRow {
            id: topRow
            objectName: "topRow"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            leftContent: SegmentedCapsule {
                id: tabs
                objectName: "tabs"
                items: root.tabItems
                onActivated: value => root.appModel.tab = value
            }
            centreContent: FloatingTitlePill {
                id: titlePill
                objectName: "titlePill"
                title: root.rootModel.windowTitle
                brand: root.rootModel.brandTitle
                // Never over the sides: the pill gives way to the tabs and the buttons.
                maximumWidth: Math.max(160, topRow.width - 2 * Math.max(tabs.width, buttons.width) - 80)
                Chip {
                    objectName: "recordingChip"
                    visible: root.rootModel.recordingChip
                    text: qsTr("Recording")
                    iconName: "media-record-symbolic"
                    tint: Theme.red
                }
                Chip {
                    objectName: "countChip"
                    visible: root.rootModel.lessonCountChip.length > 0
                    text: root.rootModel.lessonCountChip
                    tint: Theme.muted
                }
            }
            rightContent: Row {
                id: buttons
                spacing: 12
                FloatingCircleButton {
                    objectName: "refresh"
                    visible: root.rootModel.showsRefresh
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Refresh")
                    help: qsTr("Refresh lessons")
                    iconName: "view-refresh-symbolic"
                    onClicked: root.rootModel.refreshLessons()
                }
                ExportsPill {
                    objectName: "exportsPill"
                    anchors.verticalCenter: parent.verticalCenter
                    summary: root.exportsSummary
                    rows: root.exportRows
                }
                FloatingCircleButton {
                    id: moreButton
                    objectName: "more"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("More")
                    help: qsTr("App options and debug tools")
                    iconName: "view-more-symbolic"
                    // The help would cover the open menu.
                    ToolTip.visible: hovered && !moreMenu.visible
                    onClicked: moreMenu.popup(moreButton, moreButton.width - moreMenu.width, moreButton.height + 6)
                    MoreMenu {
                        id: moreMenu
                        objectName: "moreMenu"
                        loginItem: root.loginItem
                        onStorageRequested: sheet.open()
                    }
                }
            }
        }

        Rectangle {
            objectName: "driveBanner"
            visible: root.rootModel.bannerShown
            Layout.fillWidth: true
            implicitHeight: bannerText.implicitHeight + 24
            color: Theme.alpha(Theme.red, 0.12)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.rootModel.bannerText
            TextEdit {
                id: bannerText
                x: 12
                y: 12
                width: parent.width - 24
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: root.rootModel.bannerText
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                font.weight: Font.DemiBold
            }
        }

        StackLayout {
            id: screens
            objectName: "screens"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: root.rootModel.screensEnabled
            currentIndex: root.appModel.tab
            Loader {
                objectName: "sessionScreen"
                active: !!root.sessionTab
                sourceComponent: SessionView { model: root.sessionTab }
            }
            Loader {
                objectName: "lessonsScreen"
                active: !!root.lessonsModel
                sourceComponent: LessonsView {
                    model: root.lessonsModel
                    scratchpad: root.scratchpad
                    active: screens.currentIndex === 1
                }
            }
            Item {
                ScreenPlaceholder {
                    objectName: "lessonScreen"
                    anchors.fill: parent
                    visible: root.rootModel.openLibraryLesson.length > 0 && lessonScreen.count === 0
                    iconName: "image-x-generic-symbolic"
                    title: root.rootModel.windowTitle
                    detail: root.rootModel.openLibraryLesson
                }
                // The library lesson's own screen: a new view for each screen the host makes.
                Repeater {
                    id: lessonScreen
                    model: root.appModel.lessonScreens.screen ? [root.appModel.lessonScreens.screen] : []
                    delegate: LessonScreenView {
                        required property var modelData
                        anchors.fill: parent
                        screen: modelData
                        title: root.rootModel.windowTitle
                    }
                }
                // While recording, or for a lesson outside the library: what the tablet shows.
                Loader {
                    objectName: "livePreview"
                    anchors.fill: parent
                    active: root.rootModel.openLibraryLesson.length === 0
                    visible: active
                    sourceComponent: LivePreviewView { session: root.appModel.session }
                }
            }
        }
    }

    // The tabs follow the model whoever changes it (a screen may move the user between tabs).
    Binding {
        target: tabs
        property: "selection"
        value: root.appModel.tab
    }

    Popup {
        id: sheet
        objectName: "storageSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 600
        height: Math.min(sheetView.implicitHeight, root.height - 48)
        modal: true
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        Overlay.modal: Rectangle { color: Theme.alpha("black", 0.55) }
        background: Rectangle {
            color: Theme.background
            radius: 14
            border.width: 1
            border.color: Theme.alpha("white", 0.16)
        }
        onAboutToShow: if (root.storageModel) root.storageModel.refreshUsage()
        contentItem: Flickable {
            clip: true
            contentWidth: width
            contentHeight: sheetView.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            StorageSettingsView {
                id: sheetView
                width: parent.width
                height: implicitHeight
                model: root.storageModel
                color: "transparent"
                onDone: sheet.close()
            }
        }
    }
}
