import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A labelled text field for a settings row, read-only (and then disabled and right-aligned) unless said otherwise.
// An edit holds the device shown as it began (`heldDevice`): the row's owner writes the edit to that device when it
// ends (editingFinished). When the window turns to another device during the edit, the edit ends there and then, for
// the device it was begun for; the field then shows the new device. An edit ends once: Return and the loss of the
// keyboard after it are one end, and an edit that changed nothing writes nothing. The hold goes with the keyboard: a
// field can be told that an edit ended without ever having been told that one began (it takes the keyboard and loses
// it again before its focus change is announced, as when the list is disabled for a write another field's end
// started), and such an end writes nothing.
RowLayout {
    id: textRow

    required property string title
    property alias text: field.text
    property bool readOnly: true
    property alias echoMode: field.echoMode
    property alias validator: field.validator
    readonly property alias acceptableInput: field.acceptableInput
    readonly property bool editing: field.activeFocus
    property real titleWidth: 96
    // The device the edit is for, while the field has the keyboard.
    property DeviceHandle heldDevice: null
    // The text as the edit began, or as its last end took it.
    property string endedText: ""

    signal editingFinished()

    Layout.fillWidth: true
    Layout.rightMargin: 12
    Layout.preferredHeight: visible ? 42 : 0

    Label {
        Layout.preferredWidth: textRow.titleWidth
        text: textRow.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pointSize: Theme.settingsPanelComponentsTextSize
    }
    TextField {
        id: field
        objectName: "field"
        Layout.fillWidth: true
        readOnly: textRow.readOnly
        enabled: !textRow.readOnly
        horizontalAlignment: textRow.readOnly ? TextInput.AlignRight : TextInput.AlignLeft
        font.pointSize: Theme.settingsPanelComponentsTextSize
        onActiveFocusChanged: {
            // The edit has ended as the keyboard left (editingFinished comes first): its hold goes.
            textRow.heldDevice = null
            if (activeFocus && !textRow.readOnly) {
                // Taking the hold may turn the window to the device listed now, which ends this edit there and then,
                // with nothing of it to write.
                textRow.endedText = text
                textRow.heldDevice = DeviceViewModel.holdSelectedDevice()
            }
        }
        onEditingFinished: {
            if (textRow.heldDevice === null || text === textRow.endedText)
                return
            textRow.endedText = text
            textRow.editingFinished()
        }
        background: Rectangle {
            implicitHeight: 32
            radius: 4
            color: "transparent"
            border.color: textRow.readOnly ? "transparent" : (!field.acceptableInput ? "red" : "black")
        }
    }

    // The window turns to another device: the edit ends now, for the device it was begun for.
    Connections {
        target: DeviceViewModel
        enabled: field.activeFocus
        function onSelectedDeviceChanged() {
            // Losing the keyboard ends the edit (editingFinished).
            field.focus = false
        }
    }
}
