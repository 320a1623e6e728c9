import QtQuick
import QtQuick.Controls
import NORVA 1.0

// Asks before an action; Ok runs obj.accept(). The dialog opens as soon as it is made, and destroys itself once
// closed, whichever way.
Dialog {
    id: confirmationDialog

    property var obj: null
    property string text: ""

    objectName: "confirmationDialog"
    // Centred in the window, once placed in it.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    standardButtons: Dialog.Ok | Dialog.Cancel

    Label {
        text: confirmationDialog.text
        textFormat: Text.PlainText
        font.pointSize: Theme.textSize
    }

    onAccepted: {
        if (obj)
            obj.accept()
    }
    onClosed: destroy()
    Component.onCompleted: {
        standardButton(Dialog.Ok).objectName = "confirmationOkButton"
        open()
    }
}
