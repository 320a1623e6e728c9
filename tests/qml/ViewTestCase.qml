import QtQuick
import QtQuick.Window
import QtTest
import NORVA 1.0

// A test case over the whole main window, bound to the stand-in view model and device list, both put back to a
// device-less start before each test.
NorvaTestCase {
    id: viewTestCase

    readonly property var viewModelStart: ({
        id: "", usbDeviceId: "", type: NorvaDevice.DeviceType.Unknown, friendlyName: "", serialNumber: "", caps: [],
        info: ({}), upgradeState: FirmWare.UpgradeState.None, upgradeProgress: 0, cameraState: CameraState.NoDevice,
        cameraError: CameraError.Generic, isRestarting: false, isRecovery: false, restartEnding: "", ucProfileCanToggleAutoUpdate: -1,
        isPairing: false, isIncomplete: false, supportsPeopleCount: false, showPeopleCountOverlay: false,
        supportsTiling: false, cameraFencing: null, fwUpgradeModeActive: false, supports802_1x: false,
        presetIsDirty: false, uvcPath: "", ePtzControlsLocked: false, faceOverlayVisible: false, detectedFaces: [],
        updateInProgress: false, hidSettingsWritePending: false, ePtzAutoFraming: -1, ePtzTiling: -1,
        ePtzMaxZoom: -1, ePtzHMirroring: -1, ePtzRotate180: -1, microphoneActive: -1, ucProfile: -1,
        fwAutoUpdate: -1, maxMaxZoom: 0, usbStandard: -1, lensOptions: -1, lensPosition: -1, peopleCount: -1
    })

    // A camera with both interfaces, rendering.
    readonly property var camera: ({
        id: "03142000", usbDeviceId: "2e7e:4079-03142000", type: NorvaDevice.DeviceType.Camera,
        friendlyName: "Norva Cam 2800", serialNumber: "CAM0001", caps: ["hid", "uvc", "fw_upgrade"],
        cameraState: CameraState.Rendering, ePtzAutoFraming: 0, ePtzTiling: 0, ePtzMaxZoom: 4, ePtzHMirroring: 0,
        ePtzRotate180: 0, microphoneActive: 1, ucProfile: 0, fwAutoUpdate: 0, maxMaxZoom: 8, usbStandard: 0,
        lensOptions: 7, lensPosition: 0, peopleCount: 2, supportsPeopleCount: true, supportsTiling: true,
        ucProfileCanToggleAutoUpdate: 1, info: ({ name: "Norva Cam 2800", fwv1: "1.2.3", git_sha: "abc1234" })
    })

    function resetViewModel() {
        for (var key in viewModelStart)
            DeviceViewModel[key] = viewModelStart[key]
        DeviceViewModel.recordedClearSettings()
        DeviceViewModel.recordedReset()
        DeviceListModel.recordedClear()
        DiagnosticUpdaterManager.bootloaderNotice = ""
        DiagnosticUpdaterManager.bootloaderTargets = []
        MainApplication.firmwareUpdateRunning = false
        MainApplication.firmwareUpdateDevices = []
        AppSettingsManager.showFaceLabels = false
        AppSettingsManager.showDistance = false
        AppSettingsManager.usePercentageUnits = true
    }

    // Puts the view model into `state` (a map of its properties), over the start values.
    function setViewModel(state) {
        for (var key in state)
            DeviceViewModel[key] = state[key]
    }

    // A listed and selected device: the list gains its row, the selector picks it, the view model takes `state`.
    function selectDevice(window, state) {
        DeviceListModel.recordedAppend(state.id, state.friendlyName, state.serialNumber || "")
        setViewModel(state)
        tryCompare(findChild(window, "deviceSelector"), "currentIndex", DeviceListModel.rowCount() - 1)
        DeviceViewModel.recordedReset()
    }

    function createWindow() {
        var component = Qt.createComponent(mainWindowUrl)
        compare(component.status, Component.Ready, component.errorString())
        var window = createOwnedObject(component, null)
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    // Like findChild, also through items that only have a visual parent (those a Repeater makes).
    function findItem(root, name) {
        var found = findChild(root, name)
        if (found)
            return found
        var items = root.contentItem !== undefined && root instanceof Window ? [root.contentItem] : []
        if (root.children !== undefined)
            items = items.concat(Array.prototype.slice.call(root.children))
        for (var i = 0; i < items.length; ++i) {
            if (!items[i])
                continue
            if (items[i].objectName === name)
                return items[i]
            found = findItem(items[i], name)
            if (found)
                return found
        }
        return null
    }

    function openSettings(state) {
        var window = createWindow()
        selectDevice(window, state)
        findChild(window, "tabBar").currentIndex = 1
        var list = null
        tryVerify(function() { list = findItem(window, "settingsList"); return list !== null })
        return window
    }

    function item(window, name) {
        var found = findItem(window, name)
        verify(found, name)
        return found
    }

    // Scrolls the pane so that `target` is in view, and clicks it. Items above may change their heights as they
    // are laid out, so the scrolling is repeated until the target stays in view.
    function click(window, target) {
        var list = item(window, "settingsList")
        for (var attempt = 0; attempt < 10; ++attempt) {
            var inList = target.mapToItem(list, 0, 0)
            if (inList.y >= 60 && inList.y + target.height <= list.height)
                break
            var at = target.mapToItem(list.contentItem, 0, 0)
            list.contentY = Math.max(list.originY, Math.min(at.y - list.height / 2,
                                                            list.originY + list.contentHeight - list.height))
            waitForRendering(list)
        }
        mouseClick(target)
    }

    function calls(name) {
        var found = []
        for (var i = 0; i < DeviceViewModel.recordedCalls.length; ++i) {
            if (DeviceViewModel.recordedCalls[i].name === name)
                found.push(DeviceViewModel.recordedCalls[i].arguments)
        }
        return found
    }

    function setUp() {
        resetViewModel()
    }

    function cleanUp() {
        MainApplication.startMinimized = false
        MainApplication.debugMode = false
        resetViewModel()
    }
}
