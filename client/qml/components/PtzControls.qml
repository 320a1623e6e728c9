import QtQuick
import QtQuick.Layouts
import NORVA 1.0

// Zoom slider and pan and tilt arrows, writing the camera's absolute zoom, pan and tilt. The zoom stays usable
// while the ePTZ controls are locked; the arrows do not.
RowLayout {
    id: ptzControls

    readonly property real zoomMinimum: SelectedDevice.getUvcSettingsValue("zoom_abs_range__min")
    readonly property real zoomMaximum: SelectedDevice.getUvcSettingsValue("zoom_abs_range__max")
    readonly property bool zoomRangeValid: zoomMaximum > zoomMinimum
    readonly property bool atMinimumZoom: zoomSlider.value === zoomMinimum

    spacing: 20

    SettingsSlider {
        id: zoomSlider
        objectName: "zoomSlider"
        Layout.fillWidth: true
        text: "Zoom"
        enabled: SelectedDevice.ctEnabled
        from: ptzControls.zoomMinimum
        to: ptzControls.zoomMaximum
        stepSize: SelectedDevice.getUvcSettingsValue("zoom_abs_range__step")
        onUserValueChanged: function(newValue) {
            if (!enabled)
                return
            if (dragging)
                DeviceViewModel.presetIsDirty = true
            SelectedDevice.setUvcSettingsValue("zoom_abs", Math.round(newValue))
        }

        // Follows the camera except while dragged, and only once the range is known, so that an unset range does
        // not clamp the value.
        Binding {
            target: zoomSlider
            property: "value"
            value: SelectedDevice.getUvcSettingsValue("zoom_abs")
            when: !zoomSlider.pressed && ptzControls.zoomRangeValid
            delayed: true
            restoreMode: Binding.RestoreNone
        }
    }

    GridLayout {
        objectName: "ptzArrows"
        columns: 3
        rowSpacing: 0
        columnSpacing: 0
        enabled: SelectedDevice.ctEnabled && !DeviceViewModel.ePtzControlsLocked

        Item { Layout.preferredWidth: Theme.ptzControlsButtonSize; Layout.preferredHeight: Theme.ptzControlsButtonSize }
        ArrowButton { objectName: "upArrow"; atMinimumZoom: ptzControls.atMinimumZoom; key: "tilt_abs"; direction: 1; source: "qrc:/resources/arrow_up.svg" }
        Item { Layout.preferredWidth: Theme.ptzControlsButtonSize; Layout.preferredHeight: Theme.ptzControlsButtonSize }
        ArrowButton { objectName: "leftArrow"; atMinimumZoom: ptzControls.atMinimumZoom; key: "pan_abs"; direction: -1; source: "qrc:/resources/arrow_left.svg" }
        Item { Layout.preferredWidth: Theme.ptzControlsButtonSize; Layout.preferredHeight: Theme.ptzControlsButtonSize }
        ArrowButton { objectName: "rightArrow"; atMinimumZoom: ptzControls.atMinimumZoom; key: "pan_abs"; direction: 1; source: "qrc:/resources/arrow_right.svg" }
        Item { Layout.preferredWidth: Theme.ptzControlsButtonSize; Layout.preferredHeight: Theme.ptzControlsButtonSize }
        ArrowButton { objectName: "downArrow"; atMinimumZoom: ptzControls.atMinimumZoom; key: "tilt_abs"; direction: -1; source: "qrc:/resources/arrow_down.svg" }
        Item { Layout.preferredWidth: Theme.ptzControlsButtonSize; Layout.preferredHeight: Theme.ptzControlsButtonSize }
    }

    // One step along an axis per click, repeated while held; never past the axis's limit.
    component ArrowButton: PushButton {
        id: arrow

        required property string key
        required property int direction
        property bool atMinimumZoom: false
        readonly property var axisValue: DeviceViewModel.uvcSettings[key]
        readonly property real step: SelectedDevice.getUvcSettingsValue(key + "_range__step")
        readonly property real limit: SelectedDevice.getUvcSettingsValue(key + (direction > 0 ? "_range__max"
                                                                                                : "_range__min"))

        Layout.preferredWidth: Theme.ptzControlsButtonSize
        Layout.preferredHeight: Theme.ptzControlsButtonSize
        radius: Theme.ptzControlsButtonSize
        imageColor: Theme.ptzControlsButtonArrowColor
        enabled: axisValue !== undefined && !atMinimumZoom
                 && (direction > 0 ? axisValue < limit : axisValue > limit)
        onClicked: {
            DeviceViewModel.presetIsDirty = true
            var next = axisValue + direction * step
            SelectedDevice.setUvcSettingsValue(key, direction > 0 ? Math.min(next, limit) : Math.max(next, limit))
        }
    }
}
