import QtQuick
import Glyphory.Studio

// The centre pill of the top row: the title (the wordmark when `brand`) and trailing items
// such as chips.
Item {
    id: pill
    property string title
    property bool brand: false
    default property alias trailing: trailingRow.data

    implicitWidth: row.implicitWidth + 32
    implicitHeight: 36

    CapsuleSurface {
        anchors.fill: parent
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        QuillivantWordmark {
            objectName: "wordmark"
            visible: pill.brand
            anchors.verticalCenter: parent.verticalCenter
            fontSize: 15
        }
        Text {
            objectName: "title"
            visible: !pill.brand
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 360)
        }
        Row {
            id: trailingRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
}
