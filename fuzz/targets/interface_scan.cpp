// Device discovery's interface scan over a tree whose attribute files hold the
// input (see sysfstree.h): which interfaces of the device give records, and
// what the records say. Every record is well formed whatever the attributes:
// ids of four lower-case hexadecimal digits, a location of eight, a decimal
// entry id, the hidraw node's own path. (Bus and device numbers are not
// checked for range: the kernel writes them.)
#include "fuzzsupport.h"
#include "sysfstree.h"
#include "usb/os/linux/interfacescan.h"

#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The scan says each record's link speed on standard error.
class SilencedStandardError
{
public:
    SilencedStandardError()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~SilencedStandardError()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    SilencedStandardError(const SilencedStandardError&) = delete;
    SilencedStandardError& operator=(const SilencedStandardError&) = delete;

private:
    int m_saved = -1;
};

bool matches(const QString& pattern, const QJsonValue& value)
{
    return value.isString() && QRegularExpression(pattern).match(value.toString()).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::SysfsTree& sys = fuzz::SysfsTree::instance();
    sys.write(data, size);

    const QList<usb::InterfaceType> types{usb::InterfaceType::UVC, usb::InterfaceType::UAC, usb::InterfaceType::HID};
    usb::os::InterfaceFilters filters;
    filters.vids = {QStringLiteral("7c1a"), QStringLiteral("2e7e")};
    filters.blacklistedPids = {QStringLiteral("4061")};
    std::optional<UsbDevInfoMap> found;
    {
        SilencedStandardError silence;
        found = usb::os::scanInterfaces(sys.root, types, filters);
    }
    FUZZ_CHECK(found.has_value());

    const QString hex4 = QStringLiteral("^[0-9a-f]{4}$");
    for (const auto& [entryId, device] : *found) {
        const QJsonObject& record = device.info;
        FUZZ_CHECK(types.contains(device.type));
        FUZZ_CHECK(record.value(QLatin1String("entry_id")).toString() == entryId);
        FUZZ_CHECK(matches(QStringLiteral("^-?[0-9]+$"), record.value(QLatin1String("entry_id"))));
        FUZZ_CHECK(matches(hex4, record.value(QLatin1String("vid"))));
        FUZZ_CHECK(filters.vids.contains(record.value(QLatin1String("vid")).toString()));
        FUZZ_CHECK(matches(hex4, record.value(QLatin1String("pid"))));
        FUZZ_CHECK(matches(QStringLiteral("^[0-9a-f]{4}:[0-9a-f]{4}-[0-9a-f]{8}$"),
                           record.value(QLatin1String("device_id"))));
        FUZZ_CHECK(record.value(QLatin1String("name")).isString());
        FUZZ_CHECK(record.value(QLatin1String("usb_speed")).isDouble());
        if (device.type == usb::InterfaceType::HID) {
            FUZZ_CHECK(record.value(QLatin1String("path")).toString() == QLatin1String("/dev/hidraw0"));
            FUZZ_CHECK(matches(QStringLiteral("^[0-9a-f]{8}$"), record.value(QLatin1String("location_id"))));
            FUZZ_CHECK(!record.contains(QLatin1String("pairing_key_0")));
        } else {
            FUZZ_CHECK(matches(QStringLiteral("^0x[0-9a-f]*[0-9a-f]{8}$"), record.value(QLatin1String("path"))));
            // The pairing hub's location id, or a random 16-bit key.
            FUZZ_CHECK(matches(QStringLiteral("^[0-9a-f]{1,8}$"), record.value(QLatin1String("pairing_key_0"))));
        }
    }

    const QString pairingHub = usb::os::pairingHubFolder(sys.root, QStringLiteral("3-1.4"));
    FUZZ_CHECK(pairingHub.isEmpty() || pairingHub.endsWith(QLatin1String("/bus/usb/devices/3-1")));
    return 0;
}
