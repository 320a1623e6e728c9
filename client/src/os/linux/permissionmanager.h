// Camera access as the live preview asks for it. On Linux there is no consent step for capture devices: access is
// access to the device nodes. The supported cameras and bars (the vendors and products of the device-identification
// table) must let this user open their hidraw nodes and their cameras' capture nodes; the udev rule of
// packaging/linux/ grants that to the user at the seat. A node that refuses is told to the user with what to
// install. At hot-plug a node exists before udev has granted access, so a fresh refusal is not final: it stays
// undetermined for a while, and a request watches for the grant.
#pragma once

#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QTimer;

namespace os {

// The device nodes of the supported devices that this user may not open.
class DeviceNodeAccess
{
public:
    // What opening `node` for reading and writing would meet: 0, or the error number (EACCES, ENOENT...).
    using Check = std::function<int(const QString& node)>;

    // `sysfsRoot`: the machine's sysfs tree ("/sys" when empty); `check`: access(2) when empty.
    explicit DeviceNodeAccess(QString sysfsRoot = {}, Check check = {});

    // The nodes refused for want of permission, "/dev/hidrawN" and "/dev/videoN", in the order of the USB devices;
    // a node that is missing or fails otherwise is not this user's access problem.
    QStringList refusedNodes() const;
    // Of those, the nodes of the USB devices at `locations` (the location part of their device ids): the nodes of one
    // device the user sees, a camera, a bar or a bar with its camera.
    QStringList refusedNodes(const QStringList& locations) const;
    // Of those, the hidraw nodes of the USB devices at `locations` (the location part of their device ids): the
    // nodes a firmware update of those devices opens.
    QStringList refusedHidNodes(const QStringList& locations) const;

    // access(2) for reading and writing: the kernel's own permission test, POSIX ACLs (udev's "uaccess") included,
    // without what an open does to a device (a hidraw open starts the interface's input, a video open wakes the
    // camera). The program is not set-uid, so the real user is the one that opens.
    static int accessError(const QString& node);

private:
    // The refused nodes of the supported devices that `wanted` takes (a device folder): all its nodes, or its hidraw
    // nodes alone.
    QStringList refused(const std::function<bool(const QString& deviceFolder)>& wanted, bool hidOnly) const;
    // The refused nodes of the devices at `locations`; none for no location.
    QStringList refusedAt(const QStringList& locations, bool hidOnly) const;

    QString m_sysfsRoot;
    Check m_check;
    QStringList m_vendorIds;
    QStringList m_productIds; // empty: every product of those vendors
};

// Where the udev rule is looked for, and the copy of it that the program's sources hold.
struct UdevRuleLocations
{
    static constexpr const char* kFileName = "70-norva-camera-controller.rules";
    static constexpr const char* kInstalledPath = "/etc/udev/rules.d/70-norva-camera-controller.rules";

    // The folders udev reads rules from.
    QStringList folders{QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
                        QStringLiteral("/usr/local/lib/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d")};
    // The rule in the source tree this program was built from.
    QString source;

    UdevRuleLocations();
    // The installed rule's path; "" when no folder holds it.
    QString installedRule() const;
};

// What the user is told about refused nodes, a few lines of plain text: the nodes, then the commands that install the
// udev rule and apply it to the devices plugged in (as scripts/run does) or, where it is installed already, that it
// serves the user at the seat only, and the commands that apply it. Empty when no node is refused.
QStringList deviceAccessNotice(const QStringList& refusedNodes, const UdevRuleLocations& rule = {});

} // namespace os

class PermissionManagerWrapper : public QObject
{
    Q_OBJECT

public:
    // How long udev may take to grant access to a node after its refusal was first seen.
    static constexpr int kGrantWaitMs = 5000;
    // How often a request looks again while it waits.
    static constexpr int kRecheckMs = 250;

    // Over the machine's own nodes.
    explicit PermissionManagerWrapper(QObject* parent = nullptr);

    void setNodeAccess(os::DeviceNodeAccess access);
    // The device asked about: the locations of its USB devices (the location part of their device ids). Nothing
    // (the default): no device is selected, and every supported device is asked about, for a device whose nodes are
    // refused may be one that could not be listed.
    void setDeviceLocations(std::optional<QStringList> locations) { m_locations = std::move(locations); }
    void setGrantWait(int milliseconds) { m_grantWaitMs = milliseconds; }
    void setRecheckInterval(int milliseconds);
    // A monotonic clock in milliseconds.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The nodes of the device asked about that are refused now, read afresh at every call outside a reading.
    QStringList refusedNodes();

    // One piece of work (a selection, whose preview asks more than once): within it the nodes are read once, by the
    // first that asks, and that reading answers the others; each reading looks at every device the program supports.
    class Reading
    {
    public:
        explicit Reading(PermissionManagerWrapper& manager)
            : m_manager(manager)
        {
            ++m_manager.m_readingDepth;
        }
        ~Reading()
        {
            if (--m_manager.m_readingDepth == 0) {
                m_manager.m_readAll.reset();
                m_manager.m_readOwn.reset();
            }
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        PermissionManagerWrapper& m_manager;
    };
    // Every node of the device asked about can be opened.
    bool cameraIsAuthorized() { return refusedNodes().isEmpty(); }
    // Some node of the device asked about is refused, and udev may still grant it: its refusal was first seen less
    // than the grant wait ago, and the device library has not given up on it.
    bool cameraAuthIsNotDetermined();
    // Looks again every recheck interval: emits cameraAuthGranted once when every node of the device asked about
    // opens; stops without a word once no refusal is undetermined any more.
    void requestCameraAuthorization();

public slots:
    // The device library gave up opening `node`: its refusal is final from now on.
    void nodeAccessRefused(const QString& node);

signals:
    void cameraAuthGranted();

private:
    void recheck();
    bool isUndetermined(const QStringList& refused) const;

    os::DeviceNodeAccess m_access;
    std::optional<QStringList> m_locations;
    // Within a reading: every device's refused nodes, and those of the locations asked about (with the locations).
    int m_readingDepth = 0;
    std::optional<QStringList> m_readAll;
    std::optional<std::pair<QStringList, QStringList>> m_readOwn;
    std::function<qint64()> m_clock;
    int m_grantWaitMs = kGrantWaitMs;
    // When each node now refused was first seen refused; a node given up on counts as seen long ago.
    QHash<QString, qint64> m_firstRefusedMs;
    QTimer* m_recheckTimer = nullptr;
};
