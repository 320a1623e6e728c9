import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import NORVA 1.0

// The items of the Settings tab, in list order; `category` names each item's section. Controls show the view
// model's properties and the two settings maps of the device the window shows, and write user changes to that device
// through the window's hold on it (DeviceViewModel.selectedDevice); a change confirmed by the restart question goes to
// the device the question was asked for. The Network and the Device & Firmware sections are files of their own.
ObjectModel {
    id: settingsModel

    required property real viewWidth
    required property bool isDeviceSelected
    required property bool mainUIEnabled
    required property FwUpgradeStatusDialog statusDialog
    required property DiagnosticFwUpgradeDialog firmwareDialog
    readonly property int itemHeight: 42
    readonly property bool autoUpdateSupported: SelectedDevice.isValuePropertyValid(DeviceViewModel.fwAutoUpdate)
    // The product rules' answers for the selected device (its details).
    readonly property var productAnswers: DeviceViewModel.info
    readonly property bool extraControlsEnabled: SelectedDevice.hasCap("uvc") || SelectedDevice.hasCap("hid")
    // The titles of the image controls, as wide as the longest of them and a gap ("White Balance" in most fonts).
    readonly property real imageTitleWidth: Math.ceil(Math.max(72, brightnessControl.titleImplicitWidth,
        contrastControl.titleImplicitWidth, hueControl.titleImplicitWidth, saturationControl.titleImplicitWidth,
        sharpnessControl.titleImplicitWidth, gammaControl.titleImplicitWidth,
        whiteBalanceControl.titleImplicitWidth) + 8)

    // A change that restarts the device asks first: `caller`.accept(device) runs on Ok.
    signal restartConfirmationRequested(var caller)
    // A command that may restart the device was sent: the window stays locked for a while.
    signal uiLockRequested()
    // What the user changed was not written: `message` says what, and why.
    signal notificationRequested(string message)

    // The device a control's change goes to: the one its restart question was asked for, else the one shown.
    function deviceOf(control) {
        return control && control.heldDevice ? control.heldDevice : DeviceViewModel.selectedDevice
    }

    // One camera value (a view-model property's name) of the device `control` changes; false when nothing was sent.
    function setValueOf(control, name, value) {
        var device = deviceOf(control)
        return device !== null && device.setValue(name, value)
    }

    function hasHidKey(key) {
        return DeviceViewModel.hidSettings[key] !== undefined
    }

    function hasUvcKey(key) {
        return DeviceViewModel.uvcSettings[key] !== undefined
    }

    // Creates a dialog from its file (beside this one) over `window` and opens it; failures are logged and nothing
    // opens. A dialog of that file still open (or loading) stays the one: a second press, a double click, opens
    // nothing more.
    function openDialog(url, opener, errorPrefix, window) {
        if (openDialogs[url])
            return openDialogs[url]
        var component = Qt.createComponent(url)
        if (component.status === Component.Error) {
            console.log(errorPrefix.loading, component.errorString())
            return null
        }
        if (component.status !== Component.Ready) {
            console.warn(errorPrefix.notReady, component.status)
            return null
        }
        var dialog = component.createObject(window)
        if (!dialog) {
            console.log(errorPrefix.creating, component.errorString())
            return null
        }
        var opened = openDialogs
        opened[url] = dialog
        openDialogs = opened
        var model = settingsModel
        dialog.closed.connect(function() {
            // The pane, and this model with it, may have gone since (another tab, the window's end).
            if (!model || model.openDialogs === undefined)
                return
            var still = model.openDialogs
            delete still[url]
            model.openDialogs = still
        })
        dialog[opener]()
        return dialog
    }

    // The dialogs of openDialog() that are open (or loading), by file.
    property var openDialogs: ({})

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
        hasValue: enabled
        displayText: currentIndex === 4 ? "Custom" : model[currentIndex] || ""
        enabled: SelectedDevice.hasCap("hid") && settingsModel.isDeviceSelected
                 && ((DeviceViewModel.ucProfile >= 0 && DeviceViewModel.ucProfile < 5)
                     || MainApplication.testmode === true)
        confirmChange: settingsModel.autoUpdateSupported
        confirmPredicate: function(index) {
            needsRestart = DeviceViewModel.selectedDevice !== null
                           && DeviceViewModel.selectedDevice.ucProfileChangeNeedsRestart(index)
            return needsRestart
        }
        onProfileIndexChanged: currentIndex = profileIndex
        Component.onCompleted: currentIndex = profileIndex
        onDoConfirm: settingsModel.restartConfirmationRequested(ucProfileBox)
        onActivated: function(index) {
            if (index === DeviceViewModel.ucProfile)
                return
            settingsModel.setValueOf(ucProfileBox, "ucProfile", index)
            if (confirmChange && needsRestart)
                settingsModel.uiLockRequested()
        }
    }

    // 2-4
    ColumnLayout {
        property string category: "Audio"

        objectName: "audioColumn"
        width: settingsModel.viewWidth
        spacing: 10
        enabled: !!SelectedDevice.getHidSettingsValue("supports_audio_settings")

        SettingsComboBox {
            id: audioSource

            readonly property bool mixable: settingsModel.hasHidKey("audio__an_in_m")
            readonly property string key: mixable ? "audio__an_in_m" : "audio__an_in_r"

            // Rebuilt on the next pass of the event loop, then the popup is measured again.
            function rebuild() {
                // Qt.callLater is a function; Qt 6.4's lint takes it for a property of unknown kind.
                Qt.callLater(function() { // qmllint disable type
                    audioSource.model = audioSource.mixable ? ["USB Audio", "Auxiliary", "USB and Auxiliary"]
                                                            : ["USB Audio", "Auxiliary"]
                    audioSource.currentIndex = Qt.binding(function() {
                        return SelectedDevice.getHidSettingsValue(audioSource.key)
                    })
                    audioSource.calculateWidth()
                })
            }

            // Bars without a choice of audio source, as the product rules tell them.
            function sourceSelectable() {
                if (settingsModel.productAnswers.fixed_audio_source) {
                    console.log("Audio Source: Disabled for", DeviceViewModel.friendlyName)
                    return false
                }
                return true
            }

            objectName: "audioSourceBox"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "Audio Source"
            hasValue: settingsModel.hasHidKey(key)
            model: ["USB Audio", "Auxiliary"]
            enabled: sourceSelectable()
            onMixableChanged: rebuild()
            Component.onCompleted: rebuild()
            onActivated: function(index) { SelectedDevice.setHidSettingsValue(key, index) }
        }

        SettingsComboBox {
            objectName: "alsOutputBox"
            Layout.preferredWidth: settingsModel.viewWidth
            Layout.preferredHeight: settingsModel.itemHeight
            text: "ALS Output"
            hasValue: settingsModel.hasHidKey("audio__als_m")
            model: ["Disabled", "Audio Source Only", "Microphone Only", "Audio Source and Microphone"]
            currentIndex: SelectedDevice.getHidSettingsValue("audio__als_m")
            enabled: settingsModel.hasHidKey("audio__als_m")
            onActivated: function(index) { SelectedDevice.setHidSettingsValue("audio__als_m", index) }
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
        value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.microphoneActive)
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.hasCap("hid")
                 && SelectedDevice.isValuePropertyValid(DeviceViewModel.microphoneActive)
                 && DeviceViewModel.type !== NorvaDevice.DeviceType.Bar
        onDoConfirm: settingsModel.restartConfirmationRequested(microphoneSwitch)
        onUserValueChanged: function(newState) {
            if (settingsModel.setValueOf(microphoneSwitch, "microphoneActive", newState ? 1 : 0))
                settingsModel.uiLockRequested()
        }
    }

    // 6
    SettingsSwitch {
        property string category: "Video"

        objectName: "backlightSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Backlight Compensation"
        value: !!SelectedDevice.getUvcSettingsValue("backlight_compensation")
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.puEnabled
                 && settingsModel.hasUvcKey("backlight_compensation")
        onUserValueChanged: function(newState) {
            console.log("backlight_compensation: " + newState)
            SelectedDevice.setUvcSettingsValue("backlight_compensation", newState)
        }
    }

    // 7
    SettingsComboBox {
        property string category: "Video"

        objectName: "refreshRateBox"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Refresh Rate"
        hasValue: settingsModel.hasUvcKey("power_line_frequency")
        model: ["50Hz", "60Hz"]
        // The camera's power-line values: 1 for 50 Hz, 2 for 60 Hz.
        currentIndex: SelectedDevice.getUvcSettingsValue("power_line_frequency") === 2 ? 1 : 0
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.puEnabled
                 && settingsModel.hasUvcKey("power_line_frequency")
        onActivated: function(index) { SelectedDevice.setUvcSettingsValue("power_line_frequency", index === 1 ? 2 : 1) }
    }

    // 8
    SettingsSwitch {
        property string category: "Video"

        objectName: "flipSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Flip"
        value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzRotate180)
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.hasCap("hid")
                 && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzRotate180)
        onUserValueChanged: function(newState) { settingsModel.setValueOf(null, "ePtzRotate180", newState ? 1 : 0) }
    }

    // 9
    SettingsSwitch {
        property string category: "Video"

        objectName: "mirrorSwitch"
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        text: "Mirror"
        value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzHMirroring)
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.hasCap("hid")
                 && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzHMirroring)
        onUserValueChanged: function(newState) { settingsModel.setValueOf(null, "ePtzHMirroring", newState ? 1 : 0) }
    }

    // 10
    SettingsComboBox {
        id: maxZoomBox

        property string category: "Video"
        // 2x up to the camera's largest zoom, 5x while it has not told.
        readonly property var entries: {
            var last = SelectedDevice.isValuePropertyValid(DeviceViewModel.maxMaxZoom)
                    && DeviceViewModel.maxMaxZoom >= 2
                    ? DeviceViewModel.maxMaxZoom : 5
            return Array.from({ length: last - 1 }, function(unused, index) { return 2 + index })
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
        hasValue: enabled
        displayText: String(DeviceViewModel.ePtzMaxZoom)
        enabled: SelectedDevice.hasCap("hid") && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzMaxZoom)
        confirmChange: true
        confirmPredicate: function(index) { return index !== currentIndex }
        onDoConfirm: settingsModel.restartConfirmationRequested(maxZoomBox)
        // Once the combo box has taken new entries, which resets its index.
        onModelChanged: follow()
        onDisplayTextChanged: follow()
        Component.onCompleted: follow()
        onActivated: function(index) {
            var zoom = entries[index]
            var current = DeviceViewModel.ePtzMaxZoom
            if (zoom === undefined || zoom === current || current < entries[0] || current > entries[entries.length - 1])
                return
            if (settingsModel.setValueOf(maxZoomBox, "ePtzMaxZoom", zoom))
                settingsModel.uiLockRequested()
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
        hasValue: enabled && positionIndex >= 0
        displayText: positionIndex >= 0 ? entries[positionIndex].name : ""
        enabled: settingsModel.extraControlsEnabled && SelectedDevice.hasCap("hid")
                 && SelectedDevice.isValuePropertyValid(DeviceViewModel.lensOptions)
                 && DeviceViewModel.lensOptions !== 0
        confirmChange: true
        confirmPredicate: function(index) { return index !== positionIndex }
        onDoConfirm: settingsModel.restartConfirmationRequested(lensBox)
        onActivated: function(index) {
            if (index === positionIndex)
                return
            var position = index >= 0 && index < entries.length ? entries[index].position : 0x00
            console.log("Activated: ", index, positionIndex)
            console.log("Setting lens position to: ", position)
            if (settingsModel.setValueOf(lensBox, "lensPosition", position))
                settingsModel.uiLockRequested()
        }
    }

    // 12-18
    PuValueControl {
        id: brightnessControl

        property string category: "Advanced Video"

        objectName: "brightnessControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "brightness"
        title: "Brightness"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: contrastControl

        property string category: "Advanced Video"

        objectName: "contrastControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "contrast"
        title: "Contrast"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: hueControl

        property string category: "Advanced Video"

        objectName: "hueControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "hue"
        title: "Hue"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: saturationControl

        property string category: "Advanced Video"

        objectName: "saturationControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "saturation"
        title: "Saturation"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: sharpnessControl

        property string category: "Advanced Video"

        objectName: "sharpnessControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "sharpness"
        title: "Sharpness"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: gammaControl

        property string category: "Advanced Video"

        objectName: "gammaControl"
        titleWidth: settingsModel.imageTitleWidth
        width: settingsModel.viewWidth
        height: settingsModel.itemHeight
        key: "gamma"
        title: "Gamma"
        extraControlsEnabled: settingsModel.extraControlsEnabled
    }
    PuValueControl {
        id: whiteBalanceControl

        property string category: "Advanced Video"

        objectName: "whiteBalanceControl"
        titleWidth: settingsModel.imageTitleWidth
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
            enabled: settingsModel.extraControlsEnabled && SelectedDevice.hasCap("uvc")
            onClicked: {
                if (DeviceViewModel.selectedDevice !== null)
                    DeviceViewModel.selectedDevice.setImageSettingsToDefault()
            }
        }
    }

    // 20
    Item {
        id: fencingItem

        readonly property bool shown: settingsModel.isDeviceSelected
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
            onClicked: settingsModel.openDialog("CameraFencingDialog.qml", "openWithLoading", {
                loading: "Error loading camera fencing component:",
                notReady: "Camera fencing component is not ready:",
                creating: "Error creating camera fencing dialog:"
            }, Window.window)
        }
    }

    // 21-47
    NetworkSettings {
        viewWidth: settingsModel.viewWidth
        itemHeight: settingsModel.itemHeight
        extraControlsEnabled: settingsModel.extraControlsEnabled
        isDeviceSelected: settingsModel.isDeviceSelected
        onNotificationRequested: function(message) { settingsModel.notificationRequested(message) }
        onAuthConfigurationRequested: function(window) {
            settingsModel.openDialog("Settings802_1xForm.qml", "open", {
                loading: "Error loading component:",
                notReady: "Component is not ready:",
                creating: "Error creating dialog:"
            }, window)
        }
    }

    // 48-51
    DeviceSettings {
        id: deviceSettings
        viewWidth: settingsModel.viewWidth
        itemHeight: settingsModel.itemHeight
        isDeviceSelected: settingsModel.isDeviceSelected
        mainUIEnabled: settingsModel.mainUIEnabled
        autoUpdateSupported: settingsModel.autoUpdateSupported
        statusDialog: settingsModel.statusDialog
        firmwareDialog: settingsModel.firmwareDialog
        onRestartConfirmationRequested: function(caller) { settingsModel.restartConfirmationRequested(caller) }
        onUiLockRequested: settingsModel.uiLockRequested()
    }

    // 52-53
    ColumnLayout {
        property string category: "Information"

        objectName: "informationColumn"
        width: settingsModel.viewWidth
        spacing: 0

        SettingsTextRow {
            objectName: "usbStandard"
            titleWidth: 148
            title: deviceSettings.deviceName !== "" ? deviceSettings.deviceName : "Unknown device"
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
                enabled: settingsModel.isDeviceSelected && DeviceViewModel.supportsPeopleCount
                onClicked: DeviceViewModel.showPeopleCountOverlay = !DeviceViewModel.showPeopleCountOverlay
            }
        }
    }
}
