import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The main window's firmware dialogs over the stand-in manager and view model: the diagnostic dialog's status line
// in each flow, its starts, files, results and reopening; the recovery dialog's states, labels and firmware-upgrade
// mode; the result dialog's colours and its return to the settings.
ViewTestCase {
    id: testCase
    name: "FirmwareDialogs"

    readonly property var barDevice: ({
        id: "01210000", type: NorvaDevice.DeviceType.Bar, friendlyName: "Sorel QTX 2800",
        caps: ["hid", "uac", "uvc", "fw_upgrade"], info: ({ name: "Sorel QTX 2800", fwv1: "2.0.1" })
    })
    readonly property var cameraDevice: ({
        id: "01100000", type: NorvaDevice.DeviceType.Camera, friendlyName: "Norva Cam 2800",
        caps: ["hid", "uvc", "fw_upgrade"], info: ({ name: "Norva Cam 2800", fwv1: "1.2.3" })
    })
    readonly property var speakerDevice: ({
        id: "01300000", type: NorvaDevice.DeviceType.Unknown, friendlyName: "Desk Speaker",
        caps: ["hid", "uac", "fw_upgrade"], info: ({ name: "Desk Speaker" })
    })

    function resetManager() {
        DiagnosticUpdaterManager.recordedReset()
        DiagnosticUpdaterManager.isRunning = false
        DiagnosticUpdaterManager.isCameraUpdateRunning = false
        DiagnosticUpdaterManager.isBarUpdateRunning = false
        DiagnosticUpdaterManager.progress = 0
        DiagnosticUpdaterManager.currentPhase = 0
        DiagnosticUpdaterManager.statusMessage = "Ready"
        DiagnosticUpdaterManager.failureReason = ""
    }

    // One main window for the whole file, its dialogs closed and cleared after each test.
    property var mainWindow: null

    function theWindow() {
        if (!mainWindow) {
            var component = Qt.createComponent(mainWindowUrl)
            compare(component.status, Component.Ready, component.errorString())
            mainWindow = component.createObject(null)
            verify(mainWindow)
            // The dialogs open and close at once: no test waits for their transitions.
            var names = ["fwUpgradeStatusDialog", "diagnosticFwUpgradeDialog", "fwUpgradeDialog"]
            for (var i = 0; i < names.length; ++i) {
                findChild(mainWindow, names[i]).enter = null
                findChild(mainWindow, names[i]).exit = null
            }
            waitForRendering(mainWindow.contentItem)
        }
        return mainWindow
    }

    function setUp() {
        resetViewModel()
        resetManager()
    }

    function cleanUp() {
        if (mainWindow) {
            var result = findChild(mainWindow, "fwUpgradeStatusDialog")
            result.hasError = true // closed without the return to the settings
            var dialogs = [result, findChild(mainWindow, "diagnosticFwUpgradeDialog"),
                           findChild(mainWindow, "fwUpgradeDialog")]
            for (var i = 0; i < dialogs.length; ++i) {
                dialogs[i].close()
                tryCompare(dialogs[i], "visible", false)
            }
            findChild(mainWindow, "diagnosticFwUpgradeDialog").resetState()
            findChild(mainWindow, "fwUpgradeDialog").justCompletedUpgrade = false
            findChild(mainWindow, "tabBar").currentIndex = 0
        }
        resetViewModel()
        resetManager()
    }

    function cleanupTestCase() {
        if (mainWindow) {
            mainWindow.destroy()
            mainWindow = null
            wait(0)
        }
    }

    // Emits the stand-in manager's signal `name` with `args`, or sets one of its properties.
    function play(steps) {
        for (var i = 0; i < steps.length; ++i) {
            var step = steps[i]
            if (step.set !== undefined)
                DiagnosticUpdaterManager[step.set] = step.value
            else
                DiagnosticUpdaterManager[step.signal].apply(DiagnosticUpdaterManager, step.args)
        }
    }

    function inDialog(dialog, name) {
        var found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    // The window with `device` selected and the diagnostic dialog open, a file chosen and, when `start`, started.
    function openDiagnostic(device, start) {
        var window = theWindow()
        setViewModel(device)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.fileChosen(ViewTestRig.writeFile("image.pfa", 8))
        if (start) {
            mouseClick(inDialog(dialog, "fwStartButton"))
            compare(dialog.updateInProgress, true)
        }
        return window
    }

    function test_statusLine_data() {
        return [
            { tag: "camera, phase 1", device: cameraDevice, steps: [
                { signal: "cameraPhaseStatusChanged", args: [1, "Extracting firmware...", 0] }],
              line: "Extracting firmware…", indeterminate: true },
            { tag: "camera, phase 2 at 40%", device: cameraDevice, steps: [
                { signal: "cameraPhaseStatusChanged", args: [2, "Transferring to device", 40] }],
              line: "Transferring to device… 40%", indeterminate: false },
            { tag: "camera, a percentage over 100", device: cameraDevice, steps: [
                { signal: "cameraPhaseStatusChanged", args: [3, "Installing firmware", 120] }],
              line: "Installing firmware…", indeterminate: false },
            { tag: "camera, the audio family ignored", device: cameraDevice, steps: [
                { signal: "phaseStatusChanged", args: [1, "Entering DFU mode"] }],
              line: "", indeterminate: true },
            { tag: "bar, camera phase 2 at 40%", device: barDevice, steps: [
                { signal: "barCameraPhaseStatusChanged", args: [2, "Transferring to device", 40] }],
              line: "Camera: Transferring to device… 40%", indeterminate: false },
            { tag: "bar, the camera family ignored", device: barDevice, steps: [
                { signal: "cameraPhaseStatusChanged", args: [2, "Transferring to device", 40] }],
              line: "", indeterminate: true },
            { tag: "bar, audio phase 3 after 12 s", device: barDevice, steps: [
                { signal: "barPhaseStatusChanged", args: [3, "Applying firmware"] },
                { signal: "barPhaseTimeUpdated", args: [3, 12, 0] }],
              line: "Audio: Applying firmware… 12s", indeterminate: true },
            { tag: "bar, seconds of a phase not yet shown", device: barDevice, steps: [
                { signal: "barPhaseTimeUpdated", args: [4, 7, 0] }],
              line: "Audio: Rebooting audio… 7s", indeterminate: true },
            { tag: "bar, a new phase starts without the last one's seconds", device: barDevice, steps: [
                { signal: "barPhaseStatusChanged", args: [1, "Entering DFU mode"] },
                { signal: "barPhaseTimeUpdated", args: [1, 20, 25] },
                { signal: "barPhaseStatusChanged", args: [2, "Transferring firmware"] },
                { signal: "barAudioProgressChanged", args: [100] },
                { signal: "barPhaseTimeUpdated", args: [2, 95, 120] },
                { signal: "barPhaseStatusChanged", args: [3, "Applying firmware"] }],
              line: "Audio: Applying firmware…", indeterminate: true },
            { tag: "bar, audio percentage during another phase", device: barDevice, steps: [
                { signal: "barPhaseStatusChanged", args: [3, "Applying firmware"] },
                { signal: "barAudioProgressChanged", args: [55] }],
              line: "Audio: Transferring firmware… 55%", indeterminate: false },
            { tag: "audio, phase 1", device: speakerDevice, steps: [
                { signal: "phaseStatusChanged", args: [1, "Entering DFU mode"] }],
              line: "Entering DFU mode…", indeterminate: true },
            // The manager's overall progress p runs 25 to 75 through the transfer: 2 x (p - 25) percent of it.
            { tag: "audio, transfer from the overall progress", device: speakerDevice, steps: [
                { set: "progress", value: 50 },
                { signal: "phaseStatusChanged", args: [2, "Transferring firmware (50%)"] }],
              line: "Transferring firmware… 50%", indeterminate: false },
            { tag: "audio, transfer follows the progress", device: speakerDevice, steps: [
                { set: "progress", value: 25 },
                { signal: "phaseStatusChanged", args: [2, "Transferring firmware (0%)"] },
                { set: "progress", value: 74 },
                { signal: "phaseStatusChanged", args: [2, "Transferring firmware (98%)"] }],
              line: "Transferring firmware… 98%", indeterminate: false },
            { tag: "audio, applying after the transfer", device: speakerDevice, steps: [
                { set: "progress", value: 75 },
                { signal: "phaseStatusChanged", args: [2, "Transferring firmware (100%)"] },
                { signal: "phaseStatusChanged", args: [3, "Applying firmware"] }],
              line: "Applying firmware…", indeterminate: true },
            // A bar's phases are another update's: a bar's, not this device's audio update.
            { tag: "audio, a bar's phase is another update's", device: speakerDevice, steps: [
                { signal: "phaseStatusChanged", args: [1, "Entering DFU mode"] },
                { signal: "barPhaseStatusChanged", args: [3, "Applying firmware"] },
                { signal: "barPhaseTimeUpdated", args: [3, 12, 0] }],
              line: "Entering DFU mode…", indeterminate: true }
        ]
    }

    function test_statusLine(data) {
        var window = openDiagnostic(data.device, true)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        play(data.steps)
        compare(inDialog(dialog, "fwStatusLine").text, data.line)
        var bar = inDialog(dialog, "fwProgressBar")
        verify(bar.visible)
        compare(bar.indeterminate, data.indeterminate)
        if (!data.indeterminate)
            tryCompare(bar, "value", Math.min(dialog.phaseProgress, 100) / 100)
        verify(inDialog(dialog, "fwWarning").visible)
        verify(!inDialog(dialog, "fwStartButton").visible)
        verify(!inDialog(dialog, "fwBrowseButton").enabled)
        // Close stays possible until the first phase number arrives.
        compare(inDialog(dialog, "fwCloseButton").enabled, dialog.currentPhase === 0)
    }

    // The chosen file decides the flow; the dialog names no device.
    function test_start_data() {
        return [
            { tag: "bar", device: barDevice, call: "startBarUpdate" },
            { tag: "camera", device: cameraDevice, call: "startCameraUpdate" },
            { tag: "any other device", device: speakerDevice, call: "startUpdate" }
        ]
    }

    function test_start(data) {
        var window = openDiagnostic(data.device, false)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        var path = dialog.selectedFirmwarePath
        verify(inDialog(dialog, "fwTargetRow").visible)
        compare(inDialog(dialog, "fwTargetFileName").text, "image.pfa")
        verify(!inDialog(dialog, "fwWarning").visible)
        verify(!inDialog(dialog, "fwProgressBar").visible)
        mouseClick(inDialog(dialog, "fwStartButton"))
        compare(DiagnosticUpdaterManager.recordedCalls.length, 1)
        compare(DiagnosticUpdaterManager.recordedCalls[0].name, data.call)
        compare(DiagnosticUpdaterManager.recordedCalls[0].arguments, [path, data.device.id])
    }

    function test_noFileNoStart() {
        var window = theWindow()
        setViewModel(cameraDevice)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        verify(!inDialog(dialog, "fwTargetRow").visible)
        dialog.startFirmwareUpdate()
        compare(DiagnosticUpdaterManager.recordedCalls.length, 0)
        compare(dialog.updateInProgress, false)
    }

    function test_fileFilters_data() {
        return [
            { tag: "bar", device: barDevice, filters: ["Firmware bundles (*.pfa)"], kato: false },
            { tag: "camera taking .bin files only",
              device: { type: NorvaDevice.DeviceType.Camera, info: { name: "Norva Kato 2", bin_firmware_only: true } },
              filters: ["Camera firmware (*.bin)"], kato: true },
            { tag: "other camera", device: cameraDevice,
              filters: ["Camera firmware (*.bin *.pfa)", "BIN files (*.bin)", "PFA files (*.pfa)"], kato: false },
            { tag: "unknown device", device: speakerDevice, filters: ["Audio firmware (*.pfa)"], kato: false }
        ]
    }

    function test_fileFilters(data) {
        var window = theWindow()
        setViewModel(data.device)
        compare(findChild(window, "diagnosticFileDialog").nameFilters, data.filters)
        compare(findChild(window, "diagnosticFwUpgradeDialog").isKatoCamera(), data.kato)
    }

    // Names that a file URL escapes reach the manager, and show, as they are on disk.
    function test_fileNames_data() {
        return [
            { tag: "hash", name: "fw#2.pfa" },
            { tag: "percent", name: "100% ready.pfa" },
            { tag: "question mark", name: "why?.pfa" },
            { tag: "non-ASCII", name: "Prüfung ファーム.pfa" },
            { tag: "markup", name: "<b>x<b><img src=x.png>.pfa" }
        ]
    }

    function test_fileNames(data) {
        var window = theWindow()
        setViewModel(barDevice)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        var url = ViewTestRig.writeFile(data.name, 8)
        dialog.fileChosen(url)
        compare(dialog.selectedFirmwarePath.slice(-data.name.length), data.name)
        compare(dialog.selectedFirmwarePath, ViewTestRig.localFile(data.name))
        var shown = inDialog(dialog, "fwTargetFileName")
        compare(shown.text, data.name)
        compare(shown.textFormat, Text.PlainText)
        mouseClick(inDialog(dialog, "fwStartButton"))
        compare(DiagnosticUpdaterManager.recordedCalls[0].arguments, [ViewTestRig.localFile(data.name), barDevice.id])
    }

    function test_results_data() {
        return [
            { tag: "audio done", device: speakerDevice, steps: [{ signal: "updateCompleted", args: [83] }],
              title: "Update complete", message: "Update completed in 83s", error: false },
            { tag: "audio failed", device: speakerDevice, steps: [{ signal: "updateErrorOccurred", args: ["<b>DFU</b> failed"] }],
              title: "Update failed", message: "<b>DFU</b> failed", error: true },
            { tag: "camera done", device: cameraDevice, steps: [{ signal: "cameraUpdateCompleted", args: [40] }],
              title: "Update complete", message: "Camera update completed in 40s", error: false },
            { tag: "camera failed", device: cameraDevice, steps: [{ signal: "cameraUpdateErrorOccurred", args: ["stalled"] }],
              title: "Camera update failed", message: "stalled", error: true },
            { tag: "bar done", device: barDevice, steps: [{ signal: "barUpdateCompleted", args: [300] }],
              title: "Update complete", message: "Bar update completed", error: false },
            { tag: "bar failed", device: barDevice, steps: [{ signal: "barUpdateErrorOccurred", args: ["Audio update failed: x"] }],
              title: "Bar update failed", message: "Audio update failed: x", error: true },
            // A refused bundle: why, on a line of its own under the error.
            { tag: "bar, bundle refused", device: barDevice,
              steps: [{ set: "failureReason", value: "FILES does not list the member \"notes.txt\"" },
                      { signal: "barUpdateErrorOccurred", args: ["Camera update failed: Invalid PFA file"] }],
              title: "Bar update failed",
              message: "Camera update failed: Invalid PFA file\nFILES does not list the member \"notes.txt\"",
              error: true },
            { tag: "camera, bundle refused", device: cameraDevice,
              steps: [{ set: "failureReason", value: "firmware_metadata gives the key \"IMAGE\" twice" },
                      { signal: "cameraUpdateErrorOccurred", args: ["Invalid PFA file"] }],
              title: "Camera update failed",
              message: "Invalid PFA file\nfirmware_metadata gives the key \"IMAGE\" twice", error: true },
            { tag: "audio, bundle refused", device: speakerDevice,
              steps: [{ set: "failureReason", value: "The bundle is not a readable archive: Truncated tar archive" },
                      { signal: "updateErrorOccurred", args: ["Invalid PFA file"] }],
              title: "Update failed",
              message: "Invalid PFA file\nThe bundle is not a readable archive: Truncated tar archive", error: true }
        ]
    }

    function test_results(data) {
        var window = openDiagnostic(data.device, true)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        var tabBar = findChild(window, "tabBar")
        tabBar.currentIndex = 1
        var result = findChild(window, "fwUpgradeStatusDialog")
        result.settingsReturnDelay = 20
        play(data.steps)
        tryCompare(dialog, "visible", false)
        tryCompare(result, "opened", true)
        var title = inDialog(result, "stateLabel")
        compare(title.text, data.title)
        compare(title.textFormat, Text.PlainText)
        compare(title.color, data.error ? Theme.norvaRed : Theme.norvaGreen)
        var message = inDialog(result, "msgLabel")
        compare(message.text, data.message)
        compare(message.textFormat, Text.PlainText)
        // Below a failure, where the device is follows the manager's reason while the result shows.
        if (data.error) {
            DiagnosticUpdaterManager.failureReason = "Kato 280 is not on the USB bus."
            compare(message.text, data.message.split("\n")[0] + "\nKato 280 is not on the USB bus.")
        }
        compare(dialog.updateInProgress, false)
        compare(dialog.selectedFirmwarePath, "")

        // After a success the main window shows "Video", then "Settings" again; after a failure it stays.
        var shownTabs = []
        var follow = function() { shownTabs.push(tabBar.currentIndex) }
        tabBar.currentIndexChanged.connect(follow)
        mouseClick(result.standardButton(Dialog.Ok))
        tryCompare(result, "visible", false)
        compare(title.text, "")
        compare(result.hasError, false)
        if (data.error) {
            // Closed, it stays closed whatever is told later.
            DiagnosticUpdaterManager.failureReason = "Kato 280 is listed as itself."
            compare(result.visible, false)
            wait(0)
            compare(shownTabs, [])
        } else {
            tryCompare(tabBar, "currentIndex", 1)
            compare(shownTabs, [0, 1])
        }
        tabBar.currentIndexChanged.disconnect(follow)
    }

    // An update another view started (the Configuration window's Firmware tab) reaches the open dialog only where it
    // is the update of the dialog's own device, as the start named it: its device back at another port by the end is
    // still its own; another device listed at the port of its device, gone before the start, is not.
    function test_endWithoutOwnStart_data() {
        return [
            { tag: "its bar", device: barDevice, flow: "bar", updated: barDevice.id, reached: true },
            { tag: "another bar", device: barDevice, flow: "bar", updated: "01410000", reached: false },
            { tag: "a bar, over a camera's dialog", device: cameraDevice, flow: "bar", updated: "01410000",
              reached: false },
            { tag: "its camera", device: cameraDevice, flow: "camera", updated: cameraDevice.id, reached: true },
            { tag: "another camera", device: cameraDevice, flow: "camera", updated: "01500000", reached: false },
            { tag: "its camera, back at another port", device: cameraDevice, flow: "camera",
              updated: cameraDevice.id, after: "01500000", reached: true },
            { tag: "its bar, back at another port", device: barDevice, flow: "bar", updated: barDevice.id,
              after: "01410000", reached: true },
            { tag: "another camera at the port of its gone one", device: cameraDevice, flow: "camera",
              updated: cameraDevice.id, goneBefore: true, reached: false },
            { tag: "another bar at the port of its gone one", device: barDevice, flow: "bar", updated: barDevice.id,
              goneBefore: true, reached: false }
        ]
    }

    function test_endWithoutOwnStart(data) {
        var window = openDiagnostic(data.device, false)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        var held = DeviceViewModel.recordedHeld
        compare(held.deviceId, data.device.id)
        if (data.goneBefore)
            held.recordedSetState(false, false, null)
        if (data.flow === "bar")
            DiagnosticUpdaterManager.startBarUpdate("/fw/bundle.pfa", data.updated)
        else
            DiagnosticUpdaterManager.startCameraUpdate("/fw/image.bin", data.updated)
        if (data.after !== undefined) {
            held.recordedListAs(data.after)
            compare(dialog.device.deviceId, data.after)
        }
        if (data.flow === "bar")
            DiagnosticUpdaterManager.barUpdateErrorOccurred("Timeout after 60s - device did not return")
        else
            DiagnosticUpdaterManager.cameraUpdateErrorOccurred("Camera did not come back")
        var result = findChild(window, "fwUpgradeStatusDialog")
        if (!data.reached) {
            wait(0)
            verify(dialog.opened)
            verify(!result.visible)
            compare(inDialog(dialog, "fwTargetFileName").text, "image.pfa")
            return
        }
        tryCompare(dialog, "visible", false)
        tryCompare(result, "opened", true)
        compare(inDialog(result, "stateLabel").text, data.flow === "bar" ? "Bar update failed" : "Camera update failed")
    }

    // Signals that come while the dialog is closed do not reach it.
    function test_closedDialogHearsNothing() {
        var window = openDiagnostic(cameraDevice, true)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        mouseClick(inDialog(dialog, "fwCloseButton"))
        tryCompare(dialog, "visible", false)
        DiagnosticUpdaterManager.cameraPhaseStatusChanged(2, "Transferring to device", 30)
        DiagnosticUpdaterManager.cameraUpdateCompleted(30)
        compare(dialog.currentPhase, 0)
        verify(!findChild(window, "fwUpgradeStatusDialog").visible)
    }

    // Closed during phase 0 and opened again: an update that still runs is still shown, one that has ended while
    // the dialog was closed leaves nothing behind.
    function test_reopen_data() {
        return [
            { tag: "nothing runs any more", flag: "", inProgress: false },
            { tag: "an audio update runs", flag: "isRunning", inProgress: true },
            { tag: "a camera update runs", flag: "isCameraUpdateRunning", inProgress: true },
            { tag: "a bar update runs", flag: "isBarUpdateRunning", inProgress: true }
        ]
    }

    function test_reopen(data) {
        var window = openDiagnostic(cameraDevice, true)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        if (data.flag !== "")
            DiagnosticUpdaterManager[data.flag] = true
        mouseClick(inDialog(dialog, "fwCloseButton"))
        tryCompare(dialog, "visible", false)

        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.updateInProgress, data.inProgress)
        compare(inDialog(dialog, "fwBrowseButton").enabled, !data.inProgress)
        compare(inDialog(dialog, "fwWarning").visible, data.inProgress)
        compare(inDialog(dialog, "fwTargetRow").visible, data.inProgress)
    }

    // The settings panel's button opens the dialog, or tells of a bar's camera that came up without its audio.
    function test_upgradeButton_data() {
        return [
            { tag: "camera", barProduct: false, dialog: "diagnosticFwUpgradeDialog" },
            { tag: "bar's camera alone", barProduct: true, dialog: "fwUpgradeStatusDialog" }
        ]
    }

    function test_upgradeButton(data) {
        var window = theWindow()
        selectDevice(window, Object.assign({}, camera,
                                           { info: Object.assign({}, camera.info, { bar_product: data.barProduct }) }))
        findChild(window, "tabBar").currentIndex = 1
        var button = null
        tryVerify(function() { button = findItem(window, "upgradeFirmwareButton"); return button !== null })
        click(window, button)
        var dialog = findChild(window, data.dialog)
        tryCompare(dialog, "opened", true)
        if (data.dialog === "fwUpgradeStatusDialog") {
            compare(inDialog(dialog, "stateLabel").text, "Bar Component Issue")
            compare(dialog.hasError, true)
        } else {
            verify(inDialog(dialog, "fwBrowseButton").enabled)
        }
    }

    // ---- The recovery dialog ----

    function test_recoveryOpens() {
        var window = theWindow()
        var dialog = findChild(window, "fwUpgradeDialog")
        verify(!dialog.visible)
        setViewModel(cameraDevice)
        DeviceViewModel.isRecovery = true
        tryCompare(dialog, "opened", true)
        verify(DeviceViewModel.fwUpgradeModeActive)
        verify(!window.mainUIEnabled)
        verify(inDialog(dialog, "fwBrowseButton").enabled)
        verify(!inDialog(dialog, "fwTargetRow").visible)

        // Closed without choosing anything: the mode ends.
        mouseClick(inDialog(dialog, "fwCloseButton"))
        tryCompare(dialog, "visible", false)
        verify(!DeviceViewModel.fwUpgradeModeActive)

        // Leaving recovery closes nothing; each new recovery opens it again.
        DeviceViewModel.isRecovery = false
        verify(!dialog.visible)
        DeviceViewModel.isRecovery = true
        tryCompare(dialog, "opened", true)
    }

    function test_stateLabel_data() {
        var S = FirmWare.UpgradeState
        var camera = NorvaDevice.DeviceType.Camera
        var barType = NorvaDevice.DeviceType.Bar
        return [
            { tag: "none", state: S.None, component: "", type: barType, progress: 0, text: " " },
            { tag: "pending", state: S.Pending, component: "Camera", type: camera, progress: 0, text: " " },
            { tag: "verifying", state: S.VerifyingArchive, component: "Audio", type: barType, progress: 0,
              text: "Verifying archive… " },
            { tag: "camera preparing", state: S.StartingDFUMode, component: "Camera", type: barType, progress: 0,
              text: "Preparing camera for upgrade… " },
            { tag: "audio preparing", state: S.StartingDFUMode, component: "Audio", type: barType, progress: 0,
              text: "Preparing audio for upgrade… " },
            { tag: "general preparing", state: S.StartingDFUMode, component: "", type: barType, progress: 0,
              text: "Preparing for upgrade… " },
            { tag: "camera uploading 40%", state: S.Uploading, component: "Camera", type: barType, progress: 40,
              text: "Uploading camera firmware… 40%" },
            { tag: "camera type, no component", state: S.Uploading, component: "", type: camera, progress: 0,
              text: "Uploading camera firmware… 0%" },
            { tag: "no percentage", state: S.Uploading, component: "Audio", type: barType, progress: 255,
              text: "Uploading audio firmware… " },
            { tag: "installing 100%", state: S.Installing, component: "", type: barType, progress: 100,
              text: "Installing firmware… 100%" },
            { tag: "camera blackboxed", state: S.Blackboxed, component: "Camera", type: camera, progress: 50,
              text: "Installing camera firmware, this may take a few minutes " },
            { tag: "audio blackboxed", state: S.Blackboxed, component: "Audio", type: barType, progress: 50,
              text: "Installing audio firmware, this may take a few minutes " },
            { tag: "general blackboxed", state: S.Blackboxed, component: "Other", type: barType, progress: 50,
              text: "Installing, this may take a few minutes " },
            { tag: "camera done", state: S.Done, component: "Camera", type: barType, progress: 100,
              text: "Rebooting camera… " },
            { tag: "audio done", state: S.Done, component: "Audio", type: barType, progress: 100,
              text: "Rebooting device… " },
            { tag: "bar done, no component", state: S.Done, component: "", type: barType, progress: 100,
              text: "Restarting… " }
        ]
    }

    function test_stateLabel(data) {
        var window = theWindow()
        setViewModel({ type: data.type, caps: ["hid", "fw_upgrade"], fwUpdateComponent: data.component,
                       upgradeState: data.state, upgradeProgress: data.progress })
        var dialog = findChild(window, "fwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(inDialog(dialog, "fwStatusLine").text, data.text)
    }

    // What the recovery dialog shows in each state of the device library's upgrade.
    function test_recoveryRows_data() {
        var S = FirmWare.UpgradeState
        var D = NorvaDevice.DeviceState
        return [
            { tag: "none", state: S.None, device: D.Idle, progress: 0, target: false, start: true, warning: false,
              bar: false, indeterminate: false, close: true, browse: true },
            { tag: "pending", state: S.Pending, device: D.Idle, progress: 0, target: true, start: true, warning: true,
              bar: false, indeterminate: false, close: true, browse: true },
            { tag: "upgrading before a state", state: S.None, device: D.Upgrading, progress: 0, target: false,
              start: false, warning: true, bar: true, indeterminate: true, close: false, browse: false },
            { tag: "verifying", state: S.VerifyingArchive, device: D.Upgrading, progress: 0, target: true,
              start: false, warning: true, bar: true, indeterminate: false, close: false, browse: false },
            { tag: "uploading", state: S.Uploading, device: D.Upgrading, progress: 40, target: true, start: false,
              warning: true, bar: true, indeterminate: false, close: false, browse: false },
            { tag: "no percentage", state: S.Uploading, device: D.Upgrading, progress: 255, target: true,
              start: false, warning: true, bar: true, indeterminate: true, close: false, browse: false },
            { tag: "blackboxed", state: S.Blackboxed, device: D.Upgrading, progress: 40, target: true, start: false,
              warning: true, bar: true, indeterminate: true, close: false, browse: false },
            { tag: "done", state: S.Done, device: D.Idle, progress: 100, target: true, start: false, warning: true,
              bar: true, indeterminate: true, close: false, browse: true }
        ]
    }

    function test_recoveryRows(data) {
        var window = theWindow()
        setViewModel({ id: "01100000", type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"],
                       upgradeState: data.state,
                       deviceState: data.device, upgradeProgress: data.progress })
        var dialog = findChild(window, "fwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(inDialog(dialog, "fwTargetRow").visible, data.target)
        compare(inDialog(dialog, "fwStartButton").visible, data.start && data.target)
        compare(inDialog(dialog, "fwWarning").visible, data.warning)
        var progress = inDialog(dialog, "fwProgressBar")
        compare(progress.visible, data.bar)
        compare(progress.indeterminate, data.indeterminate)
        compare(inDialog(dialog, "fwCloseButton").enabled, data.close)
        compare(inDialog(dialog, "fwBrowseButton").enabled, data.browse)
    }

    // The file and the start go to the device the dialog opened for, with the file types of its kind.
    function test_recoveryStart_data() {
        return [
            { tag: "bar", device: { id: "01210000", type: NorvaDevice.DeviceType.Bar, caps: ["hid", "fw_upgrade"] },
              filters: ["Firmware bundles (*.pfa)"] },
            { tag: "camera", device: { id: "01100000", type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"] },
              filters: ["Camera firmware images (*.bin)"] }
        ]
    }

    function test_recoveryStart(data) {
        var window = theWindow()
        setViewModel(data.device)
        var dialog = findChild(window, "fwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        var files = findChild(window, "fwFileDialog")
        compare(files.nameFilters, data.filters)

        var url = ViewTestRig.writeFile("fw#2 ü.bin", 8)
        files.selectedFile = url
        files.fileAccepted(files.selectedFile)
        compare(calls("writtenTo"), [["startFwUpgrade", data.device.id]])
        compare(calls("startFwUpgrade"), [[ViewTestRig.localFile("fw#2 ü.bin")]])
        DeviceViewModel.upgradeState = FirmWare.UpgradeState.Pending
        compare(inDialog(dialog, "fwTargetFileName").text, "fw#2 ü.bin")
        mouseClick(inDialog(dialog, "fwStartButton"))
        compare(calls("writtenTo"), [["startFwUpgrade", data.device.id], ["sendFwUpgrade", data.device.id]])
    }

    // The file dialog closes by itself, choosing nothing, when the device can no longer be upgraded.
    function test_fileDialogClosesWithoutCapability() {
        var window = theWindow()
        setViewModel({ id: "01100000", type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"] })
        var dialog = findChild(window, "fwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        var files = findChild(window, "fwFileDialog")
        files.open()
        tryCompare(files, "visible", true)
        DeviceViewModel.caps = ["hid"]
        tryCompare(files, "visible", false)
        compare(calls("startFwUpgrade").length, 0)
    }

    // A stall or a refused start is a notice in the open dialog, not its end.
    function test_recoveryNotice() {
        var window = theWindow()
        setViewModel({ type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"], isRecovery: true,
                       upgradeState: FirmWare.UpgradeState.Uploading, deviceState: NorvaDevice.DeviceState.Upgrading,
                       upgradeNotice: "" })
        var dialog = findChild(window, "fwUpgradeDialog")
        tryCompare(dialog, "opened", true)
        var notice = findChild(dialog.contentItem, "fwNotice")
        verify(!notice.visible)
        DeviceViewModel.upgradeNotice = "The firmware update has made no progress for over a minute."
        tryCompare(notice, "visible", true)
        compare(notice.text, DeviceViewModel.upgradeNotice)
        verify(dialog.visible)
        DeviceViewModel.upgradeNotice = ""
        tryCompare(notice, "visible", false)
        DeviceViewModel.upgradeState = FirmWare.UpgradeState.None
        DeviceViewModel.deviceState = NorvaDevice.DeviceState.Idle
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // The mode holds from the opening until the result has been acknowledged.
    function test_recoveryResults_data() {
        return [
            { tag: "failed", signal: "fwUpgradeErrorOccured", title: "Update failed",
              message: "Error during firmware install", error: true },
            { tag: "completed", signal: "fwUpgradeCompleted", title: "Update complete",
              message: "You may close this dialog to continue", error: false }
        ]
    }

    function test_recoveryResults(data) {
        var window = theWindow()
        setViewModel({ type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"], isRecovery: true,
                       lastErrorString: "Error during firmware install" })
        var dialog = findChild(window, "fwUpgradeDialog")
        tryCompare(dialog, "opened", true)
        var result = findChild(window, "fwUpgradeStatusDialog")
        result.settingsReturnDelay = 20
        DeviceViewModel[data.signal]()
        tryCompare(dialog, "visible", false)
        tryCompare(result, "opened", true)
        verify(DeviceViewModel.fwUpgradeModeActive)
        compare(inDialog(result, "stateLabel").text, data.title)
        compare(inDialog(result, "stateLabel").color, data.error ? Theme.norvaRed : Theme.norvaGreen)
        compare(inDialog(result, "msgLabel").text, data.message)
        // A failure's words follow where the device is while they are shown; a success's stay.
        DeviceViewModel.lastErrorString = "Error during firmware install\nKato 280 is not on the USB bus."
        compare(inDialog(result, "msgLabel").text, data.error ? DeviceViewModel.lastErrorString : data.message)

        mouseClick(result.standardButton(Dialog.Ok))
        tryCompare(result, "visible", false)
        verify(!DeviceViewModel.fwUpgradeModeActive)
        compare(dialog.justCompletedUpgrade, false)
    }

    function test_resultWithoutMessage() {
        var window = theWindow()
        var result = findChild(window, "fwUpgradeStatusDialog")
        result.openWithSettings("Bar Component Issue")
        tryCompare(result, "opened", true)
        verify(!inDialog(result, "msgLabel").visible)
        compare(inDialog(result, "stateLabel").color, Theme.norvaGreen)
        compare(result.width, 332)
    }

    // ---- The device each dialog holds ----

    // The recovery dialog's device leaves while it is open and the selection falls to another device: the dialog says
    // so, offers nothing to start, and takes the device up again once it is back as itself.
    function test_recoveryDeviceLeaves() {
        var window = theWindow()
        setViewModel({ id: "01100000", friendlyName: "Kato 280", type: NorvaDevice.DeviceType.Camera,
                       caps: ["hid", "fw_upgrade"] })
        var dialog = findChild(window, "fwUpgradeDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        var held = DeviceViewModel.recordedHeld
        compare(held.deviceId, "01100000")
        compare(inDialog(dialog, "deviceGoneText").visible, false)

        held.recordedSetState(false, false, null)
        setViewModel(barDevice)
        compare(inDialog(dialog, "deviceGoneText").text, "Kato 280 is no longer connected.")
        verify(inDialog(dialog, "deviceGoneText").visible)
        verify(!inDialog(dialog, "fwBrowseButton").enabled)
        verify(findChild(window, "fwFileDialog").mustBeClosed)
        compare(findChild(window, "fwFileDialog").nameFilters, ["Camera firmware images (*.bin)"])
        verify(inDialog(dialog, "fwCloseButton").enabled)

        held.recordedSetState(true, false, null)
        setViewModel({ id: "01100000", type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"] })
        compare(inDialog(dialog, "deviceGoneText").visible, false)
        verify(inDialog(dialog, "fwBrowseButton").enabled)
        compare(calls("startFwUpgrade").length + calls("sendFwUpgrade").length, 0)
    }

    // The update started here is followed to its end whatever is selected meanwhile: a camera that leaves in its
    // restart and stays away ends as the manager tells, and the result can be closed.
    function test_diagnosticFollowsItsUpdate_data() {
        return [
            { tag: "camera failed", device: cameraDevice, phase: "cameraPhaseStatusChanged", phaseArgs: [4, "Rebooting", 0],
              shown: "Rebooting camera…", end: "cameraUpdateErrorOccurred",
              endArgs: ["Kato 280 is not on the USB bus."], title: "Camera update failed" },
            { tag: "camera done", device: cameraDevice, phase: "cameraPhaseStatusChanged", phaseArgs: [4, "Rebooting", 0],
              shown: "Rebooting camera…", end: "cameraUpdateCompleted", endArgs: [40], title: "Update complete" },
            { tag: "bar failed", device: barDevice, phase: "barCameraPhaseStatusChanged", phaseArgs: [4, "Rebooting", 0],
              shown: "Camera: Rebooting camera…", end: "barUpdateErrorOccurred",
              endArgs: ["Sorel QTX 2800 is not on the USB bus."], title: "Bar update failed" }
        ]
    }

    function test_diagnosticFollowsItsUpdate(data) {
        var window = openDiagnostic(data.device, true)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        compare(DiagnosticUpdaterManager.recordedCalls[0].arguments[1], data.device.id)
        DiagnosticUpdaterManager[data.phase].apply(DiagnosticUpdaterManager, data.phaseArgs)
        compare(inDialog(dialog, "fwStatusLine").text, data.shown)
        // The device leaves in its restart; the window selects what is left, then nothing.
        setViewModel(data.device === barDevice ? cameraDevice : speakerDevice)
        setViewModel({ id: "", type: NorvaDevice.DeviceType.Unknown, caps: [] })
        DiagnosticUpdaterManager[data.end].apply(DiagnosticUpdaterManager, data.endArgs)
        tryCompare(dialog, "visible", false)
        var result = findChild(window, "fwUpgradeStatusDialog")
        tryCompare(result, "opened", true)
        compare(inDialog(result, "stateLabel").text, data.title)
        mouseClick(result.standardButton(Dialog.Ok))
        tryCompare(result, "visible", false)
    }

    // The device leaves before the start: nothing is started, for it or for what is selected then.
    function test_diagnosticDeviceLeavesBeforeStart() {
        var window = openDiagnostic({ id: "01100000", friendlyName: "Kato 280", type: NorvaDevice.DeviceType.Camera,
                                      caps: ["hid", "uvc", "fw_upgrade"] }, false)
        var dialog = findChild(window, "diagnosticFwUpgradeDialog")
        DeviceViewModel.recordedHeld.recordedSetState(false, false, null)
        setViewModel(barDevice)
        compare(inDialog(dialog, "deviceGoneText").text, "Kato 280 is no longer connected.")
        verify(!inDialog(dialog, "fwStartButton").enabled)
        verify(!inDialog(dialog, "fwBrowseButton").enabled)
        dialog.startFirmwareUpdate()
        compare(DiagnosticUpdaterManager.recordedCalls.length, 0)
        compare(dialog.updateInProgress, false)
        compare(dialog.fileFilters(), ["Camera firmware (*.bin *.pfa)", "BIN files (*.bin)", "PFA files (*.pfa)"])
    }

    // ---- One modal dialog at a time ----

    // A camera that comes up in recovery while the words that explain it are shown: its recovery dialog waits until
    // they are read, then opens; never both at once.
    function test_wordsBeforeTheRecoveryDialog_data() {
        return [
            { tag: "an update's failure", words: "fwUpgradeStatusDialog", ok: "" },
            { tag: "a restart's end", words: "restartEndingDialog", ok: "restartEndingOkButton" }
        ]
    }

    function test_wordsBeforeTheRecoveryDialog(data) {
        var window = theWindow()
        var words = findChild(window, data.words)
        var tell = function(text) {
            if (data.words === "fwUpgradeStatusDialog")
                words.openWithSettings("Camera update failed", text, true)
            else
                DeviceViewModel.restartEnding = text
        }
        tell("Kato 280 came back in its recovery mode.")
        tryCompare(words, "opened", true)
        setViewModel({ id: "01100000", type: NorvaDevice.DeviceType.Camera, caps: ["hid", "fw_upgrade"],
                       isRecovery: true })
        var recovery = findChild(window, "fwUpgradeDialog")
        wait(0)
        verify(!recovery.visible)
        mouseClick(data.ok === "" ? words.standardButton(Dialog.Ok) : findChild(window, data.ok))
        tryCompare(words, "visible", false)
        tryCompare(recovery, "opened", true)
        // The words again while the recovery dialog is open: they wait for it in turn.
        tell("Kato 280 did not come back after its factory reset.")
        wait(0)
        verify(!words.visible)
        recovery.close()
        tryCompare(words, "opened", true)
    }
}
