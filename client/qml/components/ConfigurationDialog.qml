import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import NORVA 1.0

// The configuration window: fencing display settings for everyone; in debug mode also the per-feature logging
// switches, the diagnostic firmware updates and the USB devices of the machine.
Window {
    id: configurationDialog

    property bool showFaceLabels: AppSettingsManager.showFaceLabels !== undefined ? AppSettingsManager.showFaceLabels : false
    property bool showDistance: AppSettingsManager.showDistance !== undefined ? AppSettingsManager.showDistance : false

    // The tabs, in the order of the pages below; all but the first only in debug mode.
    readonly property var tabNames: MainApplication.debugMode ? ["Fencing", "Logging", "Firmware", "USB"] : ["Fencing"]

    // The logging switches: getter and setter of AppSettingsManager, label and description, by group.
    readonly property var loggingGroups: [
        { heading: "Camera Device", legacy: false, switches: [
            { label: "Camera Lifecycle", getter: "getCameraLifecycleLogging", setter: "setCameraLifecycleLogging",
              description: "Camera device connection, disconnection, initialization, and HID communication" },
            { label: "Camera Firmware Updates", getter: "getCameraFirmwareLogging", setter: "setCameraFirmwareLogging",
              description: "Camera firmware update phases, progress, timing, HID transfer operations" },
            { label: "Camera Video Streaming", getter: "getCameraVideoLogging", setter: "setCameraVideoLogging",
              description: "Qt multimedia initialization, GStreamer warnings, video format selection" },
            { label: "Camera Settings/Properties", getter: "getCameraSettingsLogging", setter: "setCameraSettingsLogging",
              description: "Camera property changes, presets, zoom/pan/tilt operations" },
            { label: "Camera Fencing/People Counting", getter: "getCameraFencingLogging", setter: "setCameraFencingLogging",
              description: "People counting, zone detection, fencing feature operations" }
        ] },
        { heading: "Audio Device", legacy: false, switches: [
            { label: "Audio Lifecycle", getter: "getAudioLifecycleLogging", setter: "setAudioLifecycleLogging",
              description: "Audio device connection, initialization, and operations" },
            { label: "Audio Firmware Updates", getter: "getAudioFirmwareLogging", setter: "setAudioFirmwareLogging",
              description: "Audio firmware DFU phases, USB transfer, timing analysis, bootloader mode" },
            { label: "Audio Settings/Features", getter: "getAudioSettingsLogging", setter: "setAudioSettingsLogging",
              description: "Audio property changes, mute LED control, audio processing features" }
        ] },
        { heading: "Bar Logical Device", legacy: false, switches: [
            { label: "Bar Pairing Operations", getter: "getBarPairingLogging", setter: "setBarPairingLogging",
              description: "Camera + Audio pairing/unpairing, logical device creation" },
            { label: "Bar Coordination", getter: "getBarCoordinationLogging", setter: "setBarCoordinationLogging",
              description: "Coordinated operations between Camera and Audio components" }
        ] },
        { heading: "System", legacy: false, switches: [
            { label: "Application Lifecycle", getter: "getSystemApplicationLogging", setter: "setSystemApplicationLogging",
              description: "Application startup, shutdown, configuration, version info" },
            { label: "Device Management", getter: "getSystemDeviceManagementLogging", setter: "setSystemDeviceManagementLogging",
              description: "Device enumeration, monitoring, control, logical device operations" },
            { label: "USB/HID Communication (DEBUG)", getter: "getSystemUsbLogging", setter: "setSystemUsbLogging",
              description: "⚠️ Low-level HID and UVC communication (very detailed)" },
            { label: "UI/ViewModel", getter: "getSystemUiLogging", setter: "setSystemUiLogging",
              description: "UI state changes, ViewModel updates, QML component initialization" }
        ] },
        { heading: "Legacy Logging Controls (To Be Deprecated)", legacy: true, switches: [
            { label: "Application Logging", getter: "getApplicationLogging", setter: "setApplicationLogging",
              description: "Log application lifecycle, startup, configuration, and version info" },
            { label: "Bar Device Logging", getter: "getBarDeviceLogging", setter: "setBarDeviceLogging",
              description: "Log bar logical device operations including pairing, coordination, schema detection, and audio firmware updates" },
            { label: "Camera Device Logging", getter: "getCameraDeviceLogging", setter: "setCameraDeviceLogging",
              description: "Log camera device operations including camera firmware updates, settings, UVC operations, and HID communication" },
            { label: "Device Management Logging", getter: "getDeviceManagementLogging", setter: "setDeviceManagementLogging",
              description: "Log device enumeration, connection, pairing, logical device operations, and state management" },
            { label: "USB Logging", getter: "getUsbLogging", setter: "setUsbLogging",
              description: "Log USB device monitoring, HID communication, and UVC (camera video) operations" },
            { label: "USB Diagnostics", getter: "getUsbDiagnosticsLogging", setter: "setUsbDiagnosticsLogging",
              description: "Log USB device tree and diagnostics information from the USB tab" },
            { label: "ViewModel Logging", getter: "getViewModelLogging", setter: "setViewModelLogging",
              description: "Log UI state changes and view model updates" },
            { label: "Camera Polling Logging", getter: "getCameraPollingLogging", setter: "setCameraPollingLogging",
              description: "⚠️ VERY NOISY: Logs camera property queries every 2.5 seconds (~15 properties per cycle)" },
            { label: "QML/UI Logging", getter: "getQmlLogging", setter: "setQmlLogging",
              description: "Log QML component initialization and UI debug output" },
            { label: "Firmware Update Logging", getter: "getFirmwareUpdateLogging", setter: "setFirmwareUpdateLogging",
              description: "Detailed firmware update diagnostics including phase transitions, timing analysis, USB speed detection, poll attempts, transfer estimates, and real-time progress monitoring" },
            { label: "Camera Thumbnails Logging", getter: "getCameraThumbnailsLogging", setter: "setCameraThumbnailsLogging",
              description: "Log camera preset thumbnail loading and caching operations (includes cache failures)" },
            { label: "Camera Video Streaming Logging", getter: "getCameraVideoStreamingLogging", setter: "setCameraVideoStreamingLogging",
              description: "Log camera video capture initialization and Qt multimedia warnings (GStreamer, format selection, codec warnings)" }
        ] }
    ]

    // The size it opens with on a screen with `room` (available width and height, without the panels): 1200 x 1000,
    // or as much as fits beside the window's frame; the least size the user may make it, 800 x 700, no more than that.
    // A screen that tells no size gets the full one.
    function sizeFor(room) {
        var size = { width: 1200, height: 1000 }
        if (room.width > 0 && room.height > 0)
            size = { width: Math.min(1200, room.width - 24), height: Math.min(1000, room.height - 48) }
        size.minimumWidth = Math.min(800, size.width)
        size.minimumHeight = Math.min(700, size.height)
        return size
    }

    // Fits the screen it is on: the available part of it, in case the desktop's spans several screens.
    function fitScreen() {
        var size = sizeFor({ width: Math.min(Screen.width, Screen.desktopAvailableWidth),
                             height: Math.min(Screen.height, Screen.desktopAvailableHeight) })
        minimumWidth = size.minimumWidth
        minimumHeight = size.minimumHeight
        width = size.width
        height = size.height
    }

    objectName: "configurationDialog"
    title: "Configuration"
    color: Theme.backgroundColor
    Material.accent: Theme.norvaRed

    // Sized before it is shown, for the screen it will open on; never while it is shown.
    Component.onCompleted: fitScreen()
    onScreenChanged: {
        if (!visible)
            fitScreen()
    }
    // Shown again, it opens its page at the top.
    onVisibleChanged: {
        if (visible)
            [fencingView, loggingView, firmwareView, usbView][configurationPages.currentIndex].toTop()
    }

    // Each page scrolls over its own content only, and opens at its top whenever it is chosen.
    component PageView: ScrollView {
        id: pageView

        // The flickable the view makes for its page.
        readonly property Flickable flickable: contentItem as Flickable

        function toTop() {
            flickable.contentY = flickable.originY
        }

        // The window's layout sizes the view; its page's height, at least the view's, does not size it back.
        implicitWidth: 0
        implicitHeight: 0
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.stepSize: 0.03
        onVisibleChanged: {
            if (visible)
                toTop()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        TabBar {
            id: configurationTabBar
            objectName: "configurationTabBar"
            Layout.fillWidth: true

            Repeater {
                model: configurationDialog.tabNames

                TabButton {
                    required property string modelData

                    objectName: modelData.toLowerCase() + "TabButton"
                    text: modelData
                    font.capitalization: Font.MixedCase
                }
            }
        }

        StackLayout {
            id: configurationPages
            objectName: "configurationPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: configurationTabBar.currentIndex

            PageView {
                id: fencingView
                objectName: "fencingPageView"

                Item {
                    objectName: "fencingPage"
                    width: fencingView.availableWidth
                    implicitHeight: Math.max(fencingView.availableHeight, fencingColumn.implicitHeight + 20)

                    ColumnLayout {
                        id: fencingColumn
                        width: parent.width - 40
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 20
                        spacing: 15

                        CheckBox {
                            objectName: "showFaceLabelsBox"
                            text: "Show Face Labels"
                            checked: configurationDialog.showFaceLabels
                            onToggled: {
                                configurationDialog.showFaceLabels = checked
                                AppSettingsManager.showFaceLabels = checked
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Display labels above detected faces when configuring fencing"
                            wrapMode: Text.WordWrap
                            font.pointSize: Theme.smallTextSize
                            color: Theme.lightTextColor
                        }

                        CheckBox {
                            objectName: "showDistanceBox"
                            text: "Show Distance"
                            checked: configurationDialog.showDistance
                            onToggled: {
                                configurationDialog.showDistance = checked
                                AppSettingsManager.showDistance = checked
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Display distance below detected faces when configuring fencing"
                            wrapMode: Text.WordWrap
                            font.pointSize: Theme.smallTextSize
                            color: Theme.lightTextColor
                        }

                        Label {
                            Layout.topMargin: 20
                            text: "Fencing Measurement Units:"
                            font.pointSize: Theme.textSize
                            font.bold: true
                        }
                        RadioButton {
                            id: percentageButton
                            objectName: "percentageButton"
                            text: "Percentage (%)"
                            checked: AppSettingsManager.usePercentageUnits
                            onClicked: AppSettingsManager.usePercentageUnits = true
                        }
                        RadioButton {
                            id: centimetersButton
                            objectName: "centimetersButton"
                            text: "Centimeters (cm)"
                            checked: !AppSettingsManager.usePercentageUnits
                            onClicked: AppSettingsManager.usePercentageUnits = false
                        }
                        // A click replaces the buttons' bindings; they follow changes made elsewhere all the same.
                        Connections {
                            target: AppSettingsManager
                            function onUsePercentageUnitsChanged() {
                                percentageButton.checked = AppSettingsManager.usePercentageUnits
                                centimetersButton.checked = !AppSettingsManager.usePercentageUnits
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Choose how fencing slider measurements are displayed in the configuration dialog"
                            wrapMode: Text.WordWrap
                            font.pointSize: Theme.smallTextSize
                            color: Theme.lightTextColor
                        }
                    }
                }
            }

            PageView {
                id: loggingView
                objectName: "loggingPageView"

                Item {
                    objectName: "loggingPage"
                    width: loggingView.availableWidth
                    implicitHeight: Math.max(loggingView.availableHeight, loggingColumn.implicitHeight + 20)

                    ColumnLayout {
                        id: loggingColumn
                        width: parent.width - 40
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 20
                        spacing: 15

                        Label {
                            Layout.fillWidth: true
                            text: "Enable debug logging for specific features. Logs will appear in the console when running with -d flag."
                            wrapMode: Text.WordWrap
                            font.pointSize: Theme.textSize
                        }

                        Repeater {
                            model: configurationDialog.loggingGroups

                            ColumnLayout {
                                id: loggingGroup

                                required property var modelData

                                Layout.fillWidth: true
                                spacing: 15

                                Rectangle {
                                    Layout.fillWidth: true
                                    implicitHeight: 1
                                    color: Theme.dividerColor
                                }

                                Label {
                                    Layout.topMargin: 10
                                    text: loggingGroup.modelData.heading
                                    font.bold: !loggingGroup.modelData.legacy
                                    font.italic: loggingGroup.modelData.legacy
                                    font.pointSize: loggingGroup.modelData.legacy ? Theme.smallTextSize
                                                                                  : Theme.textSize + 1
                                    color: loggingGroup.modelData.legacy ? Theme.lightTextColor : Theme.accentColor
                                }

                                Repeater {
                                    model: loggingGroup.modelData.switches

                                    ColumnLayout {
                                        id: loggingSwitch

                                        required property var modelData

                                        Layout.fillWidth: true
                                        spacing: 0

                                        CheckBox {
                                            objectName: "loggingSwitch_" + loggingSwitch.modelData.setter
                                            text: loggingSwitch.modelData.label
                                            checked: AppSettingsManager[loggingSwitch.modelData.getter]()
                                            onToggled: AppSettingsManager[loggingSwitch.modelData.setter](checked)
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            Layout.leftMargin: 30
                                            text: loggingSwitch.modelData.description
                                            wrapMode: Text.WordWrap
                                            font.pointSize: Theme.smallTextSize
                                            color: Theme.lightTextColor
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            PageView {
                id: firmwareView
                objectName: "firmwarePageView"

                FirmwareTab {
                    width: firmwareView.availableWidth
                    windowShown: configurationDialog.visible
                    availableHeight: firmwareView.availableHeight
                }
            }

            PageView {
                id: usbView
                objectName: "usbPageView"

                UsbTab {
                    width: usbView.availableWidth
                    availableHeight: usbView.availableHeight
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "configurationCloseButton"
                text: "Close"
                font.capitalization: Font.MixedCase
                onClicked: configurationDialog.close()
            }
        }
    }
}
