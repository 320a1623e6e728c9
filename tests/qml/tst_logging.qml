import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The advanced logging dialog, opened from the About box of the main window.
NorvaTestCase {
    id: testCase
    name: "AdvancedLogging"

    property var window: null

    SignalSpy { id: levelSpy; target: AppSettingsManager; signalName: "logLevelChanged" }
    SignalSpy { id: rulesSpy; target: MainApplication; signalName: "loggingRulesUpdated" }

    function openDialog() {
        window = createOwnedObject(Qt.createComponent(mainWindowUrl), null)
        verify(window)
        var dialog = findChild(window, "advancedLoggingDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function notification() {
        return findChild(window, "notificationPopup")
    }

    // The message shown, after waiting for the popup; closes it again.
    function takeNotification() {
        var popup = notification()
        tryCompare(popup, "opened", true)
        var message = popup.message
        popup.close()
        tryCompare(popup, "visible", false)
        return message
    }

    function setUp() {
        MainApplication.clearStoredSettings()
        AppSettingsManager.setPollingEnabled(true)
        levelSpy.clear()
        rulesSpy.clear()
    }

    function test_openingWritesNothing() {
        AppSettingsManager.setLogLevel(3)
        levelSpy.clear()
        var dialog = openDialog()
        compare(dialog.title, "Advanced Logging/Debug Settings")
        var level = findChild(dialog, "logLevelComboBox")
        compare(level.currentIndex, 3)
        compare(level.displayText, "Device Management")
        compare(level.model.length, 8)
        compare(level.ToolTip.text.split("\n").length, 8)
        compare(levelSpy.count, 0)
        compare(rulesSpy.count, 0)
        verify(!notification().visible)
    }

    function test_levelChange() {
        var level = findChild(openDialog(), "logLevelComboBox")
        level.currentIndex = 7
        compare(AppSettingsManager.getLogLevel(), 7)
        compare(levelSpy.count, 1)
        compare(takeNotification(), "Log settings updated")
    }

    function test_customRulesAndCategories() {
        AppSettingsManager.setDebugCategories("uvc")
        var dialog = openDialog()
        var rules = findChild(dialog, "customRulesBox")
        var field = findChild(dialog, "categoriesField")
        var levelRow = findChild(dialog, "logLevelRow")
        verify(!field.visible)
        verify(levelRow.enabled)

        mouseClick(rules)
        verify(AppSettingsManager.getUseCustomCategories())
        compare(rulesSpy.count, 1)
        verify(field.visible)
        compare(field.text, "uvc")
        verify(!levelRow.enabled)
        compare(levelRow.opacity, 0.5)

        field.text = "  uvc , hid,,ctrl"
        field.editingFinished()
        compare(AppSettingsManager.getDebugCategories(), "  uvc , hid,,ctrl")
        compare(rulesSpy.count, 2)
        compare(takeNotification(), "Log categories updated")

        field.text = ""
        field.editingFinished()
        compare(AppSettingsManager.getDebugCategories(), "")
        compare(rulesSpy.count, 3)
        compare(takeNotification(), "Log categories updated")

        mouseClick(rules)
        verify(!AppSettingsManager.getUseCustomCategories())
        compare(rulesSpy.count, 4)
        verify(!field.visible)
        compare(AppSettingsManager.getDebugCategories(), "")
        compare(levelSpy.count, 0)
    }

    function test_prettyPrint() {
        var box = findChild(openDialog(), "prettyPrintBox")
        verify(!box.checked)
        mouseClick(box)
        verify(AppSettingsManager.getPrettyPrintJson())
        compare(takeNotification(), "JSON formatting updated")
    }

    // Only switching polling on is announced.
    function test_polling() {
        var box = findChild(openDialog(), "pollingBox")
        verify(box.checked)
        mouseClick(box)
        verify(!AppSettingsManager.getPollingEnabled())
        wait(0)
        verify(!notification().visible)
        mouseClick(box)
        verify(AppSettingsManager.getPollingEnabled())
        compare(takeNotification(), "Polling enabled")
    }
}
