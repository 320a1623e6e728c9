/*
 * Builds HID report descriptors from collection specs and reads usages back out of descriptor
 * bytes. Building recurses through nested collections, appending short items to one byte array.
 * Both readers share one item walker and keep their own parsing state: one yields a usage pair for
 * each collection that has a usage, at any depth, the other the pages of the outermost collections
 * alone.
 */
#include "hiddescriptor.h"

namespace emu {

namespace {

// Short items: the prefix byte is tag << 4 | type << 2 | size code.
constexpr quint8 kUsagePage = 0x04;     // global
constexpr quint8 kLogicalMinimum = 0x14; // global
constexpr quint8 kLogicalMaximum = 0x24; // global
constexpr quint8 kReportSize = 0x74;    // global
constexpr quint8 kReportId = 0x84;      // global
constexpr quint8 kReportCount = 0x94;   // global
constexpr quint8 kUsage = 0x08;         // local
constexpr quint8 kInput = 0x80;         // main
constexpr quint8 kOutput = 0x90;        // main
constexpr quint8 kFeature = 0xB0;       // main
constexpr quint8 kCollection = 0xA0;    // main
constexpr quint8 kEndCollection = 0xC0; // main
constexpr quint8 kLongItem = 0xFE;

constexpr quint8 kApplication = 0x01;
constexpr quint8 kLogical = 0x02;

// Picks the shortest of two encodings: page 0xFF00 becomes 06 00 FF, low byte first, while 8 takes
// one data byte. Bits above the low 16 are dropped.
void item(QByteArray& out, quint8 tag, uint value)
{
    if (value <= 0xFF) {
        out.append(char(tag | 1)).append(char(value));
    } else {
        out.append(char(tag | 2)).append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    }
}

void reports(QByteArray& out, int count)
{
    item(out, kLogicalMinimum, 0);
    // Logical limits are signed, so the one-byte form item() would choose for 255 reads as -1; the
    // zero high byte keeps it positive.
    out.append(char(kLogicalMaximum | 2)).append(char(0xFF)).append(char(0x00)); // 255, not -1
    item(out, kReportSize, 8);
    item(out, kReportCount, uint(count));
    // A usage is a local item, used up by the next main item, so input and output each need their
    // own.
    item(out, kUsage, 0x01);
    item(out, kInput, 0x02);
    item(out, kUsage, 0x01);
    item(out, kOutput, 0x02);
}

void collection(QByteArray& out, const HidCollection& spec, quint8 kind)
{
    item(out, kUsagePage, spec.usagePage);
    item(out, kUsage, spec.usage);
    item(out, kCollection, kind);
    // A nested collection without report ids declares no reports of its own; only an application
    // collection does.
    if (spec.reportIds.isEmpty() && kind == kApplication) {
        reports(out, spec.reportBytes);
    } else {
        for (quint8 id : spec.reportIds) {
            item(out, kReportId, id);
            // The id byte counts towards reportBytes, so 64 leaves 63 data bytes.
            reports(out, spec.reportBytes - 1);
        }
    }
    for (const HidCollection& inner : spec.nested)
        collection(out, inner, kLogical);
    out.append(char(kEndCollection));
}

struct Item
{
    quint8 key = 0;
    uint value = 0;
};

// Walks the short items of a descriptor; long items are stepped over.
template <typename Visit>
void walk(const QByteArray& descriptor, Visit visit)
{
    qsizetype pos = 0;
    while (pos < descriptor.size()) {
        const auto prefix = static_cast<quint8>(descriptor.at(pos));
        if (prefix == kLongItem) {
            if (pos + 1 >= descriptor.size())
                return;
            // A long item is prefix, data size, tag, then the data: three bytes plus the size.
            pos += 3 + static_cast<quint8>(descriptor.at(pos + 1));
            continue;
        }
        // Size code 3 means four data bytes; the other codes are the count itself.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item cut off by the end of the descriptor ends the walk unvisited.
        if (pos + 1 + size > descriptor.size())
            return;
        // Clearing the size bits lets a key match its constant whatever the data length: 0x05 and
        // 0x06 both give 0x04.
        Item current{static_cast<quint8>(prefix & 0xFC), 0};
        for (int i = 0; i < size; ++i)
            current.value |= uint(static_cast<quint8>(descriptor.at(pos + 1 + i))) << (8 * i);
        visit(current);
        pos += 1 + size;
    }
}

} // namespace

QByteArray hidReportDescriptor(const QList<HidCollection>& topLevel)
{
    QByteArray out;
    for (const HidCollection& spec : topLevel)
        collection(out, spec, kApplication);
    return out;
}

QByteArray hidReportDescriptor(const QList<ushort>& usagePages)
{
    QList<HidCollection> collections;
    for (ushort page : usagePages)
        collections.append(HidCollection{page, 0x0001, {}, {}});
    return hidReportDescriptor(collections);
}

QList<QPair<ushort, ushort>> hidapiUsages(const QByteArray& descriptor)
{
    QList<QPair<ushort, ushort>> usages;
    ushort page = 0;
    ushort usage = 0;
    // Main items clear this but leave the page, which is global and holds until replaced.
    bool usageFound = false;
    walk(descriptor, [&](const Item& current) {
        switch (current.key) {
        case kUsagePage:
            page = ushort(current.value);
            break;
        case kUsage:
            usage = ushort(current.value);
            usageFound = true;
            break;
        case kCollection:
            // A collection with no usage since the last main item is left out.
            if (usageFound)
                usages.append({page, usage});
            usageFound = false;
            break;
        case kInput:
        case kOutput:
        case kFeature:
        case kEndCollection:
            usageFound = false;
            break;
        default:
            break;
        }
    });
    // The result is never empty: a descriptor without usages gives one 0/0 pair.
    if (usages.isEmpty())
        usages.append({0, 0});
    return usages;
}

QList<ushort> topLevelPages(const QByteArray& descriptor)
{
    QList<ushort> pages;
    ushort page = 0;
    int depth = 0;
    walk(descriptor, [&](const Item& current) {
        if (current.key == kUsagePage)
            page = ushort(current.value);
        else if (current.key == kCollection && depth++ == 0)
            pages.append(page);
        else if (current.key == kEndCollection && depth > 0)
            --depth;
    });
    return pages;
}

} // namespace emu
