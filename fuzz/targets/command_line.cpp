// The program's command line, as a launcher, a script or a desktop entry
// gives it: the options, the vendor id list of --vids and the device id of
// --device-id.
// Input: the arguments after the program name, each ended by a NUL byte.
#include "cli/commandline.h"
#include "fuzzsupport.h"
#include "norvamd/common.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList arguments{QStringLiteral("norva-camera-controller")};
    for (const QByteArray& argument : fuzz::bytes(data, size).split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));

    static const QRegularExpression vendorId(QStringLiteral("^[0-9a-f]{4}$"));
    const ParsedCommandLine parsed = parseOptions(arguments);
    for (const QString& id : parsed.options.vids)
        FUZZ_CHECK(vendorId.match(id).hasMatch());
    refusedVendorIdsWarning(parsed.options.refusedVids);

    QStringList refused;
    for (const QString& id : normalizeVendorIds(QString::fromUtf8(fuzz::bytes(data, size)), &refused))
        FUZZ_CHECK(vendorId.match(id).hasMatch());

    // A device id reads back from its own text.
    const DeviceId id(parsed.options.targetDeviceId);
    const DeviceId again(id.toString());
    FUZZ_CHECK(again.vid == id.vid && again.pid == id.pid && again.location == id.location);
    return 0;
}
