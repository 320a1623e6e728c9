import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The main window's frame and the root names the views call.
NorvaTestCase {
    id: testCase
    name: "MainWindow"

    property var lastDialog: null

    function createWindow() {
        var component = Qt.createComponent(mainWindowUrl)
        compare(component.status, Component.Ready, component.errorString())
        var window = createOwnedObject(component, null)
        verify(window)
        return window
    }

    function cleanUp() {
        MainApplication.startMinimized = false
        MainApplication.debugMode = false
        MainApplication.firmwareUpdateRunning = false
        MainApplication.setMainWindowCloseQuits(false)
        quitRequests.clear()
        quitsStoppingUpdates.clear()
        DeviceViewModel.id = ""
        DeviceViewModel.friendlyName = ""
    }

    SignalSpy {
        id: quitRequests
        target: MainApplication
        signalName: "quitRequested"
    }

    SignalSpy {
        id: quitsStoppingUpdates
        target: MainApplication
        signalName: "quitStoppingUpdatesCalled"
    }

    // A restart that ended without the device back: its words come up over the window for each such restart; Ok
    // tells the view model they were read.
    function test_restartEnding() {
        var window = createWindow()
        var dialog = findChild(window, "restartEndingDialog")
        verify(!dialog.visible)
        for (var round = 0; round < 2; ++round) {
            DeviceViewModel.recordedReset()
            DeviceViewModel.restartEnding = "Kato 280 did not come back after its factory reset.\nKato 280 is not on "
                                            + "the USB bus.\nPlug Kato 280 in again."
            tryCompare(dialog, "opened", true)
            compare(findChild(window, "restartEndingText").text, DeviceViewModel.restartEnding)
            compare(findChild(window, "restartEndingText").textFormat, Text.PlainText)
            mouseClick(findChild(window, "restartEndingOkButton"))
            tryCompare(dialog, "visible", false)
            compare(DeviceViewModel.restartEnding, "")
            compare(DeviceViewModel.recordedCalls.map(function(call) { return call.name }),
                    ["dismissRestartEnding"])
        }
    }

    // Exit goes to the application, which asks first while a firmware update runs: the question comes up over the
    // window; "Keep Updating" leaves everything running, "Stop Update and Quit" quits stopping the update.
    function test_exitDuringAnUpdate_data() {
        return [{ tag: "no update", running: false }, { tag: "an update runs", running: true }]
    }

    function test_exitDuringAnUpdate(data) {
        MainApplication.firmwareUpdateRunning = data.running
        var window = createWindow()
        var dialog = findChild(window, "quitDuringUpdateDialog")
        findChild(window, "exitMenuItem").triggered()
        compare(quitRequests.count, 1)
        if (!data.running) {
            wait(50)
            verify(!dialog.visible)
            return
        }
        tryCompare(dialog, "opened", true)
        verify(window.visible)
        compare(findChild(dialog, "quitDuringUpdateText").textFormat, Text.PlainText)
        // The words are the application's, and follow it while the question is open.
        compare(dialog.title, "Firmware Update in Progress")
        compare(findChild(dialog, "quitAnywayButton").text, "Stop Update and Quit")
        compare(findChild(dialog, "keepUpdatingButton").text, "Keep Updating")
        MainApplication.setQuitQuestionWords("Firmware Update Finishing", "Sorel QTX 2800 has its new firmware.",
                                             "Quit", "Keep Running")
        compare(dialog.title, "Firmware Update Finishing")
        compare(findChild(dialog, "quitDuringUpdateText").text, "Sorel QTX 2800 has its new firmware.")
        compare(findChild(dialog, "quitAnywayButton").text, "Quit")
        compare(findChild(dialog, "keepUpdatingButton").text, "Keep Running")
        MainApplication.setQuitQuestionWords("Firmware Update in Progress", "A firmware update is running.",
                                             "Stop Update and Quit", "Keep Updating")

        mouseClick(findChild(dialog, "keepUpdatingButton"))
        tryCompare(dialog, "visible", false)
        compare(quitsStoppingUpdates.count, 0)

        findChild(window, "exitMenuItem").triggered()
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog, "quitAnywayButton"))
        tryCompare(quitsStoppingUpdates, "count", 1)
    }

    // Where closing the window ends the program, it ends it as Exit does, which asks first while an update runs; the
    // window stays until the program has ended. Where a tray icon brings it back, it closes.
    function test_closeDuringAnUpdate_data() {
        return [
            { tag: "tray, update", closeQuits: false, running: true, stays: false, asks: false },
            { tag: "no tray, no update", closeQuits: true, running: false, stays: true, asks: false },
            { tag: "no tray, update", closeQuits: true, running: true, stays: true, asks: true }
        ]
    }

    function test_closeDuringAnUpdate(data) {
        MainApplication.setMainWindowCloseQuits(data.closeQuits)
        MainApplication.firmwareUpdateRunning = data.running
        var window = createWindow()
        var dialog = findChild(window, "quitDuringUpdateDialog")
        window.close()
        compare(window.visible, data.stays)
        compare(quitRequests.count, data.stays ? 1 : 0)
        if (data.asks)
            tryCompare(dialog, "opened", true)
        else
            compare(dialog.visible, false)
    }

    function test_strictHelpers_data() {
        return [
            { tag: "1", value: 1, isTrue: true, valid: true },
            { tag: "0", value: 0, isTrue: false, valid: true },
            { tag: "-1", value: -1, isTrue: false, valid: false },
            { tag: "true", value: true, isTrue: false, valid: true },
            { tag: "string 1", value: "1", isTrue: false, valid: true },
            { tag: "undefined", value: undefined, isTrue: false, valid: false }
        ]
    }

    function test_strictHelpers(data) {
        var window = createWindow()
        compare(window.isBoolPropertyTrue(data.value), data.isTrue)
        compare(window.isValuePropertyValid(data.value), data.valid)
    }

    function test_startUp() {
        var window = createWindow()
        verify(window.visible)
        compare(MainApplication.rootWindow, window)
        compare(window.width, 850)
        compare(window.minimumWidth, 850)
        compare(window.maximumWidth, 850)
        compare(window.height, 620)
        compare(window.maximumHeight, 620)
        compare(window.activeHeight, 620)
    }

    // Started minimised, the window stays hidden until it is restored or About is asked for.
    function test_minimizedUntilRequested() {
        MainApplication.startMinimized = true
        var window = createWindow()
        verify(!window.visible)
        MainApplication.requestRestore()
        verify(window.visible)

        window.hide()
        MainApplication.requestAbout()
        verify(window.visible)
        var about = findChild(window, "aboutDialog")
        tryCompare(about, "opened", true)
    }

    // About asked for from the tray while a question is open over the window comes once the question is answered.
    function test_aboutAfterTheOpenQuestion() {
        var window = createWindow()
        var about = findChild(window, "aboutDialog")
        lastDialog = window.createRestartConfirmDialog({ accept: function() {} })
        tryCompare(lastDialog, "opened", true)
        MainApplication.requestAbout()
        wait(0)
        verify(!about.visible, "About stands under the open question")
        mouseClick(lastDialog.standardButton(Dialog.Cancel))
        tryCompare(about, "opened", true)
        about.close()
    }

    function test_locker() {
        var window = createWindow()
        var locker = findChild(window, "auxiliaryUILocker")
        var waitDialog = findChild(window, "waitDialog")
        compare(locker.interval, 3000)
        verify(window.mainUIEnabled)
        verify(!waitDialog.visible)

        locker.lock()
        verify(locker.locked)
        verify(!window.mainUIEnabled)
        verify(!findChild(window, "hamburgerMenu").enabled)
        verify(!findChild(window, "mainBackground").enabled)
        tryCompare(waitDialog, "opened", true)
        compare(findChild(window, "waitText").text, "Please wait")

        // A second lock while locked does not start the time again.
        locker.stop()
        locker.lock()
        verify(!locker.running)
        verify(locker.locked)

        locker.interval = 10
        locker.start()
        tryCompare(locker, "locked", false)
        verify(window.mainUIEnabled)
        tryCompare(waitDialog, "visible", false)
    }

    function test_notification() {
        var window = createWindow()
        var popup = findChild(window, "notificationPopup")
        window.showNotification("<b>Not bold</b> & plain")
        tryCompare(popup, "opened", true)
        var label = findChild(window, "notificationMessage")
        compare(label.text, "<b>Not bold</b> & plain")
        compare(label.textFormat, Text.PlainText)
        compare(popup.closePolicy, Popup.NoAutoClose)

        mouseClick(findChild(window, "notificationOkButton"))
        tryCompare(popup, "visible", false)
    }

    // Words the window tells by itself (an edit not saved as its bar left) while a dialog is open wait for it to close,
    // each kept; the answer to what the user did in the dialog shown comes over it.
    function test_notificationWaitsForTheDialogShown() {
        var window = createWindow()
        var popup = findChild(window, "notificationPopup")
        var about = findChild(window, "aboutDialog")
        about.open()
        tryCompare(about, "opened", true)
        window.showNotification("Hostname was not saved: QTX 2800 is no longer connected.")
        window.showNotification("The IP settings were not saved: QTX 2800 is no longer connected.")
        // A popup opened is visible at once.
        verify(!popup.visible, "the words stood over the open dialog")
        about.close()
        tryCompare(popup, "opened", true)
        compare(findChild(window, "notificationMessage").text,
                "Hostname was not saved: QTX 2800 is no longer connected.\n"
                + "The IP settings were not saved: QTX 2800 is no longer connected.")
        mouseClick(findChild(window, "notificationOkButton"))
        tryCompare(popup, "visible", false)

        about.open()
        tryCompare(about, "opened", true)
        window.showNotification("Log settings updated", true)
        tryCompare(popup, "opened", true)
        compare(findChild(window, "notificationMessage").text, "Log settings updated")
        mouseClick(findChild(window, "notificationOkButton"))
        tryCompare(popup, "visible", false)
        about.close()
        tryCompare(about, "visible", false)
    }

    function test_restartConfirmation_data() {
        return [{ tag: "ok", button: Dialog.Ok, accepted: 1 }, { tag: "cancel", button: Dialog.Cancel, accepted: 0 }]
    }

    function test_restartConfirmation(data) {
        var window = createWindow()
        var accepted = 0
        var caller = { accept: function() { accepted += 1 } }
        lastDialog = window.createRestartConfirmDialog(caller)
        verify(lastDialog)
        compare(lastDialog.text, "This will cause the device to restart\n\nDo you want to continue?")
        tryCompare(lastDialog, "opened", true)

        mouseClick(lastDialog.standardButton(data.button))
        tryVerify(function() { return lastDialog === null }, null, "the dialog destroys itself once closed")
        compare(accepted, data.accepted)
    }

    // The question asked for the device shown: once that device has left, or restarts, it says so and Ok does nothing,
    // whatever the window shows then; back as itself and shown, Ok acts again.
    function test_restartConfirmationForItsDevice() {
        var window = createWindow()
        DeviceViewModel.id = "03142000"
        DeviceViewModel.friendlyName = "Kato 280"
        var accepted = 0
        var caller = { accept: function() { accepted += 1 } }
        lastDialog = window.createRestartConfirmDialog(caller)
        tryCompare(lastDialog, "opened", true)
        var held = DeviceViewModel.recordedHeld
        compare(held.deviceId, "03142000")
        var ok = lastDialog.standardButton(Dialog.Ok)
        verify(ok.enabled)

        held.recordedSetState(false, false, null)
        DeviceViewModel.id = "01210000"
        compare(findChild(lastDialog.contentItem, "deviceGoneText").text, "Kato 280 is no longer connected.")
        verify(!ok.enabled)
        lastDialog.accept()
        compare(accepted, 0)
        tryVerify(function() { return lastDialog === null })

        DeviceViewModel.id = "03142000"
        lastDialog = window.createRestartConfirmDialog(caller)
        tryCompare(lastDialog, "opened", true)
        DeviceViewModel.recordedHeld.recordedSetState(true, true, null)
        compare(findChild(lastDialog.contentItem, "deviceGoneText").text, "Kato 280 is restarting.")
        DeviceViewModel.recordedHeld.recordedSetState(true, false, null)
        verify(lastDialog.standardButton(Dialog.Ok).enabled)
        mouseClick(lastDialog.standardButton(Dialog.Ok))
        compare(accepted, 1)
    }

    function test_menu() {
        var window = createWindow()
        var menu = findChild(window, "mainMenu")
        var configurationItem = findChild(window, "configurationMenuItem")
        mouseClick(findChild(window, "hamburgerMenu"))
        tryCompare(menu, "opened", true)
        verify(!configurationItem.visible)
        compare(configurationItem.height, 0)

        MainApplication.debugMode = true
        verify(configurationItem.visible)
        verify(configurationItem.height > 0)
        configurationItem.triggered()
        verify(findChild(window, "configurationDialog").visible)

        findChild(window, "aboutMenuItem").triggered()
        tryCompare(findChild(window, "aboutDialog"), "opened", true)
    }

    function test_tabBar() {
        var window = createWindow()
        var tabBar = findChild(window, "tabBar")
        compare(tabBar.count, 2)
        compare(tabBar.itemAt(0).text, "Video")
        compare(tabBar.itemAt(1).text, "Settings")
        compare(tabBar.currentIndex, 0)
        compare(tabBar.itemAt(0).contentItem.color, Theme.norvaRed)
        compare(tabBar.itemAt(1).contentItem.color, Qt.color("#000"))
        tabBar.currentIndex = 1
        compare(tabBar.itemAt(1).contentItem.color, Theme.norvaRed)
    }

    // Only focus taken by Tab or Backtab is marked.
    function test_focusHighlight() {
        var window = createWindow()
        window.requestActivate()
        tryVerify(function() { return window.active })
        var highlight = findChild(window, "focusHighlight")
        var tab = findChild(window, "tabBar").itemAt(1)
        var menuButton = findChild(window, "hamburgerMenu")

        tab.forceActiveFocus(Qt.TabFocusReason)
        compare(highlight.parent, tab)
        compare(highlight.anchors.margins, 4)
        compare(highlight.z, 999)

        menuButton.forceActiveFocus(Qt.BacktabFocusReason)
        compare(highlight.parent, menuButton)
        compare(highlight.anchors.margins, -4)

        tab.forceActiveFocus(Qt.MouseFocusReason)
        compare(highlight.parent, null)
    }

    function test_findParentOfType() {
        var window = createWindow()
        var tab = findChild(window, "tabBar").itemAt(0)
        compare(window.findParentOfType(tab, TabBar), findChild(window, "tabBar"))
        compare(window.findParentOfType(tab, ListView), findChild(window, "tabBar").contentItem)
        compare(window.findParentOfType(findChild(window, "mainBackground"), TabBar), null)
    }
}
