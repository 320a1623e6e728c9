// The user's logging switches: one row per switch, the only list of them in the program.
// Each row gives the key in the settings store (also the stem of its getter and setter), the stem of its change
// signal and the value read while the key is absent.
#pragma once

// The names the table makes (settings/appsettingsmanager.h), one row each: the getter and setter taking
// `bool enable`, invokable from QML, and the change signal.
//   getApplicationLogging, setApplicationLogging, applicationLoggingChanged
//   getBarDeviceLogging, setBarDeviceLogging, barDeviceLoggingChanged
//   getCameraDeviceLogging, setCameraDeviceLogging, cameraDeviceLoggingChanged
//   getDeviceManagementLogging, setDeviceManagementLogging, deviceManagementLoggingChanged
//   getUsbLogging, setUsbLogging, usbLoggingChanged
//   getViewModelLogging, setViewModelLogging, viewModelLoggingChanged
//   getCameraPollingLogging, setCameraPollingLogging, cameraPollingLoggingChanged
//   getQmlLogging, setQmlLogging, qmlLoggingChanged
//   getFirmwareUpdateLogging, setFirmwareUpdateLogging, firmwareUpdateLoggingChanged
//   getCameraThumbnailsLogging, setCameraThumbnailsLogging, cameraThumbnailsLoggingChanged
//   getCameraVideoStreamingLogging, setCameraVideoStreamingLogging, cameraVideoStreamingLoggingChanged
//   getCameraLifecycleLogging, setCameraLifecycleLogging, cameraLifecycleLoggingChanged
//   getCameraFirmwareLogging, setCameraFirmwareLogging, cameraFirmwareLoggingChanged
//   getCameraVideoLogging, setCameraVideoLogging, cameraVideoLoggingChanged
//   getCameraSettingsLogging, setCameraSettingsLogging, cameraSettingsLoggingChanged
//   getCameraFencingLogging, setCameraFencingLogging, cameraFencingLoggingChanged
//   getCameraEPtzLogging, setCameraEPtzLogging, cameraEPtzLoggingChanged
//   getCameraTilingLogging, setCameraTilingLogging, cameraTilingLoggingChanged
//   getCameraAutoframingLogging, setCameraAutoframingLogging, cameraAutoframingLoggingChanged
//   getCameraPeopleCountLogging, setCameraPeopleCountLogging, cameraPeopleCountLoggingChanged
//   getAudioLifecycleLogging, setAudioLifecycleLogging, audioLifecycleLoggingChanged
//   getAudioFirmwareLogging, setAudioFirmwareLogging, audioFirmwareLoggingChanged
//   getAudioSettingsLogging, setAudioSettingsLogging, audioSettingsLoggingChanged
//   getDeviceEnumerationLogging, setDeviceEnumerationLogging, deviceEnumerationLoggingChanged
//   getDeviceMonitoringLogging, setDeviceMonitoringLogging, deviceMonitoringLoggingChanged
//   getLogicalDeviceLogging, setLogicalDeviceLogging, logicalDeviceLoggingChanged
//   getBarPairingLogging, setBarPairingLogging, barPairingLoggingChanged
//   getBarCoordinationLogging, setBarCoordinationLogging, barCoordinationLoggingChanged
//   getSystemApplicationLogging, setSystemApplicationLogging, systemApplicationLoggingChanged
//   getSystemDeviceManagementLogging, setSystemDeviceManagementLogging, systemDeviceManagementLoggingChanged
//   getSystemUsbLogging, setSystemUsbLogging, systemUsbLoggingChanged
//   getSystemUiLogging, setSystemUiLogging, systemUiLoggingChanged
//   getUsbDiagnosticsLogging, setUsbDiagnosticsLogging, usbDiagnosticsLoggingChanged

#define NORVA_LOGGING_SWITCHES(X)                                                       \
    X(ApplicationLogging, applicationLogging, true)                                     \
    X(BarDeviceLogging, barDeviceLogging, false)                                        \
    X(CameraDeviceLogging, cameraDeviceLogging, false)                                  \
    X(DeviceManagementLogging, deviceManagementLogging, false)                          \
    X(UsbLogging, usbLogging, false)                                                    \
    X(ViewModelLogging, viewModelLogging, false)                                        \
    X(CameraPollingLogging, cameraPollingLogging, false)                                \
    X(QmlLogging, qmlLogging, false)                                                    \
    X(FirmwareUpdateLogging, firmwareUpdateLogging, false)                              \
    X(CameraThumbnailsLogging, cameraThumbnailsLogging, false)                          \
    X(CameraVideoStreamingLogging, cameraVideoStreamingLogging, false)                  \
    X(CameraLifecycleLogging, cameraLifecycleLogging, false)                            \
    X(CameraFirmwareLogging, cameraFirmwareLogging, false)                              \
    X(CameraVideoLogging, cameraVideoLogging, false)                                    \
    X(CameraSettingsLogging, cameraSettingsLogging, false)                              \
    X(CameraFencingLogging, cameraFencingLogging, false)                                \
    X(CameraEPtzLogging, cameraEPtzLogging, false)                                      \
    X(CameraTilingLogging, cameraTilingLogging, false)                                  \
    X(CameraAutoframingLogging, cameraAutoframingLogging, false)                        \
    X(CameraPeopleCountLogging, cameraPeopleCountLogging, false)                        \
    X(AudioLifecycleLogging, audioLifecycleLogging, false)                              \
    X(AudioFirmwareLogging, audioFirmwareLogging, false)                                \
    X(AudioSettingsLogging, audioSettingsLogging, false)                                \
    X(DeviceEnumerationLogging, deviceEnumerationLogging, false)                        \
    X(DeviceMonitoringLogging, deviceMonitoringLogging, false)                          \
    X(LogicalDeviceLogging, logicalDeviceLogging, false)                                \
    X(BarPairingLogging, barPairingLogging, false)                                      \
    X(BarCoordinationLogging, barCoordinationLogging, false)                            \
    X(SystemApplicationLogging, systemApplicationLogging, true)                         \
    X(SystemDeviceManagementLogging, systemDeviceManagementLogging, false)              \
    X(SystemUsbLogging, systemUsbLogging, false)                                        \
    X(SystemUiLogging, systemUiLogging, false)                                          \
    X(UsbDiagnosticsLogging, usbDiagnosticsLogging, false)

enum class LoggingSwitch {
#define NORVA_SWITCH_ENUM(key, signalStem, absent) key,
    NORVA_LOGGING_SWITCHES(NORVA_SWITCH_ENUM)
#undef NORVA_SWITCH_ENUM
};

constexpr int kLoggingSwitchCount = 0
#define NORVA_SWITCH_COUNT(key, signalStem, absent) +1
    NORVA_LOGGING_SWITCHES(NORVA_SWITCH_COUNT)
#undef NORVA_SWITCH_COUNT
    ;
