import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The fencing dialog on the fencing object of an emulated camera, opened from the settings pane.
ViewTestCase {
    name: "FencingDialog"

    property var window: null
    property var fencing: null

    Component {
        id: fencingDialog
        CameraFencingDialog {}
    }

    // Fence request codes: vertex count, vertex, switch, measurement mode.
    readonly property int vertexCountCode: 0x76
    readonly property int vertexCode: 0x60

    function cleanUp() {
        DeviceViewModel.cameraFencing = null
        ViewTestRig.dropFencingCamera()
    }

    // The camera holds a fence 50-400 cm deep, 120 cm to the left and 80 cm to the right; it leaves its first
    // `unanswered` reads of the fence switch unanswered.
    function openDialog(enabled, unanswered) {
        fencing = ViewTestRig.createFencingCamera(enabled, 50, 400, 120, 80)
        if (unanswered)
            ViewTestRig.leaveSwitchReadsUnanswered(unanswered)
        window = openSettings(Object.assign({}, camera, { cameraFencing: fencing }))
        click(window, item(window, "fencingConfigurationButton"))
        var dialog = null
        tryVerify(function() { dialog = findChild(window, "cameraFencingDialog"); return dialog !== null })
        // Modal from the press on, unseen until the camera's values are in.
        verify(dialog.visible)
        verify(!dialog.shown)
        compare(dialog.opacity, 0)
        // The dialog shows once the camera's values are in; here without the second's wait.
        var showTimer = findChild(dialog, "fencingShowTimer")
        verify(showTimer.running)
        showTimer.interval = 10
        showTimer.restart()
        tryCompare(dialog, "shown", true)
        compare(dialog.opacity, 1)
        return dialog
    }

    function codes() {
        return ViewTestRig.takeFenceRequests()
    }

    // What the dialog puts into its controls while loading is never sent back to the camera.
    function test_loading() {
        var dialog = openDialog(true)
        var depth = findChild(dialog, "depthSlider")
        compare(depth.first.value, 50)
        compare(depth.second.value, 400)
        compare(findChild(dialog, "leftWidthSlider").value, 120)
        compare(findChild(dialog, "rightWidthSlider").value, 80)
        verify(findChild(dialog, "enableSwitch").checked)
        var received = codes()
        verify(received.indexOf(vertexCode) < 0, "no vertex written: " + received)
        verify(received.indexOf(vertexCountCode) < 0, "no vertex count written: " + received)
        compare(calls("setFencingDialogOpen"), [[true]])
        compare(dialog.originalDepthMin, 50)
        compare(dialog.originalRightWidth, 80)
    }

    function test_labels_data() {
        return [
            { tag: "percent", percent: true, depth: "8%", right: "27%", zero: "0%" },
            { tag: "centimetres", percent: false, depth: "50cm", right: "80cm", zero: "0cm" }
        ]
    }

    function test_labels(data) {
        var dialog = openDialog(true)
        AppSettingsManager.usePercentageUnits = data.percent
        compare(findChild(dialog, "depthMinLabel").text, data.depth)
        compare(findChild(dialog, "rightWidthLabel").text, data.right)
        compare(dialog.formatValue(0, false), data.zero)
        compare(dialog.formatValue(250, true), data.percent ? "42%" : "250cm")
    }

    function test_editAndCancel_data() {
        return [ { tag: "Cancel", escape: false }, { tag: "Escape", escape: true } ]
    }

    // A user change goes to the camera at once; Cancel, or Escape, puts the opening values back and the dialog goes.
    function test_editAndCancel(data) {
        var dialog = openDialog(true)
        codes()
        var right = findChild(dialog, "rightWidthSlider")
        right.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(fencing.rightWidthCurrent, 81)
        verify(codes().indexOf(vertexCode) >= 0)

        var depth = findChild(dialog, "depthSlider")
        depth.first.value = 70
        compare(fencing.distanceCurrentMinimum, 70)
        // The opening values stay what Cancel restores.
        compare(dialog.originalRightWidth, 80)
        compare(dialog.originalDepthMin, 50)

        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            mouseClick(findChild(dialog, "fencingCancelButton"))
        compare(fencing.rightWidthCurrent, 80)
        compare(fencing.distanceCurrentMinimum, 50)
        compare(fencing.distanceCurrentMaximum, 400)
        compare(fencing.leftWidthCurrent, 120)
        verify(fencing.isEnabled())
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        compare(calls("setFencingDialogOpen"), [[true], [false]])
    }

    // Cancel puts the switch back first, then the depth range, the right and the left width.
    function test_cancelOrder() {
        var dialog = openDialog(true)
        var depth = findChild(dialog, "depthSlider")
        depth.first.value = 60
        depth.second.value = 300
        findChild(dialog, "rightWidthSlider").value = 90
        findChild(dialog, "leftWidthSlider").value = 100
        mouseClick(findChild(dialog, "enableSwitch"))
        verify(!fencing.isEnabled())
        var restored = []
        var recorders = {
            enabledChanged: function(enabled) { restored.push("enabled " + enabled) },
            distanceCurrentMinimumChanged: function(value) { restored.push("depth min " + value) },
            distanceCurrentMaximumChanged: function(value) { restored.push("depth max " + value) },
            rightWidthCurrentChanged: function(value) { restored.push("right " + value) },
            leftWidthCurrentChanged: function(value) { restored.push("left " + value) }
        }
        var name
        for (name in recorders)
            fencing[name].connect(recorders[name])
        mouseClick(findChild(dialog, "fencingCancelButton"))
        for (name in recorders)
            fencing[name].disconnect(recorders[name])
        compare(restored, ["enabled true", "depth min 50", "depth max 400", "right 80", "left 120"])
    }

    // A busy camera leaves the read of its fence switch unanswered as the dialog opens. Cancel puts back only a switch
    // the camera answered for before anything was changed (a second read, after the first went unanswered); one it
    // never answered for is left as it is, never set to what the fencing object held without asking.
    function test_cancelAfterAnUnansweredSwitchRead_data() {
        return [
            { tag: "answered the second time", unanswered: 1, read: true },
            { tag: "never answered", unanswered: 1000, read: false }
        ]
    }

    function test_cancelAfterAnUnansweredSwitchRead(data) {
        var dialog = openDialog(true, data.unanswered)
        var fenceSwitch = findChild(dialog, "enableSwitch")
        compare(fenceSwitch.checked, data.read)
        // The user switches it (off where it shows on, on where it shows off), then cancels.
        mouseClick(fenceSwitch)
        compare(fenceSwitch.checked, !data.read)
        mouseClick(findChild(dialog, "fencingCancelButton"))
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        // The camera's own switch, as a new fencing object over it reads it: on, as the dialog opened.
        var camera = ViewTestRig.replugFencingCamera()
        compare(camera.readEnabled(), true)
    }

    // A closed dialog is gone: it no longer reacts to the fencing object's values.
    function test_goneAfterClose() {
        var dialog = openDialog(true)
        mouseClick(findChild(dialog, "fencingSaveButton"))
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        codes()
        // A near edge beyond the far one: a live range slider would pull it back and write that to the camera.
        fencing.setDistanceCurrentMinimum(450)
        wait(20)
        compare(fencing.distanceCurrentMinimum, 450)
        compare(fencing.distanceCurrentMaximum, 400)
    }

    function test_switchOff() {
        var dialog = openDialog(true)
        var fenceSwitch = findChild(dialog, "enableSwitch")
        mouseClick(fenceSwitch)
        verify(!fenceSwitch.checked)
        verify(!fencing.isEnabled())
        verify(!findChild(dialog, "depthSlider").enabled)
        mouseClick(findChild(dialog, "fencingCancelButton"))
        verify(fencing.isEnabled())
    }

    function test_withoutFencing() {
        window = openSettings(camera)
        var dialog = fencingDialog.createObject(window)
        dialog.openWithLoading()
        tryCompare(dialog, "opened", true)
        verify(dialog.shown)
        compare(findChild(dialog, "depthSlider").first.value, 1)
        compare(findChild(dialog, "rightWidthSlider").value, 150)
        mouseClick(findChild(dialog, "fencingCancelButton"))
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
    }

    // One press, one dialog: a second press or a double click while it loads or shows opens nothing more, and the
    // loading dialog stands over the window from the press on.
    function test_oneDialogAPress() {
        fencing = ViewTestRig.createFencingCamera(true, 50, 400, 120, 80)
        window = openSettings(Object.assign({}, camera, { cameraFencing: fencing }))
        var opener = item(window, "fencingConfigurationButton")
        click(window, opener)
        mouseDoubleClickSequence(opener)
        opener.clicked()
        var dialogs = function() {
            var found = 0
            var items = opener.Overlay.overlay.children
            for (var i = 0; i < items.length; ++i) {
                if (items[i].visible && findChild(items[i], "fencingCancelButton") !== null)
                    ++found
            }
            return found
        }
        compare(dialogs(), 1)
        compare(calls("holdSelectedDevice").length, 1)
        // Closed, it opens again.
        mouseClick(findChild(window, "fencingCancelButton"))
        tryVerify(function() { return dialogs() === 0 })
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        opener.clicked()
        tryVerify(function() { return findChild(window, "cameraFencingDialog") !== null })
    }

    // The camera leaves with the dialog open and the window selects another device: the dialog says so and writes
    // nothing, Cancel neither (it stays, and says that nothing was put back), to whatever fencing object the window
    // holds then; Save leaves the camera's fence as the camera took it.
    function test_cameraLeaves() {
        var dialog = openDialog(true)
        var held = DeviceViewModel.recordedHeld
        verify(held.cameraFencing === fencing)
        findChild(dialog, "rightWidthSlider").value = 90
        codes()

        held.recordedSetState(false, false, null)
        // What the window shows now, with the fencing object the view model hands out for it.
        setViewModel({ id: "01210000", friendlyName: "Sorel QTX 2800", type: NorvaDevice.DeviceType.Bar })
        compare(findChild(dialog, "deviceGoneText").text, camera.friendlyName + " is no longer connected.")
        verify(findChild(dialog, "deviceGoneText").visible)
        verify(!findChild(dialog, "enableSwitch").enabled)
        verify(!findChild(dialog, "leftWidthSlider").enabled)
        findChild(dialog, "leftWidthSlider").value = 10
        mouseClick(findChild(dialog, "fencingCancelButton"))
        keyClick(Qt.Key_Escape)
        verify(dialog.opened)
        compare(findChild(dialog, "deviceGoneText").text,
                "Nothing was put back: " + camera.friendlyName + " is no longer connected.")
        mouseClick(findChild(dialog, "fencingSaveButton"))
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        compare(codes(), [])
        compare(fencing.rightWidthCurrent, 90)
        compare(fencing.leftWidthCurrent, 120)
    }

    // Saved while its camera is away, the dialog lets the camera go: coming back as the dialog closes, it is not read
    // again (which would put it into measurement mode with no dialog to take it out).
    function test_cameraBackAsTheDialogCloses() {
        var dialog = openDialog(true)
        var held = DeviceViewModel.recordedHeld
        fencing = ViewTestRig.replugFencingCamera()
        tryCompare(held, "cameraFencing", null)
        held.recordedSetState(false, false, null)
        mouseClick(findChild(dialog, "fencingSaveButton"))
        codes()
        held.recordedSetState(true, false, fencing)
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        wait(0)
        verify(ViewTestRig.takeMeasurementModeWrites().indexOf(1) < 0, "measurement mode switched on again")
    }

    // Unplugged and plugged in again, the camera has a new fencing object, and kept its fence: the dialog reads it
    // again without writing it back, its edits go to the camera, and Cancel puts back what the camera had when the
    // dialog opened, through the new object.
    function test_cameraBackAsItself_data() {
        return [ { tag: "Cancel", escape: false }, { tag: "Escape", escape: true } ]
    }

    // Back as itself, the camera is here before its fencing object: a Cancel then puts back what the camera had when
    // the dialog opened as the object comes, and the dialog goes only then. The new object starts from its defaults
    // (the switch off, the widest fence): what it is to put back is compared with what the camera holds, never with
    // them, whichever way the switch was.
    function test_cancelBeforeTheFencingObjectIsBack_data() {
        return [ { tag: "opened on", enabled: true }, { tag: "opened off", enabled: false } ]
    }

    function test_cancelBeforeTheFencingObjectIsBack(data) {
        var dialog = openDialog(data.enabled)
        var held = DeviceViewModel.recordedHeld
        findChild(dialog, "rightWidthSlider").value = 90
        mouseClick(findChild(dialog, "enableSwitch"))
        compare(fencing.isEnabled(), !data.enabled)

        fencing = ViewTestRig.replugFencingCamera()
        tryCompare(held, "cameraFencing", null)
        held.recordedSetState(true, false, null)
        mouseClick(findChild(dialog, "fencingCancelButton"))
        verify(dialog.opened, "the dialog went, the fence left as edited")
        compare(codes(), [])
        held.recordedSetState(true, false, fencing)
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        compare(fencing.isEnabled(), data.enabled)
        compare(fencing.rightWidthCurrent, 80)
        compare(fencing.leftWidthCurrent, 120)
        // A fence switched off takes no rectangle.
        compare(codes().indexOf(vertexCode) >= 0, data.enabled)
    }

    // Cancel as the camera comes back with its new fencing object, before the dialog has read it (its reading is
    // queued): the camera gets back what it had when the dialog opened all the same.
    function test_cancelAsTheFencingObjectComes_data() {
        return [ { tag: "opened on", enabled: true }, { tag: "opened off", enabled: false } ]
    }

    function test_cancelAsTheFencingObjectComes(data) {
        var dialog = openDialog(data.enabled)
        var held = DeviceViewModel.recordedHeld
        findChild(dialog, "rightWidthSlider").value = 90
        findChild(dialog, "leftWidthSlider").value = 100
        mouseClick(findChild(dialog, "enableSwitch"))
        compare(fencing.isEnabled(), !data.enabled)

        fencing = ViewTestRig.replugFencingCamera()
        tryCompare(held, "cameraFencing", null)
        held.recordedSetState(true, false, fencing)
        // In the same turn of the event loop: the button's handler, as a press taken with the camera's return.
        findChild(dialog, "fencingCancelButton").clicked()
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
        compare(fencing.isEnabled(), data.enabled)
        compare(fencing.distanceCurrentMinimum, 50)
        compare(fencing.distanceCurrentMaximum, 400)
        compare(fencing.rightWidthCurrent, 80)
        compare(fencing.leftWidthCurrent, 120)
        // Read from the camera afresh: what it holds, not the object's cache. A fence switched off keeps the
        // rectangle it took while on: the next switch on sends the sliders' anew.
        var camera = ViewTestRig.replugFencingCamera()
        compare(camera.isEnabled(), data.enabled)
        if (!data.enabled)
            return
        camera.initializeFromDevice()
        compare(camera.rightWidthCurrent, 80)
        compare(camera.leftWidthCurrent, 120)
        compare(camera.distanceCurrentMinimum, 50)
        compare(camera.distanceCurrentMaximum, 400)
    }

    function test_cameraBackAsItself(data) {
        var dialog = openDialog(true)
        var held = DeviceViewModel.recordedHeld
        findChild(dialog, "rightWidthSlider").value = 90
        compare(fencing.rightWidthCurrent, 90)

        fencing = ViewTestRig.replugFencingCamera()
        tryCompare(held, "cameraFencing", null)
        held.recordedSetState(false, false, null)
        verify(findChild(dialog, "deviceGoneText").visible)
        held.recordedSetState(true, false, fencing)
        compare(findChild(dialog, "deviceGoneText").visible, false)
        // Read again from the camera (the new object starts from its defaults).
        tryCompare(fencing, "rightWidthCurrent", 90)
        compare(findChild(dialog, "rightWidthSlider").value, 90)
        var received = codes()
        verify(received.indexOf(vertexCode) < 0, "nothing written back: " + received)
        compare(dialog.originalRightWidth, 80)

        verify(findChild(dialog, "leftWidthSlider").enabled)
        findChild(dialog, "leftWidthSlider").value = 100
        compare(fencing.leftWidthCurrent, 100)
        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            mouseClick(findChild(dialog, "fencingCancelButton"))
        compare(fencing.rightWidthCurrent, 80)
        compare(fencing.leftWidthCurrent, 120)
        verify(codes().indexOf(vertexCode) >= 0)
        tryVerify(function() { return findChild(window, "cameraFencingDialog") === null })
    }
}
