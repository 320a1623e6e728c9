// Every USB device of the machine, of any maker, read from sysfs on request:
// root hubs, hubs and devices, each as one record with its ids, strings,
// class, speed, power, interface types and place in the USB tree. The service
// keeps nothing between calls and watches no hot-plug events.
#pragma once

#include "norvamd/common.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class USBEnumerationService : public QObject
{
    Q_OBJECT

public:
    // One USB device. The field names are the keys of the map form.
    struct USBDeviceInfo
    {
        QString vendorId;     // four lower-case hexadecimal digits ("046d"); "0000" when unknown
        QString productId;    // the same form
        QString locationId;   // "0x" and eight lower-case hexadecimal digits (bus, then one port per nibble)
        QString serialNumber; // the serial string, else the decimal index of the serial string descriptor
        QString productName;
        QString manufacturer;
        QString deviceClass;  // the name of deviceClassCode ("Hub", "Video", "Unknown" ...)
        quint8 deviceClassCode = 0;
        QString bcdDevice;    // the release number in hexadecimal, without leading zeros ("100")
        QList<usb::InterfaceType> interfaces; // HID, UVC and UAC, each once, in interface-number order
        QStringList interfaceDetails;         // not filled
        QString parentHubId;  // the parent's locationId; empty for a root hub
        int portNumber = 0;   // the port of the parent the device is plugged into; 0 for a root hub
        int depth = 0;        // hubs between the device and its bus; 0 for a root hub
        QString speed;        // "High Speed (480 Mbps)" ...; "Unknown" when missing or not a USB speed
        int maxPower = 0;     // mA
        QString registryEntryId; // not filled: Linux has no such id
        QString instancePath;    // not filled
        QString deviceId;     // vendorId ":" productId "-" locationId
        bool isNorvaDevice = false; // vendorId is the maker's
        bool isHub = false;         // deviceClassCode is 9

        // The 21 fields under their names; interfaces as "HID", "UVC", "UAC", "Unsupported".
        QVariantMap toVariantMap() const;
    };

    // The instance over the system's own sysfs (/sys), created on first use.
    static USBEnumerationService* instance();

    explicit USBEnumerationService(QObject* parent = nullptr);
    // A service over the sysfs tree at `sysfsRoot`.
    explicit USBEnumerationService(const QString& sysfsRoot, QObject* parent = nullptr);
    ~USBEnumerationService() override;

    // One walk over the machine's USB devices. Empty when the device list
    // cannot be read (logged as a warning) or there are no devices. Walks
    // from several threads run one after the other.
    QList<USBDeviceInfo> enumerateAllDevices() const;
    // Announces a change of USB topology; walks nothing.
    void refresh();

    // Queries over a fresh walk each. Ids are compared as exact text.
    QList<USBDeviceInfo> enumerateDevicesByVendor(const QString& vendorId) const;
    QList<USBDeviceInfo> enumerateNorvaDevices() const;
    // The first device with this locationId; an empty record when none has it.
    USBDeviceInfo getDeviceInfo(const QString& locationId) const;
    // The whole walk, flat: the tree lies in parentHubId, portNumber and depth.
    QList<USBDeviceInfo> buildDeviceTree() const;
    QList<USBDeviceInfo> enumerateHubs() const;
    static QString getDeviceConnectionPath(const QString& deviceId);

    // The maker's products by their ids, without a walk. The third argument
    // of identifyDevice is not used.
    static QString identifyDevice(const QString& vendorId, const QString& productId, const QString& unused = {});
    static bool isNorvaCamera(const QString& vendorId, const QString& productId);
    static bool isNorvaAudioDevice(const QString& vendorId, const QString& productId);

    // "HID", "UVC", "UAC"; "Unsupported" for any other value.
    static QString interfaceTypeName(usb::InterfaceType type);

signals:
    void deviceTopologyChanged();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
