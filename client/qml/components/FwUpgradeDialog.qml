import QtQuick
import QtQuick.Controls
import NORVA 1.0

// The upgrade of the selected device through the view model, opened when the device comes up in recovery: choose a
// file (the device library then holds the upgrade pending), start it, and follow the device's upgrade states and
// progress. From its opening until its result has been acknowledged the firmware-upgrade mode pauses the main
// window. It holds the device it opened for: the file and the start go to that device only, and nothing goes while
// it is away (the dialog says so), whatever the window selects meanwhile.
Dialog {
    id: fwUpgradeDialog

    required property bool isDeviceSelected
    // Shows how the upgrade ended.
    required property FwUpgradeStatusDialog statusDialog
    readonly property int upgradeState: DeviceViewModel.upgradeState
    // The state of the device the dialog's upgrade is of, whatever the window shows.
    readonly property int deviceState: DeviceViewModel.upgradeDeviceState
    // Closed because an upgrade ended: the result dialog ends the firmware-upgrade mode.
    property bool justCompletedUpgrade: false
    // The result dialog shows this dialog's failure: its words follow where the device is now.
    property bool showingFailure: false
    readonly property string targetFileName: {
        var path = DiagnosticUpdaterManager.urlToLocalPath(fileDialog.selectedFile)
        return path.substring(path.lastIndexOf("/") + 1)
    }
    readonly property bool upgrading: deviceState === NorvaDevice.DeviceState.Upgrading
    // The device the dialog opened for.
    property DeviceHandle device: null
    readonly property bool deviceHere: device !== null && device.state === DeviceHandle.Here
    readonly property bool canUpgrade: deviceHere && SelectedDevice.listHas(device.caps, "fw_upgrade")
    // Told while no upgrade runs: during one the device restarts and leaves as it must.
    readonly property string goneText: device !== null && !upgrading
                                       && upgradeState <= FirmWare.UpgradeState.Pending ? device.stateText : ""

    // The texts of the states None to Done, for a camera, a bar's audio and any other device.
    readonly property var stateTexts: ({
        camera: ["", "", "Verifying archive…", "Preparing camera for upgrade…", "Uploading camera firmware…",
                 "Installing camera firmware…", "Installing camera firmware, this may take a few minutes",
                 "Rebooting camera…"],
        audio: ["", "", "Verifying archive…", "Preparing audio for upgrade…", "Uploading audio firmware…",
                "Installing audio firmware…", "Installing audio firmware, this may take a few minutes",
                "Rebooting device…"],
        general: ["", "", "Verifying archive…", "Preparing for upgrade…", "Uploading firmware…", "Installing firmware…",
                  "Installing, this may take a few minutes", "Restarting…"]
    })

    // The state label: the state's text for the component being updated, then a blank and the percentage while
    // the image is sent or installed.
    function stateText(state, component, type, progress) {
        var kind = component === "Camera" ? "camera"
                 : component === "Audio" ? "audio"
                 : type === NorvaDevice.DeviceType.Camera ? "camera" : "general"
        var texts = stateTexts[kind]
        var base = state >= 0 && state < texts.length ? texts[state] : ""
        console.log("Firmware state text:", base, "device type:", type, "component:", component)
        var percent = (state === FirmWare.UpgradeState.Uploading || state === FirmWare.UpgradeState.Installing)
                      && progress >= 0 && progress <= 100 ? progress + "%" : ""
        return base + " " + percent
    }

    objectName: "fwUpgradeDialog"
    title: "Firmware"
    modal: true
    closePolicy: Popup.NoAutoClose
    width: 464
    // Centred in the window, once placed in it.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    onAboutToShow: device = DeviceViewModel.holdSelectedDevice()
    onOpened: DeviceViewModel.fwUpgradeModeActive = true
    onClosed: {
        if (!justCompletedUpgrade)
            DeviceViewModel.fwUpgradeModeActive = false
    }

    Connections {
        target: fwUpgradeDialog.statusDialog
        function onClosed() {
            fwUpgradeDialog.justCompletedUpgrade = false
            fwUpgradeDialog.showingFailure = false
            DeviceViewModel.fwUpgradeModeActive = false
        }
    }

    Connections {
        target: DeviceViewModel
        function onFwUpgradeErrorOccured() {
            fwUpgradeDialog.justCompletedUpgrade = true
            fwUpgradeDialog.close()
            fwUpgradeDialog.statusDialog.openWithSettings("Update failed", DeviceViewModel.lastErrorString, true)
            fwUpgradeDialog.showingFailure = true
        }
        function onLastErrorStringChanged() {
            if (fwUpgradeDialog.showingFailure)
                fwUpgradeDialog.statusDialog.openWithSettings("Update failed", DeviceViewModel.lastErrorString, true)
        }
        function onFwUpgradeCompleted() {
            fwUpgradeDialog.justCompletedUpgrade = true
            fwUpgradeDialog.close()
            fwUpgradeDialog.statusDialog.openWithSettings("Update complete", "You may close this dialog to continue")
        }
        function onTypeChanged() {
            console.log("DEVICE TYPE CHANGED to:", DeviceViewModel.type, DeviceViewModel.fwUpdateComponent)
        }
        function onFwUpdateComponentChanged() {
            console.log("COMPONENT CHANGED to:", DeviceViewModel.type, DeviceViewModel.fwUpdateComponent)
        }
    }

    FirmwareUpgradeForm {
        width: parent.width
        isDeviceSelected: fwUpgradeDialog.isDeviceSelected && fwUpgradeDialog.deviceHere
        info: fwUpgradeDialog.device !== null ? fwUpgradeDialog.device.info : ({})
        browseEnabled: fwUpgradeDialog.canUpgrade && !fwUpgradeDialog.upgrading
        targetVisible: fwUpgradeDialog.upgradeState >= FirmWare.UpgradeState.Pending
        targetFileName: fwUpgradeDialog.targetFileName
        startVisible: fwUpgradeDialog.upgradeState <= FirmWare.UpgradeState.Pending && !fwUpgradeDialog.upgrading
        startEnabled: fwUpgradeDialog.canUpgrade
        warningVisible: fwUpgradeDialog.upgradeState >= FirmWare.UpgradeState.Pending || fwUpgradeDialog.upgrading
        progressVisible: fwUpgradeDialog.upgradeState >= FirmWare.UpgradeState.VerifyingArchive
                         || fwUpgradeDialog.upgrading
        progressIndeterminate: fwUpgradeDialog.upgradeState === FirmWare.UpgradeState.Done
                               || DeviceViewModel.upgradeProgress === 255
                               || (fwUpgradeDialog.upgrading
                                   && (fwUpgradeDialog.upgradeState === FirmWare.UpgradeState.None
                                       || fwUpgradeDialog.upgradeState === FirmWare.UpgradeState.Blackboxed))
        progressValue: DeviceViewModel.upgradeProgress / 100
        statusText: fwUpgradeDialog.stateText(fwUpgradeDialog.upgradeState, DeviceViewModel.fwUpdateComponent,
                                              fwUpgradeDialog.device !== null ? fwUpgradeDialog.device.type
                                                                              : DeviceViewModel.type,
                                              DeviceViewModel.upgradeProgress)
        closeEnabled: !fwUpgradeDialog.upgrading && fwUpgradeDialog.upgradeState <= FirmWare.UpgradeState.Pending
        noticeText: DeviceViewModel.upgradeNotice
        goneText: fwUpgradeDialog.goneText

        onBrowse: fileDialog.open()
        onStart: {
            if (fwUpgradeDialog.device !== null)
                fwUpgradeDialog.device.sendFwUpgrade()
        }
        onCloseRequested: fwUpgradeDialog.close()
    }

    FwFileDialog {
        id: fileDialog
        objectName: "fwFileDialog"
        device: fwUpgradeDialog.device
    }
}
