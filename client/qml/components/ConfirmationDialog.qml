import QtQuick
import QtQuick.Controls
import NORVA 1.0

// Asks before an action; Ok runs obj.accept(). The dialog destroys itself once closed, whichever way.
Dialog {
    id: confirmationDialog

    property var obj: null
    property string text: ""

    objectName: "confirmationDialog"
    x: (rootWindow.width - width) / 2
    y: (rootWindow.height - height) / 2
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
}
