import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// Asked when Exit or Quit comes while a firmware update runs: quitting stops the update, and a device cut off while
// it writes its firmware may need a power cycle or a recovery update before it works again.
Dialog {
    id: quitDialog

    objectName: "quitDuringUpdateDialog"
    title: "Firmware Update in Progress"
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 380
    x: Math.round((rootWindow.width - width) / 2)
    y: Math.round((rootWindow.activeHeight - height) / 2)

    footer: DialogButtonBox {
        Button {
            objectName: "keepUpdatingButton"
            text: "Keep Updating"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "quitAnywayButton"
            text: "Stop Update and Quit"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: MainApplication.quitStoppingUpdates()

    Label {
        objectName: "quitDuringUpdateText"
        width: quitDialog.availableWidth
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        text: "A firmware update is running. Quitting now stops it, and the device may not work until it has been "
              + "updated again.\n\nKeep the program running until the update has finished."
    }
}
