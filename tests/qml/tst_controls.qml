import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import NORVA 1.0

// The settings controls, with the restart question of a real main window.
Item {
    id: root

    property var mainWindow: null
    property var lastQuestion: null

    // The controls' owners ask through the main window's own dialog.
    function createRestartConfirmDialog(obj) {
        lastQuestion = mainWindow.createRestartConfirmDialog(obj)
        return lastQuestion
    }

    width: 400
    height: 400

    Column {
        width: parent.width

        SettingsSwitch {
            id: plainSwitch
            width: parent.width
            text: "Plain"
        }
        SettingsSwitch {
            id: confirmingSwitch
            width: parent.width
            text: "Restarts"
            requireConfirmation: true
            onDoConfirm: createRestartConfirmDialog(confirmingSwitch)
        }
        SettingsComboBox {
            id: comboBox
            width: parent.width
            text: "Profile"
            model: ["1", "2", "4", "Select…"]
            labelSuffix: "x"
            confirmChange: true
            onDoConfirm: createRestartConfirmDialog(comboBox)
        }
        SettingsSlider {
            id: slider
            width: parent.width
            text: "Zoom"
            from: 0
            to: 10
            stepSize: 1
        }
        ResponsiveImage {
            id: paddedImage
            containerWidth: 30
            containerHeight: 30
            padding: 2
        }
        ResponsiveImage {
            id: largeImage
            containerWidth: 40
            containerHeight: 40
        }
    }

    SignalSpy { id: plainSpy; target: plainSwitch; signalName: "userValueChanged" }
    SignalSpy { id: confirmingSpy; target: confirmingSwitch; signalName: "userValueChanged" }
    SignalSpy { id: activatedSpy; target: comboBox; signalName: "activated" }
    SignalSpy { id: doConfirmSpy; target: comboBox; signalName: "doConfirm" }
    SignalSpy { id: sliderSpy; target: slider; signalName: "userValueChanged" }

    NorvaTestCase {
        id: testCase
        name: "Controls"

        function setUp() {
            root.mainWindow = createOwnedObject(Qt.createComponent(mainWindowUrl), null)
            verify(root.mainWindow)
            root.lastQuestion = null
            // A switch follows only changes of its value: set each one afresh.
            plainSwitch.value = true
            plainSwitch.value = false
            confirmingSwitch.value = true
            confirmingSwitch.value = false
            comboBox.currentIndex = 0
            comboBox.confirmPredicate = function(index) { return true }
            plainSpy.clear()
            confirmingSpy.clear()
            activatedSpy.clear()
            doConfirmSpy.clear()
            sliderSpy.clear()
        }

        function switchOf(settingsSwitch) {
            return findChild(settingsSwitch, "settingsSwitchControl")
        }

        // Ok or Cancel on the question that is open.
        function answer(button) {
            tryVerify(function() { return root.lastQuestion !== null && root.lastQuestion.opened })
            mouseClick(root.lastQuestion.standardButton(button))
            tryVerify(function() { return root.lastQuestion === null })
        }

        function test_plainSwitch() {
            mouseClick(switchOf(plainSwitch))
            compare(plainSpy.count, 1)
            compare(plainSpy.signalArguments[0][0], true)
            verify(root.lastQuestion === null)

            // The model never followed: the switch keeps the toggled state until the value changes.
            verify(switchOf(plainSwitch).checked)
            verify(!plainSwitch.checked)
            plainSwitch.value = true
            plainSwitch.value = false
            verify(!switchOf(plainSwitch).checked)
        }

        function test_confirmedSwitch_data() {
            return [
                { tag: "ok", button: Dialog.Ok, emitted: 1, shown: true },
                { tag: "cancel", button: Dialog.Cancel, emitted: 0, shown: false }
            ]
        }

        function test_confirmedSwitch(data) {
            mouseClick(switchOf(confirmingSwitch))
            verify(!switchOf(confirmingSwitch).checked) // the device's state while the question is open
            compare(confirmingSpy.count, 0)
            answer(data.button)
            compare(confirmingSpy.count, data.emitted)
            if (data.emitted)
                compare(confirmingSpy.signalArguments[0][0], true)
            compare(switchOf(confirmingSwitch).checked, data.shown)
        }

        function clickEntry(index) {
            var popup = comboBox.popup
            popup.open()
            tryCompare(popup, "opened", true)
            var entry = popup.contentItem.itemAtIndex(index)
            verify(entry)
            mouseClick(entry)
        }

        function test_confirmedComboBox_data() {
            return [
                { tag: "ok", button: Dialog.Ok, emitted: 1, index: 2 },
                { tag: "cancel", button: Dialog.Cancel, emitted: 0, index: 0 }
            ]
        }

        function test_confirmedComboBox(data) {
            clickEntry(2)
            compare(doConfirmSpy.count, 1)
            compare(comboBox.proxyIndex, 2)
            compare(comboBox.currentIndex, 0)
            answer(data.button)
            compare(activatedSpy.count, data.emitted)
            if (data.emitted)
                compare(activatedSpy.signalArguments[0][0], 2)
            compare(comboBox.currentIndex, data.index)
        }

        // An entry the predicate waves through is taken at once, without a question.
        function test_comboBoxPredicate() {
            comboBox.confirmPredicate = function(index) { return index !== comboBox.currentIndex }
            clickEntry(0)
            compare(doConfirmSpy.count, 0)
            compare(activatedSpy.count, 1)
            compare(comboBox.currentIndex, 0)
            verify(root.lastQuestion === null)
            tryCompare(comboBox.popup, "visible", false)
        }

        function test_comboBoxLabelSuffix() {
            var shown = findChild(comboBox, "settingsComboBoxControl").contentItem
            comboBox.currentIndex = 2
            compare(shown.text, "4x")
            comboBox.currentIndex = 3
            compare(shown.text, "Select…")
            verify(comboBox.widestItemWidth >= comboBox.preferredWidth)
        }

        // Only moves by the user are announced.
        function test_slider() {
            slider.value = 4
            compare(sliderSpy.count, 0)
            var control = findChild(slider, "settingsSliderControl")
            root.Window.window.requestActivate()
            tryVerify(function() { return root.Window.window.active })
            control.forceActiveFocus()
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(sliderSpy.count, 2)
            compare(sliderSpy.signalArguments[1][0], 6)
            compare(slider.value, 6)
        }

        function test_responsiveImageSize() {
            compare(paddedImage.width, 22)
            compare(paddedImage.height, 22)
            compare(largeImage.width, 31)
            compare(largeImage.height, 31)
        }
    }
}
