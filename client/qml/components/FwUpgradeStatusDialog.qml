import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import NORVA 1.0

// The end of a firmware update, for every firmware view: a title, green for a success and red for a failure, and a
// message. After a success the main window shows "Video" at once and "Settings" again a little later, so that the
// settings panel asks the restarted device afresh.
Dialog {
    id: statusDialog

    // The main window's Video/Settings tab bar; none outside the main window.
    property T.TabBar mainTabBar: null
    property bool hasError: false
    // How long the main window stays on "Video" after a success, in milliseconds.
    property int settingsReturnDelay: 2000

    // Where the main window keeps its modal dialogs one at a time (its modal gate); null: opened at once.
    property var gate: null

    // Shows the end; while shown or waiting for another dialog to close, its words are brought up to date.
    function openWithSettings(text, msg, isError) {
        stateLabel.text = text
        msgLabel.text = msg === undefined || msg === null ? "" : msg
        hasError = isError === true
        if (visible)
            return
        if (gate)
            gate.show(statusDialog, null, 0)
        else
            open()
    }

    objectName: "fwUpgradeStatusDialog"
    title: "Firmware"
    modal: true
    closePolicy: Popup.NoAutoClose
    width: 332
    // Centred in the window, once placed in it.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    standardButtons: Dialog.Ok

    onClosed: {
        if (!hasError) {
            console.log("Firmware update successful - switching to Video then back to Settings")
            if (mainTabBar) {
                mainTabBar.currentIndex = 0
                backToSettings.createObject(statusDialog, { interval: settingsReturnDelay, tabBar: mainTabBar })
            }
        }
        stateLabel.text = ""
        msgLabel.text = ""
        hasError = false
    }

    // A single shot of its own for each success, which destroys itself.
    Component {
        id: backToSettings

        Timer {
            required property T.TabBar tabBar

            running: true
            onTriggered: {
                console.log("Switching back to Settings after delay")
                tabBar.currentIndex = 1
                destroy()
            }
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        Label {
            id: stateLabel
            objectName: "stateLabel"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.bold: true
            color: statusDialog.hasError ? Theme.norvaRed : Theme.norvaGreen
        }
        Label {
            id: msgLabel
            objectName: "msgLabel"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
    }
}
