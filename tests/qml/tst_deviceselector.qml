import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The device selector and the Devices menu: which device is announced to the view model as rows come and go.
ViewTestCase {
    name: "DeviceSelector"

    SignalSpy {
        id: selections
        target: DeviceViewModel
        signalName: "deviceSelected"
    }

    function announced() {
        var ids = []
        for (var i = 0; i < selections.count; ++i) {
            compare(selections.signalArguments[i][1], false)
            ids.push(selections.signalArguments[i][0])
        }
        return ids
    }

    function test_firstDeviceSelected() {
        var window = createWindow()
        var selector = findChild(window, "deviceSelector")
        selections.clear()
        verify(!window.isDeviceSelected)
        DeviceListModel.recordedAppend("a", "Cam A")
        compare(selector.currentIndex, 0)
        compare(announced(), ["a"])
        DeviceViewModel.id = "a"
        verify(window.isDeviceSelected)
        // A second arrival leaves the selection alone.
        DeviceListModel.recordedAppend("b", "Cam B")
        compare(selector.currentIndex, 0)
        compare(announced(), ["a"])
    }

    // Rows a, b, c with one of them selected; then one row goes. The selection stays with its device, wherever its
    // row went; only when the selected device itself goes does the selection fall back to a row.
    function test_removal_data() {
        return [
            { tag: "above the selected", selected: 2, removed: "a", row: 1, announced: [] },
            { tag: "the selected, in the middle", selected: 1, removed: "b", row: 1, announced: ["c"] },
            { tag: "the selected, the last", selected: 2, removed: "c", row: 1, announced: ["b"] },
            { tag: "below the selected", selected: 0, removed: "c", row: 0, announced: [] },
            { tag: "the selected, the first", selected: 0, removed: "a", row: 0, announced: ["b"] }
        ]
    }

    function test_removal(data) {
        var window = createWindow()
        var selector = findChild(window, "deviceSelector")
        DeviceListModel.recordedAppend("a", "Cam A")
        DeviceListModel.recordedAppend("b", "Cam B")
        DeviceListModel.recordedAppend("c", "Cam C")
        selector.choose(data.selected)
        selections.clear()

        DeviceListModel.recordedRemove(data.removed)
        compare(selector.currentIndex, data.row)
        compare(announced(), data.announced)
        compare(selector.selectedId, ["a", "b", "c"].filter(function(id) { return id !== data.removed })[data.row])
    }

    function test_lastDeviceGone() {
        var window = createWindow()
        var selector = findChild(window, "deviceSelector")
        var menu = findChild(window, "mainMenu")
        DeviceListModel.recordedAppend("a", "Cam A")
        mouseClick(findChild(window, "hamburgerMenu"))
        tryCompare(menu, "opened", true)
        selections.clear()

        DeviceListModel.recordedRemove("a")
        compare(selector.currentIndex, -1)
        compare(announced(), [""])
        tryCompare(menu, "visible", false)
        verify(!window.isDeviceSelected)
    }

    function deviceItems(window) {
        var devicesMenu = findChild(window, "devicesMenu")
        var items = []
        for (var i = 0; i < devicesMenu.count; ++i) {
            var item = devicesMenu.itemAt(i)
            if (item.objectName === "deviceMenuItem")
                items.push(item)
        }
        return items
    }

    // A name is shown as it stands: markup in it is text, never rich text.
    function test_menuEntries_data() {
        return [
            { tag: "plain", debug: false, label: "<b>Cam</b> <img src=\"x.png\">" },
            { tag: "debug", debug: true, label: "<b>Cam</b> <img src=\"x.png\"> (a)" }
        ]
    }

    function test_menuEntries(data) {
        MainApplication.debugMode = data.debug
        var window = createWindow()
        DeviceListModel.recordedAppend("a", "<b>Cam</b> <img src=\"x.png\">")
        DeviceListModel.recordedAppend("b", "Cam B")
        var items = deviceItems(window)
        compare(items.length, 2)
        compare(items[0].text, data.label)
        compare(items[0].contentItem.textFormat, Text.PlainText)
        verify(items[0].checked)
        verify(!items[1].checked)

        selections.clear()
        items[1].triggered()
        compare(findChild(window, "deviceSelector").currentIndex, 1)
        compare(announced(), ["b"])
        verify(items[1].checked)
        verify(!items[0].checked)
    }

    function openDevicesMenu(window) {
        mouseClick(findChild(window, "hamburgerMenu"))
        tryCompare(findChild(window, "mainMenu"), "opened", true)
        var devicesMenu = findChild(window, "devicesMenu")
        devicesMenu.open()
        tryCompare(devicesMenu, "opened", true)
    }

    // An empty list says so in one disabled entry, in place of an empty box; it goes with the first device.
    function test_noDevices_data() {
        return [
            { tag: "normal", debug: false },
            { tag: "debug", debug: true }
        ]
    }

    function test_noDevices(data) {
        MainApplication.debugMode = data.debug
        var window = createWindow()
        var empty = findChild(window, "noDevicesMenuItem")
        openDevicesMenu(window)
        var devicesMenu = findChild(window, "devicesMenu")
        compare(devicesMenu.itemAt(0), empty)
        compare(empty.text, "No devices")
        verify(empty.visible)
        verify(!empty.enabled)
        verify(empty.height > 0)
        if (!data.debug) {
            for (var i = 1; i < devicesMenu.count; ++i)
                compare(devicesMenu.itemAt(i).height, 0, devicesMenu.itemAt(i).objectName)
        }
        selections.clear()
        empty.triggered()
        compare(announced(), [])

        DeviceListModel.recordedAppend("a", "Cam A")
        verify(!empty.visible)
        compare(empty.height, 0)
        compare(deviceItems(window).length, 1)
        compare(devicesMenu.itemAt(0), deviceItems(window)[0])
        DeviceListModel.recordedRemove("a")
        verify(empty.visible)
    }

    function test_debugEntries() {
        MainApplication.debugMode = true
        var window = createWindow()
        var separator = findChild(window, "devicesSeparator")
        var disconnect = findChild(window, "disconnectDeviceMenuItem")
        openDevicesMenu(window)
        verify(!separator.visible)
        compare(separator.height, 0)
        verify(disconnect.visible)
        verify(!disconnect.enabled)

        DeviceListModel.recordedAppend("a", "Cam A")
        openDevicesMenu(window)
        verify(separator.visible)
        verify(disconnect.enabled)
        disconnect.triggered()
        compare(calls("disconnectDevice").length, 1)

        var scans = 0
        var counter = function() { scans += 1 }
        MainApplication.devicesEnumerated.connect(counter)
        findChild(window, "scanDevicesMenuItem").triggered()
        MainApplication.devicesEnumerated.disconnect(counter)
        compare(scans, 1)

        MainApplication.debugMode = false
        openDevicesMenu(window)
        verify(!disconnect.visible)
        compare(disconnect.height, 0)
    }
}
