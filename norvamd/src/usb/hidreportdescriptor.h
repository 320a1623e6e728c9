// What a HID report descriptor tells about an interface's collections. On
// hidraw all top-level collections of one USB interface share one node and one
// input stream; the descriptor says which collections there are and which
// report ids belong to each.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace usb::hid {

// A Collection item that a Usage precedes: what the HID library lists as one
// entry (its hidraw back end lists nested collections too).
struct DescribedCollection
{
    ushort usagePage = 0;
    ushort usage = 0;
    int topLevelIndex = -1; // the top-level collection it is, or lies in
    bool isTopLevel = false;
};

struct ReportDescriptorInfo
{
    QList<DescribedCollection> collections;  // in descriptor order
    QList<QList<uint8_t>> inputReportIds;    // per top-level collection; empty lists when reports carry no id
};

// Reads the short items of a descriptor; a truncated item ends the walk.
ReportDescriptorInfo parseReportDescriptor(const QByteArray& descriptor);

} // namespace usb::hid
