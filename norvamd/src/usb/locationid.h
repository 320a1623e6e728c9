// The USB location id of a device on Linux, built the way the USB registry of
// other systems builds it: the bus number in the top byte, then one port number
// per 4-bit nibble from the root down.
#pragma once

#include <QString>
#include <QtGlobal>

namespace usb {

// Bus 3, device path "1.4.2" gives 0x03142000. A path with a port above 15 or
// deeper than six hubs cannot be written that way: it gets the top bit of the
// bus byte as a marker and a 24-bit hash of the path, stable across runs.
quint32 locationId(int busNumber, const QString& devpath);

// The id as exactly eight lower-case hexadecimal digits.
QString locationIdString(quint32 locationId);
// The same behind "0x", as the USB diagnostics show it.
QString locationIdText(quint32 locationId);

// A vendor or product id as exactly four lower-case hexadecimal digits ("7c1a", "0603").
QString usbIdString(quint16 id);

} // namespace usb
