// A USB device's descriptors file from sysfs: the cut at a video-control
// interface's class-specific descriptors, and the walk of its header, units
// and terminals.
// Input: the interface number in the first byte, then the descriptors file.
#include "fuzzsupport.h"
#include "usb/os/linux/uvcdevices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int interfaceNumber = data[0];
    const QByteArray descriptors = fuzz::bytes(data + 1, size - 1);

    const QByteArray classDescriptors = usb::os::classDescriptorsOf(descriptors, interfaceNumber);
    FUZZ_CHECK(descriptors.endsWith(classDescriptors));
    FUZZ_CHECK(classDescriptors.isEmpty()
               || (classDescriptors.size() >= 2 && static_cast<quint8>(classDescriptors.at(1)) == 0x24));

    usb::os::walkVideoControlDescriptors(classDescriptors);
    // The walk also meets data that does not start at a header.
    usb::os::walkVideoControlDescriptors(descriptors);
    return 0;
}
