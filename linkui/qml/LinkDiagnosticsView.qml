import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// How the link behaves: the mode, the state with transport and peer, the manual host of a
// client-role link, each transport's state, the statistics, the round-trip chart, the newest
// events and the actions. Embedded, the host scrolls it; on its own it scrolls itself.
Item {
    id: view
    property QtObject model // LinkDiagnosticsModel
    // The palette; a host may give its own.
    property color textColor: "#f4f1ea"
    property color secondaryColor: "#9a9aa3"
    property color accentColor: "#e8ff3a"
    property color fieldColor: "#1c1c21"
    readonly property var tones: ({
        grey: "#8e8e93", orange: "#ff9f0a", green: "#42cc78", red: "#fa3b45", secondary: secondaryColor
    })
    readonly property string fontFamily: "sans-serif"
    implicitHeight: column.implicitHeight + 32
    property bool firstFrameSeen: false

    onVisibleChanged: if (model) model.setActive(visible)
    Component.onCompleted: if (model) model.setActive(visible)
    Component.onDestruction: if (model) model.setActive(false)
    Connections {
        target: view.Window.window
        enabled: !view.firstFrameSeen
        function onFrameSwapped() {
            view.firstFrameSeen = true
            if (view.model)
                view.model.firstShown()
        }
    }

    component Headline: Text {
        Accessible.role: Accessible.Heading
        Accessible.name: text
        color: view.textColor
        font.family: view.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    component Caption: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: view.secondaryColor
        font.family: view.fontFamily
        font.pixelSize: 12
    }
    component InfoText: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font.family: view.fontFamily
    }
    component ActionButton: Button {
        id: control
        property bool prominent: false
        Accessible.name: text
        contentItem: Text {
            text: control.text
            color: control.prominent ? "#0b0b0e" : view.textColor
            font.family: view.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 32
            radius: 8
            color: control.prominent ? view.accentColor : "transparent"
            opacity: control.down ? 0.75 : 1
            border.width: control.prominent ? 0 : 1
            border.color: view.secondaryColor
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        interactive: !view.model || !view.model.embedded
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: view.model && !view.model.embedded ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 20

            // 1. mode
            RowLayout {
                spacing: 10
                Caption { text: qsTr("Mode"); color: view.textColor }
                Row {
                    objectName: "modePicker"
                    Accessible.role: Accessible.PageTabList
                    Accessible.name: qsTr("Mode")
                    Repeater {
                        model: [qsTr("Auto"), qsTr("Wi-Fi only"), qsTr("USB only")]
                        delegate: Rectangle {
                            required property string modelData
                            required property int index
                            readonly property bool chosen: view.model && view.model.mode === index
                            width: label.implicitWidth + 24
                            height: 28
                            radius: 6
                            color: chosen ? view.accentColor : view.fieldColor
                            border.width: 1
                            border.color: Qt.rgba(1, 1, 1, 0.12)
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData
                            Accessible.checkable: true
                            Accessible.checked: chosen
                            Accessible.onPressAction: view.model.mode = index
                            Text {
                                id: label
                                anchors.centerIn: parent
                                text: parent.modelData
                                color: parent.chosen ? "#0b0b0e" : view.textColor
                                font.family: view.fontFamily
                                font.pixelSize: 13
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: view.model.mode = parent.index
                            }
                        }
                    }
                }
            }

            // 2. status header
            ColumnLayout {
                spacing: 4
                InfoText {
                    objectName: "stateTitle"
                    text: view.model ? view.model.stateText : ""
                    color: view.model ? view.tones[view.model.stateTone] : view.secondaryColor
                    font.family: view.fontFamily
                    font.pixelSize: 30
                    font.bold: true
                }
                RowLayout {
                    spacing: 6
                    Canvas {
                        // a mast with radio waves on either side
                        implicitWidth: 22
                        implicitHeight: 18
                        Accessible.ignored: true
                        onPaint: {
                            const c = getContext("2d")
                            c.reset()
                            c.strokeStyle = view.secondaryColor
                            c.fillStyle = view.secondaryColor
                            c.lineWidth = 1.6
                            c.beginPath(); c.arc(11, 8, 2, 0, 2 * Math.PI); c.fill()
                            c.beginPath(); c.moveTo(11, 10); c.lineTo(11, 17); c.stroke()
                            for (const r of [5, 8]) {
                                c.beginPath(); c.arc(11, 8, r, Math.PI * 0.75, Math.PI * 1.25); c.stroke()
                                c.beginPath(); c.arc(11, 8, r, -Math.PI * 0.25, Math.PI * 0.25); c.stroke()
                            }
                        }
                    }
                    InfoText {
                        objectName: "transportText"
                        text: view.model ? view.model.transportText : ""
                        color: view.secondaryColor
                        font.family: view.fontFamily
                        font.pixelSize: 19
                    }
                    InfoText { text: "·"; color: view.secondaryColor; font.pixelSize: 19 }
                    InfoText {
                        objectName: "peerText"
                        text: view.model ? view.model.peerText : ""
                        color: view.secondaryColor
                        font.family: view.fontFamily
                        font.pixelSize: 19
                    }
                }
            }

            // 3. the host to dial, for a client-role link only
            ColumnLayout {
                visible: view.model && view.model.showsHostSection
                spacing: 6
                Layout.fillWidth: true
                Headline { text: qsTr("Mac address") }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Mac address")
                        text: view.model ? view.model.manualHost : ""
                        placeholderText: qsTr("Blank = find on same Wi-Fi (e.g. 192.168.1.20)")
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        onTextEdited: view.model.manualHost = text
                    }
                    ActionButton {
                        text: qsTr("Connect")
                        prominent: true
                        onClicked: view.model.connectAgain()
                    }
                }
            }

            // 4. transports
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Headline { text: qsTr("Transports") }
                Repeater {
                    model: view.model ? view.model.transports : []
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        InfoText {
                            text: parent.modelData.label
                            color: view.textColor
                            font.family: view.fontFamily
                            font.pixelSize: 14
                        }
                        Item { Layout.fillWidth: true }
                        InfoText {
                            text: parent.modelData.state
                            color: view.tones[parent.modelData.tone]
                            font.family: view.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                    }
                }
            }

            // 5. statistics
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Headline { text: qsTr("Statistics") }
                GridLayout {
                    objectName: "statistics"
                    columns: 2
                    columnSpacing: 32
                    rowSpacing: 12
                    Layout.fillWidth: true
                    Repeater {
                        model: view.model ? view.model.statistics : []
                        delegate: ColumnLayout {
                            required property var modelData
                            spacing: 2
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Caption { text: parent.modelData.label }
                            InfoText {
                                text: parent.modelData.value
                                color: view.textColor
                                font.family: "monospace"
                                font.pixelSize: 19
                            }
                        }
                    }
                }
            }

            // 6. round trips
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Headline { text: qsTr("RTT history") }
                RttChart {
                    objectName: "rttChart"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 140
                    values: view.model ? view.model.rttHistory : []
                    lineColor: view.accentColor
                    axisColor: view.secondaryColor
                }
                Caption {
                    visible: !view.model || view.model.rttHistory.length === 0
                    text: qsTr("No samples yet")
                }
            }

            // 7. events
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Headline { text: qsTr("Recent events") }
                InfoText {
                    visible: !view.model || view.model.events.length === 0
                    text: qsTr("None yet")
                    color: view.secondaryColor
                    font.family: view.fontFamily
                    font.pixelSize: 14
                }
                Repeater {
                    model: view.model ? view.model.events : []
                    delegate: InfoText {
                        required property var modelData
                        Layout.fillWidth: true
                        text: modelData.text
                        color: modelData.isDrop ? view.tones.red : view.secondaryColor
                        font.family: "monospace"
                        font.pixelSize: 12
                        maximumLineCount: 2
                        wrapMode: Text.WrapAnywhere
                        elide: Text.ElideRight
                    }
                }
            }

            // 8. actions
            RowLayout {
                spacing: 12
                ActionButton {
                    text: qsTr("Sync clock")
                    prominent: true
                    onClicked: view.model.syncClock()
                }
                ActionButton {
                    text: qsTr("Test link (200 msgs)")
                    onClicked: view.model.testLink()
                }
            }
        }
    }
}
