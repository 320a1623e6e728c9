pragma Singleton
import QtQml
import NORVA

// What the views read of the selected device beyond the view model's own properties: its capabilities, whether its
// camera controls can be used, its two settings maps with missing values read as 0, and what the view model's integer
// properties mean. Writes go through the window's own hold on the device it shows (DeviceViewModel.selectedDevice):
// nothing while that device is away.
QtObject {
    readonly property var caps: DeviceViewModel.caps
    readonly property bool isCamera: DeviceViewModel.type === NorvaDevice.DeviceType.Camera
    // Processing-unit controls need the picture: a camera that renders, or one another program holds.
    readonly property bool puEnabled: hasCap("uvc")
                                      && (DeviceViewModel.cameraState === CameraState.Rendering
                                          || (DeviceViewModel.cameraState === CameraState.Error
                                              && DeviceViewModel.cameraError === CameraError.ResourceBusy))
    // Camera-terminal controls (zoom, pan, tilt).
    readonly property bool ctEnabled: hasCap("uvc")

    function hasCap(name) {
        return listHas(caps, name)
    }

    // Whether a list of capabilities (a device's, or a held device's `caps`) names `name`.
    function listHas(list, name) {
        return list !== undefined && list !== null && list.indexOf(name) >= 0
    }

    // Settings values that are missing or false-like read as 0.
    function getUvcSettingsValue(key) {
        return DeviceViewModel.uvcSettings[key] || 0
    }

    function setUvcSettingsValue(key, value) {
        return DeviceViewModel.selectedDevice !== null && DeviceViewModel.selectedDevice.setImageSetting(key, value)
    }

    function getHidSettingsValue(key) {
        return DeviceViewModel.hidSettings[key] || 0
    }

    function setHidSettingsValue(key, value) {
        return DeviceViewModel.selectedDevice !== null && DeviceViewModel.selectedDevice.setSetting(key, value)
    }

    // Integer device properties are -1 until the device has reported a value.
    function isValuePropertyValid(prop) {
        return prop >= 0
    }

    function isBoolPropertyTrue(prop) {
        return prop === 1
    }
}
