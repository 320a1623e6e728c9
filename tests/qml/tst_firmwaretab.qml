import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The configuration window's Firmware page over the stand-in manager: the device lists, the rows and time texts
// each signal writes, the start buttons, and names shown as plain text.
Item {
    id: root
    width: 1200
    height: 900

Component {
    id: firmwareTab
    FirmwareTab {}
}

NorvaTestCase {
    id: testCase
    name: "FirmwareTab"

    readonly property var bars: [{ name: "Sorel QTX 2800 (7c1a:4074-01210000)", id: "01210000" }]
    readonly property var cameras: [{ name: "Norva Cam 2800 (2e7e:4079-01100000)", id: "01100000" },
                                    { name: "Sorel QTX 2800 (7c1a:4074-01210000)", id: "01210000" }]
    readonly property var audioDevices: [{ name: "Sorel QTX 2800", id: "01210000" }]

    function resetManager() {
        DiagnosticUpdaterManager.recordedReset()
        DiagnosticUpdaterManager.isRunning = false
        DiagnosticUpdaterManager.isCameraUpdateRunning = false
        DiagnosticUpdaterManager.isBarUpdateRunning = false
        DiagnosticUpdaterManager.statusMessage = "Ready"
        DiagnosticUpdaterManager.failureReason = ""
    }

    function setUp() {
        resetManager()
    }

    function cleanUp() {
        resetManager()
    }

    // The page, shown once so that it has loaded its device lists.
    function createTab() {
        DiagnosticUpdaterManager.recordedAudioDevices = audioDevices
        DiagnosticUpdaterManager.recordedCameraDevices = cameras
        DiagnosticUpdaterManager.recordedBarDevices = bars
        var tab = createOwnedObject(firmwareTab, root,
                                    { width: root.width, availableHeight: root.height, visible: false })
        verify(tab)
        tab.visible = true
        waitForRendering(tab)
        return tab
    }

    function named(tab, name) {
        var found = findChild(tab, name)
        verify(found, name)
        return found
    }

    function texts(tab, names) {
        var found = []
        for (var i = 0; i < names.length; ++i)
            found.push(named(tab, names[i]).text)
        return found
    }

    function rowNames(prefix, suffix) {
        return [1, 2, 3, 4].map(function(n) { return prefix + n + suffix })
    }

    function play(steps) {
        for (var i = 0; i < steps.length; ++i)
            DiagnosticUpdaterManager[steps[i][0]].apply(DiagnosticUpdaterManager, steps[i].slice(1))
    }

    function pickerCalls() {
        return DiagnosticUpdaterManager.recordedCallNames().filter(function(name) {
            return name.indexOf("getAvailable") === 0
        })
    }

    // The lists load on the first showing and on request only.
    function test_deviceLists() {
        var tab = createOwnedObject(firmwareTab, root,
                                    { width: root.width, visible: false })
        compare(pickerCalls(), [])
        DiagnosticUpdaterManager.recordedBarDevices = bars
        tab.visible = true
        compare(pickerCalls(), ["getAvailableDevices", "getAvailableCameraDevices", "getAvailableBarDevices"])
        verify(tab.deviceListsLoaded)
        compare(named(tab, "barDevicePicker").model, ["Select device...", bars[0].name])
        compare(named(tab, "audioDevicePicker").model, ["No audio devices available"])

        tab.visible = false
        tab.visible = true
        compare(pickerCalls().length, 3)
        mouseClick(named(tab, "refreshDeviceListsButton"))
        compare(pickerCalls().length, 6)
    }

    // In a window that is not shown the page is not on the screen either.
    function test_deviceListsWaitForTheWindow() {
        var tab = createOwnedObject(firmwareTab, root,
                                    { width: root.width, windowShown: false })
        verify(tab.visible)
        compare(pickerCalls(), [])
        tab.windowShown = true
        compare(pickerCalls().length, 3)
    }

    // A closed picker shows its own text for its first entry, also when that says there is no device.
    function test_placeholders_data() {
        return [
            { tag: "audio", picker: "audioDevicePicker", placeholder: "Select device...", button: "startUpdateButton" },
            { tag: "camera", picker: "cameraDevicePicker", placeholder: "Select camera...",
              button: "startCameraUpdateButton" },
            { tag: "bar", picker: "barDevicePicker", placeholder: "Select bar device...", button: "startBarUpdateButton" }
        ]
    }

    function test_placeholders(data) {
        var tab = createOwnedObject(firmwareTab, root,
                                    { width: root.width, visible: false })
        tab.visible = true
        tab.fileChosen("audio", ViewTestRig.writeFile("a.pfa", 8))
        tab.fileChosen("camera", ViewTestRig.writeFile("a.bin", 8))
        tab.fileChosen("bar", ViewTestRig.writeFile("a.pfa", 8))
        var picker = named(tab, data.picker)
        compare(picker.count, 1)
        compare(picker.currentIndex, 0)
        compare(picker.displayText, data.placeholder)
        compare(picker.contentItem.text, data.placeholder)
        verify(!named(tab, data.button).enabled)
    }

    function test_rows_data() {
        return [
            { tag: "audio status", steps: [["phaseStatusChanged", 2, "Transferring firmware (40%)"]],
              rows: rowNames("phase", "Status"), texts: ["Pending", "Transferring firmware (40%)", "Pending", "Pending"] },
            { tag: "audio time with expectation", steps: [["phaseTimeUpdated", 1, 20, 25]],
              rows: rowNames("phase", "Time"), texts: ["20s (expected: 25s)", "-", "-", "-"] },
            { tag: "audio time without expectation", steps: [["phaseTimeUpdated", 4, 12, 0]],
              rows: rowNames("phase", "Time"), texts: ["-", "-", "-", "12s"] },
            { tag: "audio phases 5 and -1 change no row", steps: [["phaseStatusChanged", 5, "Complete"],
                                                                   ["phaseStatusChanged", -1, "Failed"],
                                                                   ["phaseTimeUpdated", 5, 3, 0]],
              rows: rowNames("phase", "Status").concat(rowNames("phase", "Time")),
              texts: ["Pending", "Pending", "Pending", "Pending", "-", "-", "-", "-"] },
            { tag: "audio done", steps: [["updateCompleted", 83]], rows: ["totalElapsedTime"], texts: ["Total: 83s"] },
            { tag: "audio failed", steps: [["updateErrorOccurred", "Firmware file not found"]],
              rows: ["totalElapsedTime"], texts: ["Error: Firmware file not found"] },
            { tag: "camera phase 2 with percent", steps: [["cameraPhaseStatusChanged", 2, "Transferring to device", 40]],
              rows: rowNames("cameraPhase", "Status"),
              texts: ["Pending", "Transferring to device (40%)", "Pending", "Pending"] },
            { tag: "camera phase 3 without percent", steps: [["cameraPhaseStatusChanged", 3, "Complete", -1]],
              rows: rowNames("cameraPhase", "Status"), texts: ["Pending", "Pending", "Complete", "Pending"] },
            { tag: "camera phase 1 never shows a percent",
              steps: [["cameraPhaseStatusChanged", 1, "Extracting firmware...", 0]],
              rows: rowNames("cameraPhase", "Status"),
              texts: ["Extracting firmware...", "Pending", "Pending", "Pending"] },
            { tag: "camera done", steps: [["cameraUpdateCompleted", 50]],
              rows: ["cameraTotalElapsedTime", "cameraUpdateStatusText"], texts: ["Total: 50s", "Completed"] },
            { tag: "camera failed", steps: [["cameraUpdateErrorOccurred", "Could not access camera device"]],
              rows: ["cameraTotalElapsedTime", "cameraUpdateStatusText"],
              texts: ["Error: Could not access camera device", "Error"] },
            { tag: "camera status", steps: [["cameraUpdateStatusChanged", "Starting camera update..."]],
              rows: ["cameraUpdateStatusText"], texts: ["Starting camera update..."] },
            { tag: "bar camera phase", steps: [["barCameraPhaseStatusChanged", 3, "Installing firmware", 75]],
              rows: rowNames("barCameraPhase", "Status"),
              texts: ["Pending", "Pending", "Installing firmware (75%)", "Pending"] },
            { tag: "bar camera total", steps: [["barCameraTimeUpdated", 95]], rows: ["barCameraTime"],
              texts: ["Camera total: 95s"] },
            { tag: "bar audio phase and time", steps: [["barPhaseStatusChanged", 3, "Applying firmware"],
                                                        ["barPhaseTimeUpdated", 3, 40, 65]],
              rows: ["barPhase3Status", "barPhase3Time", "phase3Status"],
              texts: ["Applying firmware", "40s (expected: 65s)", "Pending"] },
            { tag: "bar status", steps: [["barUpdateStatusChanged", "Waiting for device to come back online..."]],
              rows: ["barUpdateStatusText"], texts: ["Waiting for device to come back online..."] },
            { tag: "bar done", steps: [["barUpdateCompleted", 300]],
              rows: ["barTotalElapsedTime", "barUpdateStatusText"], texts: ["Total: 300s", "Completed"] },
            { tag: "bar failed", steps: [["barUpdateErrorOccurred", "Timeout after 60s - device did not disconnect"]],
              rows: ["barTotalElapsedTime", "barUpdateStatusText"],
              texts: ["Error: Timeout after 60s - device did not disconnect", "Error"] },
            { tag: "camera failed, where it is told below",
              reason: "Kato 280 is not on the USB bus.\nPlug Kato 280 in again.",
              steps: [["cameraUpdateErrorOccurred", "Kato 280 did not restart with its new firmware."]],
              rows: ["cameraTotalElapsedTime"],
              texts: ["Error: Kato 280 did not restart with its new firmware.\nKato 280 is not on the USB bus.\n"
                      + "Plug Kato 280 in again."] }
        ]
    }

    function test_rows(data) {
        var tab = createTab()
        if (data.reason)
            DiagnosticUpdaterManager.failureReason = data.reason
        play(data.steps)
        compare(texts(tab, data.rows), data.texts)
        for (var i = 0; i < data.rows.length; ++i)
            compare(named(tab, data.rows[i]).textFormat, Text.PlainText, data.rows[i])
    }

    // Below a failure, where its device is follows the manager's reason as the bus changes; once another update
    // starts, the reason is that update's.
    function test_failurePlaceFollows() {
        var tab = createTab()
        var total = named(tab, "cameraTotalElapsedTime")
        DiagnosticUpdaterManager.failureReason = "Kato 280 did not take its new firmware."
        DiagnosticUpdaterManager.cameraUpdateErrorOccurred("Firmware transfer failed")
        compare(total.text, "Error: Firmware transfer failed\nKato 280 did not take its new firmware.")
        verify(named(tab, "cameraProgressBlock").visible)
        DiagnosticUpdaterManager.failureReason = "Kato 280 did not take its new firmware.\nKato 280 is not on the USB bus."
        compare(total.text, "Error: Firmware transfer failed\nKato 280 did not take its new firmware.\n"
                            + "Kato 280 is not on the USB bus.")
        DiagnosticUpdaterManager.isRunning = true
        verify(!named(tab, "cameraProgressBlock").visible)
        DiagnosticUpdaterManager.failureReason = "FILES does not list the member \"notes.txt\""
        compare(total.text, "Error: Firmware transfer failed\nKato 280 did not take its new firmware.\n"
                            + "Kato 280 is not on the USB bus.")
        DiagnosticUpdaterManager.isRunning = false
    }

    // The audio block's status follows the manager's own, but not while a bar update drives the audio updater.
    function test_audioStatus() {
        var tab = createTab()
        var status = named(tab, "updateStatusText")
        compare(status.text, "Ready")
        DiagnosticUpdaterManager.statusMessage = "Starting update..."
        compare(status.text, "Starting update...")
        DiagnosticUpdaterManager.isBarUpdateRunning = true
        DiagnosticUpdaterManager.statusMessage = "Transferring firmware"
        compare(status.text, "Starting update...")
    }

    // Each progress block shows while its flow runs.
    function test_progressBlocks_data() {
        return [
            { tag: "audio", flag: "isRunning", block: "audioProgressBlock" },
            { tag: "camera", flag: "isCameraUpdateRunning", block: "cameraProgressBlock" },
            { tag: "bar", flag: "isBarUpdateRunning", block: "barProgressBlock" }
        ]
    }

    function test_progressBlocks(data) {
        var tab = createTab()
        var blocks = ["audioProgressBlock", "cameraProgressBlock", "barProgressBlock"]
        DiagnosticUpdaterManager[data.flag] = true
        for (var i = 0; i < blocks.length; ++i)
            compare(named(tab, blocks[i]).visible, blocks[i] === data.block, blocks[i])
        DiagnosticUpdaterManager[data.flag] = false
        verify(!named(tab, data.block).visible)
    }

    // Enabled with a file, a device and its flow idle; the click hands the shown path and the picked id over.
    function test_startButtons_data() {
        return [
            { tag: "audio", block: "audio", file: "fw #1.pfa", picker: "audioDevicePicker", index: 1,
              flag: "isRunning", button: "startUpdateButton", enabled: true, call: "startUpdate", id: "01210000" },
            { tag: "audio without a file", block: "", file: "", picker: "audioDevicePicker", index: 1,
              flag: "isRunning", button: "startUpdateButton", enabled: false },
            { tag: "audio on the placeholder", block: "audio", file: "fw.pfa", picker: "audioDevicePicker", index: 0,
              flag: "isRunning", button: "startUpdateButton", enabled: false },
            { tag: "audio while running", block: "audio", file: "fw.pfa", picker: "audioDevicePicker", index: 1,
              flag: "isRunning", running: true, button: "startUpdateButton", enabled: false },
            { tag: "camera", block: "camera", file: "cam 100%.bin", picker: "cameraDevicePicker", index: 2,
              flag: "isCameraUpdateRunning", button: "startCameraUpdateButton", enabled: true,
              call: "startCameraUpdate", id: "01210000" },
            { tag: "camera without a file", block: "", file: "", picker: "cameraDevicePicker", index: 1,
              flag: "isCameraUpdateRunning", button: "startCameraUpdateButton", enabled: false },
            { tag: "camera while running", block: "camera", file: "cam.bin", picker: "cameraDevicePicker", index: 1,
              flag: "isCameraUpdateRunning", running: true, button: "startCameraUpdateButton", enabled: false },
            { tag: "bar", block: "bar", file: "bündel#2.pfa", picker: "barDevicePicker", index: 1,
              flag: "isBarUpdateRunning", button: "startBarUpdateButton", enabled: true, call: "startBarUpdate",
              id: "01210000" },
            { tag: "bar on the placeholder", block: "bar", file: "bar.pfa", picker: "barDevicePicker", index: 0,
              flag: "isBarUpdateRunning", button: "startBarUpdateButton", enabled: false },
            { tag: "bar while another flow runs", block: "bar", file: "bar.pfa", picker: "barDevicePicker", index: 1,
              flag: "isRunning", running: true, button: "startBarUpdateButton", enabled: true, call: "startBarUpdate",
              id: "01210000" }
        ]
    }

    function test_startButtons(data) {
        var tab = createTab()
        if (data.block !== "")
            tab.fileChosen(data.block, ViewTestRig.writeFile(data.file, 8))
        named(tab, data.picker).currentIndex = data.index
        DiagnosticUpdaterManager[data.flag] = data.running === true
        var button = named(tab, data.button)
        compare(button.enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(button)
        var starts = DiagnosticUpdaterManager.recordedCalls.filter(function(call) { return call.name === data.call })
        compare(starts.length, 1)
        compare(starts[0].arguments, [ViewTestRig.localFile(data.file), data.id])
    }

    // A start puts its block's rows back; with an entry the manager no longer knows it starts nothing, and the block's
    // status says so.
    function test_startResetsRows_data() {
        var gone = "The chosen device is no longer connected as listed: press Refresh Device Lists and choose it again."
        return [
            { tag: "audio", block: "audio", picker: "audioDevicePicker", button: "startUpdateButton",
              list: "recordedAudioDevices",
              steps: [["phaseStatusChanged", 1, "Entering DFU mode"], ["phaseTimeUpdated", 1, 20, 25],
                      ["updateErrorOccurred", "x"]],
              rows: rowNames("phase", "Status").concat(rowNames("phase", "Time"),
                                                       ["totalElapsedTime", "updateStatusText"]),
              texts: ["Pending", "Pending", "Pending", "Pending", "-", "-", "-", "-", "Total: -", gone] },
            { tag: "camera", block: "camera", picker: "cameraDevicePicker", button: "startCameraUpdateButton",
              list: "recordedCameraDevices",
              steps: [["cameraPhaseStatusChanged", 2, "Transferring to device", 40], ["cameraUpdateCompleted", 9]],
              rows: rowNames("cameraPhase", "Status").concat(["cameraTotalElapsedTime", "cameraUpdateStatusText"]),
              texts: ["Pending", "Pending", "Pending", "Pending", "Total: -", gone] },
            { tag: "bar", block: "bar", picker: "barDevicePicker", button: "startBarUpdateButton",
              list: "recordedBarDevices",
              steps: [["barCameraPhaseStatusChanged", 4, "Device rebooting...", 0], ["barCameraTimeUpdated", 95],
                      ["barPhaseStatusChanged", 1, "Entering DFU mode"], ["barPhaseTimeUpdated", 1, 20, 25],
                      ["barUpdateErrorOccurred", "y"]],
              rows: rowNames("barCameraPhase", "Status").concat(["barCameraTime"], rowNames("barPhase", "Status"),
                                                                rowNames("barPhase", "Time"),
                                                                ["barTotalElapsedTime", "barUpdateStatusText"]),
              texts: ["Pending", "Pending", "Pending", "Pending", "Camera total: -", "Pending", "Pending", "Pending",
                      "Pending", "-", "-", "-", "-", "Total: -", gone] }
        ]
    }

    function test_startResetsRows(data) {
        var tab = createTab()
        tab.fileChosen(data.block, ViewTestRig.writeFile("fw.pfa", 8))
        named(tab, data.picker).currentIndex = 1
        play(data.steps)
        DiagnosticUpdaterManager[data.list] = []
        DiagnosticUpdaterManager.recordedCalls = []
        mouseClick(named(tab, data.button))
        compare(texts(tab, data.rows), data.texts)
        compare(DiagnosticUpdaterManager.recordedCalls.length, 0)
    }

    // Paths shown as they are on disk, whatever a URL escapes.
    function test_filePaths_data() {
        return [
            { tag: "audio", block: "audio", label: "firmwareFilePathText", name: "fw#2 100%.pfa" },
            { tag: "camera", block: "camera", label: "cameraFirmwareFilePathText", name: "Kamera ü?.bin" },
            { tag: "bar", block: "bar", label: "barFirmwareFilePathText", name: "<b>x<b><img src=x.png>.pfa" }
        ]
    }

    function test_filePaths(data) {
        var tab = createTab()
        var label = named(tab, data.label)
        compare(label.text, "No file selected")
        tab.fileChosen(data.block, ViewTestRig.writeFile(data.name, 8))
        compare(label.text, ViewTestRig.localFile(data.name))
        compare(label.textFormat, Text.PlainText)
        waitForRendering(label)
    }

    // Device names from the manager, in the closed picker and in its list, are plain text.
    function test_markupInPickers() {
        DiagnosticUpdaterManager.recordedBarDevices = [{ name: "<b>x</b><img src=x.png>", id: "01210000" }]
        var tab = createOwnedObject(firmwareTab, root,
                                    { width: root.width, visible: false })
        tab.visible = true
        var picker = named(tab, "barDevicePicker")
        picker.currentIndex = 1
        compare(picker.contentItem.text, "<b>x</b><img src=x.png>")
        compare(picker.contentItem.textFormat, Text.PlainText)
        picker.popup.open()
        tryCompare(picker.popup, "opened", true)
        var list = picker.popup.contentItem
        for (var i = 0; i < picker.count; ++i) {
            var entry = list.itemAtIndex(i)
            verify(entry, "entry " + i)
            compare(entry.contentItem.textFormat, Text.PlainText)
        }
        compare(list.itemAtIndex(1).contentItem.text, "<b>x</b><img src=x.png>")
        waitForRendering(list)
        picker.popup.close()
    }
}
}
