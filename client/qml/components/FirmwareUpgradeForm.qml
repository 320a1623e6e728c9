import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The body of the two firmware upgrade dialogs: the device's current firmware with "Browse", the chosen file with
// "Start Upgrade", the warning and the progress bar while an upgrade runs, and a status line beside "Close". Each
// dialog decides what shows when; file names and status texts come from outside and are shown as plain text.
ColumnLayout {
    id: form

    // Whether the device whose firmware the form shows is here.
    required property bool isDeviceSelected
    // That device's firmware and name, as its handle gives them (DeviceInfo's `info`).
    property var info: ({})
    property bool browseEnabled: false
    property bool targetVisible: false
    property string targetFileName: ""
    property bool startVisible: false
    property bool startEnabled: false
    property bool warningVisible: false
    property bool progressVisible: false
    property bool progressIndeterminate: false
    // 0 to 1.
    property real progressValue: 0
    property string statusText: ""
    // Told beside the status while the upgrade runs (a stall, a refused start); "" for nothing.
    property string noticeText: ""
    // That the device the dialog was opened for has left ("Kato 280 is no longer connected."); "" while it is here.
    property string goneText: ""
    property bool closeEnabled: true

    signal browse()
    signal start()
    signal closeRequested()

    spacing: 12

    RowLayout {
        Layout.fillWidth: true

        ColumnLayout {
            Layout.fillWidth: true

            Label {
                text: "Current"
                font.bold: true
            }
            DeviceInfo {
                Layout.preferredWidth: 196
                isDeviceSelected: form.isDeviceSelected
                shownInfo: form.info
            }
        }
        Button {
            objectName: "fwBrowseButton"
            Layout.preferredWidth: 160
            text: "Browse"
            font.capitalization: Font.MixedCase
            enabled: form.browseEnabled
            onClicked: form.browse()
        }
    }

    RowLayout {
        objectName: "fwTargetRow"
        Layout.fillWidth: true
        visible: form.targetVisible

        ColumnLayout {
            Layout.fillWidth: true

            Label {
                text: "Target"
                font.bold: true
            }
            Label {
                id: targetLabel
                objectName: "fwTargetFileName"
                Layout.fillWidth: true
                text: form.targetFileName
                textFormat: Text.PlainText
                elide: Text.ElideRight

                HoverHandler {
                    id: targetHover
                }
                ToolTip {
                    visible: targetHover.hovered && targetLabel.text !== ""
                    contentItem: Label {
                        text: targetLabel.text
                        textFormat: Text.PlainText
                    }
                }
            }
        }
        Button {
            objectName: "fwStartButton"
            Layout.preferredWidth: 160
            text: "Start Upgrade"
            font.capitalization: Font.MixedCase
            visible: form.startVisible
            enabled: form.startEnabled
            onClicked: form.start()
        }
    }

    Label {
        objectName: "fwWarning"
        Layout.topMargin: 24
        visible: form.warningVisible
        text: "Do not unplug the device during upgrade."
        font.bold: true
    }

    ProgressBar {
        objectName: "fwProgressBar"
        Layout.fillWidth: true
        visible: form.progressVisible
        indeterminate: form.progressIndeterminate
        value: form.progressValue

        Behavior on value {
            NumberAnimation { duration: 100 }
        }
    }

    Label {
        objectName: "deviceGoneText"
        Layout.fillWidth: true
        visible: text !== ""
        text: form.goneText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.norvaRed
    }

    Label {
        objectName: "fwNotice"
        Layout.fillWidth: true
        visible: text !== ""
        text: form.noticeText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    RowLayout {
        Layout.fillWidth: true

        Label {
            objectName: "fwStatusLine"
            Layout.fillWidth: true
            text: form.statusText
            textFormat: Text.PlainText
            font.bold: true
            elide: Text.ElideRight
        }
        Button {
            objectName: "fwCloseButton"
            text: "Close"
            font.capitalization: Font.MixedCase
            enabled: form.closeEnabled
            onClicked: form.closeRequested()
        }
    }
}
