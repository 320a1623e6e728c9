import QtQuick
import QtQuick.Window
import QtTest
import NORVA 1.0

// The device's name and firmware versions, with the detail seven taps reveal. Outside the main window, whether a
// device is selected is given by the test case itself.
ViewTestCase {
    id: infoCase
    name: "DeviceInfo"

    property bool isDeviceSelected: true

    // In a window of its own, so that hiding it is a change of its visibility.
    Component {
        id: infoWindow
        Window {
            property alias info: info
            width: 300
            height: 100
            visible: true
            DeviceInfo {
                id: info
                width: 300
                isDeviceSelected: infoCase.isDeviceSelected
            }
        }
    }

    function createInfo() {
        return createOwnedObject(infoWindow, null).info
    }

    function tap(info, times) {
        for (var i = 0; i < times; ++i)
            info.nClicks += 1
    }

    function test_texts_data() {
        return [
            { tag: "bar", info: { name: "Bar", fwv_hid: "2.0.1", fwv_info_hid: "-rc2" }, before: "2.0.1", after: "2.0.1-rc2" },
            { tag: "camera with minor", info: { name: "Cam", fwv1: "1.2.3", fwv1_minor: "1.2.3.45", git_sha: "abc" },
              before: "1.2.3", after: "1.2.3.45" },
            { tag: "camera with sha", info: { name: "Cam", fwv1: "1.2.3", git_sha: "abc" }, before: "1.2.3",
              after: "1.2.3-gabc" },
            { tag: "empty version present", info: { name: "Cam", fwv_hid: "", fwv1: "1.2.3" }, before: "", after: "" },
            { tag: "nothing", info: {}, before: "", after: "" }
        ]
    }

    function test_texts(data) {
        DeviceViewModel.info = data.info
        var info = createInfo()
        var firmware = findChild(info, "deviceInfoFirmware")
        compare(firmware.text, data.before)
        tap(info, 6)
        compare(firmware.text, data.before)
        tap(info, 1)
        verify(info.showExtra)
        compare(firmware.text, data.after)
        compare(firmware.textFormat, TextEdit.PlainText)
        // Hiding the view forgets the taps.
        info.visible = false
        verify(!info.showExtra)
    }

    function test_cameraLine_data() {
        return [
            { tag: "minor", info: { fwv1: "1", fwv2: "2.0", fwv2_minor: "2.0.7" }, text: "Camera: 2.0.7", shown: true },
            { tag: "plain", info: { fwv1: "1", fwv2: "2.0" }, text: "Camera: 2.0", shown: true },
            { tag: "none", info: { fwv1: "1", fwv2: "" }, text: "Camera: ", shown: false }
        ]
    }

    function test_cameraLine(data) {
        DeviceViewModel.info = data.info
        var info = createInfo()
        var camera = findChild(info, "deviceInfoCamera")
        compare(camera.text, data.text)
        verify(!info.showExtra)
        tap(info, 7)
        compare(info.showExtra && data.info.fwv2 !== "", data.shown)
    }

    function test_name_data() {
        return [
            { tag: "named", selected: true, info: { name: "<b>Cam</b>" }, text: "<b>Cam</b>" },
            { tag: "unnamed", selected: true, info: {}, text: "Unavailable" },
            { tag: "nothing selected", selected: false, info: {}, text: "No device selected" }
        ]
    }

    function test_name(data) {
        isDeviceSelected = data.selected
        DeviceViewModel.info = data.info
        var info = createInfo()
        var name = findChild(info, "deviceInfoName")
        compare(name.text, data.text)
        compare(name.textFormat, Text.PlainText)
        compare(name.color, data.selected ? Theme.lightTextColor : Theme.disabledTextColor)
        isDeviceSelected = true
    }

    // While a firmware upgrade runs the versions from before it stay shown.
    function test_upgradeFreeze() {
        DeviceViewModel.info = { name: "Cam", fwv1: "1.2.3" }
        var info = createInfo()
        var firmware = findChild(info, "deviceInfoFirmware")
        DeviceViewModel.fwUpgradeModeActive = true
        DeviceViewModel.info = { name: "Cam" }
        compare(firmware.text, "1.2.3")
        DeviceViewModel.fwUpgradeModeActive = false
        compare(firmware.text, "")
        DeviceViewModel.info = { name: "Cam", fwv1: "1.3.0" }
        compare(firmware.text, "1.3.0")
    }
}
