import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The preset column and its save dialog, and the zoom slider and arrows under the video.
ViewTestCase {
    name: "PresetPtz"

    function presetPicture(window, index) {
        return findItem(findItem(window, "presetButton" + index), "presetPicture")
    }

    function test_presetRecall() {
        var window = createWindow()
        selectDevice(window, camera)
        var second = findItem(window, "presetButton1")
        mouseClick(second)
        compare(calls("recallPreset"), [[1]])
        verify(second.checked)
        // Moving the view by hand leaves no preset marked.
        DeviceViewModel.presetIsDirty = true
        verify(!second.checked)
    }

    // Each picture reloads through a new address, so that the image cache cannot answer with the old picture; only
    // the button of the reported preset reloads.
    function test_presetPictures() {
        var window = createWindow()
        selectDevice(window, camera)
        DeviceViewModel.snapshotReady(2)
        var third = presetPicture(window, 2)
        compare(String(third.source), "image://thumbnail/03142000/2/1")
        compare(String(presetPicture(window, 0).source), "")
        tryCompare(third, "status", Image.Ready)
        verify(findItem(window, "presetButton2").hasPicture)
        verify(!findItem(findItem(window, "presetButton2"), "presetIcon").visible)

        DeviceViewModel.snapshotReady(2)
        compare(String(third.source), "image://thumbnail/03142000/2/2")

        // Another device: every picture goes until the new one reports its own.
        DeviceViewModel.serialNumber = "CAM0002"
        compare(String(third.source), "")
        verify(!findItem(window, "presetButton2").hasPicture)
        verify(findItem(findItem(window, "presetButton2"), "presetIcon").visible)
    }

    function test_presetPictureMissing() {
        ignoreWarning(/Failed to get image from provider: image:\/\/thumbnail\/missing\/0\/1/)
        var window = createWindow()
        selectDevice(window, camera)
        DeviceViewModel.id = "missing"
        DeviceViewModel.snapshotReady(0)
        tryCompare(presetPicture(window, 0), "status", Image.Error)
        verify(!findItem(window, "presetButton0").hasPicture)
        verify(findItem(findItem(window, "presetButton0"), "presetIcon").visible)
    }

    // Without a device the save button is as inert as the presets, and looks it: no red button that does nothing.
    function test_saveWithoutDevice() {
        var window = createWindow()
        var save = findChild(window, "saveAsPresetButton")
        verify(!save.enabled)
        tryCompare(save.background, "color", findItem(window, "presetButton0").background.color)
        compare(String(save.contentItem.color), String(Qt.darker("lightgrey", 1.5)))
        mouseClick(save)
        verify(!findChild(window, "savePresetDialog").opened)
        selectDevice(window, camera)
        verify(save.enabled)
        tryCompare(save.background, "color", Theme.normalColor)
        compare(save.contentItem.color, Qt.color("white"))
    }

    function test_savePreset() {
        var window = createWindow()
        selectDevice(window, camera)
        var dialog = findChild(window, "savePresetDialog")
        mouseClick(findChild(window, "saveAsPresetButton"))
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "presetChoice1"))
        compare(dialog.selectedIndex, 1)
        var timer = findChild(dialog, "presetThumbnailTimer")
        compare(timer.interval, 7000)
        mouseClick(dialog.standardButton(Dialog.Save))
        compare(calls("savePreset"), [[1]])
        tryCompare(dialog, "visible", false)
        verify(timer.running)
        // The camera's picture is fetched once the camera has taken it.
        timer.interval = 10
        timer.restart()
        tryCompare(timer, "running", false)
        compare(calls("loadPresetThumbnail"), [[1]])

        // A new opening keeps the last choice.
        dialog.openDialog()
        tryCompare(dialog, "opened", true)
        compare(dialog.selectedIndex, 1)
        verify(!findChild(dialog.contentItem, "presetChoice1").checked)
        verify(dialog.standardButton(Dialog.Save).visible)
        // The camera confirms a save made elsewhere, or loses its HID interface: the dialog goes.
        DeviceViewModel.recordedHeld.presetSaved(0)
        tryCompare(dialog, "visible", false)
        dialog.openDialog()
        tryCompare(dialog, "opened", true)
        DeviceViewModel.caps = ["uvc"]
        tryCompare(dialog, "visible", false)
        // Back from a replug, the camera lists its HID interface a moment after its video: the dialog waits for it,
        // and goes once the camera loses it again.
        DeviceViewModel.caps = ["uvc", "hid"]
        dialog.openDialog()
        tryCompare(dialog, "opened", true)
        DeviceViewModel.selectedDevice.recordedSetState(false, false, null)
        DeviceViewModel.caps = []
        DeviceViewModel.selectedDevice.recordedSetState(true, false, null)
        DeviceViewModel.caps = ["uvc"]
        verify(dialog.opened)
        DeviceViewModel.caps = ["uvc", "hid"]
        verify(dialog.opened)
        DeviceViewModel.caps = ["uvc"]
        tryCompare(dialog, "visible", false)
    }

    // The camera leaves with the dialog open and the window shows another camera: the dialog says so, and Save saves
    // nothing, on either, nor fetches the other's pictures: the dialog stays and says that nothing was saved. Back as
    // itself, the camera takes the save, whatever the window shows.
    function test_saveForItsCamera() {
        var window = createWindow()
        selectDevice(window, camera)
        var dialog = findChild(window, "savePresetDialog")
        mouseClick(findChild(window, "saveAsPresetButton"))
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "presetChoice2"))
        DeviceViewModel.recordedHeld.recordedSetState(false, false, null)
        setViewModel({ id: "03150000", friendlyName: "Other Camera" })
        var note = findChild(dialog.contentItem, "deviceGoneText")
        compare(note.text, camera.friendlyName + " is no longer connected.")
        mouseClick(dialog.standardButton(Dialog.Save))
        verify(dialog.opened)
        compare(note.text, "Nothing was saved: " + camera.friendlyName + " is no longer connected.")
        compare(calls("savePreset"), [])
        verify(!findChild(dialog, "presetThumbnailTimer").running)

        DeviceViewModel.recordedHeld.recordedSetState(true, false, null)
        compare(note.text, "Nothing was saved while " + camera.friendlyName + " was away: it is back.")
        mouseClick(dialog.standardButton(Dialog.Save))
        tryCompare(dialog, "visible", false)
        compare(calls("savePreset"), [[2]])
        compare(DeviceViewModel.recordedHeld.deviceId, camera.id)
    }

    // A preset saved again before the picture of the last save came: both presets get their new pictures, so that
    // none shows a view other than the one it goes to.
    function test_twoSavesBeforeThePicture() {
        var window = createWindow()
        selectDevice(window, camera)
        var dialog = findChild(window, "savePresetDialog")
        var timer = findChild(dialog, "presetThumbnailTimer")
        for (var choice of [0, 2, 0]) {
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "presetChoice" + choice))
            mouseClick(dialog.standardButton(Dialog.Save))
            tryCompare(dialog, "visible", false)
            verify(timer.running)
        }
        compare(calls("savePreset"), [[0], [2], [0]])
        compare(calls("loadPresetThumbnail"), [])
        timer.interval = 10
        timer.restart()
        tryCompare(timer, "running", false)
        compare(calls("loadPresetThumbnail"), [[0], [2]])
    }

    readonly property var ranges: ({
        "zoom_abs": 100, "zoom_abs_range__min": 100, "zoom_abs_range__max": 500, "zoom_abs_range__step": 1,
        "pan_abs": 0, "pan_abs_range__min": -36000, "pan_abs_range__max": 36000, "pan_abs_range__step": 3600,
        "tilt_abs": 0, "tilt_abs_range__min": -36000, "tilt_abs_range__max": 36000, "tilt_abs_range__step": 3600
    })

    function test_arrows_data() {
        return [
            { tag: "right one step below the end", zoom: 200, key: "pan_abs", value: 32400, arrow: "rightArrow",
              enabled: true, written: 36000 },
            { tag: "right near the end", zoom: 200, key: "pan_abs", value: 35000, arrow: "rightArrow",
              enabled: true, written: 36000 },
            { tag: "right at the end", zoom: 200, key: "pan_abs", value: 36000, arrow: "rightArrow", enabled: false },
            { tag: "left", zoom: 200, key: "pan_abs", value: 0, arrow: "leftArrow", enabled: true, written: -3600 },
            { tag: "left at the end", zoom: 200, key: "pan_abs", value: -36000, arrow: "leftArrow", enabled: false },
            { tag: "up", zoom: 200, key: "tilt_abs", value: 0, arrow: "upArrow", enabled: true, written: 3600 },
            { tag: "down", zoom: 200, key: "tilt_abs", value: 0, arrow: "downArrow", enabled: true, written: -3600 },
            { tag: "at minimum zoom", zoom: 100, key: "pan_abs", value: 0, arrow: "rightArrow", enabled: false }
        ]
    }

    function test_arrows(data) {
        var window = createWindow()
        selectDevice(window, camera)
        var values = Object.assign({}, ranges)
        values["zoom_abs"] = data.zoom
        values[data.key] = data.value
        DeviceViewModel.recordedFillUvc(values)
        var arrow = findChild(window, data.arrow)
        tryCompare(findChild(window, "zoomSlider"), "value", data.zoom)
        compare(arrow.enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(arrow)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: data.key, value: data.written }])
        verify(DeviceViewModel.presetIsDirty)
    }

    // Before the camera reports its ranges nothing can be steered and the zoom is not clamped.
    function test_noRanges() {
        var window = createWindow()
        selectDevice(window, camera)
        DeviceViewModel.recordedFillUvc({ "zoom_abs": 300 })
        var slider = findChild(window, "zoomSlider")
        wait(50)
        compare(slider.value, 0)
        verify(!findChild(window, "rightArrow").enabled)
        verify(!findChild(window, "upArrow").enabled)
    }

    function test_lockedAndWithoutVideo() {
        var window = createWindow()
        selectDevice(window, camera)
        DeviceViewModel.recordedFillUvc(Object.assign({}, ranges, { "zoom_abs": 200 }))
        var arrows = findChild(window, "ptzArrows")
        var slider = findChild(window, "zoomSlider")
        verify(arrows.enabled)
        DeviceViewModel.ePtzControlsLocked = true
        verify(!arrows.enabled)
        verify(!findChild(window, "presetColumn").enabled)
        // The zoom stays usable while the ePTZ controls are locked.
        verify(slider.enabled)
        DeviceViewModel.caps = ["hid"]
        verify(!slider.enabled)
    }

    // A drag marks the preset dirty; a key press writes the value without.
    function test_zoomSlider() {
        var window = createWindow()
        selectDevice(window, camera)
        DeviceViewModel.recordedFillUvc(Object.assign({}, ranges, { "zoom_abs": 200 }))
        var slider = findChild(window, "zoomSlider")
        tryCompare(slider, "value", 200)
        slider.slider.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(DeviceViewModel.recordedUvcWrites, [{ key: "zoom_abs", value: 201 }])
        verify(!DeviceViewModel.presetIsDirty)

        DeviceViewModel.recordedReset()
        var track = slider.slider
        var handle = track.handle
        var y = handle.y + handle.height / 2
        mousePress(track, handle.x + handle.width / 2, y)
        for (var x = handle.x + handle.width / 2; x < track.width * 0.9; x += 10)
            mouseMove(track, x, y)
        mouseRelease(track, track.width * 0.9, y)
        verify(DeviceViewModel.recordedUvcWrites.length >= 1)
        for (var i = 0; i < DeviceViewModel.recordedUvcWrites.length; ++i) {
            var written = DeviceViewModel.recordedUvcWrites[i].value
            compare(written, Math.round(written), "whole steps only")
        }
        verify(DeviceViewModel.presetIsDirty)
    }
}
