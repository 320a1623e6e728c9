import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import NORVA 1.0

// The items of the Settings tab, in list order; `category` names each item's section. Controls show the view
// model's properties and the two settings maps, and write user changes back the same way.
ObjectModel {
    id: settingsModel

    required property real viewWidth
    readonly property int itemHeight: 42
    readonly property int fwAutoUpdate: DeviceViewModel.fwAutoUpdate
    readonly property bool autoUpdateSupported: isValuePropertyValid(DeviceViewModel.fwAutoUpdate)
    readonly property bool extraControlsEnabled: hasCap("uvc") || hasCap("hid")
    // Product ids of the bars; a camera carrying one is a bar whose audio part is missing.
    readonly property var barProductIds: ["4060", "4061", "4062", "4063", "4064", "4065", "406d", "406e", "4074",
                                          "4075", "4076", "4077", "4079", "407a"]
    // Bars whose audio source cannot be chosen, by their camera part's product id.
    readonly property var fixedAudioSourceProductIds: ["4060", "4064", "4065", "406e"]

    // The product id of the selected device's USB id ("vid:pid-location"), lower case; "" when there is none.
    function productId() {
        var parts = String(DeviceViewModel.usbDeviceId).split(":")
        if (parts.length < 2)
            return ""
        var dash = parts[1].indexOf("-")
        return (dash >= 0 ? parts[1].substring(0, dash) : parts[1]).toLowerCase()
    }

    // The product id of the camera part ("0x", location, vendor and product id: the last four hexadecimal digits),
    // lower case; "" without a camera part.
    function cameraProductId() {
        var match = /^0x[0-9a-f]*([0-9a-f]{4})$/i.exec(DeviceViewModel.uvcPath)
        return match ? match[1].toLowerCase() : ""
    }

    function hasHidKey(key) {
        return DeviceViewModel.hidSettings[key] !== undefined
    }

    function hasUvcKey(key) {
        return DeviceViewModel.uvcSettings[key] !== undefined
    }

    // Creates a dialog from its file over the main window and opens it; failures are logged and nothing opens.
    function openDialog(url, opener, errorPrefix) {
        var component = Qt.createComponent(url)
        if (component.status === Component.Error) {
            console.log(errorPrefix.loading, component.errorString())
            return null
        }
        if (component.status !== Component.Ready) {
            console.warn(errorPrefix.notReady, component.status)
            return null
        }
        var dialog = component.createObject(rootWindow)
        if (!dialog) {
            console.log(errorPrefix.creating, component.errorString())
            return null
        }
        dialog[opener]()
        return dialog
    }

    // 1
    SettingsComboBox {
        id: ucProfileBox

        property string category: "General"
        property bool needsRestart: false
        readonly property int profileIndex: Math.max(0, Math.min(4, DeviceViewModel.ucProfile))

        objectName: "ucProfileBox"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "UC Profile"
        model: ["Generic UC", "Google Meet", "Microsoft Teams", "Zoom"]
        displayText: !enabled ? "Select…" : (currentIndex === 4 ? "Custom" : model[currentIndex] || "")
        enabled: hasCap("hid") && isDeviceSelected
                 && ((DeviceViewModel.ucProfile >= 0 && DeviceViewModel.ucProfile < 5) || MainApplication.testmode === true)
        confirmChange: settingsModel.autoUpdateSupported
        confirmPredicate: function(index) {
            needsRestart = DeviceViewModel.ucProfileChangeNeedsRestart(index)
            return needsRestart
        }
        onProfileIndexChanged: currentIndex = profileIndex
        Component.onCompleted: currentIndex = profileIndex
        onDoConfirm: createRestartConfirmDialog(ucProfileBox)
        onActivated: function(index) {
            if (index === DeviceViewModel.ucProfile)
                return
            DeviceViewModel.ucProfile = index
            if (confirmChange && needsRestart)
                auxiliaryUILocker.lock()
        }
    }

    // 2-4
    ColumnLayout {
        property string category: "Audio"

        objectName: "audioColumn"
        width: settingsModel.viewWidth
        spacing: 10
        enabled: !!getHidSettingsValue("supports_audio_settings")

        SettingsComboBox {
            id: audioSource

            readonly property bool mixable: settingsModel.hasHidKey("audio__an_in_m")
            readonly property string key: mixable ? "audio__an_in_m" : "audio__an_in_r"

            // Rebuilt on the next pass of the event loop, then the popup is measured again.
            function rebuild() {
                Qt.callLater(function() {
                    audioSource.model = audioSource.mixable ? ["USB Audio", "Auxiliary", "USB and Auxiliary"]
                                                            : ["USB Audio", "Auxiliary"]
                    audioSource.currentIndex = Qt.binding(function() { return getHidSettingsValue(audioSource.key) })
                    audioSource.calculateWidth()
                })
            }

            // Bars without a choice of audio source are told by their camera part's product id (a bar's own id is
            // its audio part's); without a camera part, by their name.
            function sourceSelectable() {
                var pid = settingsModel.cameraProductId()
                if (pid !== "") {
                    if (settingsModel.fixedAudioSourceProductIds.indexOf(pid) >= 0) {
                        console.log("Audio Source: Disabled for product", pid)
                        return false
                    }
                    return true
                }
                var name = DeviceViewModel.friendlyName
                console.log("Audio Source: Failed to extract PID from uvc_path, falling back to name check")
                console.log("Audio Source: Device name:", name)
                if (name.indexOf("QTX 2500") >= 0 || name.indexOf("QSX 2500") >= 0) {
                    console.log("Audio Source: Disabled for", name)
                    return false
                }
                console.log("Audio Source: Enabled by default (unknown device)")
                return true
            }

            objectName: "audioSourceBox"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "Audio Source"
            model: ["USB Audio", "Auxiliary"]
            enabled: sourceSelectable()
            onMixableChanged: rebuild()
            Component.onCompleted: rebuild()
            onActivated: function(index) { setHidSettingsValue(key, index) }
        }

        SettingsComboBox {
            objectName: "alsOutputBox"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "ALS Output"
            model: ["Disabled", "Audio Source Only", "Microphone Only", "Audio Source and Microphone"]
            currentIndex: getHidSettingsValue("audio__als_m")
            enabled: settingsModel.hasHidKey("audio__als_m")
            onActivated: function(index) { setHidSettingsValue("audio__als_m", index) }
        }
    }

    // 5
    SettingsSwitch {
        id: microphoneSwitch

        property string category: "Audio"

        objectName: "microphoneSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Microphone"
        requireConfirmation: true
        value: isBoolPropertyTrue(DeviceViewModel.microphoneActive)
        enabled: settingsModel.extraControlsEnabled && hasCap("hid")
                 && isValuePropertyValid(DeviceViewModel.microphoneActive)
                 && DeviceViewModel.type !== NorvaDevice.DeviceType.Bar
        onUserValueChanged: function(newState) {
            DeviceViewModel.microphoneActive = newState ? 1 : 0
            auxiliaryUILocker.lock()
        }
    }

    // 6
    SettingsSwitch {
        property string category: "Video"

        objectName: "backlightSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Backlight Compensation"
        value: !!getUvcSettingsValue("backlight_compensation")
        enabled: settingsModel.extraControlsEnabled && puEnabled && settingsModel.hasUvcKey("backlight_compensation")
        onUserValueChanged: function(newState) {
            console.log("backlight_compensation: " + newState)
            setUvcSettingsValue("backlight_compensation", newState)
        }
    }

    // 7
    SettingsComboBox {
        property string category: "Video"

        objectName: "refreshRateBox"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Refresh Rate"
        model: ["50Hz", "60Hz"]
        // The camera's power-line values: 1 for 50 Hz, 2 for 60 Hz.
        currentIndex: getUvcSettingsValue("power_line_frequency") === 2 ? 1 : 0
        enabled: settingsModel.extraControlsEnabled && puEnabled && settingsModel.hasUvcKey("power_line_frequency")
        onActivated: function(index) { setUvcSettingsValue("power_line_frequency", index === 1 ? 2 : 1) }
    }

    // 8
    SettingsSwitch {
        property string category: "Video"

        objectName: "flipSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Flip"
        value: isBoolPropertyTrue(DeviceViewModel.ePtzRotate180)
        enabled: settingsModel.extraControlsEnabled && hasCap("hid") && isValuePropertyValid(DeviceViewModel.ePtzRotate180)
        onUserValueChanged: function(newState) { DeviceViewModel.ePtzRotate180 = newState ? 1 : 0 }
    }

    // 9
    SettingsSwitch {
        property string category: "Video"

        objectName: "mirrorSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Mirror"
        value: isBoolPropertyTrue(DeviceViewModel.ePtzHMirroring)
        enabled: settingsModel.extraControlsEnabled && hasCap("hid")
                 && isValuePropertyValid(DeviceViewModel.ePtzHMirroring)
        onUserValueChanged: function(newState) { DeviceViewModel.ePtzHMirroring = newState ? 1 : 0 }
    }

    // 10
    SettingsComboBox {
        id: maxZoomBox

        property string category: "Video"
        readonly property var entries: {
            var last = isValuePropertyValid(DeviceViewModel.maxMaxZoom) && DeviceViewModel.maxMaxZoom >= 2
                    ? DeviceViewModel.maxMaxZoom : 5
            var list = []
            for (var zoom = 2; zoom <= last; ++zoom)
                list.push(zoom)
            return list
        }

        function follow() {
            currentIndex = entries.indexOf(DeviceViewModel.ePtzMaxZoom)
        }

        objectName: "maxZoomBox"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Max Zoom"
        labelSuffix: "x"
        model: entries
        displayText: enabled ? String(DeviceViewModel.ePtzMaxZoom) : "Select…"
        enabled: hasCap("hid") && isValuePropertyValid(DeviceViewModel.ePtzMaxZoom)
        confirmChange: true
        confirmPredicate: function(index) { return index !== currentIndex }
        onDoConfirm: createRestartConfirmDialog(maxZoomBox)
        // Once the combo box has taken new entries, which resets its index.
        onModelChanged: follow()
        onDisplayTextChanged: follow()
        Component.onCompleted: follow()
        onActivated: function(index) {
            var zoom = entries[index]
            var current = DeviceViewModel.ePtzMaxZoom
            if (zoom === undefined || zoom === current || current < entries[0] || current > entries[entries.length - 1])
                return
            DeviceViewModel.ePtzMaxZoom = zoom
            auxiliaryUILocker.lock()
        }
    }

    // 11
    SettingsComboBox {
        id: lensBox

        property string category: "Video"
        readonly property var choices: [{ bit: 0x01, name: "Automatic", position: 0x00 },
                                        { bit: 0x02, name: "8MP", position: 0x04 },
                                        { bit: 0x04, name: "50MP", position: 0x05 }]
        readonly property var entries: {
            var list = []
            for (var i = 0; i < choices.length; ++i) {
                if (DeviceViewModel.lensOptions > 0 && (DeviceViewModel.lensOptions & choices[i].bit))
                    list.push(choices[i])
            }
            return list
        }
        readonly property int positionIndex: {
            for (var i = 0; i < entries.length; ++i) {
                if (entries[i].position === DeviceViewModel.lensPosition)
                    return i
            }
            return -1
        }

        objectName: "lensBox"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Lens"
        textRole: "name"
        model: entries
        currentIndex: positionIndex
        displayText: enabled && positionIndex >= 0 ? entries[positionIndex].name : (enabled ? "" : "Select…")
        enabled: settingsModel.extraControlsEnabled && hasCap("hid")
                 && isValuePropertyValid(DeviceViewModel.lensOptions) && DeviceViewModel.lensOptions !== 0
        confirmChange: true
        confirmPredicate: function(index) { return index !== positionIndex }
        onDoConfirm: createRestartConfirmDialog(lensBox)
        onActivated: function(index) {
            if (index === positionIndex)
                return
            var position = index >= 0 && index < entries.length ? entries[index].position : 0x00
            console.log("Activated: ", index, positionIndex)
            console.log("Setting lens position to: ", position)
            DeviceViewModel.lensPosition = position
            auxiliaryUILocker.lock()
        }
    }

    // 12-18
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "brightnessControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "brightness"
        title: "Brightness"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "contrastControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "contrast"
        title: "Contrast"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "hueControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "hue"
        title: "Hue"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "saturationControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "saturation"
        title: "Saturation"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "sharpnessControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "sharpness"
        title: "Sharpness"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "gammaControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "gamma"
        title: "Gamma"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        property string category: "Advanced Video"
        objectName: "whiteBalanceControl"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "white_balance_temperature"
        title: "White Balance"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }

    // 19
    Item {
        property string category: "Advanced Video"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight

        Button {
            objectName: "defaultVideoSettingsButton"
            anchors.verticalCenter: parent.verticalCenter
            width: settingsModel.viewWidth - 12
            text: "Default Video Settings"
            font.pointSize: Theme.smallPushButtonFontSize - 1
            font.capitalization: Font.MixedCase
            enabled: settingsModel.extraControlsEnabled && hasCap("uvc")
            onClicked: DeviceViewModel.setUvcImageSettingsToDefault()
        }
    }

    // 20
    Item {
        id: fencingItem

        readonly property bool shown: isDeviceSelected
                                      && (DeviceViewModel.upgradeState === FirmWare.UpgradeState.None
                                          || DeviceViewModel.upgradeState === FirmWare.UpgradeState.Done)
                                      && DeviceViewModel.cameraFencing !== null
                                      && DeviceViewModel.cameraFencing.supportsFeature === true
        property string category: shown ? "Camera Fencing" : ""

        objectName: "fencingItem"
        width: settingsModel.viewWidth
        height: shown ? settingsModel.itemHeight : 0
        visible: shown

        Button {
            objectName: "fencingConfigurationButton"
            anchors.verticalCenter: parent.verticalCenter
            width: fencingItem.shown ? settingsModel.viewWidth - 12 : 0
            text: "Fencing Configuration"
            font.capitalization: Font.MixedCase
            onClicked: settingsModel.openDialog("qrc:/src/components/CameraFencingDialog.qml", "openWithLoading", {
                loading: "Error loading camera fencing component:",
                notReady: "Camera fencing component is not ready:",
                creating: "Error creating camera fencing dialog:"
            })
        }
    }

    // 21-47
    ColumnLayout {
        property string category: "Network"

        objectName: "networkColumn"
        width: settingsModel.viewWidth
        spacing: 0
        enabled: !!getHidSettingsValue("supports_network_settings")

        SettingsSwitch {
            id: networkSwitch
            objectName: "networkEnabledSwitch"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "Enabled"
            value: !!getHidSettingsValue("network__enabled")
            enabled: settingsModel.extraControlsEnabled
            onUserValueChanged: function(newState) { setHidSettingsValue("network__enabled", newState) }
        }

        ColumnLayout {
            objectName: "networkDetails"
            Layout.preferredWidth: settingsModel.viewWidth
            spacing: 0
            visible: networkSwitch.checked
            enabled: settingsModel.extraControlsEnabled && networkSwitch.checked

            SectionTitle { text: "Ethernet" }

            // 24-35: the address settings change together; Save sends them in one write.
            ColumnLayout {
                id: ipGroup

                property var initialSettingsMap: ({})
                readonly property bool initialSettingsInitialized: Object.keys(initialSettingsMap).length > 0
                property bool dirty: false
                property bool watching: false
                readonly property bool showConfirmation: dirty && !DeviceViewModel.hidSettingsWritePending
                // The shown values follow the device only while nothing is being edited or written.
                readonly property bool following: !dirty && !DeviceViewModel.hidSettingsWritePending
                readonly property var watched: [ipAssignment, ipAddress, netmask, gateway, dnsAssignment, primaryDns,
                                                secondaryDns]
                readonly property bool addressesValid: ipAddress.acceptableInput && netmask.acceptableInput
                                                       && gateway.acceptableInput && primaryDns.acceptableInput
                                                       && secondaryDns.acceptableInput

                function record() {
                    var recorded = {}
                    for (var i = 0; i < watched.length; ++i)
                        recorded[watched[i].objectName] = watched[i].value
                    initialSettingsMap = recorded
                    watching = true
                }

                function differs(setting) {
                    return initialSettingsMap[setting.objectName] !== setting.value
                }

                function check(setting) {
                    if (!watching || DeviceViewModel.updateInProgress)
                        return
                    if (!initialSettingsInitialized) {
                        console.warn("Initial settings map is empty")
                        return
                    }
                    if (DeviceViewModel.hidSettingsWritePending || setting.readOnly || !isDeviceSelected)
                        return
                    var anyDiffers = differs(setting)
                    for (var i = 0; !anyDiffers && i < watched.length; ++i)
                        anyDiffers = differs(watched[i])
                    dirty = anyDiffers
                }

                function save() {
                    initialSettingsMap = {}
                    ipGroup.forceActiveFocus()
                    DeviceViewModel.setHidSettingsValues({
                        "network__dhcp": ipAssignment.currentIndex === 1,
                        "network__ip": ipAddress.text,
                        "network__nm": netmask.text,
                        "network__gw": gateway.text,
                        "network__dns": dnsAssignment.currentIndex === 1,
                        "network__pri_dns": primaryDns.text,
                        "network__sec_dns": secondaryDns.text
                    })
                    dirty = false
                }

                function discard() {
                    ipGroup.forceActiveFocus()
                    ipAssignment.currentIndex = initialSettingsMap[ipAssignment.objectName]
                    ipAddress.text = initialSettingsMap[ipAddress.objectName]
                    netmask.text = initialSettingsMap[netmask.objectName]
                    gateway.text = initialSettingsMap[gateway.objectName]
                    dnsAssignment.currentIndex = initialSettingsMap[dnsAssignment.objectName]
                    primaryDns.text = initialSettingsMap[primaryDns.objectName]
                    secondaryDns.text = initialSettingsMap[secondaryDns.objectName]
                    DeviceViewModel.hidSettingsWritePending = false
                    dirty = false
                }

                objectName: "ipAssignmentGroup"
                Layout.preferredWidth: settingsModel.viewWidth
                spacing: 0
                enabled: initialSettingsInitialized
                focus: true

                Connections {
                    target: DeviceViewModel
                    function onHidSettingsChanged() {
                        if (!ipGroup.dirty && !DeviceViewModel.hidSettingsWritePending)
                            ipGroup.record()
                    }
                }

                Label {
                    objectName: "savingSettingsLabel"
                    Layout.preferredHeight: settingsModel.itemHeight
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
                    Layout.preferredWidth: settingsModel.viewWidth
                    Layout.preferredHeight: settingsModel.itemHeight
                    text: "IP Assignment"
                    model: ["Static", "DHCP"]
                    enabled: settingsModel.extraControlsEnabled
                    onValueChanged: ipGroup.check(ipAssignment)
                    onCurrentIndexChanged: {
                        if (currentIndex !== 1)
                            dnsAssignment.currentIndex = 0
                    }

                    Binding on currentIndex {
                        when: ipGroup.following
                        value: getHidSettingsValue("network__dhcp") ? 1 : 0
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
                    Layout.preferredWidth: settingsModel.viewWidth
                    Layout.preferredHeight: settingsModel.itemHeight
                    text: "DNS Assignment"
                    model: ["Static", "DHCP"]
                    enabled: ipAssignment.currentIndex === 1
                    onValueChanged: ipGroup.check(dnsAssignment)

                    Binding on currentIndex {
                        when: ipGroup.following
                        value: ipAssignment.currentIndex === 1 && getHidSettingsValue("network__dns") ? 1 : 0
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
                    Layout.preferredHeight: settingsModel.itemHeight
                    visible: ipGroup.showConfirmation
                    alignment: Qt.AlignRight
                    padding: 0
                    background: null

                    Button {
                        objectName: "ipDiscardButton"
                        text: "Discard"
                        font.capitalization: Font.MixedCase
                        DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
                        onClicked: ipGroup.discard()
                    }
                    Button {
                        objectName: "ipSaveButton"
                        text: "Save"
                        font.capitalization: Font.MixedCase
                        enabled: ipGroup.addressesValid
                        DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
                        onClicked: ipGroup.save()
                    }
                }
            }

            TextRow {
                objectName: "macAddress"
                title: "MAC Address"
                text: String(getHidSettingsValue("network__mac") || "")
            }
            TextRow {
                objectName: "carrier"
                title: "Carrier"
                text: getHidSettingsValue("network__carrier") ? String(getHidSettingsValue("network__speed") || "")
                                                              : "Disconnected"
            }

            SectionTitle { text: "Time" }

            SettingsComboBox {
                id: timeZoneBox
                objectName: "timeZoneBox"
                Layout.preferredWidth: settingsModel.viewWidth
                Layout.preferredHeight: settingsModel.itemHeight
                text: "Time Zone"
                model: TimezoneHelper.timezoneIds
                // The bar's ids have "_" where the shown ones have blanks.
                currentIndex: TimezoneHelper.timezoneIds.indexOf(String(getHidSettingsValue("time__tz") || "").replace(/_/g, " "))
                enabled: settingsModel.extraControlsEnabled
                onActivated: function(index) {
                    setHidSettingsValue("time__tz", String(TimezoneHelper.timezoneIds[index]).replace(/ /g, "_"))
                }
            }
            TextRow {
                objectName: "dateTime"
                title: "Date/Time"
                text: String(getHidSettingsValue("time__dt") || "")
            }
            TextRow {
                objectName: "ntpSync"
                title: "NTP sync"
                text: getHidSettingsValue("time__synced") ? "Synced" : "Not Synced"
            }
            TextRow {
                objectName: "ntpServer"
                title: "NTP server"
                text: String(getHidSettingsValue("time__svr") || "None")
            }

            SectionTitle { text: "Network Control" }

            SettingsSwitch {
                objectName: "sshSwitch"
                Layout.preferredWidth: settingsModel.viewWidth
                Layout.preferredHeight: settingsModel.itemHeight
                text: "SSH Enabled"
                value: !!getHidSettingsValue("network__ssh")
                onUserValueChanged: function(newState) { setHidSettingsValue("network__ssh", newState) }
            }
            SettingsSwitch {
                objectName: "telnetSwitch"
                Layout.preferredWidth: settingsModel.viewWidth
                Layout.preferredHeight: settingsModel.itemHeight
                text: "Telnet Enabled"
                value: !!getHidSettingsValue("network__telnet")
                onUserValueChanged: function(newState) { setHidSettingsValue("network__telnet", newState) }
            }
            TextRow {
                id: hostname
                objectName: "hostname"
                title: "Hostname"
                readOnly: false
                onEditingFinished: setHidSettingsValue("network__hostname", text)

                Binding on text {
                    when: !hostname.editing && !DeviceViewModel.hidSettingsWritePending
                    value: String(getHidSettingsValue("network__hostname") || "")
                    restoreMode: Binding.RestoreNone
                }
            }
            SettingsSwitch {
                objectName: "controlSwitch"
                Layout.preferredWidth: settingsModel.viewWidth
                Layout.preferredHeight: settingsModel.itemHeight
                text: "Control Enabled"
                value: !!getHidSettingsValue("control__enabled")
                enabled: !!getHidSettingsValue("network__ssh") || !!getHidSettingsValue("network__telnet")
                onUserValueChanged: function(newState) { setHidSettingsValue("control__enabled", newState) }
            }
            TextRow {
                objectName: "controlUsername"
                title: "Username"
                text: String(getHidSettingsValue("control__username") || "")
                enabled: !!getHidSettingsValue("control__enabled")
            }
            // Never filled from the device: a new password is sent only when one is typed.
            TextRow {
                id: controlPassword
                objectName: "controlPassword"
                title: "Password"
                readOnly: false
                echoMode: TextInput.Password
                enabled: !!getHidSettingsValue("control__enabled")
                onEditingFinished: {
                    if (text !== "")
                        setHidSettingsValue("control__password", text)
                }
            }
            TextRow {
                objectName: "authStatus"
                title: "802.1x Status"
                text: String(getHidSettingsValue("network__auth_status") || "Unknown")
                visible: isDeviceSelected && DeviceViewModel.supports802_1x
                onVisibleChanged: console.log("802.1x Status visible:", visible, "isDeviceSelected:", isDeviceSelected,
                                              "supports802_1x:", DeviceViewModel.supports802_1x)
                Component.onCompleted: console.log("802.1x Status created, isDeviceSelected:", isDeviceSelected,
                                                   "supports802_1x:", DeviceViewModel.supports802_1x)
            }
            Item {
                Layout.preferredWidth: settingsModel.viewWidth
                Layout.preferredHeight: visible ? settingsModel.itemHeight : 0
                visible: isDeviceSelected && DeviceViewModel.supports802_1x
                onVisibleChanged: console.log("802.1x Configuration visible:", visible, "isDeviceSelected:",
                                              isDeviceSelected, "supports802_1x:", DeviceViewModel.supports802_1x)
                Component.onCompleted: console.log("802.1x Configuration created, isDeviceSelected:", isDeviceSelected,
                                                   "supports802_1x:", DeviceViewModel.supports802_1x)

                Button {
                    objectName: "authConfigurationButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: settingsModel.viewWidth - 12
                    text: "802.1x Configuration"
                    font.capitalization: Font.MixedCase
                    enabled: isDeviceSelected && DeviceViewModel.supports802_1x
                    onClicked: {
                        console.log("802.1x Configuration button clicked")
                        console.log("Loading 802.1x settings from the bar...")
                        settingsModel.openDialog("qrc:/src/components/Settings802_1xForm.qml", "open", {
                            loading: "Error loading component:",
                            notReady: "Component is not ready:",
                            creating: "Error creating dialog:"
                        })
                    }
                }
            }
        }
    }

    // 48-51
    ColumnLayout {
        property string category: "Device & Firmware"

        objectName: "firmwareColumn"
        width: settingsModel.viewWidth
        spacing: 0

        DeviceInfo {
            id: deviceInfo
            objectName: "deviceInfo"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.alignment: Qt.AlignVCenter
            visible: mainUIEnabled
            enabled: hasCap("fw_upgrade")
        }

        Item {
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight

            Button {
                id: resetButton

                function accept() {
                    DeviceViewModel.resetFactoryParameters()
                    MainApplication.removeDeviceThumbnails(DeviceViewModel.serialNumber)
                }

                objectName: "resetFactoryButton"
                anchors.verticalCenter: parent.verticalCenter
                width: settingsModel.viewWidth - 12
                text: "Reset Factory Parameters"
                font.capitalization: Font.MixedCase
                enabled: isDeviceSelected && hasCap("uvc") && isCamera
                onClicked: createRestartConfirmDialog(resetButton)
            }
        }

        Item {
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight

            Button {
                id: upgradeButton
                objectName: "upgradeFirmwareButton"
                anchors.verticalCenter: parent.verticalCenter
                width: settingsModel.viewWidth - 12
                text: "Upgrade Firmware"
                font.capitalization: Font.MixedCase
                // Firmware comes only through this button here, also while automatic updates are on.
                enabled: hasCap("fw_upgrade") && isDeviceSelected
                contentItem: Text {
                    text: upgradeButton.text
                    font: upgradeButton.font
                    opacity: upgradeButton.enabled ? 1.0 : 0.5
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    if (DeviceViewModel.type === NorvaDevice.DeviceType.Camera
                            && settingsModel.barProductIds.indexOf(settingsModel.productId()) >= 0) {
                        fwUpgradeStatusDialog.openWithSettings("Bar Component Issue",
                            "There is an issue with the bar. Please power cycle it and try again.", true)
                        return
                    }
                    diagnosticFwUpgradeDialog.open()
                }
            }
        }

        SettingsSwitch {
            id: autoUpdateSwitch

            readonly property bool shownValue: settingsModel.fwAutoUpdate !== 0 && settingsModel.autoUpdateSupported

            objectName: "autoUpdateSwitch"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "Windows Firmware Updates"
            value: shownValue
            requireConfirmation: settingsModel.autoUpdateSupported
            enabled: hasCap("hid") && settingsModel.autoUpdateSupported && DeviceViewModel.ucProfileCanToggleAutoUpdate > 0
            onUserValueChanged: function(newState) {
                DeviceViewModel.fwAutoUpdate = newState ? 1 : 0
                if (requireConfirmation)
                    auxiliaryUILocker.lock()
            }
        }
    }

    // 52-53
    ColumnLayout {
        property string category: "Information"

        objectName: "informationColumn"
        width: settingsModel.viewWidth
        spacing: 0

        TextRow {
            objectName: "usbStandard"
            titleWidth: 148
            title: deviceInfo.name !== "" ? deviceInfo.name : "Unknown device"
            text: DeviceViewModel.usbStandard === 0 ? "USB 3.0"
                : (DeviceViewModel.usbStandard === 1 || DeviceViewModel.usbStandard === 2) ? "USB 2.0" : "Unknown"
        }

        Item {
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight

            Button {
                objectName: "peopleCountButton"
                anchors.verticalCenter: parent.verticalCenter
                width: settingsModel.viewWidth - 12
                text: DeviceViewModel.showPeopleCountOverlay ? "Hide People Count" : "Show People Count"
                font.capitalization: Font.MixedCase
                enabled: isDeviceSelected && DeviceViewModel.supportsPeopleCount
                onClicked: DeviceViewModel.showPeopleCountOverlay = !DeviceViewModel.showPeopleCountOverlay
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

    // A labelled text field, read-only (and then disabled and right-aligned) unless said otherwise.
    component TextRow: RowLayout {
        id: textRow

        required property string title
        property alias text: field.text
        property bool readOnly: true
        property alias echoMode: field.echoMode
        property alias validator: field.validator
        readonly property alias acceptableInput: field.acceptableInput
        readonly property bool editing: field.activeFocus
        property real titleWidth: 96

        signal editingFinished()

        Layout.fillWidth: true
        Layout.rightMargin: 12
        Layout.preferredHeight: visible ? 42 : 0

        Label {
            Layout.preferredWidth: textRow.titleWidth
            text: textRow.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pointSize: Theme.settingsPanelComponentsTextSize
        }
        TextField {
            id: field
            objectName: "field"
            Layout.fillWidth: true
            readOnly: textRow.readOnly
            enabled: !textRow.readOnly
            horizontalAlignment: textRow.readOnly ? TextInput.AlignRight : TextInput.AlignLeft
            font.pointSize: Theme.settingsPanelComponentsTextSize
            onEditingFinished: textRow.editingFinished()
            background: Rectangle {
                implicitHeight: 32
                radius: 4
                color: "transparent"
                border.color: textRow.readOnly ? "transparent" : (!field.acceptableInput ? "red" : "black")
            }
        }
    }

    // A text field for an IPv4 address, showing `key` while `following`.
    component AddressField: TextRow {
        id: addressField

        required property string key
        property bool following: true
        readonly property string value: text

        validator: RegularExpressionValidator {
            regularExpression: /^((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}$/
        }

        Binding on text {
            when: addressField.following
            value: String(getHidSettingsValue(addressField.key) || "")
            restoreMode: Binding.RestoreNone
        }
    }
}
