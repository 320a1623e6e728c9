import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The video area: what it says in each state, when it shows the picture and what is drawn over it; the faces the
// camera reports; the switches under the video.
ViewTestCase {
    name: "VideoView"

    function statusText(window) {
        var label = findChild(window, "videoStatusText")
        return label.visible ? label.text : null
    }

    function test_statusText_data() {
        var noVideo = "This device does not support video"
        return [
            { tag: "nothing selected", selected: false, state: {}, text: "No device available\n\nConnect your Norva device to continue…" },
            { tag: "nothing selected, stale rendering", selected: false, state: { cameraState: CameraState.Rendering },
              text: "No device available\n\nConnect your Norva device to continue…" },
            { tag: "nothing selected, access denied", selected: false, state: { cameraState: CameraState.AccessDenied },
              text: "This application needs\npermission to access the Camera" },
            { tag: "maintenance", state: { fwUpgradeModeActive: true }, text: null },
            { tag: "pairing", state: { isPairing: true, cameraState: CameraState.Initializing }, text: "Starting device…" },
            { tag: "incomplete", state: { isIncomplete: true, friendlyName: "<i>Bar</i>" }, text: "<i>Bar</i>" },
            { tag: "initializing", state: { cameraState: CameraState.Initializing }, text: "Connecting to device…" },
            { tag: "no focus", state: { cameraState: CameraState.NoFocus },
              text: "No preview available\n\nClick this window to continue" },
            { tag: "audio-only bar", state: { cameraState: CameraState.NoDevice, info: { audio_only_bar: true } },
              text: noVideo },
            { tag: "another device without video", state: { cameraState: CameraState.NoDevice,
              info: { audio_only_bar: false } }, text: "" },
            { tag: "no answer", state: { cameraState: CameraState.NoDevice, info: {} }, text: "" },
            { tag: "active", state: { cameraState: CameraState.Active }, text: "Starting video stream…" },
            { tag: "access denied", state: { cameraState: CameraState.AccessDenied },
              text: "This application needs\npermission to access the Camera" },
            { tag: "rendering", state: { cameraState: CameraState.Rendering }, text: "" },
            { tag: "error", state: { cameraState: CameraState.Error }, text: null },
            { tag: "restarting", state: { cameraState: CameraState.Active, isRestarting: true }, text: null }
        ]
    }

    // null: no status text at all (the view shows the error panel, the wait dialog or nothing).
    function test_statusText(data) {
        var window = createWindow()
        if (data.selected !== false)
            selectDevice(window, { id: "03100000", friendlyName: "Dev" })
        setViewModel(data.state)
        compare(statusText(window), data.text)
        compare(findChild(window, "videoStatusText").textFormat, Text.PlainText)
    }

    // While an update runs, an area without a picture of it says so and keeps the cable where it is: its device off
    // the list (a bar in its DFU bootloader, a camera in its restart), or the selected device the one that updates,
    // whatever its picture's state. Another device selected beside it, and the picture shown, keep their own.
    function test_statusTextDuringAnUpdate_data() {
        var runs = "Firmware update in progress\n\nKeep the device plugged in until the update has finished."
        var none = "No device available\n\nConnect your Norva device to continue…"
        var uploading = FirmWare.UpgradeState.Uploading
        return [
            { tag: "nothing listed", selected: false, state: {}, running: true, text: runs },
            { tag: "nothing listed, none runs", selected: false, state: {}, running: false, text: none },
            { tag: "nothing listed, stale access denied", selected: false,
              state: { cameraState: CameraState.AccessDenied }, running: true, text: runs },
            { tag: "its camera uploading, picture shown", state: { cameraState: CameraState.Rendering,
              upgradeState: uploading }, running: true, text: "" },
            { tag: "its camera installing", state: { cameraState: CameraState.Rendering,
              upgradeState: FirmWare.UpgradeState.Installing }, running: true, text: runs },
            { tag: "its bar in its own stage, no picture", state: { cameraState: CameraState.Initializing,
              upgradeState: FirmWare.UpgradeState.Blackboxed }, running: true, text: runs },
            { tag: "its picture lost", state: { cameraState: CameraState.Error, upgradeState: uploading },
              running: true, text: runs },
            { tag: "its bar back between its stages", state: { cameraState: CameraState.Initializing },
              devices: ["03100000"], running: true, text: runs },
            { tag: "its bar pairing again", state: { cameraState: CameraState.Initializing, isPairing: true },
              devices: ["03100000"], running: true, text: runs },
            { tag: "its bar back, picture shown", state: { cameraState: CameraState.Rendering },
              devices: ["03100000"], running: true, text: "" },
            { tag: "another device connecting", state: { cameraState: CameraState.Initializing },
              devices: ["01210000"], running: true, text: "Connecting to device…" },
            { tag: "another device's error", state: { cameraState: CameraState.Error }, devices: ["01210000"],
              running: true, text: null },
            { tag: "another device refused", state: { cameraState: CameraState.AccessDenied }, devices: ["01210000"],
              running: true, text: "This application needs\npermission to access the Camera" },
            { tag: "recovery dialog open", state: { fwUpgradeModeActive: true, upgradeState: uploading },
              running: true, text: null }
        ]
    }

    function test_statusTextDuringAnUpdate(data) {
        MainApplication.firmwareUpdateRunning = data.running
        MainApplication.firmwareUpdateDevices = data.devices || []
        var window = createWindow()
        if (data.selected !== false)
            selectDevice(window, { id: "03100000", friendlyName: "Dev" })
        setViewModel(data.state)
        compare(statusText(window), data.text)
        // The error panel gives way to the update's words.
        compare(findChild(window, "videoErrorPanel").visible, data.text === null && data.state.fwUpgradeModeActive !== true)
        // The update's end gives the view its own words back.
        MainApplication.firmwareUpdateRunning = false
        verify(statusText(window) !== "Firmware update in progress\n\nKeep the device plugged in until the update has "
                                      + "finished.")
    }

    // A bar waiting in its DFU bootloader is told on the notice at the top of the video area whatever else is listed
    // (nothing, a camera, a device refused), in the manager's words, except while an update runs (the bar's own
    // update writes it there); the status text never takes it.
    function test_bootloaderNotice_data() {
        var notice = "A bar waits in its DFU bootloader: \"Bar in DFU bootloader mode (USB port 1-2)\". An update did "
                     + "not complete: choose Update Bar (USB port 1-2) and the bundle to update it."
        var none = "No device available\n\nConnect your Norva device to continue…"
        var runs = "Firmware update in progress\n\nKeep the device plugged in until the update has finished."
        return [
            { tag: "nothing listed", selected: false, state: {}, notice: notice, shown: true, text: none },
            { tag: "nothing listed, none waits", selected: false, state: {}, notice: "", shown: false, text: none },
            { tag: "a camera listed", selected: true, state: camera, notice: notice, shown: true, text: "" },
            { tag: "a device connecting", selected: true, state: { cameraState: CameraState.Initializing },
              notice: notice, shown: true, text: "Connecting to device…" },
            { tag: "access denied", selected: false, state: { cameraState: CameraState.AccessDenied },
              notice: notice, shown: true, text: "This application needs\npermission to access the Camera" },
            { tag: "an update running", selected: true, state: camera, notice: notice, running: true, shown: false,
              text: "" },
            { tag: "its own update running", selected: false, state: {}, notice: notice, running: true, shown: false,
              text: runs }
        ]
    }

    function test_bootloaderNotice(data) {
        MainApplication.firmwareUpdateRunning = data.running === true
        DiagnosticUpdaterManager.bootloaderNotice = data.notice
        DiagnosticUpdaterManager.bootloaderTargets = data.notice === "" ? []
            : [{ deviceId: "1d6b:0104-01200000", name: "Bar in DFU bootloader mode (USB port 1-2)",
                 button: "Update Bar (USB port 1-2)" }]
        var window = createWindow()
        if (data.selected)
            selectDevice(window, data.state.id ? data.state : { id: "03100000", friendlyName: "Dev" })
        setViewModel(data.state)
        var banner = findChild(window, "bootloaderNotice")
        compare(banner.visible, data.shown)
        if (data.shown)
            compare(findChild(window, "bootloaderNoticeText").text, data.notice)
        compare(statusText(window), data.text)
        // The notice follows the manager: a bar that leaves its bootloader takes it away.
        DiagnosticUpdaterManager.bootloaderNotice = ""
        DiagnosticUpdaterManager.bootloaderTargets = []
        verify(!banner.visible)
        MainApplication.firmwareUpdateRunning = false
    }

    // One button a bar, each with its bar's own text and under the words (two would leave them no room beside),
    // in the order the words name the bars; each opens the firmware dialog for its own bar, a camera selected beside
    // them: the bundle's audio update of that bootloader's id, whatever the selected device is; the dialog opened from
    // the Settings tab afterwards is the selected camera's again.
    function test_bootloaderNoticeUpdatesTheBar_data() {
        var bars = [{ deviceId: "1d6b:0104-01200000", name: "Bar in DFU bootloader mode (USB port 1-2)",
                      button: "Update Bar (USB port 1-2)" },
                    { deviceId: "1d6b:0104-01300000", name: "Bar in DFU bootloader mode (USB port 1-3)",
                      button: "Update Bar (USB port 1-3)" }]
        return [
            { tag: "one bar", targets: [bars[0]], chosen: 0 },
            { tag: "two bars, the first", targets: bars, chosen: 0 },
            { tag: "two bars, the second", targets: bars, chosen: 1 }
        ]
    }

    function test_bootloaderNoticeUpdatesTheBar(data) {
        DiagnosticUpdaterManager.bootloaderNotice = "Bars wait"
        DiagnosticUpdaterManager.bootloaderTargets = data.targets
        var window = createWindow()
        selectDevice(window, camera)
        DiagnosticUpdaterManager.recordedReset()
        verify(findChild(window, "bootloaderNotice").visible)
        var targets = findChild(window, "bootloaderTargets")
        compare(targets.count, data.targets.length)
        var text = findChild(window, "bootloaderNoticeText")
        for (var i = 0; i < data.targets.length; ++i) {
            var shown = targets.itemAt(i)
            compare(shown.objectName, "bootloaderUpdateButton")
            compare(shown.text, data.targets[i].button)
            verify(shown.visible)
            // Under the words, in their order.
            var at = shown.mapToItem(text, 0, 0)
            verify(at.y >= text.height)
            if (i > 0) {
                var before = targets.itemAt(i - 1).mapToItem(text, 0, 0)
                verify(at.y > before.y || at.x > before.x)
            }
        }
        var target = data.targets[data.chosen]
        mouseClick(targets.itemAt(data.chosen))
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Firmware: " + target.name)
        compare(dialog.fileFilters(), ["Audio firmware (*.pfa)"])
        verify(findChild(dialog.contentItem, "fwBrowseButton").enabled)
        dialog.fileChosen(ViewTestRig.writeFile("bar.pfa", 8))
        mouseClick(findChild(dialog.contentItem, "fwStartButton"))
        compare(DiagnosticUpdaterManager.recordedCalls.length, 1)
        compare(DiagnosticUpdaterManager.recordedCalls[0].name, "startUpdate")
        compare(DiagnosticUpdaterManager.recordedCalls[0].arguments, [ViewTestRig.localFile("bar.pfa"), target.deviceId])
        // The update ends: the dialog closes; opened for the selected device, it is the camera's.
        DiagnosticUpdaterManager.updateCompleted(3)
        tryCompare(dialog, "opened", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.targetDeviceId, "")
        compare(dialog.title, "Firmware")
        verify(dialog.isCamera())
        dialog.close()
        tryCompare(dialog, "opened", false)
        DiagnosticUpdaterManager.bootloaderNotice = ""
        DiagnosticUpdaterManager.bootloaderTargets = []
    }

    // Under the permission text, what to install; in no other state, and not while nothing is refused.
    function test_accessNotice_data() {
        var notice = "No permission to open /dev/hidraw3, /dev/video2.\nInstall the udev rule and apply it, as root:\n"
                     + "sudo install -D -m 0644 <rule> /etc/udev/rules.d/70-norva-camera-controller.rules\n"
                     + "sudo udevadm control --reload-rules\n"
                     + "sudo udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw"
        return [
            { tag: "access denied", selected: true, state: { cameraState: CameraState.AccessDenied }, notice: notice,
              shown: true },
            { tag: "access denied, nothing refused", selected: true, state: { cameraState: CameraState.AccessDenied },
              notice: "", shown: false },
            { tag: "rendering", selected: true, state: { cameraState: CameraState.Rendering }, notice: notice,
              shown: false },
            { tag: "maintenance", selected: true,
              state: { cameraState: CameraState.AccessDenied, fwUpgradeModeActive: true }, notice: notice,
              shown: false },
            // A device whose node the device library could not open may not be listed at all.
            { tag: "nothing selected", selected: false, state: { cameraState: CameraState.AccessDenied },
              notice: notice, shown: true },
            { tag: "nothing selected, no device", selected: false, state: { cameraState: CameraState.NoDevice },
              notice: notice, shown: false }
        ]
    }

    function test_accessNotice(data) {
        DeviceViewModel.recordedSetAccessNotice(data.notice)
        var window = createWindow()
        if (data.selected)
            selectDevice(window, { id: "03100000", friendlyName: "Dev" })
        setViewModel(data.state)
        var label = findChild(window, "videoAccessNotice")
        compare(label.visible, data.shown)
        if (data.shown) {
            compare(label.text, data.notice)
            compare(label.textFormat, TextEdit.PlainText)
            verify(label.readOnly)
        }
        DeviceViewModel.recordedSetAccessNotice("")
    }

    // The notice is the view model's for the device selected: another device refused in its turn names its own nodes.
    function test_accessNoticeFollowsTheSelection() {
        var window = createWindow()
        selectDevice(window, { id: "03100000", friendlyName: "First" })
        DeviceViewModel.recordedSetAccessNotice("No permission to open /dev/hidraw0.")
        setViewModel({ cameraState: CameraState.AccessDenied })
        var label = findChild(window, "videoAccessNotice")
        compare(label.text, "No permission to open /dev/hidraw0.")

        // Another device selected: its state starts over from Initializing.
        setViewModel({ id: "03200000", friendlyName: "Second", cameraState: CameraState.Initializing })
        verify(!label.visible)
        DeviceViewModel.recordedSetAccessNotice("No permission to open /dev/hidraw2.")
        setViewModel({ cameraState: CameraState.AccessDenied })
        verify(label.visible)
        compare(label.text, "No permission to open /dev/hidraw2.")

        // Its picture shown: no notice.
        DeviceViewModel.recordedSetAccessNotice("")
        setViewModel({ cameraState: CameraState.Rendering })
        verify(!label.visible)
    }

    function test_errorPanel_data() {
        return [
            { tag: "busy", error: CameraError.ResourceBusy, title: "Close other apps",
              detail: "It looks like another app is using the camera." },
            { tag: "generic", error: CameraError.Generic, title: "Something went wrong",
              detail: "Try restarting your device." }
        ]
    }

    function test_errorPanel(data) {
        var window = createWindow()
        selectDevice(window, camera)
        var panel = findChild(window, "videoErrorPanel")
        verify(!panel.visible)
        setViewModel({ cameraState: CameraState.Error, cameraError: data.error })
        verify(panel.visible)
        verify(!findChild(window, "videoStatusText").visible)
        compare(findChild(window, "videoErrorTitle").text, data.title)
        compare(findChild(window, "videoErrorDetail").text, data.detail)

        var retries = 0
        var counter = function() { retries += 1 }
        DeviceViewModel.retryStream.connect(counter)
        mouseClick(findChild(window, "videoRetryButton"))
        DeviceViewModel.retryStream.disconnect(counter)
        compare(retries, 1)

        DeviceViewModel.isRestarting = true
        verify(!panel.visible)
    }

    // The picture, and everything drawn over it, only while the camera renders for a selected device that is not
    // restarting or installing firmware.
    function test_picture_data() {
        return [
            { tag: "rendering", state: {}, shown: true },
            { tag: "active", state: { cameraState: CameraState.Active }, shown: false },
            { tag: "restarting", state: { isRestarting: true }, shown: false },
            { tag: "installing", state: { upgradeState: FirmWare.UpgradeState.Installing }, shown: false },
            { tag: "uploading", state: { upgradeState: FirmWare.UpgradeState.Uploading }, shown: true },
            { tag: "deselected", state: { id: "" }, shown: false }
        ]
    }

    function test_picture(data) {
        var window = createWindow()
        selectDevice(window, camera)
        setViewModel({ faceOverlayVisible: true, showPeopleCountOverlay: true })
        setViewModel(data.state)
        var output = findChild(window, "videoOutput")
        tryCompare(output, "opacity", data.shown ? 1 : 0)
        // The overlay and the badge share the picture's opacity.
        compare(findChild(window, "faceOverlay").visible && output.opacity > 0, data.shown)
        compare(findChild(window, "peopleCountBadge").visible && output.opacity > 0, data.shown)
    }

    function test_setUp() {
        var window = createWindow()
        var outputs = calls("setCaptureOutput")
        compare(outputs.length, 1)
        compare(outputs[0][0], findChild(window, "videoOutput"))
        compare(calls("setRootWindow")[0][0], window)
    }

    function test_peopleCount_data() {
        return [
            { tag: "count", id: "03142000", count: 3, text: "3" },
            { tag: "none yet", id: "03142000", count: -1, text: "Error" },
            { tag: "zero", id: "03142000", count: 0, text: "0" }
        ]
    }

    function test_peopleCount(data) {
        var window = createWindow()
        selectDevice(window, camera)
        setViewModel({ showPeopleCountOverlay: true, peopleCount: data.count })
        compare(findChild(window, "peopleCountText").text, data.text)
        // The count is asked for at once and then every second.
        var timer = findChild(window, "peopleCountTimer")
        verify(timer.running)
        tryVerify(function() { return calls("queryPeopleCount").length >= 1 })
        DeviceViewModel.supportsPeopleCount = false
        verify(!timer.running)
    }

    function test_cameraNameBadge() {
        var window = createWindow()
        selectDevice(window, camera)
        var badge = findChild(window, "cameraNameBadge")
        DeviceViewModel.friendlyName = "<b>Cam</b>"
        compare(findChild(window, "cameraNameText").text, "<b>Cam</b>")
        compare(findChild(window, "cameraNameText").textFormat, Text.PlainText)
        compare(badge.opacity, 1)
        DeviceViewModel.cameraState = CameraState.Active
        compare(badge.opacity, 1)
        // After two seconds the name fades out.
        tryVerify(function() { return badge.opacity < 1 })
    }

    function test_controlPanel_data() {
        return [
            { tag: "not reported", autoFraming: -1, caps: ["hid"], enabled: false, checked: false },
            { tag: "off", autoFraming: 0, caps: ["hid"], enabled: true, checked: false },
            { tag: "on", autoFraming: 1, caps: ["hid"], enabled: true, checked: true },
            { tag: "no hid", autoFraming: 1, caps: ["uvc"], enabled: false, checked: true }
        ]
    }

    function test_controlPanel(data) {
        var window = createWindow()
        selectDevice(window, camera)
        setViewModel({ ePtzAutoFraming: data.autoFraming, caps: data.caps, supportsTiling: false })
        var autoframe = findChild(window, "autoframeSwitch")
        compare(autoframe.enabled, data.enabled)
        compare(autoframe.checked, data.checked)
        verify(!findChild(window, "tilingSwitch").visible)
        // The preset column follows autoframing: usable only while it is off.
        compare(findChild(window, "presetColumn").enabled, data.autoFraming === 0 && data.caps.indexOf("hid") >= 0)

        autoframe.userValueChanged(!data.checked)
        compare(DeviceViewModel.ePtzAutoFraming, data.checked ? 0 : 1)
    }

    // The switches and the preset recall write to the device shown, through its record: while it is away nothing
    // is written and the controls show the device's state again.
    function test_controlsWhileTheShownDeviceIsAway() {
        var window = createWindow()
        selectDevice(window, camera)
        setViewModel({ ePtzAutoFraming: 0, ePtzTiling: 0, caps: ["hid"], supportsTiling: true })
        DeviceViewModel.selectedDevice.recordedSetState(false, false, null)
        var autoframe = findChild(window, "autoframeSwitch")
        var control = findChild(autoframe, "settingsSwitchControl")
        control.toggle()
        control.toggled()
        compare(DeviceViewModel.ePtzAutoFraming, 0)
        verify(!control.checked)
        var tiling = findChild(findChild(window, "tilingSwitch"), "settingsSwitchControl")
        tiling.toggle()
        tiling.toggled()
        compare(DeviceViewModel.ePtzTiling, 0)
        verify(!tiling.checked)
        var preset = findItem(window, "presetButton1")
        mouseClick(preset)
        compare(calls("recallPreset"), [])
        verify(!preset.checked)
        compare(calls("writtenTo"), [])

        // Back: the same controls write to it.
        DeviceViewModel.selectedDevice.recordedSetState(true, false, null)
        control.toggle()
        control.toggled()
        compare(DeviceViewModel.ePtzAutoFraming, 1)
        compare(calls("writtenTo"), [["ePtzAutoFraming", DeviceViewModel.id]])
    }
}
