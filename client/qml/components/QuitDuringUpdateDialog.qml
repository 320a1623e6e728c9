import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// Asked when Exit or Quit comes while a firmware update runs: quitting stops the update, and a device cut off while
// it writes its firmware may need a power cycle or a recovery update before it works again. Its words follow the
// update while it is open: a bar that would be left in its bootloader is named, a device that has its whole image
// is left to apply it, and an update that ended meanwhile is said to have ended.
Dialog {
    id: quitDialog

    objectName: "quitDuringUpdateDialog"
    title: MainApplication.quitQuestion.title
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
            text: MainApplication.quitQuestion.reject
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        Button {
            objectName: "quitAnywayButton"
            text: MainApplication.quitQuestion.accept
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
        }
    }

    onAccepted: MainApplication.quitStoppingUpdates()

    Label {
        objectName: "quitDuringUpdateText"
        width: quitDialog.availableWidth
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        text: MainApplication.quitQuestion.text
    }
}
