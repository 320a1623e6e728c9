import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The Device & Firmware section of the Settings tab (the list's items 48 to 51): the device's name and firmware, the
// factory reset, the firmware upgrade, and the device's own automatic firmware updates.
ColumnLayout {
    id: deviceSettings

    required property real viewWidth
    required property int itemHeight
    required property bool isDeviceSelected
    required property bool mainUIEnabled
    // Whether the device reports its automatic firmware updates at all.
    required property bool autoUpdateSupported
    required property FwUpgradeStatusDialog statusDialog
    required property DiagnosticFwUpgradeDialog firmwareDialog
    readonly property string category: "Device & Firmware"
    // The product rules' answers for the selected device (its details).
    readonly property var productAnswers: DeviceViewModel.info
    // The device's name as the firmware line shows it; "" when there is none.
    readonly property string deviceName: deviceInfo.name

    // A change that restarts the device asks first: `caller`.accept(device) runs on Ok, for the device asked about.
    signal restartConfirmationRequested(var caller)
    // A command that may restart the device was sent: the window stays locked for a while.
    signal uiLockRequested()

    objectName: "firmwareColumn"
    width: viewWidth
    spacing: 0

    DeviceInfo {
        id: deviceInfo
        objectName: "deviceInfo"
        Layout.preferredWidth: deviceSettings.viewWidth
        Layout.alignment: Qt.AlignVCenter
        isDeviceSelected: deviceSettings.isDeviceSelected
        visible: deviceSettings.mainUIEnabled
        enabled: SelectedDevice.hasCap("fw_upgrade")
    }

    Item {
        Layout.preferredWidth: deviceSettings.viewWidth
        Layout.preferredHeight: deviceSettings.itemHeight

        Button {
            id: resetButton

            // The camera the question was asked for; its preset pictures go with its presets.
            function accept(device) {
                var camera = device || DeviceViewModel.selectedDevice
                if (camera !== null && camera.resetFactoryParameters())
                    MainApplication.removeDeviceThumbnails(camera.serialNumber)
            }

            objectName: "resetFactoryButton"
            anchors.verticalCenter: parent.verticalCenter
            width: deviceSettings.viewWidth - 12
            text: "Reset Factory Parameters"
            font.capitalization: Font.MixedCase
            enabled: deviceSettings.isDeviceSelected && SelectedDevice.hasCap("uvc") && SelectedDevice.isCamera
            onClicked: deviceSettings.restartConfirmationRequested(resetButton)
        }
    }

    Item {
        Layout.preferredWidth: deviceSettings.viewWidth
        Layout.preferredHeight: deviceSettings.itemHeight

        Button {
            id: upgradeButton
            objectName: "upgradeFirmwareButton"
            anchors.verticalCenter: parent.verticalCenter
            width: deviceSettings.viewWidth - 12
            text: "Upgrade Firmware"
            font.capitalization: Font.MixedCase
            // Firmware comes only through this button here, also while automatic updates are on. Drawn as its
            // neighbours are, dimmed with them while disabled.
            enabled: SelectedDevice.hasCap("fw_upgrade") && deviceSettings.isDeviceSelected
            onClicked: {
                // A camera with a bar's product id is a bar whose audio part is missing.
                if (DeviceViewModel.type === NorvaDevice.DeviceType.Camera && deviceSettings.productAnswers.bar_product) {
                    deviceSettings.statusDialog.openWithSettings("Bar Component Issue",
                        "There is an issue with the bar. Please power cycle it and try again.", true)
                    return
                }
                deviceSettings.firmwareDialog.open()
            }
        }
    }

    SettingsSwitch {
        id: autoUpdateSwitch

        readonly property bool shownValue: DeviceViewModel.fwAutoUpdate !== 0 && deviceSettings.autoUpdateSupported

        objectName: "autoUpdateSwitch"
        Layout.preferredWidth: deviceSettings.viewWidth
        Layout.preferredHeight: deviceSettings.itemHeight
        text: "Windows Firmware Updates"
        value: shownValue
        requireConfirmation: deviceSettings.autoUpdateSupported
        enabled: SelectedDevice.hasCap("hid") && deviceSettings.autoUpdateSupported
                 && DeviceViewModel.ucProfileCanToggleAutoUpdate > 0
        onDoConfirm: deviceSettings.restartConfirmationRequested(autoUpdateSwitch)
        onUserValueChanged: function(newState) {
            var device = autoUpdateSwitch.heldDevice ? autoUpdateSwitch.heldDevice : DeviceViewModel.selectedDevice
            if (device !== null && device.setValue("fwAutoUpdate", newState ? 1 : 0) && requireConfirmation)
                deviceSettings.uiLockRequested()
        }
    }
}
