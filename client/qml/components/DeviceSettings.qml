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
    // The device's name as the firmware line shows it; "" when there is none.
    readonly property string deviceName: deviceInfo.name
    // Product ids of the bars; a camera carrying one is a bar whose audio part is missing.
    readonly property var barProductIds: ["4060", "4061", "4062", "4063", "4064", "4065", "406d", "406e", "4074",
                                          "4075", "4076", "4077", "4079", "407a"]

    // A change that restarts the device asks first: `caller`.accept() runs on Ok.
    signal restartConfirmationRequested(var caller)
    // A command that may restart the device was sent: the window stays locked for a while.
    signal uiLockRequested()

    // The product id of the selected device's USB id ("vid:pid-location"), lower case; "" when there is none.
    function productId() {
        var parts = String(DeviceViewModel.usbDeviceId).split(":")
        if (parts.length < 2)
            return ""
        var dash = parts[1].indexOf("-")
        return (dash >= 0 ? parts[1].substring(0, dash) : parts[1]).toLowerCase()
    }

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

            function accept() {
                DeviceViewModel.resetFactoryParameters()
                MainApplication.removeDeviceThumbnails(DeviceViewModel.serialNumber)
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
            // Firmware comes only through this button here, also while automatic updates are on.
            enabled: SelectedDevice.hasCap("fw_upgrade") && deviceSettings.isDeviceSelected
            contentItem: Text {
                text: upgradeButton.text
                font: upgradeButton.font
                opacity: upgradeButton.enabled ? 1.0 : 0.5
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                if (DeviceViewModel.type === NorvaDevice.DeviceType.Camera
                        && deviceSettings.barProductIds.indexOf(deviceSettings.productId()) >= 0) {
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
            DeviceViewModel.fwAutoUpdate = newState ? 1 : 0
            if (requireConfirmation)
                deviceSettings.uiLockRequested()
        }
    }
}
