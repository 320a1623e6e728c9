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
    // Centred in the window, once placed in it.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    // The buttons' roles are DialogButtonBox's, whose enumerations its description in Qt 6.4 lacks; the lint goes by
    // that description.
    footer: DialogButtonBox {
        Button {
            objectName: "keepUpdatingButton"
            text: "Keep Updating"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        Button {
            objectName: "quitAnywayButton"
            text: "Stop Update and Quit"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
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
