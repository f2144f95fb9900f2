import QtQuick
import Glyphory.Studio

// The link's state, its transport and the connected tablet's name.
Row {
    id: row
    property var model // SessionTabModel
    spacing: 8
    Chip {
        objectName: "linkState"
        text: row.model.linkStateText
        iconName: "network-wireless-signal-excellent-symbolic"
        tint: row.model.connected ? Theme.green : Theme.muted
    }
    Chip {
        objectName: "transport"
        text: row.model.transportText
        tint: Theme.muted
    }
    Chip {
        objectName: "peer"
        visible: row.model.peerName.length > 0
        text: row.model.peerName
        iconName: "tablet-symbolic"
        tint: Theme.lime
    }
}
