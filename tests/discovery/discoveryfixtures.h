// What the discovery tests share: the devices of the emulated machine they
// plug (a camera, a bar, hubs, a mouse) and the comparison of scan results
// with records written out as JSON.
#pragma once

#include "discovery/devicemonitor.h"
#include "machine.h"
#include "norvamd/common.h"
#include "usb/os/linux/interfacescan.h"
#include "watchdog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace dfx {

constexpr ushort kVendor = 0x2e7e;
constexpr ushort kCameraProduct = 0x4079;
constexpr ushort kBarProduct = 0x5001;

inline emu::UsbDeviceSpec camera(const QString& devpath)
{
    return emu::cameraSpec(kVendor, kCameraProduct, devpath);
}

// A bar's USB device: audio control (interface 0), two audio-streaming
// interfaces (1 and 2) and a HID interface (3).
inline emu::UsbDeviceSpec bar(const QString& devpath)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = kVendor;
    spec.productId = kBarProduct;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Bar");
    spec.serialNumber = QStringLiteral("BAR0001");
    spec.speed = QStringLiteral("480");
    emu::UsbInterfaceSpec control;
    control.number = 0;
    control.interfaceClass = 0x01;
    control.interfaceSubClass = 0x01;
    emu::UsbInterfaceSpec speaker = control;
    speaker.number = 1;
    speaker.interfaceSubClass = 0x02;
    emu::UsbInterfaceSpec microphone = speaker;
    microphone.number = 2;
    emu::UsbInterfaceSpec command;
    command.number = 3;
    command.hidUsagePages = {0xFF00, 0xFF02};
    spec.interfaces = {control, speaker, microphone, command};
    return spec;
}

// A hub; by default the kind that pairs the devices behind it (vendor 0x2109,
// class 9, subclass 0) with bcdDevice 0x0100.
inline emu::UsbDeviceSpec hub(const QString& devpath, ushort vendorId = 0x2109, int subClass = 0)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = 0x2817;
    spec.devpath = devpath;
    spec.deviceClass = 0x09;
    spec.deviceSubClass = subClass;
    spec.bcdDevice = 0x0100;
    spec.product = QStringLiteral("USB2.0 Hub");
    emu::UsbInterfaceSpec hubInterface;
    hubInterface.interfaceClass = 0x09;
    spec.interfaces = {hubInterface};
    return spec;
}

inline emu::UsbDeviceSpec mouse(const QString& devpath)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = 0x046d;
    spec.productId = 0xc077;
    spec.devpath = devpath;
    spec.deviceClass = 0x00;
    spec.deviceSubClass = 0x00;
    spec.product = QStringLiteral("USB Optical Mouse");
    spec.speed = QStringLiteral("1.5");
    emu::UsbInterfaceSpec hid;
    hid.interfaceSubClass = 0x01;
    hid.interfaceProtocol = 0x02;
    hid.hidUsagePages = {0x0001};
    spec.interfaces = {hid};
    return spec;
}

inline QString typeName(usb::InterfaceType type)
{
    switch (type) {
    case usb::InterfaceType::HID:
        return QStringLiteral("HID");
    case usb::InterfaceType::UVC:
        return QStringLiteral("UVC");
    case usb::InterfaceType::UAC:
        return QStringLiteral("UAC");
    case usb::InterfaceType::Unsupported:
        break;
    }
    return QStringLiteral("Unsupported");
}

// Interfaces as [type, record] pairs, in the order given.
inline QJsonArray pairs(const UsbDevInfoMap& map)
{
    QJsonArray list;
    for (const auto& [key, usbInfo] : map)
        list.append(QJsonArray{typeName(usbInfo.type), usbInfo.info});
    return list;
}

// Compares interfaces with the expected [type, record] pairs written as JSON. A
// "pairing_key_0" of "<random>" in the expected records stands for any key of
// one to four lower-case hexadecimal digits.
inline bool sameInterfaces(QJsonArray actual, const QByteArray& expectedJson)
{
    QJsonParseError error;
    const QJsonArray expected = QJsonDocument::fromJson(expectedJson, &error).array();
    if (error.error != QJsonParseError::NoError)
        qFatal("expected records: %s", qPrintable(error.errorString()));
    static const QRegularExpression randomKey(QStringLiteral("^[0-9a-f]{1,4}$"));
    for (int i = 0; i < qMin(actual.size(), expected.size()); ++i) {
        QJsonArray pair = actual.at(i).toArray();
        QJsonObject record = pair.at(1).toObject();
        const QJsonObject wanted = expected.at(i).toArray().at(1).toObject();
        if (wanted.value(QStringLiteral("pairing_key_0")) == QStringLiteral("<random>")
            && randomKey.match(record.value(QStringLiteral("pairing_key_0")).toString()).hasMatch())
            record.insert(QStringLiteral("pairing_key_0"), QStringLiteral("<random>"));
        pair.replace(1, record);
        actual.replace(i, pair);
    }
    if (actual == expected)
        return true;
    qWarning("actual:   %s", QJsonDocument(actual).toJson(QJsonDocument::Compact).constData());
    qWarning("expected: %s", QJsonDocument(expected).toJson(QJsonDocument::Compact).constData());
    return false;
}

// What `work` writes to the standard error stream.
inline QByteArray standardErrorOf(const std::function<void()>& work)
{
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QByteArray text;
    std::rewind(capture);
    char buffer[4096];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, capture))
        text.append(buffer, static_cast<qsizetype>(read));
    std::fclose(capture);
    return text;
}

// Records the monitor's signals as they are emitted, on the emitting thread:
// "changed", "added UVC 1003001", "removed HID 1003004".
class SignalLog
{
public:
    struct Entry
    {
        QThread* thread = nullptr;
        QString text;
        QJsonObject record;
    };

    explicit SignalLog(DeviceMonitor& monitor)
    {
        QObject::connect(&monitor, &DeviceMonitor::devicesChanged, &monitor,
                         [this] { append(QStringLiteral("changed"), {}); }, Qt::DirectConnection);
        QObject::connect(&monitor, &DeviceMonitor::interfaceAdded, &monitor,
                         [this](usb::InterfaceType type, const QJsonObject& record) {
                             append(QStringLiteral("added ") + typeName(type) + QLatin1Char(' ')
                                        + record.value(QStringLiteral("entry_id")).toString(),
                                    record);
                         },
                         Qt::DirectConnection);
        QObject::connect(&monitor, &DeviceMonitor::interfaceRemoved, &monitor,
                         [this](usb::InterfaceType type, const QJsonObject& record) {
                             append(QStringLiteral("removed ") + typeName(type) + QLatin1Char(' ')
                                        + record.value(QStringLiteral("entry_id")).toString(),
                                    record);
                         },
                         Qt::DirectConnection);
    }

    QList<Entry> entries() const
    {
        // Copied element by element under the lock: a list shared with the
        // emitting thread would be read after the lock is released.
        QMutexLocker lock(&m_mutex);
        QList<Entry> copy;
        for (const Entry& entry : m_entries)
            copy.append(entry);
        return copy;
    }

    QStringList texts() const
    {
        QStringList list;
        for (const Entry& entry : entries())
            list.append(entry.text);
        return list;
    }

    // Takes what was recorded so far.
    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        QStringList list;
        for (const Entry& entry : std::as_const(m_entries))
            list.append(entry.text);
        m_entries.clear();
        return list;
    }

    int count(const QString& text) const { return texts().count(text); }

private:
    void append(const QString& text, const QJsonObject& record)
    {
        QMutexLocker lock(&m_mutex);
        m_entries.append(Entry{QThread::currentThread(), text, record});
    }

    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};

} // namespace dfx
