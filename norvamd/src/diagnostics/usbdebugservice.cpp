/*
 * Forwards tree, detail and refresh requests to an owned USBDiagnosticsService and relays its
 * change signal. The one lookup made here, getPairedDeviceLocationId(), searches the logical
 * devices for one that has the given location as its "id" or "attached_id" and returns the
 * location of the other member.
 */
#include "norvamd/usbdebugservice.h"

#include "logcategories.h"
#include "usb/locationid.h"

#include <QDebug>

#include <optional>

namespace {

// Eight hexadecimal digits fill 32 bits exactly, so toUInt() in locationNumber() cannot overflow.
constexpr qsizetype kMaxLocationDigits = 8;

// A location written in hexadecimal digits alone, at most eight of them.
std::optional<quint32> locationNumber(QStringView digits)
{
    if (digits.isEmpty() || digits.size() > kMaxLocationDigits)
        return std::nullopt;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        // Checked by hand because toUInt() on its own also accepts surrounding spaces and, in base
        // 16, a "0x" prefix.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return std::nullopt;
    }
    return digits.toUInt(nullptr, 16);
}

// The location part of a device-library id "vvvv:pppp-<location>".
std::optional<quint32> memberLocation(const QVariant& id)
{
    const QString text = id.toString();
    const qsizetype dash = text.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    // "7c1a:0b12-14200000" gives 0x14200000; a text after the dash that is not plain hexadecimal
    // gives nothing.
    return locationNumber(QStringView(text).mid(dash + 1));
}

} // namespace

USBDebugService::USBDebugService(LogicalDeviceLookup devices, QObject* parent, USBEnumerationService* enumeration)
    : QObject(parent)
    , m_devices(std::move(devices))
{
    qCDebug(diagnosticsUSB) << "USBDebugService initialized (using new USBDiagnosticsService)";
    m_diagnostics = enumeration ? std::make_unique<USBDiagnosticsService>(enumeration, this)
                                : std::make_unique<USBDiagnosticsService>(this);
    connect(m_diagnostics.get(), &USBDiagnosticsService::deviceTreeChanged, this, &USBDebugService::deviceTreeChanged);
}

USBDebugService::~USBDebugService()
{
    qCDebug(diagnosticsUSB) << "USBDebugService destroyed";
    // Deleted here, ahead of the QObject children. A destroyed child leaves its parent's list, so
    // being held by both the pointer and the parent does not delete it twice.
    m_diagnostics.reset();
}

QVariantList USBDebugService::getUSBDeviceTree()
{
    return m_diagnostics->getUSBDeviceTree();
}

QVariantMap USBDebugService::getDeviceDetails(const QString& deviceId)
{
    return m_diagnostics->getDeviceDetails(deviceId);
}

void USBDebugService::refreshDevices()
{
    m_diagnostics->refreshDevices();
}

QVariantMap USBDebugService::getRawEnumerationData(const QString& deviceId)
{
    return m_diagnostics->getRawEnumerationData(deviceId);
}

QString USBDebugService::getPairedDeviceLocationId(const QString& locationId)
{
    if (!m_devices.isValid()) {
        qCDebug(diagnosticsUSB) << "getPairedDeviceLocationId: controller is null";
        return {};
    }
    QStringView digits(locationId);
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    const std::optional<quint32> wanted = locationNumber(digits);
    if (!wanted)
        return {};

    // Numbers, not text: a location written with other digits is the same
    // location, and a short text must not match part of another.
    for (const QString& id : m_devices.deviceList()) {
        const QVariantMap details = m_devices.details(id);
        const std::optional<quint32> primary = memberLocation(details.value(QStringLiteral("id")));
        const std::optional<quint32> attached = memberLocation(details.value(QStringLiteral("attached_id")));
        // wanted holds a value here, so an unreadable id cannot equal it. A primary without an
        // attached member ends the search with an empty text.
        if (primary == wanted)
            return attached ? usb::locationIdText(*attached) : QString();
        // If the primary's own location cannot be read, the search goes on with the next device.
        if (attached == wanted && primary)
            return usb::locationIdText(*primary);
    }
    return {};
}
