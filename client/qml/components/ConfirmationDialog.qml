import QtQuick
import QtQuick.Controls
import NORVA 1.0

// Asks before an action; Ok runs obj.accept(device). The dialog opens as soon as it is made, and destroys itself once
// closed, whichever way. Asked for a device (`device`, the one the window shows as the question is made), Ok acts on
// that device only, and only while it is here: while it is away or restarting the question says so and Ok waits,
// whatever the window shows meanwhile.
Dialog {
    id: confirmationDialog

    property var obj: null
    property string text: ""
    property DeviceHandle device: null
    readonly property bool deviceHere: device === null || device.state === DeviceHandle.Here

    objectName: "confirmationDialog"
    // Centred in the window, once placed in it.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    standardButtons: Dialog.Ok | Dialog.Cancel

    Column {
        spacing: 12

        Label {
            text: confirmationDialog.text
            textFormat: Text.PlainText
            font.pointSize: Theme.textSize
        }
        HeldDeviceNote {
            device: confirmationDialog.device
        }
    }

    onAccepted: {
        if (obj && deviceHere)
            obj.accept(device)
    }
    onClosed: destroy()
    Component.onCompleted: {
        var ok = standardButton(Dialog.Ok)
        ok.objectName = "confirmationOkButton"
        ok.enabled = Qt.binding(function() { return confirmationDialog.deviceHere })
        open()
    }
}
