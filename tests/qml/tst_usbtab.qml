import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0

// The configuration window's USB page over the emulated machine of usbTestMachine (a hub tree with a video bar, a
// camera, a drive behind two hubs and a device with hostile strings): labels and indents, the maker filter, the
// selection with its paired device, the details pane, and refreshes.
Item {
    id: root
    width: 1200
    height: 900

Component {
    id: usbTab
    UsbTab {}
}

NorvaTestCase {
    id: testCase
    name: "UsbTab"

    readonly property color pairedColor: "#0066CC"

    SignalSpy {
        id: treeChanged
        target: USBDebugManager
        signalName: "deviceTreeChanged"
    }

    function createTab() {
        var tab = createOwnedObject(usbTab, root,
                                    { width: root.width, availableHeight: root.height })
        verify(tab)
        waitForRendering(tab)
        return tab
    }

    function list(tab) { return findChild(tab, "usbDeviceList") }

    function rowItems(tab) {
        var view = list(tab)
        var items = []
        for (var i = 0; i < view.count; ++i) {
            var item = view.itemAtIndex(i)
            verify(item, "row " + i + " is not made")
            items.push(item)
        }
        return items
    }

    function rowLabel(row) { return findChild(row, "usbDeviceRowLabel") }

    function rowById(tab, deviceId) {
        var rows = rowItems(tab)
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].row.deviceId === deviceId)
                return rows[i]
        }
        return null
    }

    function refresh(tab) {
        treeChanged.clear()
        mouseClick(findChild(tab, "usbRefreshButton"))
        compare(treeChanged.count, 1)
        waitForRendering(tab)
    }

    function heading(tab) { return findChild(tab, "usbDeviceListHeading").text }

    function detailEntries(tab) {
        var details = findChild(tab, "usbDetails")
        var entries = {}
        for (var i = 0; i < details.children.length; ++i) {
            var child = details.children[i]
            if (child.objectName.indexOf("usbDetailEntry_") === 0) {
                var key = findChild(child, "usbDetailKey")
                var value = findChild(child, "usbDetailValue")
                entries[child.objectName.substring(15)] = { key: key.text, value: value.text,
                                                            plain: key.textFormat === Text.PlainText
                                                                   && value.textFormat === Text.PlainText }
            }
        }
        return entries
    }

    function setUp() {
        usbTestMachine.unplugLateDevice()
    }

    // The page lists the machine's devices the first time it is shown, before any refresh: its count is the bus's.
    // Made hidden, it looks at nothing and shows no count until it is shown.
    function test_listsOnFirstShowing_data() {
        return [{ tag: "shown at once", hidden: false }, { tag: "shown later", hidden: true }]
    }

    function test_listsOnFirstShowing(data) {
        treeChanged.clear()
        var tab = createOwnedObject(usbTab, root, { width: root.width, availableHeight: root.height,
                                                    visible: !data.hidden })
        verify(tab)
        if (data.hidden) {
            compare(treeChanged.count, 0)
            compare(list(tab).count, 0)
            compare(heading(tab), "Connected USB Devices")
            tab.visible = true
        }
        compare(treeChanged.count, 1)
        waitForRendering(tab)
        compare(list(tab).count, 8)
        compare(heading(tab), "Connected USB Devices (8 devices)")
        verify(findChild(tab, "usbDetailsPlaceholder").visible)
        verify(!findChild(tab, "norvaOnlyCheckbox").checked)
        compare(tab.selectedDeviceId, "")
        // Shown again, it keeps what it listed: a refresh is the user's.
        tab.visible = false
        tab.visible = true
        compare(treeChanged.count, 1)
    }

    // Every row's label: two spaces per level, "└─ " below the top, the row's display name; plain text.
    function test_labelsAndIndents() {
        var tab = createTab()
        refresh(tab)
        var rows = rowItems(tab)
        compare(rows.length, 8)
        compare(heading(tab), "Connected USB Devices (8 devices)")
        var levels = []
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i].row
            var expected = row.indentLevel === 0 ? row.displayName
                                                 : "  ".repeat(row.indentLevel) + "└─ " + row.displayName
            compare(rowLabel(rows[i]).text, expected)
            compare(rowLabel(rows[i]).textFormat, Text.PlainText)
            levels.push(row.indentLevel)
        }
        // Root hub; hub; bar audio and camera; hub; drive; the camera and the hostile device on root ports.
        compare(levels, [0, 1, 2, 2, 2, 3, 1, 1])
        compare(rowLabel(rowById(tab, usbTestMachine.storageId)).text, "      └─ USB Storage")
    }

    function test_labelNames_data() {
        return [
            { tag: "display name first", row: { indentLevel: 0, displayName: "D", productName: "P", name: "N" }, label: "D" },
            { tag: "product name", row: { indentLevel: 1, displayName: "", productName: "P" }, label: "  └─ P" },
            { tag: "name last", row: { indentLevel: 2, name: "N" }, label: "    └─ N" },
            { tag: "no name, no level", row: { displayName: "", productName: "" }, label: "Unknown Device" },
            { tag: "empty name", row: { indentLevel: 1, name: "" }, label: "  └─ Unknown Device" }
        ]
    }

    function test_labelNames(data) {
        var tab = createTab()
        compare(tab.rowLabel(data.row), data.label)
    }

    // Markup and control characters of a device's strings are shown as the text they are.
    function test_markupShownLiterally() {
        var tab = createTab()
        refresh(tab)
        var hostile = null
        var rows = rowItems(tab)
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].row.vendorId === "0bad")
                hostile = rows[i]
        }
        verify(hostile)
        verify(rowLabel(hostile).text.indexOf("<b>Cam</b>") > 0, rowLabel(hostile).text)
        compare(rowLabel(hostile).textFormat, Text.PlainText)
        mouseClick(hostile)
        var entries = detailEntries(tab)
        verify(entries.productName.value.indexOf("<b>Cam</b>") > 0, entries.productName.value)
        verify(entries.serialNumber.value.indexOf("&amp;") > 0, entries.serialNumber.value)
        for (var key in entries)
            verify(entries[key].plain, key)
    }

    // With the filter on, the maker's devices alone, flat; off again, the whole tree from a new enumeration.
    function test_filter() {
        var tab = createTab()
        var box = findChild(tab, "norvaOnlyCheckbox")
        mouseClick(box)
        verify(tab.showNorvaOnly)
        var rows = rowItems(tab)
        compare(rows.length, 3)
        compare(heading(tab), "Connected USB Devices (3 devices)")
        for (var i = 0; i < rows.length; ++i) {
            compare(rows[i].row.vendorId, "7c1a")
            compare(rows[i].row.indentLevel, 0)
            compare(rowLabel(rows[i]).text, rows[i].row.displayName)
        }

        usbTestMachine.plugLateDevice()
        mouseClick(box)
        verify(!tab.showNorvaOnly)
        rows = rowItems(tab)
        compare(rows.length, 9)
        verify(rowLabel(rows[rows.length - 1]).text.indexOf("Late Drive") > 0)
        compare(rows[1].row.indentLevel, 1)
    }

    // A click selects: bold row, its details, the paired member in blue; another selection moves or clears it.
    function test_selectionAndPaired() {
        var tab = createTab()
        refresh(tab)
        var barCamera = rowById(tab, usbTestMachine.barCameraId)
        var barAudio = rowById(tab, usbTestMachine.barAudioId)
        var camera = rowById(tab, usbTestMachine.cameraId)
        mouseClick(barCamera)
        compare(tab.selectedDeviceId, usbTestMachine.barCameraId)
        verify(rowLabel(barCamera).font.bold)
        verify(!rowLabel(barAudio).font.bold)
        compare(rowLabel(barAudio).color, pairedColor)
        var rows = rowItems(tab)
        var blue = 0
        for (var i = 0; i < rows.length; ++i) {
            if (Qt.colorEqual(rowLabel(rows[i]).color, pairedColor))
                ++blue
        }
        compare(blue, 1)

        mouseClick(barAudio)
        compare(rowLabel(barCamera).color, pairedColor)
        compare(rowLabel(barAudio).color, Theme.textColor)

        mouseClick(camera)
        verify(rowLabel(camera).font.bold)
        compare(rowLabel(barCamera).color, Theme.textColor)
        compare(rowLabel(barAudio).color, Theme.textColor)
    }

    // The details of the selected row in key order, lists as indented JSON, booleans as words, no row keys.
    function test_details() {
        var tab = createTab()
        refresh(tab)
        mouseClick(rowById(tab, usbTestMachine.barCameraId))
        verify(!findChild(tab, "usbDetailsPlaceholder").visible)
        var entries = detailEntries(tab)
        var keys = Object.keys(entries).sort()
        var expected = Object.keys(USBDebugManager.getDeviceDetails(usbTestMachine.barCameraId)).filter(function(key) {
            return key !== "indentLevel" && key !== "displayName"
        }).sort()
        compare(keys, expected)
        verify(keys.indexOf("vendorId") >= 0)
        compare(entries.vendorId.key, "vendorId:")
        compare(entries.vendorId.value, "  7c1a")
        compare(entries.isNorvaDevice.value, "  true")
        compare(entries.isHub.value, "  false")
        compare(entries.interfaces.value, '  [\n  "UVC",\n  "UAC"\n]')
        compare(entries.indentLevel, undefined)
        compare(entries.displayName, undefined)

        // A hub's empty interface details.
        compare(tab.valueText([]), "  []")
        compare(tab.valueText({ a: [1] }), '  {\n  "a": [\n    1\n  ]\n}')
        compare(tab.valueText(12), "  12")
    }

    // A refresh reloads the list, a device plugged since included, and keeps the selection and its details.
    function test_refreshKeepsSelection() {
        var tab = createTab()
        refresh(tab)
        mouseClick(rowById(tab, usbTestMachine.barAudioId))
        var details = tab.selectedDeviceDetails
        usbTestMachine.plugLateDevice()
        refresh(tab)
        compare(list(tab).count, 9)
        compare(tab.selectedDeviceId, usbTestMachine.barAudioId)
        compare(tab.selectedDeviceDetails, details)
        verify(rowLabel(rowById(tab, usbTestMachine.barAudioId)).font.bold)
        compare(rowLabel(rowById(tab, usbTestMachine.barCameraId)).color, pairedColor)
    }

    // An id the last build does not hold: an empty pane (no placeholder, no entries) and no paired row.
    function test_unknownSelection() {
        var tab = createTab()
        refresh(tab)
        tab.selectDevice("7c1a:4074-0xffffffff")
        verify(!findChild(tab, "usbDetailsPlaceholder").visible)
        compare(Object.keys(detailEntries(tab)).length, 0)
        compare(tab.pairedLocationId, "")
    }
}
}
