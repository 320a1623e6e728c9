import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The configuration window: its tabs with and without debug mode, the fencing display settings and the per-feature
// logging switches.
NorvaTestCase {
    id: testCase
    name: "Configuration"

    function showConfiguration() {
        var window = createOwnedObject(Qt.createComponent(mainWindowUrl), null)
        verify(window)
        var configuration = findChild(window, "configurationDialog")
        configuration.show()
        tryCompare(configuration, "visible", true)
        configuration.requestActivate()
        tryVerify(function() { return configuration.active })
        return configuration
    }

    function tabTexts(configuration) {
        var bar = findChild(configuration, "configurationTabBar")
        var texts = []
        for (var i = 0; i < bar.count; ++i)
            texts.push(bar.itemAt(i).text)
        return texts
    }

    function setUp() {
        MainApplication.clearStoredSettings()
        AppSettingsManager.showFaceLabels = false
        AppSettingsManager.showDistance = false
        AppSettingsManager.usePercentageUnits = true
    }

    function cleanUp() {
        MainApplication.debugMode = false
    }

    // It opens no larger than the screen it is on has room for (the offscreen screen is smaller than 1200 x 1000),
    // and never smaller than it may be made.
    function test_fitsItsScreen() {
        var configuration = showConfiguration()
        var room = { width: Math.min(configuration.Screen.width, configuration.Screen.desktopAvailableWidth),
                     height: Math.min(configuration.Screen.height, configuration.Screen.desktopAvailableHeight) }
        verify(room.width > 0 && room.height > 0)
        verify(configuration.width <= room.width && configuration.height <= room.height,
               configuration.width + " x " + configuration.height + " on " + room.width + " x " + room.height)
        verify(configuration.minimumWidth <= configuration.width)
        verify(configuration.minimumHeight <= configuration.height)
        compare(configuration.width, configuration.sizeFor(room).width)
        compare(configuration.height, configuration.sizeFor(room).height)
    }

    function test_sizeFor_data() {
        return [
            { tag: "large screen", room: { width: 1920, height: 1050 }, size: [1200, 1000, 800, 700] },
            { tag: "900 px high", room: { width: 1440, height: 870 }, size: [1200, 822, 800, 700] },
            { tag: "small screen", room: { width: 1024, height: 570 }, size: [1000, 522, 800, 522] },
            { tag: "tiny screen", room: { width: 800, height: 600 }, size: [776, 552, 776, 552] },
            { tag: "no size told", room: { width: 0, height: 0 }, size: [1200, 1000, 800, 700] }
        ]
    }

    function test_sizeFor(data) {
        var window = createOwnedObject(Qt.createComponent(mainWindowUrl), null)
        var size = findChild(window, "configurationDialog").sizeFor(data.room)
        compare([size.width, size.height, size.minimumWidth, size.minimumHeight], data.size)
    }

    function test_tabs_data() {
        return [
            { tag: "normal", debug: false, tabs: ["Fencing"] },
            { tag: "debug mode", debug: true, tabs: ["Fencing", "Logging", "Firmware", "USB"] }
        ]
    }

    function test_tabs(data) {
        MainApplication.debugMode = data.debug
        var configuration = showConfiguration()
        compare(configuration.title, "Configuration")
        compare(tabTexts(configuration), data.tabs)
        compare(findChild(configuration, "loggingPage").visible, false) // not the current page
        compare(findChild(configuration, "configurationPages").currentIndex, 0)
        if (data.debug) {
            findChild(configuration, "configurationTabBar").currentIndex = 1
            verify(findChild(configuration, "loggingPage").visible)
        }
    }

    function test_fencingSettings() {
        var configuration = showConfiguration()
        mouseClick(findChild(configuration, "showFaceLabelsBox"))
        verify(AppSettingsManager.showFaceLabels)
        verify(configuration.showFaceLabels)
        mouseClick(findChild(configuration, "showDistanceBox"))
        verify(AppSettingsManager.showDistance)
        verify(configuration.showDistance)

        var percentage = findChild(configuration, "percentageButton")
        var centimeters = findChild(configuration, "centimetersButton")
        verify(percentage.checked)
        mouseClick(centimeters)
        verify(!AppSettingsManager.usePercentageUnits)
        verify(centimeters.checked)

        // Changed elsewhere, after a click replaced the buttons' bindings.
        AppSettingsManager.usePercentageUnits = true
        verify(percentage.checked)
        verify(!centimeters.checked)
    }

    // Each switch starts from its stored value and writes through its own setter.
    function test_loggingSwitches() {
        MainApplication.debugMode = true
        AppSettingsManager.setCameraFencingLogging(true)
        var configuration = showConfiguration()
        findChild(configuration, "configurationTabBar").currentIndex = 1

        // The switches are made by repeaters: found among the visual children.
        var page = findChild(configuration.contentItem, "loggingPage")
        var fencing = findChild(page, "loggingSwitch_setCameraFencingLogging")
        verify(fencing.checked)
        var lifecycle = findChild(page, "loggingSwitch_setCameraLifecycleLogging")
        verify(!lifecycle.checked)
        mouseClick(lifecycle)
        verify(AppSettingsManager.getCameraLifecycleLogging())
        mouseClick(fencing)
        verify(!AppSettingsManager.getCameraFencingLogging())

        var switches = 0
        for (var g = 0; g < configuration.loggingGroups.length; ++g)
            switches += configuration.loggingGroups[g].switches.length
        compare(switches, 26)
        verify(findChild(page, "loggingSwitch_setQmlLogging"))
    }
}
