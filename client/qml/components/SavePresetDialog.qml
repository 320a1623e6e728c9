import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// Saves the camera's current view as one of the three presets, and fetches the preset's new picture once the
// camera has taken it.
Dialog {
    id: savePresetDialog

    property int selectedIndex: 0
    // The camera the dialog opened for: Save goes to it only while the window shows it.
    property DeviceHandle device: null
    readonly property bool deviceShown: device !== null && device.present && !device.restarting
                                        && DeviceViewModel.id === device.deviceId

    function openDialog() {
        device = DeviceViewModel.holdSelectedDevice()
        standardButton(Dialog.Save).visible = true
        for (var i = 0; i < choices.count; ++i)
            choices.itemAt(i).checked = false
        open()
    }

    objectName: "savePresetDialog"
    title: "Update Preset"
    modal: true
    // Centred in the window, once placed in it.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    standardButtons: Dialog.Save | Dialog.Cancel

    onAccepted: {
        standardButton(Dialog.Save).visible = false
        if (!deviceShown)
            return
        DeviceViewModel.saveToEPtzPresetLocation(selectedIndex)
        if (thumbnailTimer.indexes.indexOf(selectedIndex) < 0)
            thumbnailTimer.indexes = thumbnailTimer.indexes.concat([selectedIndex])
        thumbnailTimer.restart()
    }

    // The camera takes the picture a while after saving. Every preset saved meanwhile gets its new picture: one
    // saved before the last one's picture came would otherwise keep showing the view it held before.
    Timer {
        id: thumbnailTimer

        property var indexes: []

        objectName: "presetThumbnailTimer"
        interval: 7000
        onTriggered: {
            var saved = indexes
            indexes = []
            // The pictures of the camera the presets were saved on, not of another shown since.
            if (!savePresetDialog.deviceShown)
                return
            for (var i = 0; i < saved.length; ++i)
                DeviceViewModel.loadEPtzPresetThumbnail(saved[i])
        }
    }

    Connections {
        target: DeviceViewModel
        function onEPtzPositionSaved(location) {
            if (savePresetDialog.opened)
                savePresetDialog.close()
        }
        function onCapsChanged() {
            if (!SelectedDevice.hasCap("hid"))
                savePresetDialog.close()
        }
    }

    Component.onCompleted: standardButton(Dialog.Save).enabled = Qt.binding(function() {
        return savePresetDialog.deviceShown
    })

    ButtonGroup {
        id: presetChoices
        exclusive: true
    }

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.alignment: Qt.AlignHCenter

            Repeater {
                id: choices
                model: 3

                // Made by the repeater in this document's context, where its ids are in reach; Qt 6.4 has no pragma
                // ComponentBehavior to tell the lint so.
                // qmllint disable unqualified
                delegate: Button {
                    required property int index

                    objectName: "presetChoice" + index
                    flat: true
                    checkable: true
                    ButtonGroup.group: presetChoices
                    display: AbstractButton.TextUnderIcon
                    text: "Preset" + " " + (index + 1)
                    font.pointSize: Theme.pushButtonFontSize
                    font.capitalization: Font.MixedCase
                    icon.source: "qrc:/resources/preset.svg"
                    icon.width: 32
                    icon.height: 32
                    onClicked: savePresetDialog.selectedIndex = index
                }
                // qmllint enable unqualified
            }
        }

        Label {
            objectName: "deviceGoneText"
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            text: savePresetDialog.device !== null && !savePresetDialog.deviceShown && savePresetDialog.visible
                  ? (savePresetDialog.device.goneText !== "" ? savePresetDialog.device.goneText
                                                            : savePresetDialog.device.name + " is no longer shown.")
                  : ""
            textFormat: Text.PlainText
            color: Theme.norvaRed
        }
    }
}
