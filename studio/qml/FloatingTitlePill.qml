import QtQuick
import Glyphory.Studio

// The centre pill of the top row: the title (the wordmark when `brand`) and trailing items
// such as chips.
Item {
    id: pill
    property string title
    property bool brand: false
    // The widest the whole pill may be; a long title is cut short with an ellipsis.
    property real maximumWidth: 360 + 32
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
            Accessible.role: Accessible.Heading
            Accessible.name: text
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
            width: Math.max(40, Math.min(implicitWidth, pill.maximumWidth - 32
                - (trailingRow.width > 0 ? trailingRow.width + row.spacing : 0)))
        }
        Row {
            id: trailingRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
}
