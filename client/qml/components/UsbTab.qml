import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The configuration window's USB page: every USB device of the machine, indented by its place in the USB tree, the
// details of the selected one with the device paired with it in blue, a filter for the maker's devices and a
// refresh. Names, serial numbers and other strings come from the devices: every text here is shown as plain text.
Item {
    id: usbTab

    // The row map of the selected device as the manager gave it; null before the first selection.
    property var selectedDeviceDetails: null
    property string selectedDeviceId: ""
    property bool showNorvaOnly: false
    // The location of the device paired with the selected one, asked once per selection and list load; "" for none.
    property string pairedLocationId: ""
    // The height of the visible area of the page's scroll view, set by the window.
    property real availableHeight: 0

    readonly property color pairedColor: "#0066CC"
    // Whether the machine's devices were looked at since the page was made. The page lists them the first time a
    // person sees it: a count shown is always one that was counted.
    property bool listed: false
    readonly property bool shown: visible && Window.window !== null && Window.window.visible

    onShownChanged: listOnFirstShowing()
    Component.onCompleted: listOnFirstShowing()

    function listOnFirstShowing() {
        if (!shown || listed)
            return
        USBDebugManager.refreshDevices()
        // Loaded here too: at the page's completion its connection to the manager may not be made yet.
        loadDevices()
    }

    objectName: "usbPage"
    implicitHeight: Math.max(availableHeight, contentColumn.implicitHeight + 40)

    function loadDevices() {
        listed = true
        var allDevices = USBDebugManager.getDeviceList()
        if (!showNorvaOnly) {
            deviceListView.model = allDevices
        } else {
            var norvaDevices = []
            for (var i = 0; i < allDevices.length; ++i) {
                if (allDevices[i].isNorvaDevice) { // of the maker's vendor, as the product table names it
                    var row = Object.assign({}, allDevices[i])
                    row.indentLevel = 0
                    norvaDevices.push(row)
                }
            }
            deviceListView.model = norvaDevices
        }
        updatePairedLocation()
    }

    function updatePairedLocation() {
        var location = selectedDeviceDetails ? selectedDeviceDetails.locationId : undefined
        if (selectedDeviceId !== "" && location)
            pairedLocationId = USBDebugManager.getPairedDeviceLocationId(location)
        else
            pairedLocationId = ""
    }

    function selectDevice(deviceId) {
        if (!deviceId)
            return
        selectedDeviceDetails = USBDebugManager.getDeviceDetails(deviceId)
        selectedDeviceId = deviceId
        updatePairedLocation()
    }

    // "  " per level, "└─ " below the top, then the best name the row has.
    function rowLabel(row) {
        var level = row.indentLevel ? row.indentLevel : 0
        var prefix = ""
        for (var i = 0; i < level; ++i)
            prefix += "  "
        if (level > 0)
            prefix += "└─ "
        var name = row.displayName ? row.displayName : (row.productName ? row.productName : row.name)
        return prefix + (name ? name : "Unknown Device")
    }

    // A list or map as indented JSON, anything else as its plain text; two spaces before either.
    function valueText(value) {
        if (value !== null && typeof value === "object")
            return "  " + JSON.stringify(value, null, 2)
        return "  " + String(value)
    }

    function detailKeys(details) {
        if (!details)
            return []
        return Object.keys(details).filter(function(key) {
            return key !== "indentLevel" && key !== "displayName"
        }).sort()
    }

    Connections {
        target: USBDebugManager
        function onDeviceTreeChanged() { usbTab.loadDevices() }
    }

    ColumnLayout {
        id: contentColumn
        width: parent.width - 40
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        spacing: 20

        Label {
            text: "USB Device Debugging"
            font.bold: true
            font.pointSize: Theme.textSize + 2
            color: Theme.textColor
        }

        Label {
            Layout.fillWidth: true
            text: "View USB device enumeration details for troubleshooting device identification issues"
            wrapMode: Text.WordWrap
            font.pointSize: Theme.smallTextSize
            color: Theme.lightTextColor
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        }

        // The list pane takes 30 % of the width, the details pane the rest, 20 apart.
        Item {
            id: paneRow
            Layout.fillWidth: true
            Layout.preferredHeight: 500

            ColumnLayout {
                id: listPane
                width: paneRow.width * 0.3
                height: paneRow.height
                spacing: 10

                Label {
                    objectName: "usbDeviceListHeading"
                    // No count before the devices were looked at.
                    text: usbTab.listed ? "Connected USB Devices (" + deviceListView.count + " devices)"
                                        : "Connected USB Devices"
                    font.bold: true
                    font.pointSize: Theme.textSize
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    color: Theme.inputBackgroundColor
                    border.width: 1
                    border.color: Theme.borderColor
                    radius: 4

                    ListView {
                        id: deviceListView
                        objectName: "usbDeviceList"
                        anchors.fill: parent
                        anchors.margins: 5
                        anchors.rightMargin: 15
                        clip: true
                        spacing: 2
                        model: []
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                        // Made by the list in this document's context, where its ids are in reach; Qt 6.4 has no pragma
                        // ComponentBehavior to tell the lint so.
                        // qmllint disable unqualified
                        delegate: Rectangle {
                            id: deviceRow

                            required property var modelData
                            readonly property var row: modelData
                            readonly property bool selected: row.deviceId !== undefined && row.deviceId !== ""
                                                             && row.deviceId === usbTab.selectedDeviceId
                            readonly property bool paired: usbTab.pairedLocationId !== ""
                                                           && usbTab.pairedLocationId
                                                              === (row.locationId ? row.locationId : "")

                            objectName: "usbDeviceRow"
                            width: deviceListView.width - 10
                            height: 30
                            radius: 3
                            color: rowMouse.containsMouse ? Theme.borderColor : "transparent"

                            Label {
                                objectName: "usbDeviceRowLabel"
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: usbTab.rowLabel(deviceRow.row)
                                font.family: "Courier"
                                font.pointSize: Theme.textSize
                                font.bold: deviceRow.selected
                                color: deviceRow.paired ? usbTab.pairedColor : Theme.textColor
                            }

                            MouseArea {
                                id: rowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: usbTab.selectDevice(deviceRow.row.deviceId)
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }

            ColumnLayout {
                x: listPane.width + 20
                width: paneRow.width - x
                height: paneRow.height
                spacing: 10

                Label {
                    text: "Selected Device Details"
                    font.bold: true
                    font.pointSize: Theme.textSize
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    color: Theme.inputBackgroundColor
                    border.width: 1
                    border.color: Theme.borderColor
                    radius: 4

                    ScrollView {
                        id: detailsView
                        anchors.fill: parent
                        anchors.margins: 10
                        clip: true
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                        ColumnLayout {
                            objectName: "usbDetails"
                            width: detailsView.availableWidth - 15
                            spacing: 8

                            Label {
                                objectName: "usbDetailsPlaceholder"
                                visible: usbTab.selectedDeviceDetails === null
                                         || usbTab.selectedDeviceDetails === undefined
                                text: "Select a device to view details"
                                font.pointSize: Theme.textSize
                                color: Theme.lightTextColor
                            }

                            Repeater {
                                objectName: "usbDetailEntries"
                                model: usbTab.detailKeys(usbTab.selectedDeviceDetails)

                                // Made by the repeater in this document's context, where its ids are in reach; Qt 6.4
                                // has no pragma ComponentBehavior to tell the lint so.
                                // qmllint disable unqualified
                                ColumnLayout {
                                    id: detailEntry

                                    required property string modelData

                                    objectName: "usbDetailEntry_" + modelData
                                    Layout.fillWidth: true
                                    spacing: 2

                                    Label {
                                        objectName: "usbDetailKey"
                                        textFormat: Text.PlainText
                                        text: detailEntry.modelData + ":"
                                        font.bold: true
                                        font.pointSize: Theme.smallTextSize
                                        color: Theme.accentColor
                                    }
                                    Label {
                                        objectName: "usbDetailValue"
                                        Layout.fillWidth: true
                                        textFormat: Text.PlainText
                                        text: usbTab.valueText(usbTab.selectedDeviceDetails[detailEntry.modelData])
                                        wrapMode: Text.Wrap
                                        font.family: "Courier"
                                        font.pointSize: Theme.smallTextSize
                                        color: Theme.textColor
                                    }
                                }
                                // qmllint enable unqualified
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 15

            CheckBox {
                id: norvaOnlyCheckbox
                objectName: "norvaOnlyCheckbox"
                text: "Show Norva devices only (VID 7c1a)"
                checked: usbTab.showNorvaOnly
                onToggled: {
                    usbTab.showNorvaOnly = checked
                    usbTab.loadDevices()
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "usbRefreshButton"
                text: "Refresh USB Devices"
                font.capitalization: Font.MixedCase
                Layout.preferredWidth: 180
                onClicked: USBDebugManager.refreshDevices()
            }
        }
    }
}
