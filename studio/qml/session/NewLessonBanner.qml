import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// A lesson that just came from the tablet: open it, or put the note away.
Rectangle {
    id: banner
    property var model // SessionTabModel
    implicitHeight: row.implicitHeight + 28
    radius: 16
    color: Theme.alpha(Theme.lime, 0.18)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: model.bannerText

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        SymbolIcon {
            name: "document-save-symbolic"
            tint: Theme.text
            side: 16
        }
        Text {
            Layout.fillWidth: true
            text: banner.model.bannerText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        PrimaryButton {
            text: qsTr("Open")
            minHeight: 32
            horizontalPadding: 16
            fontSize: Theme.subheadline
            onClicked: banner.model.openBanner()
        }
        SecondaryButton {
            text: qsTr("Dismiss")
            onClicked: banner.model.dismissBanner()
        }
    }
}
