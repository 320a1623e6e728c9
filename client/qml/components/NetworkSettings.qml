import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The Network section of the Settings tab (the list's items 21 to 47): Ethernet with the address settings that change
// together, the time, and network control with the 802.1X configuration. The bar's settings map holds every value.
// An edit that takes a while (a text field, the address settings) holds the bar it was begun for, and is written to
// that bar only; where it cannot be (the bar is away), the user is told that it was not saved.
ColumnLayout {
    id: networkSettings

    required property real viewWidth
    required property int itemHeight
    required property bool extraControlsEnabled
    required property bool isDeviceSelected
    readonly property string category: "Network"

    // The 802.1X form is asked for, to open over `window`.
    signal authConfigurationRequested(Window window)
    // What the user changed was not written: `message` says what, and why.
    signal notificationRequested(string message)

    // Writes the edit of `row` (its text) to `key` of the bar the edit was begun for; says so where it cannot.
    function commit(row, key) {
        var device = row.heldDevice
        if (device !== null && device.setSetting(key, row.text))
            return
        notificationRequested(row.title + " was not saved: "
                              + (device !== null ? device.stateText : "no device is shown."))
    }

    objectName: "networkColumn"
    width: viewWidth
    spacing: 0
    enabled: !!SelectedDevice.getHidSettingsValue("supports_network_settings")

    SettingsSwitch {
        id: networkSwitch
        objectName: "networkEnabledSwitch"
        Layout.preferredWidth: networkSettings.viewWidth
        Layout.preferredHeight: networkSettings.itemHeight
        text: "Enabled"
        value: !!SelectedDevice.getHidSettingsValue("network__enabled")
        enabled: networkSettings.extraControlsEnabled
        onUserValueChanged: function(newState) { SelectedDevice.setHidSettingsValue("network__enabled", newState) }
    }

    ColumnLayout {
        objectName: "networkDetails"
        Layout.preferredWidth: networkSettings.viewWidth
        spacing: 0
        visible: networkSwitch.checked
        enabled: networkSettings.extraControlsEnabled && networkSwitch.checked

        SectionTitle { text: "Ethernet" }

        // 24-35: the address settings change together; Save sends them in one write.
        SettingsConfirmGroup {
            id: ipGroup

            readonly property bool addressesValid: ipAddress.acceptableInput && netmask.acceptableInput
                                                   && gateway.acceptableInput && primaryDns.acceptableInput
                                                   && secondaryDns.acceptableInput

            // One write of the address settings, to the bar they were changed for; where it is away, they stay as
            // they are, and the user is told.
            function save() {
                var values = {
                    "network__dhcp": ipAssignment.currentIndex === 1,
                    "network__ip": ipAddress.text,
                    "network__nm": netmask.text,
                    "network__gw": gateway.text,
                    "network__dns": dnsAssignment.currentIndex === 1,
                    "network__pri_dns": primaryDns.text,
                    "network__sec_dns": secondaryDns.text
                }
                if (heldDevice === null || heldDevice.state !== DeviceHandle.Here) {
                    networkSettings.notificationRequested("The IP settings were not saved: "
                        + (heldDevice !== null ? heldDevice.stateText : "no device is shown."))
                    return
                }
                forgetRecorded()
                heldDevice.setSettings(values)
                dirty = false
            }

            function discard() {
                forceActiveFocus()
                ipAssignment.currentIndex = recorded(ipAssignment)
                ipAddress.text = recorded(ipAddress)
                netmask.text = recorded(netmask)
                gateway.text = recorded(gateway)
                dnsAssignment.currentIndex = recorded(dnsAssignment)
                primaryDns.text = recorded(primaryDns)
                secondaryDns.text = recorded(secondaryDns)
                DeviceViewModel.hidSettingsWritePending = false
                dirty = false
            }

            objectName: "ipAssignmentGroup"
            onDroppedForAnotherDevice: function(name) {
                networkSettings.notificationRequested("The IP settings changed for " + name + " were not saved.")
            }
            Layout.preferredWidth: networkSettings.viewWidth
            spacing: 0
            watched: [ipAssignment, ipAddress, netmask, gateway, dnsAssignment, primaryDns, secondaryDns]
            deviceSelected: networkSettings.isDeviceSelected

            Label {
                objectName: "savingSettingsLabel"
                Layout.preferredHeight: networkSettings.itemHeight
                visible: !ipGroup.initialSettingsInitialized
                text: "Saving settings..."
                color: "orange"
                verticalAlignment: Text.AlignVCenter
            }

            SettingsComboBox {
                id: ipAssignment

                readonly property int value: currentIndex
                readonly property bool readOnly: false

                objectName: "ipAssignment"
                Layout.preferredWidth: networkSettings.viewWidth
                Layout.preferredHeight: networkSettings.itemHeight
                text: "IP Assignment"
                model: ["Static", "DHCP"]
                enabled: networkSettings.extraControlsEnabled
                onValueChanged: ipGroup.check(ipAssignment)
                onCurrentIndexChanged: {
                    if (currentIndex !== 1)
                        dnsAssignment.currentIndex = 0
                }

                Binding on currentIndex {
                    when: ipGroup.following
                    value: SelectedDevice.getHidSettingsValue("network__dhcp") ? 1 : 0
                    restoreMode: Binding.RestoreNone
                }
            }

            AddressField {
                id: ipAddress
                objectName: "ipAddress"
                following: ipGroup.following
                onValueChanged: ipGroup.check(ipAddress)
                title: "IP Address"
                key: "network__ip"
                readOnly: ipAssignment.currentIndex !== 0
            }
            AddressField {
                id: netmask
                objectName: "netmask"
                following: ipGroup.following
                onValueChanged: ipGroup.check(netmask)
                title: "Netmask"
                key: "network__nm"
                readOnly: ipAssignment.currentIndex !== 0
            }
            AddressField {
                id: gateway
                objectName: "gateway"
                following: ipGroup.following
                onValueChanged: ipGroup.check(gateway)
                title: "Gateway"
                key: "network__gw"
                readOnly: ipAssignment.currentIndex !== 0
            }

            SettingsComboBox {
                id: dnsAssignment

                readonly property int value: currentIndex
                readonly property bool readOnly: false

                objectName: "dnsAssignment"
                Layout.preferredWidth: networkSettings.viewWidth
                Layout.preferredHeight: networkSettings.itemHeight
                text: "DNS Assignment"
                model: ["Static", "DHCP"]
                enabled: ipAssignment.currentIndex === 1
                onValueChanged: ipGroup.check(dnsAssignment)

                Binding on currentIndex {
                    when: ipGroup.following
                    value: ipAssignment.currentIndex === 1 && SelectedDevice.getHidSettingsValue("network__dns")
                           ? 1 : 0
                    restoreMode: Binding.RestoreNone
                }
            }

            AddressField {
                id: primaryDns
                objectName: "primaryDns"
                following: ipGroup.following
                onValueChanged: ipGroup.check(primaryDns)
                title: "Primary DNS"
                key: "network__pri_dns"
                readOnly: dnsAssignment.currentIndex !== 0
            }
            AddressField {
                id: secondaryDns
                objectName: "secondaryDns"
                following: ipGroup.following
                onValueChanged: ipGroup.check(secondaryDns)
                title: "Secondary DNS"
                key: "network__sec_dns"
                readOnly: dnsAssignment.currentIndex !== 0
            }

            DialogButtonBox {
                objectName: "ipButtons"
                Layout.alignment: Qt.AlignRight
                Layout.preferredHeight: networkSettings.itemHeight
                visible: ipGroup.showConfirmation
                alignment: Qt.AlignRight
                padding: 0
                background: null

                // The buttons' roles are DialogButtonBox's, whose enumerations its description in Qt 6.4 lacks; the lint
                // goes by that description.
                Button {
                    objectName: "ipDiscardButton"
                    text: "Discard"
                    font.capitalization: Font.MixedCase
                    DialogButtonBox.buttonRole: DialogButtonBox.ResetRole // qmllint disable type
                    onClicked: ipGroup.discard()
                }
                Button {
                    objectName: "ipSaveButton"
                    text: "Save"
                    font.capitalization: Font.MixedCase
                    enabled: ipGroup.addressesValid
                    DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole // qmllint disable type
                    onClicked: ipGroup.save()
                }
            }
        }

        SettingsTextRow {
            objectName: "macAddress"
            title: "MAC Address"
            text: String(SelectedDevice.getHidSettingsValue("network__mac") || "")
        }
        SettingsTextRow {
            objectName: "carrier"
            title: "Carrier"
            text: SelectedDevice.getHidSettingsValue("network__carrier")
                  ? String(SelectedDevice.getHidSettingsValue("network__speed") || "") : "Disconnected"
        }

        SectionTitle { text: "Time" }

        SettingsComboBox {
            id: timeZoneBox
            objectName: "timeZoneBox"
            Layout.preferredWidth: networkSettings.viewWidth
            Layout.preferredHeight: networkSettings.itemHeight
            text: "Time Zone"
            model: TimezoneHelper.timezoneIds
            // The bar's ids have "_" where the shown ones have blanks.
            currentIndex: TimezoneHelper.timezoneIds.indexOf(
                              String(SelectedDevice.getHidSettingsValue("time__tz") || "").replace(/_/g, " "))
            // A zone the bar did not tell, or one the list lacks, is no value.
            hasValue: currentIndex >= 0
            enabled: networkSettings.extraControlsEnabled
            onActivated: function(index) {
                SelectedDevice.setHidSettingsValue("time__tz",
                                                   String(TimezoneHelper.timezoneIds[index]).replace(/ /g, "_"))
            }
        }
        SettingsTextRow {
            objectName: "dateTime"
            title: "Date/Time"
            text: String(SelectedDevice.getHidSettingsValue("time__dt") || "")
        }
        SettingsTextRow {
            objectName: "ntpSync"
            title: "NTP sync"
            text: SelectedDevice.getHidSettingsValue("time__synced") ? "Synced" : "Not Synced"
        }
        SettingsTextRow {
            objectName: "ntpServer"
            title: "NTP server"
            text: String(SelectedDevice.getHidSettingsValue("time__svr") || "None")
        }

        SectionTitle { text: "Network Control" }

        SettingsSwitch {
            objectName: "sshSwitch"
            Layout.preferredWidth: networkSettings.viewWidth
            Layout.preferredHeight: networkSettings.itemHeight
            text: "SSH Enabled"
            value: !!SelectedDevice.getHidSettingsValue("network__ssh")
            onUserValueChanged: function(newState) { SelectedDevice.setHidSettingsValue("network__ssh", newState) }
        }
        SettingsSwitch {
            objectName: "telnetSwitch"
            Layout.preferredWidth: networkSettings.viewWidth
            Layout.preferredHeight: networkSettings.itemHeight
            text: "Telnet Enabled"
            value: !!SelectedDevice.getHidSettingsValue("network__telnet")
            onUserValueChanged: function(newState) { SelectedDevice.setHidSettingsValue("network__telnet", newState) }
        }
        SettingsTextRow {
            id: hostname
            objectName: "hostname"
            title: "Hostname"
            readOnly: false
            onEditingFinished: networkSettings.commit(hostname, "network__hostname")

            Binding on text {
                when: !hostname.editing && !DeviceViewModel.hidSettingsWritePending
                value: String(SelectedDevice.getHidSettingsValue("network__hostname") || "")
                restoreMode: Binding.RestoreNone
            }
        }
        SettingsSwitch {
            objectName: "controlSwitch"
            Layout.preferredWidth: networkSettings.viewWidth
            Layout.preferredHeight: networkSettings.itemHeight
            text: "Control Enabled"
            value: !!SelectedDevice.getHidSettingsValue("control__enabled")
            enabled: !!SelectedDevice.getHidSettingsValue("network__ssh")
                     || !!SelectedDevice.getHidSettingsValue("network__telnet")
            onUserValueChanged: function(newState) { SelectedDevice.setHidSettingsValue("control__enabled", newState) }
        }
        SettingsTextRow {
            objectName: "controlUsername"
            title: "Username"
            text: String(SelectedDevice.getHidSettingsValue("control__username") || "")
            enabled: !!SelectedDevice.getHidSettingsValue("control__enabled")
        }
        // Never filled from the device: a new password is sent only when one is typed, and what was typed goes with
        // the end of its edit, so that it never becomes part of a password typed later, for this bar or another.
        SettingsTextRow {
            id: controlPassword
            objectName: "controlPassword"
            title: "Password"
            readOnly: false
            echoMode: TextInput.Password
            enabled: !!SelectedDevice.getHidSettingsValue("control__enabled")
            onEditingFinished: {
                if (text === "")
                    return
                networkSettings.commit(controlPassword, "control__password")
                text = ""
            }
        }
        SettingsTextRow {
            objectName: "authStatus"
            title: "802.1x Status"
            text: String(SelectedDevice.getHidSettingsValue("network__auth_status") || "Unknown")
            visible: networkSettings.isDeviceSelected && DeviceViewModel.supports802_1x
            onVisibleChanged: console.log("802.1x Status visible:", visible, "isDeviceSelected:",
                                          networkSettings.isDeviceSelected, "supports802_1x:",
                                          DeviceViewModel.supports802_1x)
            Component.onCompleted: console.log("802.1x Status created, isDeviceSelected:",
                                               networkSettings.isDeviceSelected, "supports802_1x:",
                                               DeviceViewModel.supports802_1x)
        }
        Item {
            Layout.preferredWidth: networkSettings.viewWidth
            Layout.preferredHeight: visible ? networkSettings.itemHeight : 0
            visible: networkSettings.isDeviceSelected && DeviceViewModel.supports802_1x
            onVisibleChanged: console.log("802.1x Configuration visible:", visible, "isDeviceSelected:",
                                          networkSettings.isDeviceSelected, "supports802_1x:",
                                          DeviceViewModel.supports802_1x)
            Component.onCompleted: console.log("802.1x Configuration created, isDeviceSelected:",
                                               networkSettings.isDeviceSelected, "supports802_1x:",
                                               DeviceViewModel.supports802_1x)

            Button {
                objectName: "authConfigurationButton"
                anchors.verticalCenter: parent.verticalCenter
                width: networkSettings.viewWidth - 12
                text: "802.1x Configuration"
                font.capitalization: Font.MixedCase
                enabled: networkSettings.isDeviceSelected && DeviceViewModel.supports802_1x
                onClicked: {
                    console.log("802.1x Configuration button clicked")
                    console.log("Loading 802.1x settings from the bar...")
                    networkSettings.authConfigurationRequested(Window.window)
                }
            }
        }
    }

    component SectionTitle: Label {
        Layout.preferredHeight: 42
        Layout.leftMargin: -4
        verticalAlignment: Text.AlignVCenter
        font.bold: true
        font.capitalization: Font.AllUppercase
    }

    // A text field for an IPv4 address, showing `key` while `following`.
    component AddressField: SettingsTextRow {
        id: addressField

        required property string key
        property bool following: true
        readonly property string value: text

        validator: RegularExpressionValidator {
            regularExpression: /^((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}$/
        }

        Binding on text {
            when: addressField.following
            value: String(SelectedDevice.getHidSettingsValue(addressField.key) || "")
            restoreMode: Binding.RestoreNone
        }
    }
}
