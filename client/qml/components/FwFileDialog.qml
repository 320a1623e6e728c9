import QtQuick
import QtQuick.Dialogs
import NORVA 1.0

// The file chooser of the recovery upgrade dialog: a bundle for a bar, a camera image for anything else. The chosen
// file goes to the device the upgrade dialog holds, which prepares the upgrade. It closes by itself, choosing nothing,
// when that device can no longer be upgraded or is away.
FileDialog {
    id: fwFileDialog

    // The device the upgrade dialog holds; the file goes to it alone.
    property DeviceHandle device: null
    readonly property bool mustBeClosed: device === null || device.state !== DeviceHandle.Here
                                         || !SelectedDevice.listHas(device.caps, "fw_upgrade")

    function fileAccepted(url) {
        if (device !== null)
            device.startFwUpgrade(url)
    }

    title: "Choose the firmware image to upgrade to."
    fileMode: FileDialog.OpenFile
    currentFolder: DeviceViewModel.downloadPath
    nameFilters: device !== null && device.type === NorvaDevice.DeviceType.Bar ? ["Firmware bundles (*.pfa)"]
                                                                               : ["Camera firmware images (*.bin)"]

    onAccepted: fileAccepted(selectedFile)
    onMustBeClosedChanged: {
        if (mustBeClosed)
            close()
    }
}
