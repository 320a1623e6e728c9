import QtQuick
import QtQuick.Layouts
import NORVA 1.0

// A column of settings that change together and are confirmed together. The group records the values its settings
// show each time the device reports its settings, and is dirty while any of them differs from what it recorded; the
// document that holds it offers Save (one write of them all) and Discard (back to the recorded values). While the
// group is dirty or a write is pending its settings stop following the device (`following`). Changes hold the device
// shown as they began (`heldDevice`): Save writes them to that device only. The window turning to another device
// drops them, and says so (droppedForAnotherDevice).
//
// Each watched setting exposes its shown value as `value` and `readOnly`, and calls check(setting) when the value
// changes.
ColumnLayout {
    id: group

    // The settings the group watches.
    property var watched: []
    // Changes count only while a device is selected.
    property bool deviceSelected: false

    property var initialSettingsMap: ({})
    readonly property bool initialSettingsInitialized: Object.keys(initialSettingsMap).length > 0
    property bool dirty: false
    // The device the changes are for, from the first change until they are saved or dropped.
    property DeviceHandle heldDevice: null
    readonly property bool showConfirmation: dirty && !DeviceViewModel.hidSettingsWritePending
    readonly property bool following: !dirty && !DeviceViewModel.hidSettingsWritePending
    // Set once the first values are recorded: changes before are the settings taking the device's values.
    property bool watching: false

    // Changes made for the device `name` were dropped: the window turned to another device.
    signal droppedForAnotherDevice(string name)

    onDirtyChanged: {
        if (dirty && heldDevice === null)
            heldDevice = DeviceViewModel.holdSelectedDevice()
        else if (!dirty)
            heldDevice = null
    }

    function record() {
        var recorded = {}
        for (var i = 0; i < watched.length; ++i)
            recorded[watched[i].objectName] = watched[i].value
        initialSettingsMap = recorded
        watching = true
    }

    // The value recorded for `setting`.
    function recorded(setting) {
        return initialSettingsMap[setting.objectName]
    }

    function differs(setting) {
        return recorded(setting) !== setting.value
    }

    function check(setting) {
        if (!watching || DeviceViewModel.updateInProgress)
            return
        if (!initialSettingsInitialized) {
            console.warn("Initial settings map is empty")
            return
        }
        if (DeviceViewModel.hidSettingsWritePending || setting.readOnly || !deviceSelected)
            return
        var anyDiffers = differs(setting)
        for (var i = 0; !anyDiffers && i < watched.length; ++i)
            anyDiffers = differs(watched[i])
        dirty = anyDiffers
    }

    // Before the write of a Save: the group stays disabled until the device's next report is recorded.
    function forgetRecorded() {
        initialSettingsMap = {}
        forceActiveFocus()
    }

    enabled: initialSettingsInitialized
    focus: true

    Connections {
        target: DeviceViewModel
        // Changes made for one device are never saved to another: a new selection drops them, and the group records
        // the new device's values as they come.
        function onIdChanged() {
            if (group.dirty && group.heldDevice !== null)
                group.droppedForAnotherDevice(group.heldDevice.name)
            group.dirty = false
            group.watching = false
            group.initialSettingsMap = {}
        }
        function onHidSettingsChanged() {
            if (!group.dirty && !DeviceViewModel.hidSettingsWritePending)
                group.record()
        }
    }
}
