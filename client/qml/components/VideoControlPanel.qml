import QtQuick
import QtQuick.Layouts
import NORVA 1.0

// Under the video: the autoframing and tiling switches and the pan, tilt and zoom controls.
ColumnLayout {
    spacing: 0

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        SettingsSwitch {
            objectName: "autoframeSwitch"
            Layout.alignment: Qt.AlignLeft
            text: "Autoframe"
            value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzAutoFraming)
            enabled: SelectedDevice.hasCap("hid")
                     && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzAutoFraming)
            onUserValueChanged: function(newState) { DeviceViewModel.ePtzAutoFraming = newState ? 1 : 0 }
        }

        SettingsSwitch {
            objectName: "tilingSwitch"
            Layout.alignment: Qt.AlignLeft
            text: "Tiling"
            visible: DeviceViewModel.supportsTiling
            value: SelectedDevice.isBoolPropertyTrue(DeviceViewModel.ePtzTiling)
            enabled: SelectedDevice.hasCap("hid") && SelectedDevice.isValuePropertyValid(DeviceViewModel.ePtzTiling)
            onUserValueChanged: function(newState) { DeviceViewModel.ePtzTiling = newState ? 1 : 0 }
        }

        PtzControls {
            objectName: "ptzControls"
            Layout.leftMargin: 48
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
