import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// Saves the camera's current view as one of the three presets, and fetches the preset's new picture once the
// camera has taken it. It holds the camera it opened for: Save goes to that camera only; while the camera is away the
// dialog stays open and says that nothing was saved.
Dialog {
    id: savePresetDialog

    property int selectedIndex: 0
    // The camera the dialog opened for.
    property DeviceHandle device: null
    // The camera whose presets were saved last: their pictures are its own (the dialog may be opened for another
    // camera before they are fetched).
    property DeviceHandle savedOn: null
    // The camera has listed its HID interface since it was last here: one that comes back lists it a moment after
    // its video interfaces.
    property bool hidListed: false

    // A camera here that no longer lists its HID interface takes no preset: the dialog closes.
    function followHid() {
        if (device === null || device.state !== DeviceHandle.Here)
            return
        if (SelectedDevice.listHas(device.caps, "hid"))
            hidListed = true
        else if (hidListed && opened)
            close()
    }

    function openDialog() {
        if (opened)
            return
        device = DeviceViewModel.holdSelectedDevice()
        hidListed = device !== null && device.state === DeviceHandle.Here && SelectedDevice.listHas(device.caps, "hid")
        note.refused = ""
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

    // Save: the preset goes to the camera, and the dialog closes. While the camera is away nothing is sent: the
    // dialog stays, and says so.
    function save() {
        if (device === null || !device.savePreset(selectedIndex)) {
            note.refuse("Nothing was saved")
            return
        }
        standardButton(Dialog.Save).visible = false
        if (savedOn === null || !savedOn.sameDevice(device))
            thumbnailTimer.indexes = []
        savedOn = device
        if (thumbnailTimer.indexes.indexOf(selectedIndex) < 0)
            thumbnailTimer.indexes = thumbnailTimer.indexes.concat([selectedIndex])
        thumbnailTimer.restart()
        close()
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
            // The pictures of the camera the presets were saved on, while it is here.
            var camera = savePresetDialog.savedOn
            for (var i = 0; camera !== null && i < saved.length; ++i)
                camera.loadPresetThumbnail(saved[i])
        }
    }

    Connections {
        target: savePresetDialog.device
        function onPresetSaved(location) {
            if (savePresetDialog.opened)
                savePresetDialog.close()
        }
        function onStateChanged() {
            savePresetDialog.hidListed = false
            savePresetDialog.followHid()
        }
        function onInfoChanged() {
            savePresetDialog.followHid()
        }
    }

    Component.onCompleted: {
        var saveButton = standardButton(Dialog.Save)
        saveButton.objectName = "presetSaveButton"
        // Save stays in the dialog's hands: it may keep the dialog open.
        saveButton.DialogButtonBox.buttonRole = DialogButtonBox.ActionRole
        saveButton.clicked.connect(save)
    }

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

        HeldDeviceNote {
            id: note
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            device: savePresetDialog.device
        }
    }
}
