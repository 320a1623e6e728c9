import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The main window's names over the view model: the settings readers, the frame's lock, the wait dialog, and its
// answers to the fencing object's errors and to a finished firmware upgrade.
ViewTestCase {
    name: "DeviceWindow"

    function test_settingsReaders_data() {
        return [
            { tag: "missing", fill: {}, value: 0 },
            { tag: "empty text", fill: { key: "" }, value: 0 },
            { tag: "false", fill: { key: false }, value: 0 },
            { tag: "zero", fill: { key: 0 }, value: 0 },
            { tag: "true", fill: { key: true }, value: true },
            { tag: "text", fill: { key: "bar-1" }, value: "bar-1" },
            { tag: "number", fill: { key: 7 }, value: 7 }
        ]
    }

    function test_settingsReaders(data) {
        var window = createWindow()
        DeviceViewModel.recordedFillHid(data.fill)
        DeviceViewModel.recordedFillUvc(data.fill)
        compare(window.getHidSettingsValue("key"), data.value)
        compare(window.getUvcSettingsValue("key"), data.value)
        // Writing goes to the device shown, through the window's hold on it: nothing without one.
        verify(!window.setHidSettingsValue("other", 3))
        verify(!window.setUvcSettingsValue("other", 4))
        compare(DeviceViewModel.recordedHidWrites, [])
        compare(DeviceViewModel.recordedUvcWrites, [])
        setViewModel({ id: "03142000" })
        verify(window.setHidSettingsValue("other", 3))
        verify(window.setUvcSettingsValue("other", 4))
        compare(DeviceViewModel.recordedHidWrites, [{ key: "other", value: 3 }])
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "other", value: 4 }])
        compare(window.getHidSettingsValue("other"), 3)
        compare(window.getUvcSettingsValue("other"), 4)
    }

    function test_capabilities() {
        var window = createWindow()
        verify(!window.ctEnabled)
        verify(!window.isCamera)
        selectDevice(window, camera)
        verify(window.isDeviceSelected)
        verify(window.ctEnabled)
        verify(window.isCamera)
        DeviceViewModel.caps = ["hid"]
        verify(!window.ctEnabled)
        verify(!window.puEnabled)
        DeviceViewModel.id = ""
        verify(!window.isDeviceSelected)
    }

    function test_frameLock_data() {
        return [
            { tag: "maintenance", state: { fwUpgradeModeActive: true }, waiting: false },
            { tag: "restarting", state: { isRestarting: true }, waiting: true }
        ]
    }

    function test_frameLock(data) {
        var window = createWindow()
        selectDevice(window, camera)
        verify(window.mainUIEnabled)
        setViewModel(data.state)
        verify(!window.mainUIEnabled)
        verify(!findChild(window, "mainBackground").enabled)
        verify(!findChild(window, "hamburgerMenu").enabled)
        var waitDialog = findChild(window, "waitDialog")
        if (data.waiting) {
            tryCompare(waitDialog, "opened", true)
            compare(findChild(window, "waitText").text, "Device rebooting…")
        } else {
            verify(!waitDialog.visible)
        }
    }

    function test_fwUpgradeCompleted() {
        var window = createWindow()
        var tabBar = findChild(window, "tabBar")
        tabBar.currentIndex = 1
        DeviceViewModel.fwUpgradeCompleted()
        compare(tabBar.currentIndex, 0)
    }

    // The fencing object's errors are shown, from whichever camera is selected at the time.
    function test_fencingError() {
        var window = createWindow()
        var fencing = ViewTestRig.createFencingCamera(false, 50, 400, 100, 100)
        DeviceViewModel.cameraFencing = fencing
        fencing.communicationError("Failed to write HID command")
        var popup = findChild(window, "notificationPopup")
        tryCompare(popup, "opened", true)
        compare(findChild(window, "notificationMessage").text, "Camera Fencing Error: Failed to write HID command")
        mouseClick(findChild(window, "notificationOkButton"))
        tryCompare(popup, "visible", false)

        DeviceViewModel.cameraFencing = null
        fencing.communicationError("not shown")
        wait(20)
        verify(!popup.visible)
        ViewTestRig.dropFencingCamera()
    }
}
