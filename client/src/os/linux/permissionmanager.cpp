/*
 * Finds the device nodes of supported USB devices that the user may not open, words the advice for
 * granting access, and decides whether a refusal may still be lifted or is final. A scan walks
 * sysfs, keeps the devices whose ids are in the product table, and asks the access check about
 * their nodes. The wrapper notes when each refused node was first seen; a refusal younger than the
 * grant wait counts as undetermined. A request for authorization starts a timer that repeats the
 * scan until nothing is refused or the remaining refusals are final.
 */
#include "os/linux/permissionmanager.h"

#include "norvamd/productrules.h"
#include "norvamd/usbsysfs.h"
#include "qtutils.h"

#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <limits>
#include <unistd.h>

namespace os {

namespace {

// Gives an id the form it is looked up by in the product table's lists: four lower-case
// hexadecimal digits padded with zeros, so 1133 (0x46d) becomes "046d". Without the padding such
// an id would not match.
QString hexId(int value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// The nodes this program opens of one USB device: the hidraw node of each HID interface and, unless `hidOnly`, the
// camera's capture node.
QStringList nodesOf(const QString& deviceFolder, bool hidOnly)
{
    QStringList nodes;
    for (const QString& interfaceFolder : usb::sysfs::interfaceFolders(deviceFolder)) {
        for (const QString& hidraw : usb::sysfs::classDevices(interfaceFolder, QStringLiteral("hidraw")))
            nodes.append(QStringLiteral("/dev/") + hidraw.section(QLatin1Char('/'), -1));
    }
    if (hidOnly)
        return nodes;
    // A device without a video control interface, or whose capture node is not found, still yields
    // its hidraw nodes.
    if (const auto videoControl = usb::os::findVideoControl(deviceFolder)) {
        const QString capture = usb::os::captureNode(videoControl->interfaceFolder);
        if (!capture.isEmpty())
            nodes.append(capture);
    }
    return nodes;
}

} // namespace

// An empty root or an empty check falls back to the system's sysfs and to accessError(), so both
// can be replaced independently.
DeviceNodeAccess::DeviceNodeAccess(QString sysfsRoot, Check check)
    : m_sysfsRoot(sysfsRoot.isEmpty() ? QString::fromLatin1(usb::sysfs::kDefaultRoot) : std::move(sysfsRoot))
    , m_check(check ? std::move(check) : Check(&DeviceNodeAccess::accessError))
{
    const DeviceInfoTable& table = ProductRules::shipped().table();
    m_vendorIds = table.supportedVids;
    m_productIds = table.supportedPids;
}

int DeviceNodeAccess::accessError(const QString& node)
{
    // access() asks without opening the node, so looking does not occupy the device. It judges by
    // the real user id, and both reading and writing must be allowed.
    return ::access(QFile::encodeName(node).constData(), R_OK | W_OK) == 0 ? 0 : errno;
}

QStringList DeviceNodeAccess::refusedNodes() const
{
    return refused([](const QString&) { return true; }, false);
}

QStringList DeviceNodeAccess::refusedNodes(const QStringList& locations) const
{
    return refusedAt(locations, false);
}

QStringList DeviceNodeAccess::refusedHidNodes(const QStringList& locations) const
{
    return refusedAt(locations, true);
}

QStringList DeviceNodeAccess::refusedAt(const QStringList& locations, bool hidOnly) const
{
    // No locations means no nodes here, not every node, and sysfs is not walked.
    if (locations.isEmpty())
        return {};
    const auto atLocations = [&locations](const QString& device) {
        return locations.contains(usb::sysfs::deviceLocation(device));
    };
    return refused(atLocations, hidOnly);
}

QStringList DeviceNodeAccess::refused(const std::function<bool(const QString& deviceFolder)>& wanted,
                                      bool hidOnly) const
{
    QStringList refused;
    for (const QString& device : usb::sysfs::usbDeviceFolders(m_sysfsRoot)) {
        const std::optional<int> vendorId = usb::sysfs::hexAttribute(device, QStringLiteral("idVendor"));
        const std::optional<int> productId = usb::sysfs::hexAttribute(device, QStringLiteral("idProduct"));
        // A device whose ids cannot be read is passed over. An empty product list admits every
        // product of a supported vendor. `wanted` comes last, so it is asked only about supported
        // devices.
        if (!vendorId || !productId || !m_vendorIds.contains(hexId(*vendorId))
            || (!m_productIds.isEmpty() && !m_productIds.contains(hexId(*productId))) || !wanted(device))
            continue;
        for (const QString& node : nodesOf(device, hidOnly)) {
            const int error = m_check(node);
            // Only a denial of permission counts: a node that has vanished (ENOENT) or fails
            // otherwise is not something a udev rule would cure.
            if ((error == EACCES || error == EPERM) && !refused.contains(node))
                refused.append(node);
        }
    }
    return refused;
}

UdevRuleLocations::UdevRuleLocations()
    : source(QStringLiteral(NORVA_UDEV_RULE_SOURCE))
{
}

QString UdevRuleLocations::installedRule() const
{
    // The first folder that holds the rule wins, so the order of `folders` decides which path the
    // notice names.
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + QLatin1String(kFileName);
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// Returns nothing without refusals; otherwise the refused nodes come first, then an explanation,
// then the commands, one per line. With the rule installed only the two udevadm commands follow;
// without it the install command precedes them, since udev must find the file before it reloads.
QStringList deviceAccessNotice(const QStringList& refusedNodes, const UdevRuleLocations& rule)
{
    if (refusedNodes.isEmpty())
        return {};
    QStringList lines{QStringLiteral("No permission to open %1.").arg(refusedNodes.join(QStringLiteral(", ")))};
    // udev applies a rule to the devices already plugged in once it has read the rules again and replayed their
    // events: no device has to be plugged in again.
    const QStringList apply{QStringLiteral("sudo udevadm control --reload-rules"),
                            QStringLiteral("sudo udevadm trigger --action=change --subsystem-match=usb "
                                           "--subsystem-match=hidraw")};
    const QString installed = rule.installedRule();
    if (!installed.isEmpty()) {
        lines << QStringLiteral("The udev rule %1 lets only the user at this computer's own screen open them, once "
                                "udev has applied it. Apply it as root:")
                     .arg(installed)
              << apply;
        return lines;
    }
    // The copy in the sources the program was built from; where those are gone, its place in any checkout.
    const QString source = QFileInfo::exists(rule.source)
                               ? rule.source
                               : QStringLiteral("packaging/linux/") + QLatin1String(UdevRuleLocations::kFileName);
    lines << QStringLiteral("Install the udev rule and apply it, as root:")
          << QStringLiteral("sudo install -D -m 0644 %1 %2").arg(source, QLatin1String(UdevRuleLocations::kInstalledPath))
          << apply;
    return lines;
}

} // namespace os

PermissionManagerWrapper::PermissionManagerWrapper(QObject* parent)
    : QObject(parent)
    , m_clock(utils::steadyMilliseconds)
    , m_recheckTimer(new QTimer(this))
{
    m_recheckTimer->setInterval(kRecheckMs);
    connect(m_recheckTimer, &QTimer::timeout, this, &PermissionManagerWrapper::recheck);
}

void PermissionManagerWrapper::setNodeAccess(os::DeviceNodeAccess access)
{
    // The times noted belong to what the former access object saw; they are dropped so that each
    // refusal's wait starts anew.
    m_access = std::move(access);
    m_firstRefusedMs.clear();
}

void PermissionManagerWrapper::setRecheckInterval(int milliseconds)
{
    m_recheckTimer->setInterval(milliseconds);
}

// Looks at all devices first to keep the times up to date, then narrows the answer to the selected
// locations. While m_readingDepth is above zero, one look is kept and used again, so repeated
// calls give the same nodes.
QStringList PermissionManagerWrapper::refusedNodes()
{
    // When each refusal was first seen is kept for every device: a device selected again finds its refusals as old as
    // they are, and one given up on still final.
    if (m_readingDepth > 0 && !m_readAll)
        m_readAll = m_access.refusedNodes();
    const QStringList refused = m_readingDepth > 0 ? *m_readAll : m_access.refusedNodes();
    // A node that opens again (or is gone) starts afresh when it is refused next: a device plugged in again.
    m_firstRefusedMs.removeIf([&refused](const auto& entry) { return !refused.contains(entry.key()); });
    const qint64 now = m_clock();
    for (const QString& node : refused) {
        // Only the first sighting is noted; writing the time at every look would keep the refusal
        // young and it would never become final.
        if (!m_firstRefusedMs.contains(node))
            m_firstRefusedMs.insert(node, now);
    }
    if (!m_locations)
        return refused;
    // Another device's refusal is no answer about this one.
    if (m_readingDepth > 0 && (!m_readOwn || m_readOwn->first != *m_locations))
        m_readOwn = std::pair(*m_locations, m_access.refusedNodes(*m_locations));
    QStringList own = m_readingDepth > 0 ? m_readOwn->second : m_access.refusedNodes(*m_locations);
    // The two lists come from separate looks, and access may change between them. Keeping only
    // nodes found in both ensures that each one returned has a first time noted.
    own.removeIf([&refused](const QString& node) { return !refused.contains(node); });
    return own;
}

bool PermissionManagerWrapper::cameraAuthIsNotDetermined()
{
    return isUndetermined(refusedNodes());
}

bool PermissionManagerWrapper::isUndetermined(const QStringList& refused) const
{
    // With a wait of 3000 ms and the clock at 10000, the limit is 7000: a node first refused at
    // 8000 is undetermined, one at 7000 is final. One young refusal is enough for the whole list.
    const qint64 waitStart = m_clock() - m_grantWaitMs;
    for (const QString& node : refused) {
        if (m_firstRefusedMs.value(node) > waitStart)
            return true;
    }
    return false;
}

void PermissionManagerWrapper::requestCameraAuthorization()
{
    // Starting a running timer would begin its interval again, so frequent requests could put the
    // next look off indefinitely.
    if (!m_recheckTimer->isActive())
        m_recheckTimer->start();
}

void PermissionManagerWrapper::recheck()
{
    const QStringList refused = refusedNodes();
    if (refused.isEmpty()) {
        // Stopped before the signal, so that a slot which requests authorization again starts a
        // timer that stays running.
        m_recheckTimer->stop();
        emit cameraAuthGranted();
    } else if (!isUndetermined(refused)) {
        // Final refusals end the looking without a signal; while one is still undetermined, the
        // timer goes on.
        m_recheckTimer->stop();
    }
}

void PermissionManagerWrapper::nodeAccessRefused(const QString& node)
{
    // The smallest value is never later than the wait's start, so the refusal is final at once,
    // even if a later time was noted. The entry lasts only while refusedNodes() still finds the
    // node refused.
    m_firstRefusedMs.insert(node, std::numeric_limits<qint64>::min());
}
