// The USB diagnostics over a tree whose attribute files hold the input (see
// sysfstree.h): every device's record, and the device tree the diagnostics
// view shows, in which each record has exactly one row whatever the bus
// numbers and device paths say about parents (cycles included).
#include "fuzzsupport.h"
#include "norvamd/usbdiagnosticsservice.h"
#include "norvamd/usbenumerationservice.h"
#include "sysfstree.h"

#include <QRegularExpression>

namespace {

int nodesIn(const QVariantMap& node)
{
    int count = 1;
    for (const QVariant& child : node.value(QStringLiteral("children")).toList())
        count += nodesIn(child.toMap());
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::SysfsTree& sys = fuzz::SysfsTree::instance();
    sys.write(data, size);

    USBEnumerationService enumeration(sys.root);
    const QList<USBEnumerationService::USBDeviceInfo> devices = enumeration.enumerateAllDevices();
    FUZZ_CHECK(devices.size() == 3);
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{4}$"));
    static const QRegularExpression location(QStringLiteral("^0x[0-9a-f]{8}$"));
    for (const USBEnumerationService::USBDeviceInfo& device : devices) {
        FUZZ_CHECK(id.match(device.vendorId).hasMatch() && id.match(device.productId).hasMatch());
        FUZZ_CHECK(location.match(device.locationId).hasMatch());
        FUZZ_CHECK(device.parentHubId.isEmpty() || location.match(device.parentHubId).hasMatch());
        FUZZ_CHECK(device.deviceId == device.vendorId + QLatin1Char(':') + device.productId + QLatin1Char('-')
                                          + device.locationId);
    }

    USBDiagnosticsService diagnostics(&enumeration);
    const QVariantList rows = diagnostics.getUSBDeviceTree();
    FUZZ_CHECK(rows.size() == devices.size());
    for (const QVariant& row : rows)
        FUZZ_CHECK(row.toMap().value(QStringLiteral("indentLevel")).toInt() >= 0);
    for (const USBEnumerationService::USBDeviceInfo& device : devices) {
        FUZZ_CHECK(nodesIn(diagnostics.buildTreeNode(device, devices)) <= devices.size());
        diagnostics.getDeviceDetails(device.deviceId);
    }
    diagnostics.generateDiagnosticReport(true);
    return 0;
}
