/*
 * Writes the filter rules as one text whose order matters: Qt lets the last rule that matches a
 * category and level win. The off section therefore comes first, and the switch, custom and preset
 * sections after it turn single categories on again. The tables say which categories each section
 * touches; the append functions only add lines to the shared text. installLoggingRules() hands the
 * result to Qt.
 */
#include "logging/loggingrules.h"

#include "settings/appsettingsmanager.h"

#include <QLoggingCategory>
#include <QStringList>

#include <initializer_list>

namespace {

// Switched fully off first, in this order; critical messages of the three firmware categories stay on.
const char* const kOffCategories[] = {
    "app_", "bar_", "cam_", "cdev", "ctrl", "enm_", "dmon", "hid_", "uvc_", "dvm_", "ldev",
    "campoll", "qml", "fw_", "fwup", "thumb", "norva.camerafencing", "Camera.Lifecycle", "Camera.Firmware",
    "Camera.Video", "Camera.Settings", "Camera.Thumbnails", "Camera.Fencing", "Camera.EPtz", "Camera.Tiling",
    "Camera.Autoframing", "Camera.PeopleCount", "Camera.Polling", "Audio.Lifecycle", "Audio.Firmware",
    "DiagnosticUpdater", "Audio.Settings", "Bar.Pairing", "Bar.Coordination", "System.Application",
    "System.DeviceManagement", "System.Enumeration", "System.Monitoring", "System.LogicalDevice", "System.USB",
    "System.UI", "Diagnostics.USB", "USB.Enumeration",
};

// Asked by appendBlock() when it switches a category off; an on block has its critical messages on
// anyway.
bool keepsCritical(const QLatin1String& category)
{
    return category == QLatin1String("Camera.Firmware") || category == QLatin1String("Audio.Firmware")
        || category == QLatin1String("DiagnosticUpdater");
}

// The exact counterpart of the off section's last line, which it overrides when it comes later in
// the text.
const char* const kVideoWarnings = "default.warning=true\nqt.multimedia.camera.warning=true\n";

// A switch that is on only adds on blocks, and one that is off adds nothing. A category named by
// several rules, such as "cdev" under CameraDeviceLogging and CameraLifecycleLogging, is thus on
// as soon as one of them is.
struct SwitchRule {
    LoggingSwitch which;
    // The list does not own its names: it stays valid because the rules are constants at namespace
    // scope. A rule made inside a function and handed out would point to an array that is gone.
    std::initializer_list<const char*> categories; // each gets its on block
    const char* extraLines;                        // appended after the blocks
};

// The firmware update front end logs to "Bar.FirmwareUpdate"; it is switched on wherever the audio firmware
// updater's "DiagnosticUpdater" is.
const SwitchRule kSwitchRules[] = {
    {LoggingSwitch::ApplicationLogging, {"app_"}, nullptr},
    {LoggingSwitch::BarDeviceLogging, {"bar_"}, nullptr},
    {LoggingSwitch::CameraDeviceLogging, {"cam_", "cdev"}, nullptr},
    {LoggingSwitch::DeviceManagementLogging, {"ctrl", "enm_", "ldev"}, nullptr},
    {LoggingSwitch::UsbLogging, {"dmon", "hid_", "uvc_"}, nullptr},
    {LoggingSwitch::UsbDiagnosticsLogging, {"Diagnostics.USB", "USB.Enumeration"}, nullptr},
    {LoggingSwitch::ViewModelLogging, {"dvm_"}, nullptr},
    {LoggingSwitch::CameraPollingLogging, {"campoll"}, nullptr},
    {LoggingSwitch::QmlLogging, {"qml"}, nullptr},
    {LoggingSwitch::FirmwareUpdateLogging, {"fwup", "fw_"}, nullptr},
    {LoggingSwitch::CameraThumbnailsLogging, {"Camera.Thumbnails", "thumb"}, nullptr},
    {LoggingSwitch::CameraVideoStreamingLogging, {}, kVideoWarnings},
    {LoggingSwitch::CameraLifecycleLogging, {"Camera.Lifecycle", "cdev"}, nullptr},
    {LoggingSwitch::CameraFirmwareLogging, {"Camera.Firmware", "fwup", "fw_"}, nullptr},
    {LoggingSwitch::CameraVideoLogging, {"Camera.Video"}, kVideoWarnings},
    {LoggingSwitch::CameraSettingsLogging, {"Camera.Settings", "uvc_"}, nullptr},
    {LoggingSwitch::CameraFencingLogging, {"Camera.Fencing", "norva.camerafencing"}, nullptr},
    {LoggingSwitch::CameraEPtzLogging, {"Camera.EPtz"}, nullptr},
    {LoggingSwitch::CameraTilingLogging, {"Camera.Tiling"}, nullptr},
    {LoggingSwitch::CameraAutoframingLogging, {"Camera.Autoframing"}, nullptr},
    {LoggingSwitch::CameraPeopleCountLogging, {"Camera.PeopleCount"}, nullptr},
    {LoggingSwitch::AudioLifecycleLogging, {"Audio.Lifecycle", "bar_"}, nullptr},
    {LoggingSwitch::AudioFirmwareLogging, {"Audio.Firmware", "DiagnosticUpdater", "Bar.FirmwareUpdate"}, nullptr},
    {LoggingSwitch::AudioSettingsLogging, {"Audio.Settings", "bar_"}, nullptr},
    {LoggingSwitch::DeviceEnumerationLogging, {"System.Enumeration", "ctrl", "enm_"}, nullptr},
    {LoggingSwitch::DeviceMonitoringLogging, {"System.Monitoring", "dmon"}, nullptr},
    {LoggingSwitch::LogicalDeviceLogging, {"System.LogicalDevice", "ldev"}, nullptr},
    {LoggingSwitch::BarPairingLogging, {"Bar.Pairing", "ldev"}, nullptr},
    {LoggingSwitch::BarCoordinationLogging, {"Bar.Coordination", "ldev"}, nullptr},
    {LoggingSwitch::SystemApplicationLogging, {"System.Application", "app_"}, nullptr},
    {LoggingSwitch::SystemDeviceManagementLogging, {"System.DeviceManagement", "ctrl", "enm_", "dmon", "ldev"},
     nullptr},
    {LoggingSwitch::SystemUsbLogging, {"System.USB", "hid_", "uvc_"}, nullptr},
    {LoggingSwitch::SystemUiLogging, {"System.UI", "dvm_", "qml"}, nullptr},
};

// Log-level presets 1 to 7: debug and info of each category; "thumb" also keeps its critical messages.
const std::initializer_list<const char*> kPresets[] = {
    {"app_"},
    {"System.Application", "app_", "Camera.Firmware", "Audio.Firmware", "fwup", "fw_", "bar_", "cam_"},
    {"app_", "ctrl", "enm_", "dmon", "ldev"},
    {"app_", "cam_", "cdev", "thumb", "dvm_"},
    {"app_", "bar_", "dvm_"},
    {"app_", "hid_", "uvc_", "dmon"},
    {"app_", "bar_", "cam_", "cdev", "ctrl", "enm_", "dmon", "hid_", "uvc_", "dvm_", "ldev", "campoll", "qml",
     "fw_", "fwup", "thumb"},
};

// Adds four lines, one per level, so that a block settles a category whatever stood before it.
// "Camera.Firmware" off gives debug, info and warning false but critical true; "fw_" off gives
// false four times.
void appendBlock(QString& text, QLatin1String category, bool on)
{
    const QLatin1String value = on ? QLatin1String("true\n") : QLatin1String("false\n");
    for (const char* level : {".debug=", ".info=", ".warning="})
        text.append(category).append(QLatin1String(level)).append(value);
    const bool critical = on || keepsCritical(category);
    text.append(category).append(QLatin1String(".critical=")).append(critical ? QLatin1String("true\n")
                                                                              : QLatin1String("false\n"));
}

void appendOffSection(QString& text)
{
    // The wildcard matches every category, so it must stand before all lines that turn debug on;
    // placed later, it would silence them. It covers debug alone: the other levels are switched
    // off by the blocks, only for the categories listed.
    text += QLatin1String("\n*.debug=false\nqt.qpa.fonts.warning=false\n");
    for (const char* category : kOffCategories)
        appendBlock(text, QLatin1String(category), false);
    text += QLatin1String("default.warning=false\nqt.multimedia.camera.warning=false\n");
}

void appendSwitchSection(QString& text, const AppSettingsManager& settings)
{
    for (const SwitchRule& rule : kSwitchRules) {
        // Adding nothing is enough for a switch that is off, because the off section has dealt
        // with its categories.
        if (!settings.loggingSwitch(rule.which))
            continue;
        for (const char* category : rule.categories)
            appendBlock(text, QLatin1String(category), true);
        // CameraVideoStreamingLogging has no categories and works through these lines alone.
        if (rule.extraLines)
            text += QLatin1String(rule.extraLines);
    }
}

void appendCustomSection(QString& text, const AppSettingsManager& settings)
{
    // Empty pieces are dropped here, before the padding below could turn them into names:
    // "app,,cdev" gives two pieces.
    const QStringList pieces = settings.getDebugCategories().split(u',', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // Blanks around a name would keep the rule from matching: "app, cdev" gives
        // "app_.debug=true" and "cdev.debug=true".
        QString name = piece.trimmed();
        // Short names are the program's four-character category names without their trailing underscores.
        while (name.size() < 4)
            name += u'_';
        // Turns on debug only; the other levels stay as the earlier sections left them.
        text += name + QLatin1String(".debug=true\n");
    }
}

void appendPresetSection(QString& text, int level)
{
    // Levels count from 1 and the table from 0: level 3 reads kPresets[2], the device management
    // set. Any level outside 1 to 7, 0 included, adds nothing and leaves the off section in force.
    if (level < 1 || level > static_cast<int>(std::size(kPresets)))
        return;
    for (const char* category : kPresets[level - 1]) {
        const QLatin1String name(category);
        text.append(name).append(QLatin1String(".debug=true\n"));
        text.append(name).append(QLatin1String(".info=true\n"));
        // The off block set this level to false, so it needs a line of its own to come back.
        if (name == QLatin1String("thumb"))
            text.append(name).append(QLatin1String(".critical=true\n"));
    }
}

} // namespace

QString loggingRulesText(const AppSettingsManager& settings, bool debugMode)
{
    QString text;
    // More than the off section takes, so that the many small appends rarely move the text.
    text.reserve(8192);
    appendOffSection(text);
    if (debugMode)
        appendSwitchSection(text, settings);
    // The custom list comes after the switches in debug mode and takes the preset's place outside
    // it. Debug mode without a custom list ends with the switches: the preset level is not even
    // read.
    if (settings.getUseCustomCategories())
        appendCustomSection(text, settings);
    else if (!debugMode)
        appendPresetSection(text, settings.getLogLevel());
    text += u'\n';
    return text;
}

void installLoggingRules(const AppSettingsManager& settings, bool debugMode)
{
    // Qt drops the rules set by an earlier call, so the text must be complete each time;
    // categories that already exist are updated as well.
    QLoggingCategory::setFilterRules(loggingRulesText(settings, debugMode));
}
