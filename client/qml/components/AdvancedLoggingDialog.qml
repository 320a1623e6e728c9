import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The log level preset, custom logging rules, JSON pretty-printing and device polling. Every control starts from the
// stored value; only changes made here write.
Dialog {
    id: advancedLoggingDialog

    readonly property var levelPresets: [
        { name: "Off", tip: "Off: No logging" },
        { name: "Application Only", tip: "Application Only: Startup, config, version" },
        { name: "Firmware Updates", tip: "Firmware Updates: Camera/Bar firmware operations" },
        { name: "Device Management", tip: "Device Management: Enumeration, pairing, connection" },
        { name: "Camera Operations", tip: "Camera Operations: Camera device, thumbnails" },
        { name: "Bar Operations", tip: "Bar Operations: Bar device, audio features" },
        { name: "USB/HID Debug", tip: "USB/HID Debug: Low-level USB/HID communication" },
        { name: "All (Debug)", tip: "All (Debug): Everything (very noisy!)" }
    ]

    // A change of the logging settings, to be told to the user.
    signal notificationRequested(string message)

    objectName: "advancedLoggingDialog"
    title: "Advanced Logging/Debug Settings"
    anchors.centerIn: parent
    modal: true

    ColumnLayout {
        spacing: 10

        RowLayout {
            objectName: "logLevelRow"
            Layout.topMargin: 16
            Layout.leftMargin: 32
            enabled: !customRulesBox.checked
            opacity: enabled ? 1.0 : 0.5

            Label {
                text: "Log Level"
                font.pointSize: Theme.textSize
            }

            SettingsComboBox {
                id: logLevelBox

                // True until the box is complete: the stored level set at creation is not written back.
                property bool initializing: true

                objectName: "logLevelComboBox"
                preferredWidth: 200
                model: advancedLoggingDialog.levelPresets.map(function(preset) { return preset.name })
                currentIndex: AppSettingsManager.getLogLevel()
                ToolTip.visible: hovered
                ToolTip.text: advancedLoggingDialog.levelPresets.map(function(preset) { return preset.tip }).join("\n")

                Component.onCompleted: initializing = false
                onCurrentIndexChanged: {
                    if (initializing)
                        return
                    AppSettingsManager.setLogLevel(currentIndex)
                    advancedLoggingDialog.notificationRequested("Log settings updated")
                }
            }
        }

        CheckBox {
            id: customRulesBox
            objectName: "customRulesBox"
            Layout.leftMargin: 24
            text: " Advanced logging rules"
            checked: AppSettingsManager.getUseCustomCategories()
            onToggled: {
                AppSettingsManager.setUseCustomCategories(checked)
                MainApplication.updateLoggingRules()
            }
        }

        TextField {
            objectName: "categoriesField"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            visible: customRulesBox.checked
            placeholderText: "Categories"
            text: AppSettingsManager.getDebugCategories()
            ToolTip.visible: hovered
            ToolTip.text: "Comma separated list of categories: \n" + "uvc, hid, dvm, dmon, enm, ctrl, bar, cam, ldev, cdev, thumb"
            onEditingFinished: {
                AppSettingsManager.setDebugCategories(text)
                MainApplication.updateLoggingRules()
                advancedLoggingDialog.notificationRequested("Log categories updated")
            }
        }

        CheckBox {
            objectName: "prettyPrintBox"
            Layout.leftMargin: 24
            text: " Pretty print JSON logs"
            checked: AppSettingsManager.getPrettyPrintJson()
            onToggled: {
                AppSettingsManager.setPrettyPrintJson(checked)
                advancedLoggingDialog.notificationRequested("JSON formatting updated")
            }
        }

        CheckBox {
            objectName: "pollingBox"
            Layout.leftMargin: 24
            text: " Enable device HID/UVC polling"
            checked: AppSettingsManager.getPollingEnabled()
            onToggled: {
                AppSettingsManager.setPollingEnabled(checked)
                if (checked)
                    advancedLoggingDialog.notificationRequested("Polling enabled")
            }
        }

        DialogButtonBox {
            Layout.alignment: Qt.AlignRight
            // DialogButtonBox's enumerations are missing from its description in Qt 6.4, which the lint goes by.
            standardButtons: DialogButtonBox.Ok // qmllint disable type
            onAccepted: advancedLoggingDialog.close()
        }
    }
}
