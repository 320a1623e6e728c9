import QtQuick
import NORVA 1.0

// A device's name and firmware version: the selected device's, or those of the device a dialog holds (`shownInfo`).
// Seven taps reveal the detailed versions; while a firmware upgrade runs, the versions from before it stay shown.
Flow {
    id: deviceInfo

    required property bool isDeviceSelected
    property int nClicks: 0
    readonly property bool showExtra: nClicks >= 7
    readonly property bool fwUpgradeModeActive: DeviceViewModel.fwUpgradeModeActive
    // The info map of the device shown (a handle's `info`); undefined: the selected device's.
    property var shownInfo: undefined
    readonly property var currentInfo: shownInfo !== undefined ? shownInfo : DeviceViewModel.info
    property var info: currentInfo
    readonly property string name: has("name") ? String(info["name"]) : ""
    readonly property string primary_fw: {
        if (showExtra && has("fwv1_minor"))
            return String(info["fwv1_minor"])
        if (has("fwv_hid"))
            return String(info["fwv_hid"])
        if (has("fwv1"))
            return String(info["fwv1"])
        return ""
    }
    readonly property string secondary_fw: has("fwv2") ? String(info["fwv2"]) : ""
    readonly property string extra: {
        if (showExtra && has("fwv1_minor"))
            return ""
        if (has("fwv_info_hid"))
            return String(info["fwv_info_hid"])
        if (has("git_sha"))
            return "-g" + info["git_sha"]
        return ""
    }

    // Presence counts, not emptiness.
    function has(key) {
        return info !== undefined && info !== null && info[key] !== undefined
    }

    spacing: 2
    clip: true

    onFwUpgradeModeActiveChanged: {
        if (fwUpgradeModeActive)
            info = currentInfo
        else
            info = Qt.binding(function() { return deviceInfo.currentInfo })
    }
    onVisibleChanged: nClicks = 0

    Text {
        objectName: "deviceInfoName"
        enabled: deviceInfo.isDeviceSelected
        text: deviceInfo.name !== "" ? deviceInfo.name
                                     : (deviceInfo.isDeviceSelected ? "Unavailable" : "No device selected")
        textFormat: Text.PlainText
        color: deviceInfo.isDeviceSelected ? Theme.lightTextColor : Theme.disabledTextColor
        font.pointSize: Theme.tinyTextSize
        font.weight: Font.DemiBold
    }

    TextEdit {
        objectName: "deviceInfoFirmware"
        text: deviceInfo.primary_fw + (deviceInfo.showExtra ? deviceInfo.extra : "")
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        color: Theme.lightTextColor
        font.pointSize: Theme.tinyTextSize
    }

    TextEdit {
        objectName: "deviceInfoCamera"
        visible: deviceInfo.showExtra && deviceInfo.secondary_fw !== ""
        text: "Camera: " + (deviceInfo.has("fwv2_minor") ? String(deviceInfo.info["fwv2_minor"]) : deviceInfo.secondary_fw)
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        color: Theme.lightTextColor
        font.pointSize: Theme.tinyTextSize
    }

    TapHandler {
        enabled: deviceInfo.nClicks < 7
        onTapped: deviceInfo.nClicks += 1
    }
}
