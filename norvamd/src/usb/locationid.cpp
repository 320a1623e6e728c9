/*
 * Packs a bus number and a dotted port path into one 32-bit id and prints ids as fixed-width,
 * zero-padded hexadecimal; a path that does not fit one nibble per port gets a marked hash
 * instead.
 */
#include "usb/locationid.h"

#include <QStringList>

namespace usb {

namespace {

constexpr int kMaxDepth = 6;
constexpr int kMaxPort = 15;
constexpr quint32 kHashedMarker = 0x80u << 24;

// FNV-1a, so that the same path always gives the same id.
quint32 pathHash(const QString& devpath)
{
    quint32 hash = 2166136261u;
    for (const char c : devpath.toLatin1()) {
        hash ^= static_cast<quint8>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

quint32 locationId(int busNumber, const QString& devpath)
{
    // Seven bits, so that the top bit is left to kHashedMarker.
    const quint32 bus = static_cast<quint32>(busNumber) & 0x7Fu;
    // A root hub's device path is "0": it sits on the bus itself.
    const QStringList ports = (devpath.isEmpty() || devpath == QLatin1String("0"))
                                  ? QStringList()
                                  : devpath.split(QLatin1Char('.'));
    bool fits = ports.size() <= kMaxDepth;
    quint32 nibbles = 0;
    for (int level = 0; fits && level < ports.size(); ++level) {
        bool ok = false;
        const int port = ports.at(level).toInt(&ok);
        // Port 0 is refused too, since a zero nibble stands for no further port.
        fits = ok && port >= 1 && port <= kMaxPort;
        // The first port takes bits 20 to 23, the sixth bits 0 to 3.
        nibbles |= static_cast<quint32>(port) << (20 - 4 * level);
    }
    // Bus 3 with a port of 16 gets the top byte 0x83.
    if (!fits)
        return kHashedMarker | (bus << 24) | (pathHash(devpath) & 0x00FFFFFFu);
    return (bus << 24) | nibbles;
}

QString locationIdString(quint32 id)
{
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

QString locationIdText(quint32 locationId)
{
    return QStringLiteral("0x") + locationIdString(locationId);
}

QString usbIdString(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

} // namespace usb
