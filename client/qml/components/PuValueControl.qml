import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// One image control of the camera: a slider over the control's range and, where the camera offers it, an "Auto"
// switch. The row stays disabled until the camera has reported a range with a step.
RowLayout {
    id: puValueControl

    required property string key
    property string title: ""
    // The title's width: the owner gives the rows of one column the width of their longest title, so that no title
    // is cut and the sliders line up.
    property real titleWidth: 72
    readonly property real titleImplicitWidth: titleLabel.implicitWidth
    property bool extraControlsEnabled: true
    property bool completed: false
    readonly property real step: SelectedDevice.getUvcSettingsValue(key + "_range__step")
    readonly property bool calibrated: step > 0
    readonly property bool hasAuto: DeviceViewModel.uvcSettings[key + "_auto"] !== undefined
    readonly property bool autoOn: !!DeviceViewModel.uvcSettings[key + "_auto"]

    spacing: 0
    enabled: SelectedDevice.puEnabled && extraControlsEnabled && calibrated && completed

    Component.onCompleted: completed = true

    Label {
        id: titleLabel
        objectName: "puTitle"
        Layout.preferredWidth: puValueControl.titleWidth
        text: puValueControl.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pointSize: Theme.settingsPanelComponentsTextSize
        color: puValueControl.enabled ? "black" : Theme.disabledTextColor
    }

    SettingsSlider {
        id: slider
        objectName: "puSlider"
        Layout.fillWidth: true
        from: SelectedDevice.getUvcSettingsValue(puValueControl.key + "_range__min")
        to: SelectedDevice.getUvcSettingsValue(puValueControl.key + "_range__max")
        stepSize: puValueControl.step
        showValue: true
        enabled: !puValueControl.autoOn
        onUserValueChanged: function(newValue) {
            if (puValueControl.enabled && !puValueControl.autoOn)
                SelectedDevice.setUvcSettingsValue(puValueControl.key, Math.round(newValue))
        }

        // Suspended while dragged.
        Binding {
            target: slider
            property: "value"
            value: SelectedDevice.getUvcSettingsValue(puValueControl.key)
            when: puValueControl.enabled && !slider.pressed
            restoreMode: Binding.RestoreNone
        }
    }

    SettingsSwitch {
        objectName: "puAutoSwitch"
        // As wide as its label and switch: the slider takes what is left.
        Layout.fillWidth: false
        text: "Auto"
        opacity: puValueControl.hasAuto ? 1 : 0
        enabled: puValueControl.hasAuto
        value: puValueControl.autoOn
        onUserValueChanged: function(newState) {
            if (puValueControl.enabled)
                SelectedDevice.setUvcSettingsValue(puValueControl.key + "_auto", newState)
        }
    }
}
