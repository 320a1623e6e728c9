/*
 * Walks a report descriptor once, item by item, and gathers the collections it describes and the
 * input report ids under each top-level one. Usage page and report id stay in force until replaced
 * or popped, while a Usage lasts only until the next main item. Collection and Input items use
 * whatever state holds when they appear.
 */
#include "usb/hidreportdescriptor.h"

#include <optional>
#include <vector>

namespace usb::hid {

namespace {

// Item prefixes with the size bits cleared (tag << 4 | type << 2).
constexpr uint8_t kInput = 0x80;
constexpr uint8_t kCollection = 0xA0;
constexpr uint8_t kEndCollection = 0xC0;
constexpr uint8_t kUsagePage = 0x04;
constexpr uint8_t kReportId = 0x84;
constexpr uint8_t kPush = 0xA4;
constexpr uint8_t kPop = 0xB4;
constexpr uint8_t kUsage = 0x08;
constexpr uint8_t kLongItem = 0xFE;

struct Globals
{
    ushort usagePage = 0;
    uint8_t reportId = 0;
};

} // namespace

ReportDescriptorInfo parseReportDescriptor(const QByteArray& descriptor)
{
    ReportDescriptorInfo info;
    Globals globals;
    std::vector<Globals> pushed;
    ushort usage = 0;
    // An extended (four-byte) Usage carries its own page in its high half, in place of the global one.
    std::optional<ushort> usagePageOfUsage;
    bool usageFound = false;
    int depth = 0;

    qsizetype pos = 0;
    while (pos < descriptor.size()) {
        const auto prefix = static_cast<uint8_t>(descriptor.at(pos));
        if (prefix == kLongItem) {
            if (pos + 1 >= descriptor.size())
                break;
            // A long item is its prefix, a size byte, a tag byte and the data: a size byte of 5
            // skips 8 bytes.
            pos += 3 + static_cast<uint8_t>(descriptor.at(pos + 1));
            continue;
        }
        // Size code 3 means four bytes, not three.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + 1 + size > descriptor.size())
            break;
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= uint32_t(static_cast<uint8_t>(descriptor.at(pos + 1 + i))) << (8 * i);
        pos += 1 + size;

        switch (prefix & 0xFC) {
        case kUsagePage:
            globals.usagePage = ushort(value);
            break;
        case kReportId:
            globals.reportId = uint8_t(value);
            break;
        case kPush:
            pushed.push_back(globals);
            break;
        case kPop:
            if (!pushed.empty()) {
                globals = pushed.back();
                pushed.pop_back();
            }
            break;
        case kUsage:
            usage = ushort(value);
            // A four-byte 0x000C0001 gives page 0x000C and usage 1.
            usagePageOfUsage = size == 4 ? std::optional<ushort>(ushort(value >> 16)) : std::nullopt;
            usageFound = true;
            break;
        case kCollection:
            // Each top-level collection gets its list even without a Usage, so the last list is
            // the right index for whatever is nested in it.
            if (depth == 0)
                info.inputReportIds.append(QList<uint8_t>());
            if (usageFound) {
                info.collections.append({usagePageOfUsage.value_or(globals.usagePage), usage,
                                         static_cast<int>(info.inputReportIds.size()) - 1, depth == 0});
            }
            ++depth;
            // Cleared so that a nested collection without a Usage of its own is not listed with
            // its parent's.
            usageFound = false;
            break;
        case kEndCollection:
            // A surplus End Collection is ignored: a negative depth would keep the next collection
            // from counting as top-level.
            if (depth > 0)
                --depth;
            usageFound = false;
            break;
        case kInput:
            // A depth above 0 means that last() has a list to return. Ids met in nested
            // collections go to the enclosing top-level list, each once.
            if (depth > 0 && globals.reportId != 0 && !info.inputReportIds.last().contains(globals.reportId))
                info.inputReportIds.last().append(globals.reportId);
            usageFound = false;
            break;
        default:
            // Output and Feature items end the usages of their main item too.
            if ((prefix & 0x0C) == 0x00)
                usageFound = false;
            break;
        }
    }
    return info;
}

} // namespace usb::hid
