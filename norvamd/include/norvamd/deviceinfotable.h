// The device-identification table: which vendors and products are scanned,
// how devices are named, which products pair, are cameras, are in recovery
// or have their audio interface ignored, and every other fact that depends on
// the product (ProductRules answers from it). Compiled into the device library
// as ":/deviceinfo.json"; every id is four lower-case hexadecimal digits,
// compared as text.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct DeviceInfoLoad;

struct DeviceInfoTable
{
    static inline const QString kResourcePath = QStringLiteral(":/deviceinfo.json");

    QStringList supportedVids;          // "supported_vids": the only vendors scanned (required)
    QStringList supportedPids;          // "supported_pids": empty lets every product through
    QMap<QString, QString> recoveryPids; // "recovery_pids": product id to the name of its recovery mode
    QMap<QString, QString> displayNames; // "display_names": "vid:pid" to display name
    QStringList pairingPids;            // "pairing_pids": a new logical device of these waits for its partner
    QStringList cameraOnlyPids;         // "camera_only_pids": reported as cameras
    QStringList ignoreUacPids;          // "ignore_uac_pids": their audio interface is ignored
    QStringList blacklistedPids;        // "blacklistedPids": never scanned

    // The product rules. A "..._names" list holds parts of display names:
    // where a device is told by its name, not by an id.
    QMap<QString, QStringList> barFamilies; // "bar_families": family to its parts' products, which pair
    QStringList cameraImageFamilies;        // "camera_image_families": bar families a bundle has a camera image for
    QStringList audioOnlyBarPids;           // "audio_only_bar_pids": bars without a camera
    QStringList fencingPids;                // "fencing_pids": cameras that may fence
    QStringList minorVersionPids;           // "minor_version_pids": cameras that report a minor firmware version
    QStringList fixedAudioSourcePids;       // "fixed_audio_source_pids": camera parts of bars without a choice of audio source
    QStringList fixedAudioSourceNames;      // "fixed_audio_source_names": the same by name, without a camera part
    QStringList peopleCountNames;           // "people_count_names": models that count people and tile
    QStringList binFirmwareOnlyNames;       // "bin_firmware_only_names": cameras updated from a .bin file only
    QStringList barNames;                   // "bar_names": an audio device with one of these in its name is a bar
    QString bootloaderId;                   // "bootloader_id": "vid:pid" of the bars' DFU bootloader
    QString audioUpdateVidPid;              // "audio_update_vid_pid": the bar an audio update addresses when given none
    QString diagnosticsVendor;              // "diagnostics_vendor": the maker's vendor id in the USB diagnostics
    QMap<QString, QString> diagnosticsNames; // "diagnostics_names": product id to the USB diagnostics' name
    QStringList diagnosticsCameraPids;      // "diagnostics_camera_pids": cameras to the USB diagnostics
    QStringList diagnosticsAudioPids;       // "diagnostics_audio_pids": audio devices to the USB diagnostics

    // The table's name for the product "vendorId:productId" (also an empty
    // one), else shortProductName(productName).
    QString displayName(const QString& vendorId, const QString& productId, const QString& productName) const;
    // The USB product name without a leading "Norva " and without trailing
    // " Camera", " Audio" and " Mic", letter case ignored.
    static QString shortProductName(const QString& productName);

    // The table, or the text of the fatal condition that makes it unusable.
    // A missing optional key, or one of another JSON type, leaves its list
    // empty with a warning or info line in "ctrl"; an element that is not a
    // string is kept as an empty string.
    static DeviceInfoLoad parse(const QByteArray& json);
    static DeviceInfoLoad load(const QString& path = kResourcePath);
};

struct DeviceInfoLoad
{
    std::optional<DeviceInfoTable> table;
    QString fatal; // empty when there is a table
};

// Registers the device library's compiled-in resources (the table); any
// number of calls.
void registerDeviceLibraryResources();
