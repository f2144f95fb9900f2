import QtQuick
import QtQuick.Window
import Glyphory.Studio

// The main window: the root view over the models the application hands in. Each time it is
// shown, the root model runs its launch task and watches the lessons drive until it is hidden.
Window {
    id: window
    objectName: "mainWindow"
    required property var appModel
    required property var rootModel
    required property var storageModel
    required property var exportsSummary
    required property var exportRows
    required property var loginItem
    required property var sessionTab
    required property var lessonsModel
    required property var scratchpad

    title: "Quillivant!"
    width: 1200
    height: 780
    minimumWidth: 900
    minimumHeight: 600
    color: Theme.background
    visible: true

    onVisibleChanged: visible ? rootModel.windowShown() : rootModel.windowHidden()
    Component.onCompleted: if (visible) rootModel.windowShown()

    RootView {
        anchors.fill: parent
        appModel: window.appModel
        rootModel: window.rootModel
        storageModel: window.storageModel
        exportsSummary: window.exportsSummary
        exportRows: window.exportRows
        loginItem: window.loginItem
        sessionTab: window.sessionTab
        lessonsModel: window.lessonsModel
        scratchpad: window.scratchpad
    }
}
