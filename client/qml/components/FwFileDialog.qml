import QtQuick
import QtQuick.Dialogs
import NORVA 1.0

// The file chooser of the recovery upgrade dialog: a bundle for a bar, a camera image for anything else. The chosen
// file is handed to the view model, which prepares the upgrade. It closes by itself, choosing nothing, when the
// device can no longer be upgraded.
FileDialog {
    id: fwFileDialog

    readonly property bool mustBeClosed: !SelectedDevice.hasCap("fw_upgrade")

    function fileAccepted(url) {
        DeviceViewModel.startFwUpgrade(url)
    }

    title: "Choose the firmware image to upgrade to."
    fileMode: FileDialog.OpenFile
    currentFolder: DeviceViewModel.downloadPath
    nameFilters: DeviceViewModel.type === NorvaDevice.DeviceType.Bar ? ["Firmware bundles (*.pfa)"]
                                                                     : ["Camera firmware images (*.bin)"]

    onAccepted: fileAccepted(selectedFile)
    onMustBeClosedChanged: {
        if (mustBeClosed)
            close()
    }
}
