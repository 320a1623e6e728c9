import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The Settings tab over a selected device: which items are usable, what they show, and what they write.
ViewTestCase {
    name: "SettingsPanel"

    readonly property var barSettings: ({
        "supports_audio_settings": true, "supports_network_settings": true,
        "audio__an_in_r": 1, "audio__als_m": 2,
        "network__enabled": true, "network__dhcp": false, "network__ip": "192.168.1.20",
        "network__nm": "255.255.255.0", "network__gw": "192.168.1.1", "network__dns": false,
        "network__pri_dns": "1.1.1.1", "network__sec_dns": "8.8.8.8", "network__mac": "00:11:22:33:44:55",
        "network__carrier": true, "network__speed": "1000Mb/s", "network__ssh": false, "network__telnet": true,
        "network__hostname": "bar-1", "control__enabled": true, "control__username": "admin",
        "control__password": "secret-from-device", "network__auth_status": "", "time__tz": "America/New_York",
        "time__dt": "2026-12-12 18:00", "time__synced": true, "time__svr": ""
    })

    readonly property var bar: ({
        id: "03100000", usbDeviceId: "2e7e:4079-03100000", type: NorvaDevice.DeviceType.Bar,
        friendlyName: "Norva Bar 2800", serialNumber: "BAR0001", caps: ["hid", "fw_upgrade"],
        cameraState: CameraState.NoDevice, microphoneActive: 1, ucProfile: 1, fwAutoUpdate: 0,
        ucProfileCanToggleAutoUpdate: 1, supports802_1x: true, info: ({ name: "Norva Bar 2800", fwv_hid: "2.0.1" })
    })

    readonly property var imageControls: ({
        "brightness": 10, "brightness_range__min": 0, "brightness_range__max": 100, "brightness_range__step": 1,
        "contrast": 5, "contrast_range__min": 0, "contrast_range__max": 10, "contrast_range__step": 0,
        "white_balance_temperature": 4600, "white_balance_temperature_range__min": 2800,
        "white_balance_temperature_range__max": 6500, "white_balance_temperature_range__step": 10,
        "white_balance_temperature_auto": true, "backlight_compensation": 0, "power_line_frequency": 2
    })

    function test_windowWidens() {
        var window = openSettings(camera)
        var pane = findChild(window, "settingsPane")
        compare(pane.status, Loader.Ready)
        compare(window.width, 850 + findChild(window, "videoView").width / 2 + 1)
        compare(window.minimumWidth, window.width)
        findChild(window, "tabBar").currentIndex = 0
        compare(pane.status, Loader.Null)
        compare(window.width, 850)
    }

    function test_header() {
        var window = openSettings(Object.assign({}, camera, { friendlyName: "<img src=x>Cam" }))
        var header = item(window, "settingsHeader")
        compare(header.text, "<img src=x>Cam Settings")
        compare(header.textFormat, Text.PlainText)
    }

    // Integer device values not yet reported (-1) and missing capabilities disable their items.
    function test_enablement_data() {
        return [
            { tag: "microphone", name: "microphoneSwitch", state: {}, enabled: true },
            { tag: "microphone not reported", name: "microphoneSwitch", state: { microphoneActive: -1 }, enabled: false },
            { tag: "microphone of a bar", name: "microphoneSwitch", state: { type: NorvaDevice.DeviceType.Bar },
              enabled: false },
            { tag: "flip", name: "flipSwitch", state: {}, enabled: true },
            { tag: "flip without hid", name: "flipSwitch", state: { caps: ["uvc"] }, enabled: false },
            { tag: "mirror not reported", name: "mirrorSwitch", state: { ePtzHMirroring: -1 }, enabled: false },
            { tag: "max zoom not reported", name: "maxZoomBox", state: { ePtzMaxZoom: -1 }, enabled: false },
            { tag: "lens", name: "lensBox", state: {}, enabled: true },
            { tag: "lens without options", name: "lensBox", state: { lensOptions: 0 }, enabled: false },
            { tag: "uc profile", name: "ucProfileBox", state: {}, enabled: true },
            { tag: "uc profile not reported", name: "ucProfileBox", state: { ucProfile: -1 }, enabled: false },
            { tag: "default video", name: "defaultVideoSettingsButton", state: {}, enabled: true },
            { tag: "default video without uvc", name: "defaultVideoSettingsButton", state: { caps: ["hid"] },
              enabled: false },
            { tag: "reset factory", name: "resetFactoryButton", state: {}, enabled: true },
            { tag: "reset factory of a bar", name: "resetFactoryButton", state: { type: NorvaDevice.DeviceType.Bar },
              enabled: false },
            { tag: "upgrade firmware", name: "upgradeFirmwareButton", state: {}, enabled: true },
            { tag: "upgrade firmware while auto-updating", name: "upgradeFirmwareButton", state: { fwAutoUpdate: 1 },
              enabled: true },
            { tag: "upgrade firmware without the capability", name: "upgradeFirmwareButton", state: { caps: ["hid"] },
              enabled: false },
            { tag: "auto update", name: "autoUpdateSwitch", state: {}, enabled: true },
            { tag: "auto update not toggleable", name: "autoUpdateSwitch", state: { ucProfileCanToggleAutoUpdate: 0 },
              enabled: false },
            { tag: "people count", name: "peopleCountButton", state: {}, enabled: true },
            { tag: "people count unsupported", name: "peopleCountButton", state: { supportsPeopleCount: false },
              enabled: false }
        ]
    }

    function test_enablement(data) {
        var window = openSettings(camera)
        setViewModel(data.state)
        compare(item(window, data.name).enabled, data.enabled)
    }

    // The processing-unit controls need a picture: rendering, or held by another program.
    function test_processingUnit_data() {
        return [
            { tag: "rendering", state: {}, enabled: true },
            { tag: "busy elsewhere", state: { cameraState: CameraState.Error, cameraError: CameraError.ResourceBusy },
              enabled: true },
            { tag: "other error", state: { cameraState: CameraState.Error, cameraError: CameraError.Generic },
              enabled: false },
            { tag: "no picture yet", state: { cameraState: CameraState.Active }, enabled: false },
            { tag: "no video", state: { cameraState: CameraState.NoDevice }, enabled: false },
            { tag: "without uvc", state: { caps: ["hid"] }, enabled: false }
        ]
    }

    function test_processingUnit(data) {
        var window = openSettings(camera)
        DeviceViewModel.recordedFillUvc(imageControls)
        setViewModel(data.state)
        compare(window.puEnabled, data.enabled)
        compare(item(window, "brightnessControl").enabled, data.enabled)
        compare(item(window, "backlightSwitch").enabled, data.enabled)
        compare(item(window, "refreshRateBox").enabled, data.enabled)
    }

    function test_imageControls() {
        var window = openSettings(camera)
        DeviceViewModel.recordedFillUvc(imageControls)
        var brightness = item(window, "brightnessControl")
        var slider = findChild(brightness, "puSlider")
        verify(brightness.enabled)
        tryCompare(slider, "value", 10)
        compare(findChild(brightness, "puAutoSwitch").opacity, 0)
        // A range without a step leaves the control disabled.
        verify(!item(window, "contrastControl").enabled)
        // White balance: the camera's automatic choice holds the slider.
        var whiteBalance = item(window, "whiteBalanceControl")
        var auto = findChild(whiteBalance, "puAutoSwitch")
        compare(auto.opacity, 1)
        verify(auto.checked)
        verify(!findChild(whiteBalance, "puSlider").enabled)
        auto.userValueChanged(false)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "white_balance_temperature_auto", value: false }])

        DeviceViewModel.recordedReset()
        slider.slider.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "brightness", value: 11 }])
    }

    function test_refreshRate_data() {
        return [
            { tag: "60 Hz shown", frequency: 2, shown: "60Hz", choose: 0, written: 1 },
            { tag: "50 Hz shown", frequency: 1, shown: "50Hz", choose: 1, written: 2 }
        ]
    }

    function test_refreshRate(data) {
        var window = openSettings(camera)
        DeviceViewModel.recordedFillUvc({ "power_line_frequency": data.frequency })
        var box = item(window, "refreshRateBox")
        compare(box.displayText, data.shown)
        box.activated(data.choose)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "power_line_frequency", value: data.written }])
    }

    function test_backlight() {
        var window = openSettings(camera)
        DeviceViewModel.recordedFillUvc(imageControls)
        var backlight = item(window, "backlightSwitch")
        verify(!backlight.checked)
        backlight.userValueChanged(true)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "backlight_compensation", value: true }])
    }

    function test_lens_data() {
        return [
            { tag: "three lenses, 50MP", options: 7, position: 5, entries: ["Automatic", "8MP", "50MP"], shown: "50MP",
              choose: 1, written: 4 },
            { tag: "two lenses", options: 6, position: 4, entries: ["8MP", "50MP"], shown: "8MP", choose: 1, written: 5 },
            { tag: "unknown position", options: 7, position: 9, entries: ["Automatic", "8MP", "50MP"], shown: "",
              choose: 0, written: 0 }
        ]
    }

    function test_lens(data) {
        var window = openSettings(camera)
        setViewModel({ lensOptions: data.options, lensPosition: data.position })
        var box = item(window, "lensBox")
        var names = []
        for (var i = 0; i < box.model.length; ++i)
            names.push(box.model[i].name)
        compare(names, data.entries)
        compare(box.displayText, data.shown)
        box.proxyIndex = data.choose
        box.accept()
        compare(DeviceViewModel.lensPosition, data.written)
        verify(findChild(window, "auxiliaryUILocker").locked)
    }

    function test_maxZoom_data() {
        return [
            { tag: "reported", maxMaxZoom: 8, entries: [2, 3, 4, 5, 6, 7, 8] },
            { tag: "not reported", maxMaxZoom: -1, entries: [2, 3, 4, 5] },
            { tag: "none yet", maxMaxZoom: 0, entries: [2, 3, 4, 5] }
        ]
    }

    function test_maxZoom(data) {
        var window = openSettings(camera)
        DeviceViewModel.maxMaxZoom = data.maxMaxZoom
        var box = item(window, "maxZoomBox")
        compare(box.model, data.entries)
        tryCompare(box, "currentIndex", data.entries.indexOf(4))
        // The current entry needs no question; another one does, and is written after Ok.
        verify(!box.confirmPredicate(box.currentIndex))
        verify(box.confirmPredicate(0))
        box.proxyIndex = 0
        box.accept()
        compare(DeviceViewModel.ePtzMaxZoom, 2)
        verify(findChild(window, "auxiliaryUILocker").locked)
    }

    function test_microphoneAsks() {
        var window = openSettings(camera)
        var microphone = item(window, "microphoneSwitch")
        var control = findChild(microphone, "settingsSwitchControl")
        click(window, control)
        var dialog = null
        tryVerify(function() { dialog = findChild(window, "confirmationDialog"); return dialog && dialog.opened })
        // The switch shows the device's state while the question is open.
        verify(microphone.checked)
        compare(DeviceViewModel.microphoneActive, 1)
        mouseClick(dialog.standardButton(Dialog.Ok))
        compare(DeviceViewModel.microphoneActive, 0)
        verify(findChild(window, "auxiliaryUILocker").locked)
    }

    function test_ucProfile() {
        var window = openSettings(camera)
        var box = item(window, "ucProfileBox")
        compare(box.displayText, "Generic UC")
        DeviceViewModel.ucProfile = 4
        compare(box.displayText, "Custom")
        DeviceViewModel.ucProfile = 2
        compare(box.displayText, "Microsoft Teams")
        // With automatic updates supported, a profile that needs a restart asks first.
        verify(box.confirmChange)
        verify(box.confirmPredicate(3))
        compare(calls("ucProfileChangeNeedsRestart"), [[3]])
        box.proxyIndex = 3
        box.accept()
        compare(DeviceViewModel.ucProfile, 3)
        verify(findChild(window, "auxiliaryUILocker").locked)
    }

    // Every item under `root`, visual children included, for which `wanted` answers true.
    function itemsUnder(root, wanted) {
        var found = []
        var children = root.children !== undefined ? root.children : []
        for (var i = 0; i < children.length; ++i) {
            if (!children[i])
                continue
            if (wanted(children[i]))
                found.push(children[i])
            found = found.concat(itemsUnder(children[i], wanted))
        }
        return found
    }

    // Without a device the pane scrolls, to show what there is to set, but nothing in it can be used, and every box
    // whose value comes from a device reads "Select…", dimmed: no "USB Audio" or "50Hz" that no device told, and no
    // box blank beside one that asks.
    function test_withoutDevice() {
        var window = createWindow()
        findChild(window, "tabBar").currentIndex = 1
        var list = null
        tryVerify(function() { list = findItem(window, "settingsList"); return list !== null })
        verify(!window.isDeviceSelected)
        verify(list.enabled)
        verify(!list.contentItem.enabled)
        var names = ["ucProfileBox", "audioSourceBox", "alsOutputBox", "microphoneSwitch", "refreshRateBox",
                     "backlightSwitch", "flipSwitch", "brightnessControl", "defaultVideoSettingsButton",
                     "resetFactoryButton", "upgradeFirmwareButton", "peopleCountButton"]
        for (var i = 0; i < names.length; ++i)
            verify(!item(window, names[i]).enabled, names[i])
        var boxes = ["ucProfileBox", "audioSourceBox", "alsOutputBox", "refreshRateBox", "maxZoomBox", "lensBox"]
        for (var j = 0; j < boxes.length; ++j) {
            var shown = findChild(item(window, boxes[j]), "settingsComboBoxControl").contentItem
            compare(shown.text, "Select…", boxes[j])
            compare(shown.color, Theme.disabledTextColor, boxes[j])
        }
        // "Upgrade Firmware" is disabled, and drawn as its disabled neighbour is.
        var upgrade = item(window, "upgradeFirmwareButton")
        var reset = item(window, "resetFactoryButton")
        verify(!upgrade.enabled)
        compare(upgrade.contentItem.color, reset.contentItem.color)
        compare(upgrade.contentItem.opacity, reset.contentItem.opacity)
        compare(upgrade.background.color, reset.background.color)

        verify(list.contentHeight > list.height)
        compare(list.contentY, list.originY)
        var top = list.contentY
        mouseWheel(list, list.width / 2, list.height / 2, 0, -240)
        tryVerify(function() { return list.contentY > top })
    }

    // With a device, a box shows its value at once; a disabled one dims it.
    function test_comboBoxShowsTheDevicesValue() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var alsOutput = findChild(item(window, "alsOutputBox"), "settingsComboBoxControl").contentItem
        compare(alsOutput.text, "Microphone Only")
        compare(alsOutput.color, Theme.textColor)
        var refreshRate = findChild(item(window, "refreshRateBox"), "settingsComboBoxControl").contentItem
        compare(refreshRate.text, "Select…")
        DeviceViewModel.recordedFillUvc({ "power_line_frequency": 1 })
        compare(refreshRate.text, "50Hz")
        compare(refreshRate.color, Theme.disabledTextColor) // a bar shows no picture: disabled
    }

    // The pane's labels are whole, whatever the device: no title cut to "White Bal…", no "Auto" cut beside its
    // switch; and a section without a name (the fencing button while it is hidden) draws no bar, so that no two bars
    // stand one above the other.
    function test_labelsWholeAndOneBarPerSection_data() {
        return [
            { tag: "no device", state: null },
            { tag: "camera", state: camera },
            { tag: "bar", state: bar }
        ]
    }

    function test_labelsWholeAndOneBarPerSection(data) {
        var window = data.state ? openSettings(data.state) : createWindow()
        if (!data.state) {
            findChild(window, "tabBar").currentIndex = 1
            tryVerify(function() { return findItem(window, "settingsList") !== null })
        }
        DeviceViewModel.recordedFillUvc(imageControls)
        DeviceViewModel.recordedFillHid(barSettings)
        var list = item(window, "settingsList")
        waitForRendering(list)
        var texts = itemsUnder(list.contentItem, function(candidate) {
            return candidate.visible && candidate.truncated !== undefined && candidate.text !== undefined
        })
        verify(texts.length > 30, texts.length)
        for (var i = 0; i < texts.length; ++i)
            verify(!texts[i].truncated, "cut: " + texts[i].text)
        compare(findChild(item(window, "whiteBalanceControl"), "puTitle").text, "White Balance")

        var bars = itemsUnder(list.contentItem, function(candidate) { return candidate.objectName === "sectionBar" })
        verify(bars.length > 5, bars.length)
        var shown = []
        for (var j = 0; j < bars.length; ++j) {
            if (bars[j].visible)
                shown.push(bars[j].parent.section)
        }
        verify(shown.indexOf("") === -1, shown)
        verify(shown.indexOf("Network") >= 0, shown)
    }

    // A pending write to the bar makes the whole pane inert.
    function test_pendingWrite() {
        var window = openSettings(bar)
        var list = item(window, "settingsList")
        verify(list.enabled)
        DeviceViewModel.hidSettingsWritePending = true
        verify(!list.enabled)
        verify(!item(window, "sshSwitch").enabled)
    }

    // Which bars have a fixed audio source is the product rules' answer in the details (tst_productrules).
    function test_audioSource_data() {
        return [
            { tag: "without the mix key", settings: {}, fixed: false, entries: ["USB Audio", "Auxiliary"],
              key: "audio__an_in_r", enabled: true },
            { tag: "with the mix key", settings: { "audio__an_in_m": 2 }, fixed: false,
              entries: ["USB Audio", "Auxiliary", "USB and Auxiliary"], key: "audio__an_in_m", enabled: true },
            { tag: "fixed source", settings: {}, fixed: true, entries: ["USB Audio", "Auxiliary"],
              key: "audio__an_in_r", enabled: false },
            { tag: "no answer", settings: {}, fixed: undefined, entries: ["USB Audio", "Auxiliary"],
              key: "audio__an_in_r", enabled: true }
        ]
    }

    function test_audioSource(data) {
        var window = openSettings(Object.assign({}, bar, { info: Object.assign({}, bar.info,
                                                                               { fixed_audio_source: data.fixed }) }))
        DeviceViewModel.recordedFillHid(Object.assign({}, barSettings, data.settings))
        var box = item(window, "audioSourceBox")
        tryCompare(box, "model", data.entries)
        compare(box.enabled, data.enabled)
        // The map announces only changed values: choose another entry than the reported one.
        box.activated(0)
        compare(DeviceViewModel.recordedHidWrites, [{ key: data.key, value: 0 }])
    }

    function test_audioSourceGrows() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var box = item(window, "audioSourceBox")
        tryCompare(box, "model", ["USB Audio", "Auxiliary"])
        DeviceViewModel.recordedFillHid({ "audio__an_in_m": 0 })
        tryCompare(box, "model", ["USB Audio", "Auxiliary", "USB and Auxiliary"])
        verify(!item(window, "alsOutputBox").enabled === false)
        compare(item(window, "alsOutputBox").displayText, "Microphone Only")
    }

    function test_timeZone() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var box = item(window, "timeZoneBox")
        compare(box.displayText, "America/New York")
        // The popup is as wide as the longest zone name.
        verify(box.widestItemWidth > box.preferredWidth)
        var index = TimezoneHelper.timezoneIds.indexOf("America/Los Angeles")
        verify(index >= 0)
        box.activated(index)
        compare(DeviceViewModel.recordedHidWrites, [{ key: "time__tz", value: "America/Los_Angeles" }])
    }

    function test_readOnlyTexts() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        compare(findChild(item(window, "macAddress"), "field").text, "00:11:22:33:44:55")
        compare(findChild(item(window, "carrier"), "field").text, "1000Mb/s")
        compare(findChild(item(window, "ntpSync"), "field").text, "Synced")
        compare(findChild(item(window, "ntpServer"), "field").text, "None")
        compare(findChild(item(window, "authStatus"), "field").text, "Unknown")
        verify(item(window, "authStatus").visible)
        DeviceViewModel.recordedFillHid({ "network__carrier": false })
        compare(findChild(item(window, "carrier"), "field").text, "Disconnected")
        compare(item(window, "usbStandard").title, "Norva Bar 2800")
        DeviceViewModel.supports802_1x = false
        verify(!item(window, "authStatus").visible)
        verify(!item(window, "authConfigurationButton").visible)
    }

    function test_networkControl() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var control = item(window, "controlSwitch")
        verify(control.enabled)
        DeviceViewModel.recordedFillHid({ "network__telnet": false })
        // Control access needs SSH or Telnet.
        verify(!control.enabled)
        item(window, "sshSwitch").userValueChanged(true)
        compare(DeviceViewModel.recordedHidWrites, [{ key: "network__ssh", value: true }])
    }

    // The control password is never shown from the device, and only a typed one is sent.
    function test_controlPassword() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var password = item(window, "controlPassword")
        var field = findChild(password, "field")
        compare(field.text, "")
        compare(field.echoMode, TextInput.Password)
        field.forceActiveFocus()
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites, [])
        field.text = "n3w"
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites, [{ key: "control__password", value: "n3w" }])
        // What was typed goes with the end of its edit: a password typed next is sent alone.
        compare(field.text, "")
        field.text = "s3cond"
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites, [{ key: "control__password", value: "n3w" },
                                                    { key: "control__password", value: "s3cond" }])
        compare(field.text, "")
    }

    function test_hostname() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var field = findChild(item(window, "hostname"), "field")
        compare(field.text, "bar-1")
        field.forceActiveFocus()
        field.text = "bar-2"
        // While edited the field does not follow the device.
        DeviceViewModel.recordedFillHid({ "network__hostname": "bar-3" })
        compare(field.text, "bar-2")
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites, [{ key: "network__hostname", value: "bar-2" }])
        // Return, then the keyboard going elsewhere (the pane is inert while the write waits): one end, one write.
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites.length, 1)
        // An edit that changes nothing writes nothing.
        field.focus = false
        field.forceActiveFocus()
        field.editingFinished()
        compare(DeviceViewModel.recordedHidWrites.length, 1)
    }

    // An edit begun for one bar never reaches another: the window turns to another bar while the hostname and an
    // address are being edited. The hostname's edit ends there and then, for its own bar: written to it while it is
    // here, else the user is told that it was not saved; the address changes are dropped, with a word; the panel then
    // shows the other bar's values, and nothing reaches the other bar.
    function test_editsStayWithTheirBar_data() {
        return [
            { tag: "the first bar left", left: true,
              words: ["Hostname was not saved: Norva Bar 2800 is no longer connected.",
                      "The IP settings changed for Norva Bar 2800 were not saved."] },
            { tag: "another bar chosen", left: false,
              words: ["The IP settings changed for Norva Bar 2800 were not saved."] }
        ]
    }

    function test_editsStayWithTheirBar(data) {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var hostname = findChild(item(window, "hostname"), "field")
        hostname.forceActiveFocus()
        hostname.text = "bar-2"
        var group = item(window, "ipAssignmentGroup")
        var ip = ipField(window, "ipAddress")
        ip.text = "10.0.0.9"
        verify(group.dirty)
        hostname.forceActiveFocus()
        var popup = findChild(window, "notificationPopup")

        if (data.left)
            DeviceViewModel.selectedDevice.recordedSetState(false, false, null)
        DeviceViewModel.recordedReset()
        setViewModel({ id: "03200000", friendlyName: "Other Bar" })
        DeviceViewModel.recordedFillHid({ "network__hostname": "other-1", "network__ip": "192.168.7.7" })
        verify(popup.visible)
        verify(!hostname.activeFocus)
        compare(hostname.text, "other-1")
        verify(!group.dirty)
        verify(!item(window, "ipButtons").visible)
        compare(ip.text, "192.168.7.7")
        compare(calls("setHidSettingsValues").length, 0)
        compare(calls("writtenTo"), data.left ? [] : [["setting", "03100000"]])
        compare(DeviceViewModel.recordedHidWrites, data.left ? [] : [{ key: "network__hostname", value: "bar-2" }])
        for (var i = 0; i < data.words.length; ++i)
            verify(popup.message.indexOf(data.words[i]) >= 0, popup.message)
    }

    function ipField(window, name) {
        return findChild(item(window, name), "field")
    }

    // The address settings change together: Save sends all seven keys in one write; Discard puts back what the bar
    // reported.
    function test_ipGroupSave() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var group = item(window, "ipAssignmentGroup")
        var buttons = item(window, "ipButtons")
        verify(group instanceof SettingsConfirmGroup)
        verify(group.enabled)
        verify(!buttons.visible)
        var ip = ipField(window, "ipAddress")
        compare(ip.text, "192.168.1.20")

        ip.text = "192.168.1.30"
        verify(group.dirty)
        verify(buttons.visible)
        // A report of the bar does not overwrite an edit.
        DeviceViewModel.recordedFillHid({ "network__ip": "192.168.1.99" })
        compare(ip.text, "192.168.1.30")
        var save = item(window, "ipSaveButton")
        ipField(window, "netmask").text = "255.255.300.0"
        verify(!save.enabled)
        ipField(window, "netmask").text = "255.255.0.0"
        verify(save.enabled)

        click(window, save)
        compare(calls("setHidSettingsValues"), [[{
            "network__dhcp": false, "network__ip": "192.168.1.30", "network__nm": "255.255.0.0",
            "network__gw": "192.168.1.1", "network__dns": false, "network__pri_dns": "1.1.1.1",
            "network__sec_dns": "8.8.8.8" }]])
        compare(DeviceViewModel.recordedHidWrites, [])
        verify(!group.dirty)
        verify(!group.enabled)
        verify(item(window, "savingSettingsLabel").visible)
        // The bar's answer ends the pending write; its next report is recorded afresh.
        DeviceViewModel.hidSettingsWritePending = false
        DeviceViewModel.recordedFillHid({ "network__ip": "192.168.1.30", "network__nm": "255.255.0.0" })
        verify(group.enabled)
        verify(!item(window, "savingSettingsLabel").visible)
        compare(ip.text, "192.168.1.30")
        verify(!group.dirty)
    }

    function test_ipGroupDiscard() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(barSettings)
        var group = item(window, "ipAssignmentGroup")
        var ip = ipField(window, "ipAddress")
        ip.text = "10.0.0.1"
        item(window, "ipAssignment").currentIndex = 1
        verify(group.dirty)
        DeviceViewModel.hidSettingsWritePending = true
        DeviceViewModel.hidSettingsWritePending = false
        click(window, item(window, "ipDiscardButton"))
        compare(ip.text, "192.168.1.20")
        compare(item(window, "ipAssignment").currentIndex, 0)
        verify(!group.dirty)
        verify(!DeviceViewModel.hidSettingsWritePending)
        compare(calls("setHidSettingsValues").length, 0)
        // Editing back to the reported value is no change.
        ip.text = "10.0.0.2"
        verify(group.dirty)
        ip.text = "192.168.1.20"
        verify(!group.dirty)
    }

    function test_dhcpFields() {
        var window = openSettings(bar)
        DeviceViewModel.recordedFillHid(Object.assign({}, barSettings, { "network__dhcp": true, "network__dns": true }))
        compare(item(window, "ipAssignment").currentIndex, 1)
        compare(item(window, "dnsAssignment").currentIndex, 1)
        verify(item(window, "ipAddress").readOnly)
        verify(item(window, "primaryDns").readOnly)
        // A static address needs static name servers.
        item(window, "ipAssignment").currentIndex = 0
        compare(item(window, "dnsAssignment").currentIndex, 0)
        verify(!item(window, "dnsAssignment").enabled)
        verify(!item(window, "ipAddress").readOnly)
    }

    function test_fencingSection() {
        var window = openSettings(camera)
        var fencing = item(window, "fencingItem")
        verify(!fencing.visible)
        compare(fencing.category, "")
        DeviceViewModel.cameraFencing = ViewTestRig.createFencingCamera(false, 50, 400, 100, 100)
        verify(fencing.visible)
        compare(fencing.category, "Camera Fencing")
        DeviceViewModel.upgradeState = FirmWare.UpgradeState.Uploading
        verify(!fencing.visible)
        compare(fencing.category, "")
        DeviceViewModel.cameraFencing = null
        ViewTestRig.dropFencingCamera()
    }

    function test_resetFactory() {
        var window = openSettings(camera)
        var removed = []
        var recorder = function(serial) { removed.push(serial) }
        MainApplication.thumbnailsRemoved.connect(recorder)
        click(window, item(window, "resetFactoryButton"))
        var dialog = null
        tryVerify(function() { dialog = findChild(window, "confirmationDialog"); return dialog && dialog.opened })
        mouseClick(dialog.standardButton(Dialog.Ok))
        MainApplication.thumbnailsRemoved.disconnect(recorder)
        compare(calls("resetFactoryParameters").length, 1)
        compare(removed, ["CAM0001"])
    }

    function test_peopleCountButton() {
        var window = openSettings(camera)
        var button = item(window, "peopleCountButton")
        compare(button.text, "Show People Count")
        click(window, button)
        verify(DeviceViewModel.showPeopleCountOverlay)
        compare(button.text, "Hide People Count")
    }

    function test_usbStandard_data() {
        return [
            { tag: "3.0", standard: 0, text: "USB 3.0" },
            { tag: "2.0", standard: 1, text: "USB 2.0" },
            { tag: "2.0 full", standard: 2, text: "USB 2.0" },
            { tag: "unknown", standard: -1, text: "Unknown" }
        ]
    }

    function test_usbStandard(data) {
        var window = openSettings(camera)
        DeviceViewModel.usbStandard = data.standard
        compare(findChild(item(window, "usbStandard"), "field").text, data.text)
    }
}
