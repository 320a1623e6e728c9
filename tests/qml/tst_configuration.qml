import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The configuration window: its tabs with and without debug mode, each page scrolling over its own content, the
// fencing display settings and the per-feature logging switches.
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

    // The page view of the tab `index` and the page it scrolls over.
    function pageView(configuration, index) {
        return findChild(configuration, ["fencingPageView", "loggingPageView", "firmwarePageView", "usbPageView"][index])
    }

    function page(configuration, index) {
        return findChild(configuration.contentItem, ["fencingPage", "loggingPage", "firmwarePage", "usbPage"][index])
    }

    // Chooses the tab `index`; its page laid out, it gives the flickable of its view.
    function showTab(configuration, index) {
        findChild(configuration, "configurationTabBar").currentIndex = index
        var view = pageView(configuration, index)
        tryVerify(function() { return view.visible })
        var shown = page(configuration, index)
        waitForItemPolished(shown)
        compare(shown.width, view.availableWidth)
        return view.flickable
    }

    function scrollToEnd(flickable) {
        flickable.contentY = flickable.contentHeight - flickable.height
        verify(flickable.contentY > 0)
    }

    // The sizes the window takes on screens of 1440 x 900 and 1280 x 720 (sizeFor).
    function test_pagesScrollApart_data() {
        return [
            { tag: "1440 x 900", width: 1200, height: 822 },
            { tag: "1280 x 720", width: 1200, height: 672 }
        ]
    }

    // Each page scrolls over its own content only, and opens at its top: whatever the one before was scrolled to,
    // and when the window is shown again.
    function test_pagesScrollApart(data) {
        MainApplication.debugMode = true
        var configuration = showConfiguration()
        configuration.width = data.width
        configuration.height = data.height
        var logging = showTab(configuration, 1)
        compare(logging.contentY, 0)
        scrollToEnd(logging)

        for (var index = 2; index <= 3; ++index) {
            var flickable = showTab(configuration, index)
            compare(flickable.contentY, 0, "tab " + index)
            // Its extent is its own page's: at least the view, no more than its content.
            compare(flickable.contentHeight, page(configuration, index).implicitHeight)
            verify(flickable.contentHeight < logging.contentHeight)
            scrollToEnd(flickable)
        }
        logging = showTab(configuration, 1)
        compare(logging.contentY, 0)
        compare(logging.contentHeight, page(configuration, 1).implicitHeight)

        scrollToEnd(logging)
        configuration.close()
        tryCompare(configuration, "visible", false)
        configuration.show()
        // The window tells that it is shown again once the event loop runs.
        tryCompare(logging, "contentY", 0)
    }

    // No text of a page is cut at the sizes the window takes.
    function test_labelsWhole_data() {
        return test_pagesScrollApart_data()
    }

    function test_labelsWhole(data) {
        MainApplication.debugMode = true
        var configuration = showConfiguration()
        configuration.width = data.width
        configuration.height = data.height
        for (var index = 0; index < 4; ++index) {
            showTab(configuration, index)
            var texts = []
            var pending = [page(configuration, index)]
            while (pending.length > 0) {
                var next = pending.pop()
                if (next.truncated !== undefined && next.visible)
                    texts.push(next)
                for (var i = 0; i < next.children.length; ++i)
                    pending.push(next.children[i])
            }
            verify(texts.length >= 4, "tab " + index + ": " + texts.length)
            for (var j = 0; j < texts.length; ++j)
                verify(!texts[j].truncated, "tab " + index + " cuts " + texts[j].text)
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
