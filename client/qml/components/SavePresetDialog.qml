import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// Saves the camera's current view as one of the three presets, and fetches the preset's new picture once the
// camera has taken it.
Dialog {
    id: savePresetDialog

    property int selectedIndex: 0

    function openDialog() {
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

    ButtonGroup {
        id: presetChoices
        exclusive: true
    }

    RowLayout {
        spacing: 12
        anchors.horizontalCenter: parent.horizontalCenter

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
}
