import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import NORVA 1.0

// Updates the selected device from one file through the firmware update manager: a bar gets the combined bar
// update, a camera the camera update, any other device the audio update. Opened for a bar waiting in its DFU
// bootloader (openFor), it gives that bar the audio update, whatever device is selected. One status line and one progress bar
// follow the manager while the dialog is open; the end of the update the dialog started closes the dialog and shows
// the result dialog (another device's update, started elsewhere, is not this dialog's). Opened for the selected
// device, it holds that device: its name, firmware, kind, file types and update are that device's, whatever the window
// selects while the dialog is open; an update's end is shown whatever is selected then, and nothing starts while the
// device is away (the dialog says so).
Dialog {
    id: diagnosticDialog

    required property bool isDeviceSelected
    // Shows how the update ended.
    required property FwUpgradeStatusDialog statusDialog
    property string selectedFirmwarePath: ""
    // An update was started here and has not ended yet.
    property bool updateInProgress: false
    // The bar in its DFU bootloader the dialog was opened for (its id in the manager's lists, its name); "": the
    // selected device.
    property string targetDeviceId: ""
    property string targetName: ""
    property bool openingForTarget: false
    // The selected device the dialog opened for (none when opened for a bar in its bootloader).
    property DeviceHandle device: null
    readonly property bool deviceHere: device !== null && device.state === DeviceHandle.Here
    // Whether it can be updated, whether it takes .bin images only: as it was last listed.
    readonly property bool heldCanUpgrade: device !== null && SelectedDevice.listHas(device.caps, "fw_upgrade")
    // A key of the info map, not a property the lint could know of the map's type.
    readonly property bool heldBinOnly: device !== null && !!device.info["bin_firmware_only"] // qmllint disable type
    // The phase number last shown; 0 for none yet.
    property int currentPhase: 0
    property string phaseMessage: ""
    // -1 for no percentage (the bar then runs without end), else 0 to 100.
    property int phaseProgress: -1
    // Seconds shown for a phase without percentage; 0 for none.
    property int elapsedSeconds: 0
    readonly property string targetFileName: selectedFirmwarePath.substring(selectedFirmwarePath.lastIndexOf("/") + 1)
    readonly property bool anyUpdateRunning: DiagnosticUpdaterManager.isRunning
                                             || DiagnosticUpdaterManager.isCameraUpdateRunning
                                             || DiagnosticUpdaterManager.isBarUpdateRunning

    readonly property var audioPhaseMessages: ["Entering DFU mode…", "Transferring firmware…", "Applying firmware…",
                                               "Rebooting audio…"]
    readonly property var cameraPhaseMessages: ["Extracting firmware…", "Transferring to device…",
                                                "Installing firmware…", "Rebooting camera…"]

    // Opens the dialog for the bar in its DFU bootloader of that id.
    function openFor(deviceId, name) {
        openingForTarget = true
        targetDeviceId = deviceId
        targetName = name
        open()
    }

    // The held device's kind; while the dialog holds none (closed, or opened for a bootloader), the selected one's.
    function getDeviceType() {
        return device !== null ? device.type : DeviceViewModel.type
    }

    // A camera that takes its firmware as a .bin file only: the Kato models, as the product table names them.
    function isKatoCamera() {
        return device !== null ? heldBinOnly : !!DeviceViewModel.info && !!DeviceViewModel.info.bin_firmware_only
    }

    // Holds the selected device for this opening.
    function holdSelected() {
        device = DeviceViewModel.holdSelectedDevice()
    }

    function isBar() {
        return targetDeviceId === "" && getDeviceType() === NorvaDevice.DeviceType.Bar
    }

    function isCamera() {
        return targetDeviceId === "" && getDeviceType() === NorvaDevice.DeviceType.Camera
    }

    // Whether the end of an update of the flow ("audio", "camera", "bar") is this dialog's: the update it started, or
    // one of the device it holds that another view started while it held it. Another device's update is not.
    function endConcerns(flow) {
        var kind = flow === "bar" ? isBar() : flow === "camera" ? isCamera() : !isBar() && !isCamera()
        if (!kind)
            return false
        if (updateInProgress)
            return true
        if (targetDeviceId !== "")
            return DiagnosticUpdaterManager.updatedDeviceId(flow) === targetDeviceId
        return device !== null && heldStarts[flow] === true
    }

    // Per flow, whether its last start was for the held device, decided as it started: the start's id names the
    // device it meant then only (the device may be listed as another id by the end, and another device as this one).
    property var heldStarts: ({})
    onDeviceChanged: heldStarts = {}

    Connections {
        target: DiagnosticUpdaterManager
        enabled: diagnosticDialog.device !== null

        function onUpdateStarted(flow) {
            var starts = diagnosticDialog.heldStarts
            starts[flow] = diagnosticDialog.device.isListedAs(DiagnosticUpdaterManager.updatedDeviceId(flow))
            diagnosticDialog.heldStarts = starts
        }
    }

    function fileFilters() {
        if (isBar())
            return ["Firmware bundles (*.pfa)"]
        if (isCamera())
            return isKatoCamera() ? ["Camera firmware (*.bin)"]
                                  : ["Camera firmware (*.bin *.pfa)", "BIN files (*.bin)", "PFA files (*.pfa)"]
        return ["Audio firmware (*.pfa)"]
    }

    function getAudioPhaseMessage(phaseNumber) {
        return phaseNumber >= 1 && phaseNumber <= 4 ? audioPhaseMessages[phaseNumber - 1] : "Updating…"
    }

    function getCameraPhaseMessage(phaseNumber) {
        return phaseNumber >= 1 && phaseNumber <= 4 ? cameraPhaseMessages[phaseNumber - 1] : "Updating…"
    }

    // The message, then a blank and the percentage, or the seconds when there is no percentage.
    function statusLine() {
        var progressPart = phaseProgress >= 0 && phaseProgress <= 100 ? phaseProgress + "%"
                         : elapsedSeconds > 0 ? elapsedSeconds + "s" : ""
        return progressPart === "" ? phaseMessage : phaseMessage + " " + progressPart
    }

    // The transfer's own percentage in an audio update: the manager's overall progress runs from 25 to 75 then.
    function audioTransferPercent() {
        var overall = DiagnosticUpdaterManager.progress
        return overall >= 25 && overall <= 75 ? 2 * (overall - 25) : 0
    }

    function fileChosen(url) {
        if (url === undefined || url === null || String(url) === "") {
            console.error("FileDialog: No file selected (selectedFile/currentFile both undefined)")
            return
        }
        console.log("FileDialog selected file URL:", url)
        selectedFirmwarePath = DiagnosticUpdaterManager.urlToLocalPath(url)
        console.log("FileDialog converted to path:", selectedFirmwarePath)
        if (selectedFirmwarePath === "")
            console.error("FileDialog: Path conversion failed! URL was:", String(url))
    }

    function startFirmwareUpdate() {
        if (selectedFirmwarePath === "") {
            console.log("DiagnosticFwUpgradeDialog: Cannot start update - no firmware file selected")
            return
        }
        if (targetDeviceId === "" && !deviceHere) {
            console.log("DiagnosticFwUpgradeDialog: Cannot start update - the device has left")
            return
        }
        console.log("DiagnosticFwUpgradeDialog: Starting firmware update", getDeviceType(), selectedFirmwarePath)
        updateInProgress = true
        currentPhase = 0
        phaseMessage = ""
        phaseProgress = -1
        elapsedSeconds = 0
        if (targetDeviceId !== "")
            DiagnosticUpdaterManager.startUpdate(selectedFirmwarePath, targetDeviceId)
        else if (isBar())
            DiagnosticUpdaterManager.startBarUpdate(selectedFirmwarePath, device.deviceId)
        else if (isCamera())
            DiagnosticUpdaterManager.startCameraUpdate(selectedFirmwarePath, device.deviceId)
        else
            DiagnosticUpdaterManager.startUpdate(selectedFirmwarePath, device.deviceId)
    }

    function resetState() {
        updateInProgress = false
        selectedFirmwarePath = ""
        currentPhase = 0
        phaseMessage = ""
        phaseProgress = -1
        elapsedSeconds = 0
    }

    function handleSuccess(message) {
        close()
        statusDialog.openWithSettings("Update complete", message)
        resetState()
    }

    // The manager's error message, and on a line of its own why the update was refused where it tells (a bundle's
    // member and the rule it broke).
    function handleError(title, errorMessage) {
        close()
        shownFailure = { title: title, message: errorMessage }
        showFailure()
        resetState()
    }

    // The failure shown last, while its window is open: where its device is follows the manager's reason.
    property var shownFailure: null

    function showFailure() {
        var reason = DiagnosticUpdaterManager.failureReason
        // The message as it stands now: a camera back since with its new firmware is told so.
        var message = DiagnosticUpdaterManager.failureMessage !== "" ? DiagnosticUpdaterManager.failureMessage
                                                                     : shownFailure.message
        statusDialog.openWithSettings(shownFailure.title, reason ? message + "\n" + reason : message, true)
    }

    Connections {
        target: DiagnosticUpdaterManager
        enabled: diagnosticDialog.shownFailure !== null

        function onFailureReasonChanged() {
            diagnosticDialog.showFailure()
        }
    }

    Connections {
        target: diagnosticDialog.statusDialog
        enabled: diagnosticDialog.shownFailure !== null

        function onClosed() {
            diagnosticDialog.shownFailure = null
        }
    }

    function showCameraPhase(prefix, phaseNumber, progressPercent) {
        currentPhase = phaseNumber
        phaseMessage = prefix + getCameraPhaseMessage(phaseNumber)
        phaseProgress = phaseNumber === 2 || phaseNumber === 3 ? progressPercent : -1
        elapsedSeconds = 0
    }

    // The seconds shown belong to the phase shown: a new phase starts without any.
    function showBarAudioPhase(phaseNumber) {
        if (phaseNumber !== currentPhase)
            elapsedSeconds = 0
        currentPhase = phaseNumber
        phaseMessage = "Audio: " + getAudioPhaseMessage(phaseNumber)
        phaseProgress = phaseNumber === 2 ? 0 : -1
    }

    objectName: "diagnosticFwUpgradeDialog"
    title: targetName === "" ? "Firmware" : "Firmware: " + targetName
    modal: true
    closePolicy: Popup.NoAutoClose
    width: 464
    // Centred in the window, once placed in it.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    // An update that ended while the dialog was closed left its state behind: nothing of it runs any more.
    onAboutToShow: {
        if (!anyUpdateRunning)
            resetState()
        // Opened for the selected device, or for the bar it was opened for while that bar's update runs.
        if (!openingForTarget && !anyUpdateRunning) {
            targetDeviceId = ""
            targetName = ""
        }
        if (openingForTarget)
            device = null
        else if (!anyUpdateRunning || device === null)
            holdSelected()
        openingForTarget = false
    }

    // Closed with no update of its own running, it lets go of its device.
    onClosed: {
        if (!anyUpdateRunning)
            device = null
    }

    Connections {
        target: DiagnosticUpdaterManager
        enabled: diagnosticDialog.visible

        function onPhaseStatusChanged(phaseNumber, phaseStatus) {
            if (!diagnosticDialog.updateInProgress || diagnosticDialog.isBar() || diagnosticDialog.isCamera())
                return
            diagnosticDialog.currentPhase = phaseNumber
            diagnosticDialog.phaseMessage = diagnosticDialog.getAudioPhaseMessage(phaseNumber)
            diagnosticDialog.phaseProgress = phaseNumber === 2 ? diagnosticDialog.audioTransferPercent() : -1
            diagnosticDialog.elapsedSeconds = 0
        }
        function onProgressChanged() {
            if (diagnosticDialog.updateInProgress && !diagnosticDialog.isBar() && !diagnosticDialog.isCamera()
                    && diagnosticDialog.currentPhase === 2)
                diagnosticDialog.phaseProgress = diagnosticDialog.audioTransferPercent()
        }
        function onBarAudioProgressChanged(percentage) {
            if (!diagnosticDialog.updateInProgress)
                return
            if (diagnosticDialog.currentPhase !== 2) {
                diagnosticDialog.currentPhase = 2
                diagnosticDialog.phaseMessage = "Audio: Transferring firmware…"
                diagnosticDialog.elapsedSeconds = 0
            }
            diagnosticDialog.phaseProgress = percentage
        }
        function onUpdateCompleted(totalSeconds) {
            if (diagnosticDialog.endConcerns("audio"))
                diagnosticDialog.handleSuccess("Update completed in " + totalSeconds + "s")
        }
        function onUpdateErrorOccurred(errorMessage) {
            if (diagnosticDialog.endConcerns("audio"))
                diagnosticDialog.handleError("Update failed", errorMessage)
        }
        function onCameraPhaseStatusChanged(phaseNumber, phaseStatus, progressPercent) {
            if (diagnosticDialog.updateInProgress && diagnosticDialog.isCamera())
                diagnosticDialog.showCameraPhase("", phaseNumber, progressPercent)
        }
        function onCameraUpdateCompleted(totalSeconds) {
            if (diagnosticDialog.endConcerns("camera"))
                diagnosticDialog.handleSuccess("Camera update completed in " + totalSeconds + "s")
        }
        function onCameraUpdateErrorOccurred(errorMessage) {
            if (diagnosticDialog.endConcerns("camera"))
                diagnosticDialog.handleError("Camera update failed", errorMessage)
        }
        function onBarCameraPhaseStatusChanged(phaseNumber, phaseStatus, progressPercent) {
            if (diagnosticDialog.updateInProgress && diagnosticDialog.isBar())
                diagnosticDialog.showCameraPhase("Camera: ", phaseNumber, progressPercent)
        }
        function onBarPhaseStatusChanged(phaseNumber, phaseStatus) {
            if (diagnosticDialog.updateInProgress && diagnosticDialog.isBar())
                diagnosticDialog.showBarAudioPhase(phaseNumber)
        }
        function onBarPhaseTimeUpdated(phaseNumber, actualDuration, expectedDuration) {
            if (!diagnosticDialog.updateInProgress || !diagnosticDialog.isBar())
                return
            if (phaseNumber !== diagnosticDialog.currentPhase)
                diagnosticDialog.showBarAudioPhase(phaseNumber)
            diagnosticDialog.elapsedSeconds = actualDuration
        }
        function onBarUpdateCompleted(totalSeconds) {
            if (diagnosticDialog.endConcerns("bar"))
                diagnosticDialog.handleSuccess("Bar update completed")
        }
        function onBarUpdateErrorOccurred(errorMessage) {
            if (diagnosticDialog.endConcerns("bar"))
                diagnosticDialog.handleError("Bar update failed", errorMessage)
        }
    }

    FirmwareUpgradeForm {
        width: parent.width
        // The firmware shown is the held device's; a bar in its bootloader shows none.
        isDeviceSelected: diagnosticDialog.targetDeviceId === "" && diagnosticDialog.deviceHere
        info: diagnosticDialog.targetDeviceId === "" && diagnosticDialog.device !== null ? diagnosticDialog.device.info
                                                                                          : ({})
        browseEnabled: (diagnosticDialog.targetDeviceId !== ""
                        || (diagnosticDialog.heldCanUpgrade && diagnosticDialog.deviceHere))
                       && !diagnosticDialog.updateInProgress
        targetVisible: diagnosticDialog.selectedFirmwarePath !== ""
        targetFileName: diagnosticDialog.targetFileName
        startVisible: !diagnosticDialog.updateInProgress
        startEnabled: diagnosticDialog.targetDeviceId !== ""
                      || (diagnosticDialog.heldCanUpgrade && diagnosticDialog.deviceHere)
        warningVisible: diagnosticDialog.updateInProgress
        progressVisible: diagnosticDialog.updateInProgress
        progressIndeterminate: diagnosticDialog.phaseProgress < 0
        progressValue: diagnosticDialog.phaseProgress < 0 ? 0 : diagnosticDialog.phaseProgress / 100
        statusText: diagnosticDialog.statusLine()
        closeEnabled: !diagnosticDialog.updateInProgress || diagnosticDialog.currentPhase === 0
        // During an update the device restarts and leaves as it must: the update's end tells where it is.
        goneText: diagnosticDialog.device !== null && !diagnosticDialog.updateInProgress
                  ? diagnosticDialog.device.stateText : ""

        onBrowse: fileDialog.open()
        onStart: diagnosticDialog.startFirmwareUpdate()
        onCloseRequested: diagnosticDialog.close()
    }

    FileDialog {
        id: fileDialog
        objectName: "diagnosticFileDialog"
        title: "Choose firmware file"
        fileMode: FileDialog.OpenFile
        currentFolder: DeviceViewModel.downloadPath
        nameFilters: diagnosticDialog.fileFilters()
        onAccepted: diagnosticDialog.fileChosen(selectedFile)
    }
}
