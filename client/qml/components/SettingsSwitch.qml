import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A labelled switch for a settings row. It shows `value`; a change by the user is announced by userValueChanged. With
// `requireConfirmation` the switch asks its owner first (doConfirm), whose restart question calls accept(device) on
// Ok: the change is for that device (`heldDevice` while it is announced), whatever the window shows by then.
RowLayout {
    id: settingsSwitch

    property string text: ""
    property alias enabled: control.enabled
    property bool value: false
    readonly property bool checked: value
    property bool requireConfirmation: false
    property bool requestedState: false
    // The device a confirmed change is for, while userValueChanged announces it; null: the one the window shows.
    property DeviceHandle heldDevice: null

    signal userValueChanged(bool newState)
    signal doConfirm()

    // Shows `value` again: a change the device did not take (it is away) is not shown as made.
    function showValue() {
        control.checked = value
    }

    function accept(device) {
        heldDevice = device || null
        control.checked = requestedState
        userValueChanged(requestedState)
        heldDevice = null
    }

    spacing: 5
    height: 36

    onValueChanged: control.checked = value

    Label {
        Layout.fillWidth: true
        text: settingsSwitch.text
        textFormat: Text.PlainText
        font.pointSize: Theme.settingsPanelComponentsTextSize
        color: control.enabled ? "black" : Theme.disabledTextColor
        elide: Text.ElideRight
    }

    Switch {
        id: control
        objectName: "settingsSwitchControl"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        checked: settingsSwitch.value
        onToggled: {
            if (!settingsSwitch.requireConfirmation) {
                settingsSwitch.userValueChanged(checked)
                return
            }
            // The switch keeps showing the device's state while the question is open.
            settingsSwitch.requestedState = checked
            checked = !checked
            settingsSwitch.doConfirm()
        }
    }
}
