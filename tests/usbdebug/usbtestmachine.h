// An emulated machine for the USB tab and its manager: a hub tree with a video bar (its audio device and camera,
// one logical device of the device library), a camera on its own, a hub with a drive behind a hub, and a device
// whose strings carry markup and control characters. No device has a HID interface: the machine stays off the
// process's emulated HID bus, which other tests of the same process may use. The device library's logical devices are literal details
// maps, as the controller would give them. A device can be plugged in later and taken out again.
#pragma once

#include "machine.h"

#include "norvamd/usbdebugservice.h"
#include "norvamd/usbenumerationservice.h"

#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>

class UsbTestMachine : public QObject
{
    Q_OBJECT
    // The diagnostics' device ids ("vvvv:pppp-0x<location>") and locations of the devices the tests pick.
    Q_PROPERTY(QString barAudioId READ barAudioId CONSTANT)
    Q_PROPERTY(QString barCameraId READ barCameraId CONSTANT)
    Q_PROPERTY(QString cameraId READ cameraId CONSTANT)
    Q_PROPERTY(QString storageId READ storageId CONSTANT)
    Q_PROPERTY(QString barAudioLocation READ barAudioLocation CONSTANT)
    Q_PROPERTY(QString barCameraLocation READ barCameraLocation CONSTANT)

public:
    explicit UsbTestMachine(QObject* parent = nullptr)
        : QObject(parent)
    {
        m_machine.plug(emu::hubSpec(1, QStringLiteral("1")));
        m_barAudio = m_machine.plug(device(0x7c1a, 0x406a, QStringLiteral("1.1"), QStringLiteral("Norva Bar Audio"),
                                           {0x01, 0x01, 0xff}));
        m_barCamera = m_machine.plug(device(0x7c1a, 0x4074, QStringLiteral("1.2"), QStringLiteral("Norva Bar Camera"),
                                            {0x0e, 0x0e, 0x01}));
        m_machine.plug(emu::hubSpec(1, QStringLiteral("1.3")));
        m_storage = m_machine.plug(device(0x3a11, 0x2201, QStringLiteral("1.3.1"), QStringLiteral("USB Storage"), {0x08}));
        m_camera = m_machine.plug(device(0x7c1a, 0x407b, QStringLiteral("2"), QStringLiteral("Norva Camera"),
                                         {0x0e, 0x0e, 0xff}));
        emu::UsbDeviceSpec hostile = emu::hostileStringsSpec(1, QStringLiteral("3"));
        hostile.interfaces.first().interfaceClass = 0xff;
        m_machine.plug(hostile);
        m_enumeration = std::make_unique<USBEnumerationService>(m_machine.sysfsRoot());

        // The bar's audio device is its first member, the camera its second.
        m_logicalDevices.insert(m_barAudio.locationId, {{QStringLiteral("id"), m_barAudio.deviceId()},
                                                        {QStringLiteral("attached_id"), m_barCamera.deviceId()}});
        m_logicalDevices.insert(m_camera.locationId, {{QStringLiteral("id"), m_camera.deviceId()}});
    }

    USBEnumerationService* enumeration() const { return m_enumeration.get(); }

    LogicalDeviceLookup lookup() const
    {
        LogicalDeviceLookup lookup;
        lookup.deviceList = [this] { return m_logicalDevices.keys(); };
        lookup.details = [this](const QString& id) { return m_logicalDevices.value(id); };
        return lookup;
    }

    QString barAudioId() const { return diagnosticsId(m_barAudio); }
    QString barCameraId() const { return diagnosticsId(m_barCamera); }
    QString cameraId() const { return diagnosticsId(m_camera); }
    QString storageId() const { return diagnosticsId(m_storage); }
    QString barAudioLocation() const { return QStringLiteral("0x") + m_barAudio.locationId; }
    QString barCameraLocation() const { return QStringLiteral("0x") + m_barCamera.locationId; }

    // A drive on root port 4, named "Late Drive".
    Q_INVOKABLE void plugLateDevice()
    {
        if (!m_late)
            m_late = m_machine.plug(device(0x3a11, 0x2202, QStringLiteral("4"), QStringLiteral("Late Drive"), {0x08}));
    }
    Q_INVOKABLE void unplugLateDevice()
    {
        if (m_late)
            m_machine.unplug(*m_late);
        m_late.reset();
    }

private:
    static emu::UsbDeviceSpec device(ushort vendorId, ushort productId, const QString& devpath, const QString& product,
                                     const QList<int>& interfaceClasses)
    {
        emu::UsbDeviceSpec spec;
        spec.bus = 1;
        spec.devpath = devpath;
        spec.vendorId = vendorId;
        spec.productId = productId;
        spec.deviceClass = 0xef;
        spec.product = product;
        spec.manufacturer = QStringLiteral("Maker");
        spec.serialNumber = QStringLiteral("SN-") + devpath;
        for (qsizetype i = 0; i < interfaceClasses.size(); ++i) {
            emu::UsbInterfaceSpec iface;
            iface.number = int(i);
            iface.interfaceClass = interfaceClasses.at(i);
            iface.interfaceSubClass = interfaceClasses.at(i) == 0xff ? 0 : 1 + int(i);
            spec.interfaces.append(iface);
        }
        return spec;
    }

    static QString diagnosticsId(const emu::PluggedDevice& device)
    {
        return QStringLiteral("%1:%2-0x%3")
            .arg(device.spec.vendorId, 4, 16, QLatin1Char('0'))
            .arg(device.spec.productId, 4, 16, QLatin1Char('0'))
            .arg(device.locationId);
    }

    emu::Machine m_machine;
    emu::PluggedDevice m_barAudio;
    emu::PluggedDevice m_barCamera;
    emu::PluggedDevice m_storage;
    emu::PluggedDevice m_camera;
    std::optional<emu::PluggedDevice> m_late;
    std::unique_ptr<USBEnumerationService> m_enumeration;
    QMap<QString, QVariantMap> m_logicalDevices;
};
