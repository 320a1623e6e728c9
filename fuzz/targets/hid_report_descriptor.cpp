// A HID report descriptor, as the kernel hands it out for a hidraw node: the
// collections and the input report ids of each top-level collection.
// Input: the descriptor's bytes.
#include "fuzzsupport.h"
#include "usb/hidreportdescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const usb::hid::ReportDescriptorInfo info = usb::hid::parseReportDescriptor(fuzz::bytes(data, size));

    for (const usb::hid::DescribedCollection& collection : info.collections)
        FUZZ_CHECK(collection.topLevelIndex >= 0 && collection.topLevelIndex < info.inputReportIds.size());
    for (const QList<uint8_t>& ids : info.inputReportIds) {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            FUZZ_CHECK(ids.at(i) != 0);
            FUZZ_CHECK(ids.indexOf(ids.at(i)) == i);
        }
    }
    return 0;
}
