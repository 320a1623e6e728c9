import QtQuick
import QtQuick.Controls
import NORVA 1.0

// The preset column: one picture button per preset, which recalls it, and a button that asks to save the current
// view as a preset (saveRequested).
Column {
    id: presetControls

    signal saveRequested()

    ButtonGroup {
        id: presetGroup
        exclusive: true
    }

    Connections {
        target: DeviceViewModel
        function onPresetIsDirtyChanged() {
            if (DeviceViewModel.presetIsDirty && presetGroup.checkedButton)
                presetGroup.checkedButton.checked = false
        }
    }

    Item {
        width: 1
        height: 6
    }

    // The buttons are made by the repeater in this document's context, where its ids are in reach; Qt 6.4 has no pragma
    // ComponentBehavior to tell the lint so.
    // qmllint disable unqualified
    Repeater {
        model: 3

        delegate: Button {
            id: presetButton

            required property int index
            property bool hasPicture: false
            property int reloads: 0

            // Asks the provider again. The last part of the address, which the provider ignores, changes with each
            // reload, so that the image cache cannot answer with the old picture.
            function reload() {
                reloads += 1
                picture.source = "image://thumbnail/" + DeviceViewModel.id + "/" + index + "/" + reloads
            }

            objectName: "presetButton" + index
            anchors.horizontalCenter: parent.horizontalCenter
            width: 84
            height: 96
            checkable: true
            ButtonGroup.group: presetGroup
            hoverEnabled: true
            // The recall goes to the device the window shows, through its record: refused while it is away.
            onClicked: {
                var device = DeviceViewModel.selectedDevice
                if (device === null || !device.recallPreset(index))
                    checked = false
            }

            Connections {
                target: DeviceViewModel
                function onSnapshotReady(snapshotIndex) {
                    if (snapshotIndex === presetButton.index)
                        presetButton.reload()
                }
                function onSerialNumberChanged() {
                    picture.source = ""
                }
            }

            background: Rectangle {
                radius: 10
                color: presetButton.pressed ? Qt.darker("lightgrey", 1.1)
                     : presetButton.hovered ? Qt.darker("lightgrey", 1.2) : "lightgrey"
                border.width: presetButton.checked ? 2 : 0
                border.color: Theme.norvaRed

                Behavior on color {
                    ColorAnimation { duration: Theme.fadeDuration }
                }
            }

            // Made with the button rather than deferred: reload() reaches the picture by id.
            contentItem: Item { // qmllint disable deferred-property-id
                ResponsiveImage {
                    objectName: "presetIcon"
                    anchors.centerIn: parent
                    // 40 x 40
                    containerWidth: 53
                    containerHeight: 53
                    source: "qrc:/resources/preset.svg"
                    color: "white"
                    visible: !presetButton.hasPicture
                }

                Image {
                    id: picture
                    objectName: "presetPicture"
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectFit
                    mipmap: true
                    cache: false
                    visible: String(source) !== ""
                    onStatusChanged: presetButton.hasPicture = status === Image.Ready && String(source) !== ""
                    onSourceChanged: presetButton.hasPicture = status === Image.Ready && String(source) !== ""
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    height: 12
                    text: "Preset " + (presetButton.index + 1)
                    font.pointSize: Theme.smallTextSize - 2
                    color: Qt.darker("lightgrey", 1.5)
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    // qmllint enable unqualified

    Button {
        id: saveButton
        objectName: "saveAsPresetButton"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 84
        height: 96
        topInset: -8
        flat: true
        hoverEnabled: true
        text: "Save \nas\nPreset"
        onClicked: presetControls.saveRequested()

        // Disabled, it looks as the presets do: pale, with grey text.
        contentItem: Text {
            text: saveButton.text
            color: saveButton.enabled ? "white" : Qt.darker("lightgrey", 1.5)
            font.pointSize: Theme.extraSmallTextSize
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        background: Rectangle {
            radius: 10
            color: !saveButton.enabled ? "lightgrey"
                 : (saveButton.checked || saveButton.pressed) ? Theme.pressedColor
                 : saveButton.hovered ? Theme.hoveredColor : Theme.normalColor

            Behavior on color {
                ColorAnimation { duration: Theme.fadeDuration }
            }
        }
    }
}
