import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A labelled text field for a settings row, read-only (and then disabled and right-aligned) unless said otherwise.
// An edit ends (editingFinished) only for the device it was begun for: one that ends after the window has turned to
// another device (the first left) is dropped, never written to the other.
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
    // The device shown as the edit began.
    property string editedFor: ""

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
            if (activeFocus)
                textRow.editedFor = DeviceViewModel.id
        }
        onEditingFinished: {
            if (DeviceViewModel.id === textRow.editedFor)
                textRow.editingFinished()
        }
        background: Rectangle {
            implicitHeight: 32
            radius: 4
            color: "transparent"
            border.color: textRow.readOnly ? "transparent" : (!field.acceptableInput ? "red" : "black")
        }
    }
}
