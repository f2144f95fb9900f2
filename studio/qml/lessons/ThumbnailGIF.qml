import QtQuick
import Glyphory.Studio

// A lesson card's animated thumbnail: the fallback still or the "photo" symbol, then the quick
// look, then the cache's frames cross-fading (ThumbnailGIFModel decides which and when). Hidden
// from accessibility as a whole.
Item {
    id: view
    property alias cache: gif.cache
    property alias bundlePath: gif.bundlePath
    property alias lessonId: gif.lessonId
    property alias createdAt: gif.createdAt
    property string fallback
    property color tint: Theme.muted
    property bool reduceMotion: Theme.reduceMotion
    property alias gif: gif
    readonly property size pixels: Qt.size(Math.ceil(width), Math.ceil(height))

    Accessible.ignored: true
    clip: true

    // Starts over when the lesson's project changed (the library rescanned).
    function refresh() {
        gif.refresh()
    }

    ThumbnailGIFModel {
        id: gif
        reduceMotion: view.reduceMotion
    }

    Image {
        objectName: "quick"
        anchors.fill: parent
        visible: gif.quickSource.length > 0
        source: gif.quickSource
        sourceSize: view.pixels
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: false
        opacity: visible ? 1 : 0
        Behavior on opacity {
            enabled: !view.reduceMotion
            NumberAnimation { duration: 450; easing.type: Easing.InOutQuad }
        }
    }
    Image {
        objectName: "fallback"
        anchors.fill: parent
        visible: gif.quickSource.length === 0 && gif.frameSources.length === 0 && view.fallback.length > 0
        source: visible ? view.fallback : ""
        sourceSize: view.pixels
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: false
    }
    SymbolIcon {
        objectName: "placeholder"
        anchors.centerIn: parent
        visible: gif.quickSource.length === 0 && gif.frameSources.length === 0 && view.fallback.length === 0
        name: "image-x-generic-symbolic"
        tint: view.tint
        side: 32
    }
    Item {
        objectName: "frames"
        anchors.fill: parent
        opacity: gif.frameSources.length > 0 ? 1 : 0
        Behavior on opacity {
            enabled: !view.reduceMotion
            NumberAnimation { duration: 600; easing.type: Easing.InOutQuad }
        }
        Repeater {
            model: gif.frameSources
            delegate: Image {
                required property string modelData
                required property int index
                anchors.fill: parent
                source: modelData
                sourceSize: view.pixels
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
                // All frames stay loaded; only the shown one is opaque.
                opacity: index === gif.index ? 1 : 0
                Behavior on opacity {
                    enabled: !view.reduceMotion
                    NumberAnimation { duration: 600; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
