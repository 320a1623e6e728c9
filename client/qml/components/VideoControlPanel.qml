import QtQuick
import QtQuick.Layouts
import NORVA 1.0

// Under the video: the autoframing and tiling switches and the pan, tilt and zoom controls. The switches write to
// the device the window shows, through its record: refused while it is away, and shown as they were.
ColumnLayout {
    id: videoControlPanel
    spacing: 0

    function writeValue(settingsSwitch, name, newState) {
        var device = DeviceViewModel.selectedDevice
        if (device === null || !device.setValue(name, newState ? 1 : 0))
            settingsSwitch.showValue()
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        SettingsSwitch {
            id: autoframeSwitch
            objectName: "autoframeSwitch"
            Layout.alignment: Qt.AlignLeft
            text: "Autoframe"
            value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzAutoFraming)
            enabled: SelectedDevice.hasCap("hid")
                     && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzAutoFraming)
            onUserValueChanged: function(newState) {
                videoControlPanel.writeValue(autoframeSwitch, "ePtzAutoFraming", newState)
            }
        }

        SettingsSwitch {
            id: tilingSwitch
            objectName: "tilingSwitch"
            Layout.alignment: Qt.AlignLeft
            text: "Tiling"
            visible: DeviceViewModel.supportsTiling
            value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzTiling)
            enabled: SelectedDevice.hasCap("hid") && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzTiling)
            onUserValueChanged: function(newState) {
                videoControlPanel.writeValue(tilingSwitch, "ePtzTiling", newState)
            }
        }

        PtzControls {
            objectName: "ptzControls"
            Layout.leftMargin: 48
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
