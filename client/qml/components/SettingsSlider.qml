import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A labelled slider for a settings row; only moves by the user are announced.
RowLayout {
    id: settingsSlider

    property string text: ""
    property alias value: control.value
    property alias from: control.from
    property alias to: control.to
    property alias stepSize: control.stepSize
    readonly property alias pressed: control.pressed
    // Pressed by the pointer: the slider also counts as pressed while a key moves it.
    readonly property bool dragging: control.pressed && !keyDown
    property bool keyDown: false
    readonly property alias slider: control
    property bool showValue: false
    property int decimals: 0
    property string valuePrefix: ""
    property string valueSuffix: ""

    signal userValueChanged(real newValue)

    spacing: 10

    Label {
        text: settingsSlider.text
        textFormat: Text.PlainText
        font.pointSize: Theme.settingsPanelComponentsTextSize
        color: control.enabled ? "black" : Theme.disabledTextColor
    }

    Slider {
        id: control
        objectName: "settingsSliderControl"
        Layout.fillWidth: true
        // Devices take whole steps only.
        snapMode: Slider.SnapAlways
        onMoved: settingsSlider.userValueChanged(value)
        Keys.onPressed: function(event) {
            settingsSlider.keyDown = true
            event.accepted = false
        }
        Keys.onReleased: function(event) {
            settingsSlider.keyDown = false
            event.accepted = false
        }

        ToolTip {
            parent: control.handle
            visible: settingsSlider.showValue && (control.pressed || control.hovered)
            text: settingsSlider.valuePrefix + control.value.toFixed(settingsSlider.decimals) + settingsSlider.valueSuffix
        }
    }
}
