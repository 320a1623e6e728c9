import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The camera's fence: on or off, its depth range and its widths to the right and left, in centimetres. Every change
// goes to the camera at once; Cancel and Escape put back the values the dialog opened with. The dialog reads the
// fence from the camera before it shows (it stands, transparent, over the window from the press on, so that nothing
// else opens meanwhile), and destroys itself when it closes. It holds the camera it was opened for: whatever the
// window selects meanwhile, it reads and writes that camera only, and nothing while the camera is away (it says so,
// and a Cancel then says that nothing was put back). Back as itself, at its port or another, the camera is the
// dialog's again: its fence is read again, and Cancel puts back what it had when the dialog opened (a Cancel before
// its fencing object is there puts back as it comes).
Dialog {
    id: fencingDialog

    property bool originalEnabled: false
    // The camera answered the read of its fence switch as the dialog opened (originalEnabled): Cancel puts the switch
    // back only then. A switch never read is left as it is: the fencing object's own state is no reading of the camera.
    property bool originalEnabledRead: false
    property int originalDepthMin: 30
    property int originalDepthMax: 600
    property int originalRightWidth: 300
    property int originalLeftWidth: 300
    // While true, values put into the controls are not sent back to the camera.
    property bool isInitializing: true
    property bool hasInitialized: false
    property int valuesReceived: 0
    // The camera the dialog was opened for (openWithLoading).
    property DeviceHandle device: null
    readonly property var fencing: device ? device.cameraFencing : null
    property bool puttingValue: false
    // The camera came back with a new fencing object: its values are read into the controls, and what Cancel puts
    // back stays what the camera had when the dialog opened.
    property bool rereading: false
    // Shown to the user: the loading second is over.
    property bool shown: false
    // Closing: the camera coming back meanwhile is not read again (that would put it into measurement mode after the
    // dialog has let it out).
    property bool leaving: false
    // The camera had a fencing object as the dialog opened: there is a fence to put back.
    property bool hadFencing: false
    // Cancel came while the camera, back, had no fencing object yet: it puts back once the object is here.
    property bool cancelWaiting: false
    // The fencing object's fence was read from the camera since the object came. A new one knows only its defaults
    // until then (its reading waits for the next turn of the event loop).
    property bool fenceRead: false
    // User changes go to the camera; values put into the controls by the dialog do not.
    readonly property bool editable: fencing !== null && !isInitializing && !puttingValue

    function formatValue(cmValue, isDepth) {
        if (AppSettingsManager.usePercentageUnits)
            return Math.round(cmValue / (isDepth ? 600 : 300) * 100) + "%"
        return Math.round(cmValue) + "cm"
    }

    function openWithLoading() {
        console.debug(log, "Camera Fencing: Starting load sequence...")
        device = DeviceViewModel.holdSelectedDevice()
        // Modal from the press on, unseen while it loads.
        open()
        if (!fencing) {
            console.debug(log, "Camera Fencing: ERROR - the selected camera has no fencing object")
            show()
            return
        }
        hadFencing = true
        hasInitialized = false
        isInitializing = true
        valuesReceived = 0
        takeOpeningSwitch(fencing.readEnabled())
        console.debug(log, "Camera Fencing: Current slider values before init:", depthSlider.first.value,
                      depthSlider.second.value, leftWidthSlider.value, rightWidthSlider.value)
        console.debug(log, "Camera Fencing: Current C++ property values before init:")
        console.debug(log, "  distanceCurrentMinimum:", fencing.distanceCurrentMinimum)
        console.debug(log, "  distanceCurrentMaximum:", fencing.distanceCurrentMaximum)
        console.debug(log, "  leftWidthCurrent:", fencing.leftWidthCurrent)
        console.debug(log, "  rightWidthCurrent:", fencing.rightWidthCurrent)
        console.debug(log, "Camera Fencing: Loading settings from device...")
        fencing.initializeFromDevice()
        // Unanswered (a busy camera): asked once more, before anything was changed.
        if (!originalEnabledRead)
            takeOpeningSwitch(fencing.readEnabled())
        fenceRead = true
        initializationTimer.start()
        showTimer.start()
    }

    // The fence switch as the camera answered its read at the opening: true, false, or undefined when it gave no
    // answer (the switch then shows off, and Cancel leaves the camera's as it is).
    function takeOpeningSwitch(read) {
        originalEnabledRead = read !== undefined
        originalEnabled = read === true
        enableSwitch.checked = originalEnabled
        console.debug(log, "Camera Fencing: Fence enabled state:", originalEnabledRead ? originalEnabled : "not read")
    }

    // Puts a value into a control without sending it back to the camera.
    function putValue(put) {
        puttingValue = true
        put()
        puttingValue = false
    }

    // Whether a value the fencing object reports is taken into `control` and into what Cancel restores: always while
    // loading; later only while the user is not dragging that control, and not when it is the echo of the control's
    // own change (which would leave Cancel nothing to restore).
    function takesValue(control, value) {
        if (isInitializing)
            return true
        return !control.pressed && value !== Math.round(control.value)
    }

    // One of the four values arrived from the camera.
    function countValue() {
        if (!isInitializing)
            return
        valuesReceived += 1
        if (valuesReceived >= 4) {
            isInitializing = false
            hasInitialized = true
            initializationTimer.stop()
            valuesReceived = 0
            console.debug(log, "Camera Fencing: Initialization complete, all values received from device")
        }
    }

    // Becomes visible once loaded.
    function show() {
        shown = true
        opacity = 1
        console.debug(log, "Camera Fencing Dialog opened")
        DeviceViewModel.setFencingDialogOpen(true)
    }

    // Cancel and Escape: the camera gets back what it had when the dialog opened, and the dialog closes. While the
    // camera is away nothing can be put back: the dialog stays, and says so. A fencing object not read yet is read
    // first: it puts back only what differs from what it holds, and its defaults are not what the camera holds. A
    // switch the camera did not answer for as the dialog opened is not put back.
    function cancel() {
        console.debug(log, "Camera Fencing: Cancel button clicked, restoring original values")
        if (!fencing) {
            // A camera away has its fence as it took it; one here without a fencing object has none to put back.
            if (device !== null && device.state !== DeviceHandle.Here) {
                note.refuse("Nothing was put back")
                return
            }
            // Back, with its fencing object still to come: what it had is put back once the object is here.
            if (hadFencing && device !== null) {
                cancelWaiting = true
                return
            }
            close()
            return
        }
        cancelWaiting = false
        if (!fenceRead)
            readFence()
        if (originalEnabledRead)
            fencing.setEnabled(originalEnabled)
        else
            console.debug(log, "Camera Fencing: The fence switch was not read as the dialog opened: left as it is")
        fencing.setDistanceCurrentMinimum(originalDepthMin)
        fencing.setDistanceCurrentMaximum(originalDepthMax)
        fencing.setRightWidthCurrent(originalRightWidth)
        fencing.setLeftWidthCurrent(originalLeftWidth)
        switchMeasurementOff()
        console.debug(log, "Camera Fencing: Settings restored to original values")
        close()
    }

    // Save: the values are on the camera already (a camera away keeps what it took).
    function save() {
        console.debug(log, "Camera Fencing: Save button clicked")
        switchMeasurementOff()
        close()
    }

    // The camera is back with a new fencing object: the controls take its values, without sending them back, and
    // what Cancel puts back stays as it was.
    function reread() {
        if (cancelWaiting && fencing && !leaving) {
            cancel()
            return
        }
        if (!fencing || !shown || leaving)
            return
        console.debug(log, "Camera Fencing: The camera is back, reading its fence again")
        readFence()
    }

    // Reads the fence of the fencing object into the controls without sending it back; what Cancel puts back stays.
    function readFence() {
        rereading = true
        isInitializing = true
        putValue(function() { enableSwitch.checked = fencing.isEnabled() })
        fencing.initializeFromDevice()
        putValue(function() {
            depthSlider.setValues(fencing.distanceCurrentMinimum, fencing.distanceCurrentMaximum)
            rightWidthSlider.value = fencing.rightWidthCurrent
            leftWidthSlider.value = fencing.leftWidthCurrent
        })
        isInitializing = false
        rereading = false
        valuesReceived = 0
        fenceRead = true
    }

    function switchMeasurementOff() {
        if (!fencing)
            return
        fencing.logCurrentFenceSettings()
        if (fencing.isEnabled())
            fencing.disableMeasurementMode()
    }

    objectName: "cameraFencingDialog"
    parent: Overlay.overlay
    modal: true
    visible: false
    opacity: 0
    width: 367
    height: 620
    x: parent ? parent.width - 367 : 0
    y: 0
    padding: 0
    // Escape is Cancel's, which may keep the dialog open.
    closePolicy: Popup.NoAutoClose

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0)
    }
    // Unseen until loaded: no transition shows it earlier.
    enter: Transition {}

    // Qt.callLater is a function; Qt 6.4's lint takes it for a property of unknown kind.
    onFencingChanged: {
        fenceRead = false
        Qt.callLater(reread) // qmllint disable type
    }
    onVisibleChanged: {
        if (visible) {
            console.debug(log, "Camera Fencing: Dialog became visible")
            return
        }
        hasInitialized = false
        isInitializing = false
        valuesReceived = 0
        console.debug(log, "Camera Fencing: Dialog hidden, reset initialization flags")
    }
    onAboutToHide: leaving = true
    onClosed: {
        console.debug(log, "Camera Fencing Dialog closed")
        if (shown)
            DeviceViewModel.setFencingDialogOpen(false)
        if (fencing) {
            fencing.logCurrentFenceSettings()
            if (fencing.isEnabled()) {
                fencing.disableMeasurementMode()
                console.debug(log, "Camera Fencing: Dialog closed, measurement mode disabled")
            }
        }
        // A closed dialog holds no camera and keeps no handler on the fencing object.
        device = null
        fencingDialog.destroy()
    }

    LoggingCategory {
        id: log
        name: "norva.camerafencing"
        defaultLogLevel: LoggingCategory.Debug
    }

    Connections {
        target: AppSettingsManager
        function onUsePercentageUnitsChanged() {}
    }

    Shortcut {
        sequence: "Escape"
        enabled: fencingDialog.opened
        onActivated: fencingDialog.cancel()
    }

    Connections {
        target: fencingDialog.fencing
        ignoreUnknownSignals: true
        function onDistanceCurrentMinimumChanged(value) {
            console.debug(log, "Camera Fencing: Distance min signal received, value:", value)
            if (fencingDialog.takesValue(depthSlider.first, value)) {
                console.debug(log, "Camera Fencing: Setting depth min slider to", value)
                fencingDialog.putValue(function() { depthSlider.first.value = value })
                if (!fencingDialog.rereading)
                    fencingDialog.originalDepthMin = value
                fencingDialog.countValue()
            }
        }
        function onDistanceCurrentMaximumChanged(value) {
            console.debug(log, "Camera Fencing: Distance max signal received, value:", value)
            if (fencingDialog.takesValue(depthSlider.second, value)) {
                console.debug(log, "Camera Fencing: Setting depth max slider to", value)
                fencingDialog.putValue(function() { depthSlider.second.value = value })
                if (!fencingDialog.rereading)
                    fencingDialog.originalDepthMax = value
                fencingDialog.countValue()
            }
        }
        function onLeftWidthCurrentChanged(value) {
            console.debug(log, "Camera Fencing: Left width signal received, value:", value)
            if (fencingDialog.takesValue(leftWidthSlider, value)) {
                console.debug(log, "Camera Fencing: Setting left width slider to", value)
                fencingDialog.putValue(function() { leftWidthSlider.value = value })
                if (!fencingDialog.rereading)
                    fencingDialog.originalLeftWidth = value
                fencingDialog.countValue()
            }
        }
        function onRightWidthCurrentChanged(value) {
            console.debug(log, "Camera Fencing: Right width signal received, value:", value)
            if (fencingDialog.takesValue(rightWidthSlider, value)) {
                console.debug(log, "Camera Fencing: Setting right width slider to", value)
                fencingDialog.putValue(function() { rightWidthSlider.value = value })
                if (!fencingDialog.rereading)
                    fencingDialog.originalRightWidth = value
                fencingDialog.countValue()
            }
        }
        Component.onCompleted: console.debug(log, "Camera Fencing: Connections component completed, target is:",
                                             fencingDialog.fencing)
    }

    Timer {
        id: initializationTimer
        interval: 2000
        onTriggered: {
            if (!fencingDialog.isInitializing)
                return
            console.debug(log, "Camera Fencing: Initialization timeout, using current values")
            fencingDialog.isInitializing = false
            fencingDialog.hasInitialized = true
        }
    }

    Timer {
        id: showTimer
        objectName: "fencingShowTimer"
        interval: 1000
        onTriggered: {
            var fencing = fencingDialog.fencing
            if (fencing) {
                console.debug(log, "Camera Fencing: Load timer completed, reading final values from C++")
                console.debug(log, "Camera Fencing: Final C++ values after init:")
                console.debug(log, "  Depth Min:", fencing.distanceCurrentMinimum)
                console.debug(log, "  Depth Max:", fencing.distanceCurrentMaximum)
                console.debug(log, "  Left Width:", fencing.leftWidthCurrent)
                console.debug(log, "  Right Width:", fencing.rightWidthCurrent)
                fencingDialog.isInitializing = true
                depthSlider.setValues(fencing.distanceCurrentMinimum, fencing.distanceCurrentMaximum)
                rightWidthSlider.value = fencing.rightWidthCurrent
                leftWidthSlider.value = fencing.leftWidthCurrent
                fencingDialog.originalDepthMin = fencing.distanceCurrentMinimum
                fencingDialog.originalDepthMax = fencing.distanceCurrentMaximum
                fencingDialog.originalRightWidth = fencing.rightWidthCurrent
                fencingDialog.originalLeftWidth = fencing.leftWidthCurrent
                console.debug(log, "Camera Fencing: Sliders updated with camera values")
                console.debug(log, "Camera Fencing: Final slider values after init:", depthSlider.first.value,
                              depthSlider.second.value, leftWidthSlider.value, rightWidthSlider.value)
            }
            fencingDialog.isInitializing = false
            fencingDialog.hasInitialized = true
            console.debug(log, "Camera Fencing: Showing dialog")
            fencingDialog.show()
        }
    }

    background: Rectangle {
        color: "white"
        border.width: 1
        border.color: "#ddd"
    }

    // Made with the dialog rather than deferred: its functions reach the controls by id.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 20

        Label {
            Layout.topMargin: 20
            Layout.leftMargin: 20
            Layout.bottomMargin: 10
            text: "Camera Fencing"
            font.pointSize: 16
            font.bold: true
        }

        HeldDeviceNote {
            id: note
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.fillWidth: true
            device: fencingDialog.device
            font.pointSize: 12
        }

        RowLayout {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Label {
                Layout.fillWidth: true
                text: "Enable Fencing"
                font.pointSize: 12
            }
            Switch {
                id: enableSwitch
                objectName: "enableSwitch"
                checked: false
                // Nothing to change while the camera is away.
                enabled: fencingDialog.fencing !== null
                onToggled: {
                    if (!fencingDialog.editable)
                        return
                    fencingDialog.fencing.setEnabled(checked)
                    console.debug(log, "Camera Fencing: fencing has been " + (checked ? "enabled" : "disabled"))
                }
            }
        }

        Label {
            Layout.leftMargin: 20
            text: "Depth"
            font.pointSize: 12
            font.bold: true
        }
        RowLayout {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 10
            ValueLabel { objectName: "depthMinLabel"; text: fencingDialog.formatValue(depthSlider.first.value, true) }
            RangeSlider {
                id: depthSlider
                objectName: "depthSlider"
                Layout.fillWidth: true
                from: 1
                to: 600
                stepSize: 1
                snapMode: RangeSlider.SnapAlways
                first.value: 1
                second.value: 600
                enabled: enableSwitch.checked && enableSwitch.enabled
                first.onValueChanged: {
                    if (!fencingDialog.editable)
                        return
                    fencingDialog.fencing.setDistanceCurrentMinimum(Math.round(first.value))
                    console.debug(log, "Camera Fencing: distanceCurrentMinimum set to", Math.round(first.value))
                }
                second.onValueChanged: {
                    if (!fencingDialog.editable)
                        return
                    fencingDialog.fencing.setDistanceCurrentMaximum(Math.round(second.value))
                    console.debug(log, "Camera Fencing: distanceCurrentMaximum set to", Math.round(second.value))
                }
            }
            ValueLabel { objectName: "depthMaxLabel"; text: fencingDialog.formatValue(depthSlider.second.value, true) }
        }

        Label {
            Layout.leftMargin: 20
            text: "Width - Right"
            font.pointSize: 12
            font.bold: true
        }
        RowLayout {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 10
            ValueLabel { text: fencingDialog.formatValue(0, false) }
            Slider {
                id: rightWidthSlider
                objectName: "rightWidthSlider"
                Layout.fillWidth: true
                from: 0
                to: 300
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: 150
                enabled: enableSwitch.checked && enableSwitch.enabled
                onValueChanged: {
                    if (!fencingDialog.editable)
                        return
                    fencingDialog.fencing.setRightWidthCurrent(Math.round(value))
                    console.debug(log, "Camera Fencing: rightWidthCurrent set to", Math.round(value))
                }
            }
            ValueLabel { objectName: "rightWidthLabel"; text: fencingDialog.formatValue(rightWidthSlider.value, false) }
        }

        Label {
            Layout.leftMargin: 20
            text: "Width - Left"
            font.pointSize: 12
            font.bold: true
        }
        RowLayout {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 10
            ValueLabel { text: fencingDialog.formatValue(0, false) }
            Slider {
                id: leftWidthSlider
                objectName: "leftWidthSlider"
                Layout.fillWidth: true
                from: 0
                to: 300
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: 150
                enabled: enableSwitch.checked && enableSwitch.enabled
                onValueChanged: {
                    if (!fencingDialog.editable)
                        return
                    fencingDialog.fencing.setLeftWidthCurrent(Math.round(value))
                    console.debug(log, "Camera Fencing: leftWidthCurrent set to", Math.round(value))
                }
            }
            ValueLabel { objectName: "leftWidthLabel"; text: fencingDialog.formatValue(leftWidthSlider.value, false) }
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            spacing: 10

            Button {
                objectName: "fencingCancelButton"
                text: "Cancel"
                font.capitalization: Font.MixedCase
                onClicked: fencingDialog.cancel()
            }
            Button {
                objectName: "fencingSaveButton"
                text: "Save"
                font.capitalization: Font.MixedCase
                onClicked: fencingDialog.save()
            }
        }
    }

    component ValueLabel: Label {
        Layout.preferredWidth: 40
        font.pointSize: 10
        color: "grey"
    }
}
