import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The About box and the legal notices, inside the main window.
NorvaTestCase {
    id: testCase
    name: "About"

    SignalSpy { id: logFileSpy; target: MainApplication; signalName: "logFileUpdated" }
    SignalSpy { id: copySpy; target: MainApplication; signalName: "licenseCopied" }

    function openAbout() {
        var component = Qt.createComponent(mainWindowUrl)
        var window = createOwnedObject(component, null)
        verify(window)
        var about = findChild(window, "aboutDialog")
        about.open()
        tryCompare(about, "opened", true)
        return window
    }

    function setUp() {
        MainApplication.clearStoredSettings()
        AppSettingsManager.setAppLaunchesOnStart(false)
        MainApplication.setApplicationVersion("v1.2.3")
        MainApplication.licenses = []
        logFileSpy.clear()
        copySpy.clear()
    }

    function test_versionLine_data() {
        return [
            { tag: "no dash", version: "v1.2.3", shown: "Version v1.2.3" },
            { tag: "suffix", version: "v2.0.1-rc1-x", shown: "Version v2.0.1" },
            { tag: "dash first", version: "-v3", shown: "Version -v3" }
        ]
    }

    function test_versionLine(data) {
        MainApplication.setApplicationVersion(data.version)
        var window = openAbout()
        compare(findChild(window, "versionText").text, data.shown)
        compare(findChild(window, "applicationName").text, "Norva Camera Controller")
        verify(findChild(window, "makersNotice").text.indexOf(String(CURRENT_YEAR)) >= 0)
    }

    // The seventh click shows the full version; closing the box starts the count again.
    function test_seventhClick() {
        var window = openAbout()
        var about = findChild(window, "aboutDialog")
        var version = findChild(window, "versionText")
        for (var i = 0; i < 6; ++i)
            mouseClick(version)
        compare(version.text, "Version v1.2.3")
        mouseClick(version)
        compare(version.text, MainApplication.getFullVersionString())
        verify(version.text.indexOf("Version v1.2.3-") === 0)
        mouseClick(version)
        compare(about.nClicks, 7)

        about.close()
        tryCompare(about, "visible", false)
        compare(about.nClicks, 0)
        about.open()
        tryCompare(about, "opened", true)
        compare(version.text, "Version v1.2.3")
    }

    // The boxes read their settings each time the box opens; toggling writes through the settings object.
    function test_settingsBoxes() {
        AppSettingsManager.setLogDebugToFile(true)
        AppSettingsManager.setAppLaunchesOnStart(true)
        var window = openAbout()
        var about = findChild(window, "aboutDialog")
        var launch = findChild(window, "launchAtStartupBox")
        var logToFile = findChild(window, "logDebugToFileBox")
        verify(launch.checked)
        verify(logToFile.checked)

        mouseClick(launch)
        verify(!AppSettingsManager.getLaunchOnStart())
        mouseClick(logToFile)
        verify(!AppSettingsManager.getLogDebugToFile())
        compare(logFileSpy.count, 1)
        var notification = findChild(window, "notificationPopup")
        tryCompare(notification, "opened", true)
        compare(notification.message, "Log settings updated")
        mouseClick(findChild(window, "notificationOkButton"))
        tryCompare(notification, "visible", false)

        about.close()
        tryCompare(about, "visible", false)
        AppSettingsManager.setLogDebugToFile(true)
        about.open()
        tryCompare(about, "opened", true)
        verify(logToFile.checked)
        verify(!launch.checked)
    }

    function test_licenses() {
        MainApplication.licenses = ["EULA", "Qt_Third_party"]
        MainApplication.setLicenseText("Qt_Third_party", "<b>not bold</b>\nsecond line")
        var window = openAbout()
        mouseClick(findChild(window, "legalNoticesButton"))
        var list = findChild(window, "licensesDialog")
        tryCompare(list, "opened", true)
        compare(list.title, "Legal notices")

        var column = findChild(window, "licenseLinks")
        var links = []
        for (var i = 0; i < column.children.length; ++i) {
            if (column.children[i].objectName === "licenseLink")
                links.push(column.children[i])
        }
        compare(links.length, 2)
        compare(links[0].text, "<a href='_'>EULA</a>")
        compare(links[1].text, "<a href='_'>Qt Third party</a>")

        mouseClick(links[1])
        var popup = null
        tryVerify(function() { popup = findChild(window, "licensePopup"); return popup !== null && popup.opened })
        compare(popup.title, "Qt Third party")
        var body = findChild(popup, "licenseBody")
        compare(body.text, "<b>not bold</b>\nsecond line")
        compare(body.textFormat, Text.PlainText)

        // Copy is disabled while "Copied to clipboard" fades out.
        popup.copiedFadeDuration = 50
        var copyButton = popup.standardButton(Dialog.Apply)
        compare(copyButton.text, "Copy")
        verify(copyButton.enabled)
        mouseClick(copyButton)
        compare(copySpy.count, 1)
        compare(copySpy.signalArguments[0][0], "Qt_Third_party")
        verify(!copyButton.enabled)
        mouseClick(copyButton)
        compare(copySpy.count, 1)
        tryCompare(copyButton, "enabled", true)
    }
}
