// The device-identification table: which vendors and products are scanned,
// how devices are named, which products pair, are cameras, are in recovery
// or have their audio interface ignored. Compiled into the device library as
// ":/deviceinfo.json"; every id is four lower-case hexadecimal digits,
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
