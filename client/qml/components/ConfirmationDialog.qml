import QtQuick
import QtQuick.Controls
import NORVA 1.0

// Asks before an action; Ok runs obj.accept(). The dialog opens as soon as it is made, and destroys itself once
// closed, whichever way. Asked for a device (`device`, the one the window shows as the question is made), Ok acts
// only while that device is here and shown: once it has left, or the window shows another, the question says so and
// Ok does nothing.
Dialog {
    id: confirmationDialog

    property var obj: null
    property string text: ""
    property DeviceHandle device: null
    readonly property bool deviceShown: device === null
                                        || (device.present && !device.restarting
                                            && DeviceViewModel.id === device.deviceId)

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
        Label {
            objectName: "deviceGoneText"
            visible: text !== ""
            text: confirmationDialog.device === null || confirmationDialog.deviceShown ? ""
                  : confirmationDialog.device.goneText !== "" ? confirmationDialog.device.goneText
                  : confirmationDialog.device.restarting ? confirmationDialog.device.name + " is restarting."
                  : confirmationDialog.device.name + " is no longer shown."
            textFormat: Text.PlainText
            color: Theme.norvaRed
        }
    }

    onAccepted: {
        if (obj && deviceShown)
            obj.accept()
    }
    onClosed: destroy()
    Component.onCompleted: {
        var ok = standardButton(Dialog.Ok)
        ok.objectName = "confirmationOkButton"
        ok.enabled = Qt.binding(function() { return confirmationDialog.deviceShown })
        open()
    }
}
