import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import NORVA 1.0

// The configuration window's Firmware page: three blocks that update any connected device through the firmware
// update manager, an audio device, a camera or a bar, each with its file, its device picker, its phase rows, its
// total time and its status. Each block shows whatever the manager reports, whoever started the update. Device
// names, file names and the manager's messages are shown as plain text.
Item {
    id: firmwareTab

    // The audio block's file; the camera and bar blocks keep theirs in their path labels.
    property string selectedFirmwarePath: ""
    property bool deviceListsLoaded: false
    // The height of the visible area of the page's scroll view, set by the window.
    property real availableHeight: 0

    readonly property string noFile: "No file selected"
    // A start whose entry no longer means a device here as it was listed: its id is a USB port, which another device
    // may have taken since.
    readonly property string chosenGone: "The chosen device is no longer connected as listed: press Refresh Device Lists and choose it again."
    readonly property var pending: ["Pending", "Pending", "Pending", "Pending"]
    readonly property var noTimes: ["-", "-", "-", "-"]

    // The rows' texts, phase 1 first.
    property var audioStatuses: pending
    property var audioTimes: noTimes
    property var cameraStatuses: pending
    property var barCameraStatuses: pending
    property var barAudioStatuses: pending
    property var barAudioTimes: noTimes

    property string audioPath: noFile
    property string cameraPath: noFile
    property string barPath: noFile
    property string audioTotal: "Total: -"
    property string cameraTotal: "Total: -"
    property string barCameraTotal: "Camera total: -"
    property string barTotal: "Total: -"
    property string audioStatus: "Ready"
    property string cameraStatus: "Ready"
    property string barStatus: "Ready"

    // The rows of phase `phaseNumber` (1 to 4) in the list property `rows` get `text`; other numbers change nothing.
    function setRow(rows, phaseNumber, text) {
        if (phaseNumber < 1 || phaseNumber > 4)
            return
        var copy = firmwareTab[rows].slice()
        copy[phaseNumber - 1] = text
        firmwareTab[rows] = copy
    }

    function timeText(actualDuration, expectedDuration) {
        return actualDuration + "s" + (expectedDuration > 0 ? " (expected: " + expectedDuration + "s)" : "")
    }

    function cameraStatusText(phaseNumber, phaseStatus, progressPercent) {
        return phaseStatus + ((phaseNumber === 2 || phaseNumber === 3) && progressPercent >= 0
                              ? " (" + progressPercent + "%)" : "")
    }

    function refreshDeviceLists() {
        deviceSelector.model = DiagnosticUpdaterManager.getAvailableDevices()
        cameraDeviceSelector.model = DiagnosticUpdaterManager.getAvailableCameraDevices()
        barDeviceSelector.model = DiagnosticUpdaterManager.getAvailableBarDevices()
    }

    // A file dialog of block `block` ("audio", "camera" or "bar") accepted `url`.
    function fileChosen(block, url) {
        var path = url ? DiagnosticUpdaterManager.urlToLocalPath(url) : ""
        if (path === "")
            return
        if (block === "audio") {
            selectedFirmwarePath = path
            audioPath = path
        } else if (block === "camera") {
            cameraPath = path
        } else {
            barPath = path
        }
    }

    function startAudioUpdate() {
        audioStatuses = pending
        audioTimes = noTimes
        audioTotal = "Total: -"
        var id = DiagnosticUpdaterManager.getDeviceIdByIndex(deviceSelector.currentIndex)
        if (id === "") {
            console.error("Invalid device selection")
            audioStatus = chosenGone
            return
        }
        DiagnosticUpdaterManager.startUpdate(selectedFirmwarePath, id)
    }

    function startCameraUpdate() {
        cameraStatuses = pending
        cameraTotal = "Total: -"
        var id = DiagnosticUpdaterManager.getCameraDeviceIdByIndex(cameraDeviceSelector.currentIndex)
        if (id === "") {
            console.error("Invalid camera device selection")
            cameraStatus = chosenGone
            return
        }
        DiagnosticUpdaterManager.startCameraUpdate(cameraPath, id)
    }

    // A failure as the tab shows it: the manager's message, and below it why, where the device is now and what to do.
    function errorText(errorMessage) {
        var reason = DiagnosticUpdaterManager.failureReason
        // The message as it stands now: a camera back since with its new firmware is told so.
        var message = DiagnosticUpdaterManager.failureMessage !== "" ? DiagnosticUpdaterManager.failureMessage
                                                                     : errorMessage
        return "Error: " + message + (reason ? "\n" + reason : "")
    }

    // The failure shown last: its block's total and its message. Its block stays shown, and where its device is
    // follows the manager's reason, until an update starts again.
    property string failedTotal: ""
    property string failedMessage: ""

    function showError(total, errorMessage) {
        failedTotal = total
        failedMessage = errorMessage
        firmwareTab[total] = errorText(errorMessage)
    }

    function startBarUpdate() {
        barCameraStatuses = pending
        barCameraTotal = "Camera total: -"
        barAudioStatuses = pending
        barAudioTimes = noTimes
        barTotal = "Total: -"
        var id = DiagnosticUpdaterManager.getBarDeviceIdByIndex(barDeviceSelector.currentIndex)
        if (id === "") {
            console.error("Invalid bar device selection")
            barStatus = chosenGone
            return
        }
        DiagnosticUpdaterManager.startBarUpdate(barPath, id)
    }

    objectName: "firmwarePage"
    implicitHeight: Math.max(availableHeight, contentColumn.implicitHeight + 40)

    // Whether the window holding the page is shown; set by the window.
    property bool windowShown: true
    // On the screen: the page is the current one of a window that is shown.
    readonly property bool shown: visible && windowShown

    onShownChanged: {
        if (shown && !deviceListsLoaded) {
            refreshDeviceLists()
            deviceListsLoaded = true
        }
    }

    Connections {
        target: DiagnosticUpdaterManager

        function onPhaseStatusChanged(phaseNumber, phaseStatus) {
            firmwareTab.setRow("audioStatuses", phaseNumber, phaseStatus)
        }
        function onPhaseTimeUpdated(phaseNumber, actualDuration, expectedDuration) {
            firmwareTab.setRow("audioTimes", phaseNumber, firmwareTab.timeText(actualDuration, expectedDuration))
        }
        function onUpdateCompleted(totalSeconds) {
            firmwareTab.audioTotal = "Total: " + totalSeconds + "s"
        }
        function onUpdateErrorOccurred(errorMessage) {
            firmwareTab.showError("audioTotal", errorMessage)
        }
        function onFailureReasonChanged() {
            if (firmwareTab.failedTotal !== "")
                firmwareTab[firmwareTab.failedTotal] = firmwareTab.errorText(firmwareTab.failedMessage)
        }
        function onIsRunningChanged() {
            if (DiagnosticUpdaterManager.isRunning)
                firmwareTab.failedTotal = ""
        }
        function onIsBarUpdateRunningChanged() {
            if (DiagnosticUpdaterManager.isBarUpdateRunning)
                firmwareTab.failedTotal = ""
        }
        function onIsCameraUpdateRunningChanged() {
            if (DiagnosticUpdaterManager.isCameraUpdateRunning)
                firmwareTab.failedTotal = ""
        }
        // The audio block's status follows the manager's own, except while a bar update drives the audio updater.
        function onStatusMessageChanged() {
            if (!DiagnosticUpdaterManager.isBarUpdateRunning)
                firmwareTab.audioStatus = DiagnosticUpdaterManager.statusMessage
        }
        function onBarCameraTimeUpdated(duration) {
            firmwareTab.barCameraTotal = "Camera total: " + duration + "s"
        }
        function onBarPhaseStatusChanged(phaseNumber, phaseStatus) {
            firmwareTab.setRow("barAudioStatuses", phaseNumber, phaseStatus)
        }
        function onBarPhaseTimeUpdated(phaseNumber, actualDuration, expectedDuration) {
            firmwareTab.setRow("barAudioTimes", phaseNumber, firmwareTab.timeText(actualDuration, expectedDuration))
        }
        function onBarUpdateCompleted(totalSeconds) {
            firmwareTab.barTotal = "Total: " + totalSeconds + "s"
            firmwareTab.barStatus = "Completed"
        }
        function onBarUpdateErrorOccurred(errorMessage) {
            firmwareTab.showError("barTotal", errorMessage)
            firmwareTab.barStatus = "Error"
        }
        function onBarUpdateStatusChanged(status) {
            firmwareTab.barStatus = status
        }
        function onBarCameraPhaseStatusChanged(phaseNumber, phaseStatus, progressPercent) {
            console.log("QML received bar camera phase update:", phaseNumber, phaseStatus, progressPercent)
            firmwareTab.setRow("barCameraStatuses", phaseNumber,
                               firmwareTab.cameraStatusText(phaseNumber, phaseStatus, progressPercent))
        }
        function onCameraPhaseStatusChanged(phaseNumber, phaseStatus, progressPercent) {
            console.log("QML received camera phase update:", phaseNumber, phaseStatus, progressPercent)
            firmwareTab.setRow("cameraStatuses", phaseNumber,
                               firmwareTab.cameraStatusText(phaseNumber, phaseStatus, progressPercent))
            if (phaseNumber === 2)
                console.log("Updated phase 2 text to:", firmwareTab.cameraStatuses[1])
        }
        function onCameraUpdateCompleted(totalSeconds) {
            firmwareTab.cameraTotal = "Total: " + totalSeconds + "s"
            firmwareTab.cameraStatus = "Completed"
        }
        function onCameraUpdateErrorOccurred(errorMessage) {
            firmwareTab.showError("cameraTotal", errorMessage)
            firmwareTab.cameraStatus = "Error"
        }
        function onCameraUpdateStatusChanged(status) {
            firmwareTab.cameraStatus = status
        }
    }

    component Heading: Label {
        textFormat: Text.PlainText
        font.bold: true
        font.pointSize: Theme.textSize + 1
    }

    component Note: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pointSize: Theme.smallTextSize
        color: Theme.lightTextColor
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.dividerColor
    }

    // A file's path, shortened in the middle, and the button that chooses it.
    component FileRow: RowLayout {
        property alias path: pathLabel.text
        property alias pathObjectName: pathLabel.objectName
        property alias buttonObjectName: browseButton.objectName
        signal browse()

        Layout.fillWidth: true
        spacing: 10

        Label {
            id: pathLabel
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.pointSize: Theme.smallTextSize
        }
        Button {
            id: browseButton
            text: "Browse..."
            font.capitalization: Font.MixedCase
            onClicked: parent.browse()
        }
    }

    // A device list of the manager, entry 0 its placeholder: the closed picker shows its own text for it.
    component DevicePicker: ComboBox {
        id: picker

        property string placeholder: ""

        Layout.preferredWidth: 420
        displayText: currentIndex <= 0 ? placeholder : currentText
        contentItem: Text {
            leftPadding: 12
            text: picker.displayText
            textFormat: Text.PlainText
            font: picker.font
            color: Theme.textColor
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        // Made by the picker in this document's context, where its ids are in reach; Qt 6.4 has no pragma
        // ComponentBehavior to tell the lint so.
        // qmllint disable unqualified
        delegate: ItemDelegate {
            id: pickerEntry

            required property int index
            required property var modelData

            width: picker.width
            highlighted: picker.highlightedIndex === index
            contentItem: Text {
                text: pickerEntry.modelData
                textFormat: Text.PlainText
                font: picker.font
                color: Theme.textColor
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
        // qmllint enable unqualified
    }

    // Four phase rows: a label, the status and, where given, the time. Names of the items: `prefix` + number +
    // "Status" and "Time".
    component PhaseRows: GridLayout {
        id: phaseRows

        property string prefix: ""
        property var labels: []
        property var statuses: []
        property var times: null

        columns: 3
        columnSpacing: 16
        rowSpacing: 6

        // The labels are made by the repeaters in this document's context, where its ids are in reach; Qt 6.4 has no
        // pragma ComponentBehavior to tell the lint so.
        // qmllint disable unqualified
        Repeater {
            model: 4

            Label {
                required property int index

                Layout.row: index
                Layout.column: 0
                Layout.preferredWidth: 110
                text: phaseRows.labels[index]
                font.pointSize: Theme.smallTextSize
            }
        }
        Repeater {
            model: 4

            Label {
                required property int index

                objectName: phaseRows.prefix + (index + 1) + "Status"
                Layout.row: index
                Layout.column: 1
                Layout.preferredWidth: 360
                text: phaseRows.statuses[index]
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pointSize: Theme.smallTextSize
            }
        }
        Repeater {
            model: phaseRows.times ? 4 : 0

            Label {
                required property int index

                objectName: phaseRows.prefix + (index + 1) + "Time"
                Layout.row: index
                Layout.column: 2
                text: phaseRows.times[index]
                textFormat: Text.PlainText
                font.pointSize: Theme.smallTextSize
                color: Theme.lightTextColor
            }
        }
        // qmllint enable unqualified
    }

    // A block's start button with its status beside it.
    component StartRow: RowLayout {
        property alias text: startButton.text
        property alias buttonObjectName: startButton.objectName
        property alias buttonEnabled: startButton.enabled
        property alias status: statusLabel.text
        property alias statusObjectName: statusLabel.objectName
        signal start()

        Layout.fillWidth: true
        spacing: 16

        Button {
            id: startButton
            font.capitalization: Font.MixedCase
            highlighted: true
            onClicked: parent.start()
        }
        Label {
            id: statusLabel
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
    }

    ColumnLayout {
        id: contentColumn
        width: parent.width - 40
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        spacing: 20

        Heading {
            text: "Diagnostic Firmware Update"
            font.pointSize: Theme.largeTextSize
        }
        Note {
            text: "Update firmware for Norva devices. Select device and firmware file to begin."
            font.pointSize: Theme.textSize
        }
        Button {
            objectName: "refreshDeviceListsButton"
            text: "Refresh Device Lists"
            font.capitalization: Font.MixedCase
            onClicked: firmwareTab.refreshDeviceLists()
        }

        // Audio
        Divider {}
        Heading {
            text: "Audio Firmware Update"
        }
        Label {
            text: "Firmware File (.pfa)"
        }
        FileRow {
            path: firmwareTab.audioPath
            pathObjectName: "firmwareFilePathText"
            buttonObjectName: "browseFirmwareButton"
            onBrowse: firmwareFileDialog.open()
        }
        Label {
            text: "Target Audio Device"
        }
        DevicePicker {
            id: deviceSelector
            objectName: "audioDevicePicker"
            placeholder: "Select device..."
        }
        ColumnLayout {
            objectName: "audioProgressBlock"
            Layout.fillWidth: true
            // After a failure too: its phases as they ended, and its words.
            visible: DiagnosticUpdaterManager.isRunning || firmwareTab.failedTotal === "audioTotal"
            spacing: 8

            Label {
                text: "Update Progress:"
                font.bold: true
            }
            PhaseRows {
                prefix: "phase"
                labels: ["Phase 1:", "Phase 2:", "Phase 3:", "Phase 4:"]
                statuses: firmwareTab.audioStatuses
                times: firmwareTab.audioTimes
            }
            Label {
                objectName: "totalElapsedTime"
                text: firmwareTab.audioTotal
                textFormat: Text.PlainText
                // A failure's words are long: they wrap within the page.
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.bold: true
            }
        }
        StartRow {
            text: "Start Firmware Update"
            buttonObjectName: "startUpdateButton"
            buttonEnabled: firmwareTab.selectedFirmwarePath !== "" && deviceSelector.currentIndex > 0
                           && !DiagnosticUpdaterManager.isRunning
            status: firmwareTab.audioStatus
            statusObjectName: "updateStatusText"
            onStart: firmwareTab.startAudioUpdate()
        }

        // Camera
        Divider {}
        Heading {
            text: "Camera Firmware Update"
        }
        Note {
            text: "Update firmware for Norva camera devices (.pfa or .bin files)"
        }
        Label {
            text: "Camera Firmware File (.pfa or .bin)"
        }
        FileRow {
            path: firmwareTab.cameraPath
            pathObjectName: "cameraFirmwareFilePathText"
            buttonObjectName: "browseCameraFirmwareButton"
            onBrowse: cameraFirmwareFileDialog.open()
        }
        Label {
            text: "Target Video Device"
        }
        DevicePicker {
            id: cameraDeviceSelector
            objectName: "cameraDevicePicker"
            placeholder: "Select camera..."
        }
        ColumnLayout {
            objectName: "cameraProgressBlock"
            Layout.fillWidth: true
            // After a failure too: its phases as they ended, and its words.
            visible: DiagnosticUpdaterManager.isCameraUpdateRunning || firmwareTab.failedTotal === "cameraTotal"
            spacing: 8

            Label {
                text: "Update Progress:"
                font.bold: true
            }
            PhaseRows {
                prefix: "cameraPhase"
                labels: ["Extracting:", "Transferring:", "Installing:", "Rebooting:"]
                statuses: firmwareTab.cameraStatuses
            }
            Label {
                objectName: "cameraTotalElapsedTime"
                text: firmwareTab.cameraTotal
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.bold: true
            }
        }
        StartRow {
            text: "Start Camera Firmware Update"
            buttonObjectName: "startCameraUpdateButton"
            buttonEnabled: firmwareTab.cameraPath !== firmwareTab.noFile && cameraDeviceSelector.currentIndex > 0
                           && !DiagnosticUpdaterManager.isCameraUpdateRunning
            status: firmwareTab.cameraStatus
            statusObjectName: "cameraUpdateStatusText"
            onStart: firmwareTab.startCameraUpdate()
        }

        // Bar
        Divider {}
        Heading {
            objectName: "barFirmwareHeading"
            text: "Bar Firmware Update (Sorel Bars)"
        }
        Note {
            text: "Update firmware for Sorel bar devices (QTX 2500/2800/QSX 2500). This updates both camera and audio components sequentially."
        }
        Label {
            text: "Firmware Bundle (.pfa)"
        }
        FileRow {
            path: firmwareTab.barPath
            pathObjectName: "barFirmwareFilePathText"
            buttonObjectName: "browseBarFirmwareButton"
            onBrowse: barFirmwareFileDialog.open()
        }
        Label {
            text: "Target Bar Device"
        }
        DevicePicker {
            id: barDeviceSelector
            objectName: "barDevicePicker"
            placeholder: "Select bar device..."
        }
        ColumnLayout {
            objectName: "barProgressBlock"
            Layout.fillWidth: true
            // After a failure too: its phases as they ended, and its words.
            visible: DiagnosticUpdaterManager.isBarUpdateRunning || firmwareTab.failedTotal === "barTotal"
            spacing: 8

            Label {
                text: "Update Progress:"
                font.bold: true
            }
            Label {
                text: "Camera Update:"
                font.italic: true
            }
            PhaseRows {
                prefix: "barCameraPhase"
                labels: ["Extracting:", "Transferring:", "Installing:", "Rebooting:"]
                statuses: firmwareTab.barCameraStatuses
            }
            Label {
                objectName: "barCameraTime"
                text: firmwareTab.barCameraTotal
                textFormat: Text.PlainText
            }
            Divider {}
            Label {
                text: "Audio Update:"
                font.italic: true
            }
            PhaseRows {
                prefix: "barPhase"
                labels: ["Phase 1:", "Phase 2:", "Phase 3:", "Phase 4:"]
                statuses: firmwareTab.barAudioStatuses
                times: firmwareTab.barAudioTimes
            }
            Divider {}
            Label {
                objectName: "barTotalElapsedTime"
                text: firmwareTab.barTotal
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.bold: true
            }
        }
        StartRow {
            text: "Start Bar Firmware Update"
            buttonObjectName: "startBarUpdateButton"
            buttonEnabled: firmwareTab.barPath !== firmwareTab.noFile && barDeviceSelector.currentIndex > 0
                           && !DiagnosticUpdaterManager.isBarUpdateRunning
            status: firmwareTab.barStatus
            statusObjectName: "barUpdateStatusText"
            onStart: firmwareTab.startBarUpdate()
        }
    }

    FileDialog {
        id: firmwareFileDialog
        objectName: "firmwareFileDialog"
        title: "Select Audio Firmware File"
        fileMode: FileDialog.OpenFile
        currentFolder: DeviceViewModel.downloadPath
        nameFilters: ["Firmware files (*.pfa)", "All files (*)"]
        onAccepted: firmwareTab.fileChosen("audio", selectedFile)
    }
    FileDialog {
        id: cameraFirmwareFileDialog
        objectName: "cameraFirmwareFileDialog"
        title: "Select Camera Firmware File"
        fileMode: FileDialog.OpenFile
        currentFolder: DeviceViewModel.downloadPath
        nameFilters: ["Firmware files (*.pfa *.bin)", "PFA files (*.pfa)", "BIN files (*.bin)", "All files (*)"]
        onAccepted: firmwareTab.fileChosen("camera", selectedFile)
    }
    FileDialog {
        id: barFirmwareFileDialog
        objectName: "barFirmwareFileDialog"
        title: "Select Bar Firmware File"
        fileMode: FileDialog.OpenFile
        currentFolder: DeviceViewModel.downloadPath
        nameFilters: ["Firmware bundles (*.pfa)", "All files (*)"]
        onAccepted: firmwareTab.fileChosen("bar", selectedFile)
    }
}
