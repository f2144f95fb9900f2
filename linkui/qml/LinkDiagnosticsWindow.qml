import QtQuick
import QtQuick.Controls

// The diagnostics in a window of their own, over the model the application made for it.
ApplicationWindow {
    id: window
    required property QtObject model
    title: qsTr("Link Diagnostics")
    width: 560
    height: 900
    visible: true
    color: "#0b0b0e"

    LinkDiagnosticsView {
        anchors.fill: parent
        model: window.model
    }
}
