import QtQuick
import QtQuick.Window

// The main window, empty until the screens fill it.
Window {
    objectName: "mainWindow"
    title: "Quillivant!"
    width: 1200
    height: 780
    minimumWidth: 900
    minimumHeight: 600
    // The theme's background colour, until the theme kit provides it.
    color: "#121418"
    visible: true
}
