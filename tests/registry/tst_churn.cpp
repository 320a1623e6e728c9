// Many devices plugged and unplugged quickly over the emulated machine: a
// seeded random sequence of plugs and unplugs of cameras, bars with their
// cameras, bars alone and cameras in recovery, a few milliseconds apart, with
// drivers and udev late now and then, landing between and inside the scan and
// settle cycles; the machine numbers devices and nodes as the kernel does.
// Some rows also restart cameras among the plugs (the program asks a camera
// for a setting it takes by restarting: it leaves the bus and comes back), so
// that devices arrive while a camera's place is kept for it. After each round
// the controller's devices, their kinds, pairing and interfaces come to equal
// what is plugged; at no time does a logical device hold parts of two
// devices of the desk.
//
// NORVA_CHURN_ROUNDS sets the rounds of every seed (by default each row's
// own); NORVA_CHURN_SEED adds a row with that seed, for a longer soak by hand.
#include "churnsequence.h"
#include "registryrig.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "discovery/devicemonitor.h"
#include "registry/deviceregistry.h"

#include <QLoggingCategory>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

using registryrig::Rig;

namespace {

constexpr int kSettleMs = 10;

QString kindName(nmd::DeviceType type)
{
    switch (type) {
    case nmd::DeviceType::Camera:
        return QStringLiteral("camera");
    case nmd::DeviceType::Bar:
        return QStringLiteral("bar");
    case nmd::DeviceType::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString interfaceList(const QSet<usb::InterfaceType>& types)
{
    QStringList names;
    for (const auto& [type, name] : {std::pair{usb::InterfaceType::UVC, "uvc"}, std::pair{usb::InterfaceType::UAC, "uac"},
                                     std::pair{usb::InterfaceType::HID, "hid"}}) {
        if (types.contains(type))
            names.append(QLatin1String(name));
    }
    return names.join(u'+');
}

// One member of a logical device as the comparison writes it: its id, its
// interfaces and the paths of its command and auxiliary HID roles.
QString member(const QString& id, const QSet<usb::InterfaceType>& types, const QString& command,
               const QString& auxiliary)
{
    return QStringLiteral("%1 %2 command=%3 auxiliary=%4").arg(id, interfaceList(types), command, auxiliary);
}

QString path(const std::shared_ptr<emu::HidInterface>& iface)
{
    return iface ? iface->path() : QString();
}

// The location id of a port path on bus 1: "2.1" gives "01210000".
QString locationOfPort(const QString& devpath)
{
    QString location = QStringLiteral("01");
    for (const QString& port : devpath.split(u'.'))
        location += QString::number(port.toInt(), 16);
    return location.leftJustified(8, u'0');
}

// The devices of a churn sequence on the emulated machine, each at a port of
// its own on bus 1: cameras and bars alone on root ports, each bar with its
// camera behind a pairing hub of its own (its audio part at port 1, its camera
// part at port 2), with serial numbers of their own, so that they pair by
// their hub. Steps are played on a thread of their own, a few milliseconds
// apart whatever the controller's thread is busy with; expected() is asked
// between rounds.
class EmulatedDesk
{
public:
    EmulatedDesk(Rig& rig, const QList<churn::Device>& devices)
        : m_rig(rig)
        , m_devices(devices)
    {
        // Every scan cycle starts with devicesChanged, on the cycle's thread.
        m_cycleWatch = QObject::connect(&m_rig.registry().deviceMonitor(), &DeviceMonitor::devicesChanged,
                                        &m_rig.registry().deviceMonitor(),
                                        [pending = m_late] { pending->cycleStarted(); }, Qt::DirectConnection);
        // Every camera of the desk has the units of the shipped cameras.
        emu::EmulatedCamera::installImageControls(*m_rig.uvcStore());
        for (int index = 0; index < m_devices.size(); ++index) {
            if (m_devices.at(index).kind == churn::Kind::BarWithCamera) {
                m_owners.insert(locationOfPort(port(index) + QStringLiteral(".1")), index);
                m_owners.insert(locationOfPort(port(index) + QStringLiteral(".2")), index);
            } else {
                m_owners.insert(locationOfPort(port(index)), index);
            }
        }
    }

    // The name of the desk's device that the location is a part of; empty for none. Any thread.
    QString ownerOf(const QString& location) const
    {
        const int index = m_owners.value(location, -1);
        return index < 0 ? QString() : m_devices.at(index).name;
    }

    ~EmulatedDesk()
    {
        QObject::disconnect(m_cycleWatch);
        m_late->end();
        m_life.end();
        for (int index = 0; index < m_devices.size(); ++index)
            unplug(index);
    }

    void play(const churn::Step& step)
    {
        if (step.action == churn::Step::Action::Plug)
            plug(step.device, step.late);
        else if (step.action == churn::Step::Action::Restart)
            restart(step.device, step.restart);
        else
            unplug(step.device);
    }

    // What the controller must hold, one line per logical device, sorted.
    QStringList expected() const
    {
        QStringList lines;
        for (const auto& [index, plugged] : m_plugged) {
            const churn::Kind kind = m_devices.at(index).kind;
            using usb::InterfaceType;
            if (kind == churn::Kind::Camera) {
                const emu::PluggedDevice device = plugged.camera->device();
                lines.append(QStringLiteral("camera [") + cameraMember(device) + u']');
            } else if (kind == churn::Kind::Recovery) {
                lines.append(QStringLiteral("camera [")
                             + member(plugged.device.deviceId(), {InterfaceType::HID}, path(plugged.device.hid.value(0)),
                                      QString())
                             + u']');
            } else {
                const emu::PluggedDevice bar = plugged.bar->plugged();
                QStringList members{member(bar.deviceId(), {InterfaceType::UAC, InterfaceType::HID},
                                           path(bar.interfaceOnPage(0xFF00)), path(bar.interfaceOnPage(0xFF02)))};
                if (plugged.camera)
                    members.append(cameraMember(plugged.camera->device()));
                members.sort();
                lines.append(QStringLiteral("bar [") + members.join(QStringLiteral("; ")) + u']');
            }
        }
        lines.sort();
        return lines;
    }

private:
    struct Plugged
    {
        emu::PluggedDevice hub;    // of a bar with its camera
        emu::PluggedDevice device; // of a camera in recovery
        std::unique_ptr<emu::EmulatedBar> bar;
        std::unique_ptr<emu::EmulatedCamera> camera;
        // Plugged with late drivers or access: the emulated camera would come back from a restart without its
        // nodes (the test adds them for the plug only), so it is not restarted.
        bool lateCamera = false;
        // Restarts asked for: a camera that is restarting takes no second request (the emulated one would come
        // back twice).
        int restartsAsked = 0;
    };

    static QString cameraMember(const emu::PluggedDevice& device)
    {
        return member(device.deviceId(), {usb::InterfaceType::UVC, usb::InterfaceType::HID},
                      path(device.interfaceOnPage(0xFF00)), path(device.interfaceOnPage(0xFF01)));
    }

    QString port(int index) const { return QString::number(index + 1); }

    // A device plugged with late drivers or late access: they come after so
    // long, and at the latest in the scan cycle that starts kLateCycles after
    // the plug. The kernel binds a driver, and udev gives access, within a few
    // milliseconds of their own, however busy the program's threads are; the
    // program looks again for some cycles (its settle cycles, its looks again
    // at refused nodes) and then gives up. Here those milliseconds are the
    // emulator's timer thread's, which a busy machine can hold back past any
    // number of the program's cycles: the cycles bound them.
    void bindLate(const emu::PluggedDevice& device, const churn::Late& late)
    {
        emu::Machine* machine = &m_rig.machine();
        if (late.videoMs)
            bindLate(late.videoMs, [machine, device] { machine->addVideoNodes(device); });
        if (late.hidrawMs)
            bindLate(late.hidrawMs, [machine, device] { machine->addHidrawNodes(device); });
        if (late.accessMs)
            bindLate(late.accessMs, [machine, device] { machine->grantHidrawAccess(device); });
    }

    void bindLate(int ms, std::function<void()> action)
    {
        const std::shared_ptr<LateAction> late = m_late->add(std::move(action));
        m_life.later(ms, [late] { late->run(); });
    }

    static emu::UsbDeviceSpec lateAs(emu::UsbDeviceSpec spec, const churn::Late& late)
    {
        spec.lateVideoNodes = late.videoMs > 0;
        spec.lateHidrawNodes = late.hidrawMs > 0;
        spec.lateHidrawAccess = late.accessMs > 0;
        return spec;
    }

    void plug(int index, const churn::Late& late)
    {
        emu::Machine& machine = m_rig.machine();
        const QString number = QString::number(index + 1);
        Plugged& plugged = m_plugged[index];
        plugged.lateCamera = late.videoMs || late.hidrawMs || late.accessMs;
        switch (m_devices.at(index).kind) {
        case churn::Kind::Camera:
            plugged.camera = std::make_unique<emu::EmulatedCamera>(
                machine, lateAs(registryrig::cameraSpec(port(index), QStringLiteral("KT280C") + number), late));
            bindLate(plugged.camera->device(), late);
            break;
        case churn::Kind::Recovery:
            plugged.device = machine.plug(lateAs(registryrig::recoverySpec(port(index)), late));
            bindLate(plugged.device, late);
            break;
        case churn::Kind::AudioBar:
            plugged.bar = std::make_unique<emu::EmulatedBar>(
                machine, QStringLiteral("1.1.0"),
                lateAs(registryrig::barSpec(port(index), QStringLiteral("QTX28A") + number), late));
            bindLate(plugged.bar->plugged(), late);
            break;
        case churn::Kind::BarWithCamera:
            plugged.hub = machine.plug(registryrig::pairingHubSpec(port(index)));
            plugged.bar = std::make_unique<emu::EmulatedBar>(
                machine, QStringLiteral("1.1.0"),
                lateAs(registryrig::barSpec(port(index) + QStringLiteral(".1"), QStringLiteral("QTX28B") + number), late));
            bindLate(plugged.bar->plugged(), late);
            plugged.camera = std::make_unique<emu::EmulatedCamera>(
                machine, lateAs(registryrig::barCameraSpec(port(index) + QStringLiteral(".2"),
                                                           QStringLiteral("QTX28C") + number),
                                late));
            bindLate(plugged.camera->device(), late);
            break;
        }
    }

    // The program asks the device's camera for a setting that the camera takes by restarting, as a user's change
    // of it does; the camera announces its restart, leaves the bus and comes back.
    void restart(int index, const churn::Restart& restart)
    {
        const auto found = m_plugged.find(index);
        if (found == m_plugged.end() || !found->second.camera || found->second.lateCamera
            || found->second.camera->restartCount() < found->second.restartsAsked)
            return;
        ++found->second.restartsAsked;
        found->second.camera->setRestartDelays(restart.leaveMs, restart.backMs);
        const QString id = found->second.camera->deviceId();
        Rig* rig = &m_rig;
        QMetaObject::invokeMethod(
            &m_rig.controller(),
            [rig, id] {
                if (auto* camera = qobject_cast<CameraDevice*>(rig->registry().findCompositeDevice(DeviceId(id))))
                    camera->set_fwAutoUpdate(1);
            },
            Qt::QueuedConnection);
    }

    void unplug(int index)
    {
        const auto found = m_plugged.find(index);
        if (found == m_plugged.end())
            return;
        Plugged& plugged = found->second;
        if (plugged.bar)
            plugged.bar->leave();
        // A bar's hub takes its parts along; a camera object unplugs itself.
        if (plugged.hub.attachment)
            m_rig.machine().unplug(plugged.hub);
        if (plugged.device.attachment)
            m_rig.machine().unplug(plugged.device);
        m_plugged.erase(found);
    }

    // What comes late: run once, by the timer or by the cycles, whichever is first.
    struct LateAction
    {
        std::function<void()> action;
        int cyclesLeft = kLateCycles;
        std::once_flag once;
        void run()
        {
            std::call_once(once, [this] { std::exchange(action, nullptr)(); });
        }
    };
    // The late actions waiting, counted down by the cycles. Shared with the
    // cycle watch, which may still run as the desk goes.
    class LatePending
    {
    public:
        std::shared_ptr<LateAction> add(std::function<void()> action)
        {
            auto late = std::make_shared<LateAction>();
            late->action = std::move(action);
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_alive)
                m_actions.push_back(late);
            return late;
        }
        void cycleStarted()
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_alive)
                return;
            for (auto it = m_actions.begin(); it != m_actions.end();) {
                if (--(*it)->cyclesLeft > 0) {
                    ++it;
                    continue;
                }
                (*it)->run();
                it = m_actions.erase(it);
            }
        }
        void end()
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_alive = false;
            m_actions.clear();
        }

    private:
        std::mutex m_mutex;
        bool m_alive = true;
        std::list<std::shared_ptr<LateAction>> m_actions;
    };
    // Fewer than the program's looks again: settle cycles and looks at refused nodes.
    static constexpr int kLateCycles = 3;

    Rig& m_rig;
    QList<churn::Device> m_devices;
    std::shared_ptr<LatePending> m_late = std::make_shared<LatePending>();
    QMetaObject::Connection m_cycleWatch;
    std::map<int, Plugged> m_plugged;
    QMap<QString, int> m_owners; // the desk's device of each location, fixed
    emu::DeviceLife m_life;
};

// What the controller holds, in the form of EmulatedDesk::expected(), and
// what is wrong beside that: a logical device that holds parts of two of the
// desk's devices, a logical device keyed by none of its members' locations, a
// device of no logical device, HID interfaces waiting for a device that is
// gone. With `kind` the kind is the controller's answer, which
// asks the devices for their firmware; without, it is that of the members:
// a bar when it has one.
enum class KindFrom { Members, Controller };
const QString kHoldsPartsOf = QStringLiteral(" holds parts of ");

QStringList actual(Rig& rig, KindFrom kind, const EmulatedDesk& desk)
{
    QStringList lines;
    DeviceRegistry& registry = rig.registry();
    QSet<QString> members;
    for (const auto& [key, logical] : registry.logicalDevices()) {
        QStringList parts;
        QStringList locations;
        QSet<QString> owners;
        nmd::DeviceType type = nmd::DeviceType::Camera;
        for (CompositeDevice* device : {logical.getPrimaryDevice(), logical.getSecondaryDevice()}) {
            if (!device)
                continue;
            members.insert(device->id());
            locations.append(DeviceId(device->id()).location);
            owners.insert(desk.ownerOf(locations.constLast()));
            parts.append(member(device->id(), device->interfaceTypes(), device->getHidInterface(usb::hid::Command).path,
                                device->getHidInterface(usb::hid::Auxiliary).path));
            if (qobject_cast<BarDevice*>(device))
                type = nmd::DeviceType::Bar;
        }
        parts.sort();
        if (kind == KindFrom::Controller)
            type = rig.controller().getDeviceType(key);
        lines.append(kindName(type) + QStringLiteral(" [") + parts.join(QStringLiteral("; ")) + u']');
        if (!locations.contains(key))
            lines.append(QStringLiteral("logical device %1 of none of its members").arg(key));
        if (owners.size() > 1) {
            QStringList names(owners.begin(), owners.end());
            names.sort();
            lines.append(QStringLiteral("logical device ") + key + kHoldsPartsOf + names.join(QStringLiteral(" and ")));
        }
    }
    for (const QString& id : registry.compositeDeviceIds()) {
        if (!members.contains(id))
            lines.append(QStringLiteral("%1 in no logical device").arg(id));
    }
    for (auto waiting = registry.pendingInterfaces().cbegin(); waiting != registry.pendingInterfaces().cend(); ++waiting)
        lines.append(QStringLiteral("%1 HID interfaces of %2 waiting").arg(waiting->size()).arg(waiting.key()));
    lines.sort();
    return lines;
}

// NORVA_CHURN_ROUNDS, or the row's own number.
int roundsPerSeed(int rounds)
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("NORVA_CHURN_ROUNDS", &ok);
    return ok && given > 0 ? given : rounds;
}

} // namespace

class TestChurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The seed and the failures are what this test has to say.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ndefault.info=true"));
    }

    // The sequences that found faults are kept, with as many rounds as they needed.
    void churn_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("seed 1: a device number taken over between two scans (round 20)") << 1u << 50 << false;
        QTest::newRow("seed 2: bars of one model unpaired (round 2)") << 2u << 50 << false;
        QTest::newRow("seed 3") << 3u << 20 << false;
        QTest::newRow("seed 8: a departure lost after an interface was handed back (round 79)") << 8u << 80 << false;
        QTest::newRow("seed 4, cameras restart") << 4u << 40 << true;
        QTest::newRow("seed 5, cameras restart") << 5u << 40 << true;
        bool ok = false;
        const quint32 seed = qEnvironmentVariable("NORVA_CHURN_SEED").toUInt(&ok);
        if (ok) {
            QTest::newRow("seed from NORVA_CHURN_SEED") << seed << 50 << false;
            QTest::newRow("seed from NORVA_CHURN_SEED, cameras restart") << seed << 50 << true;
        }
    }

    void churn()
    {
        QFETCH(quint32, seed);
        QFETCH(int, rounds);
        QFETCH(bool, restarts);
        rounds = roundsPerSeed(rounds);
        qInfo("churn seed %u, %d rounds%s", seed, rounds, restarts ? ", cameras restart" : "");
        registryrig::Options rigOptions;
        // A camera unplugged in its restart does not keep its place for long; one that is slow to come back may
        // come back to a place of its own.
        rigOptions.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = 200;
        };
        Rig rig(rigOptions);
        rig.registry().deviceMonitor().setSettleTimeMs(kSettleMs);
        churn::Options options;
        options.restartPercent = restarts ? 30 : 0;
        churn::Sequence sequence(seed, churn::desk(5, 3, 3, 2), options);
        EmulatedDesk desk(rig, sequence.devices());
        for (int round = 1; round <= rounds; ++round) {
            const QList<churn::Step> steps = sequence.nextRound();
            std::atomic<bool> played{false};
            std::thread player([&] {
                for (const churn::Step& step : steps) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                    desk.play(step);
                }
                played = true;
            });
            // The controller's thread goes on meanwhile.
            const bool inTime = rig.waitFor([&] { return played.load(); });
            player.join();
            QVERIFY(inTime);
            // A restarted camera comes back on new nodes, maybe after the round.
            QStringList expected;
            QStringList seen;
            const auto mixed = [&seen] { return !seen.filter(kHoldsPartsOf).isEmpty(); };
            // Both looks in one wait: a camera asked to restart late in the round may leave between them.
            if (rig.waitFor([&] {
                    seen = actual(rig, KindFrom::Members, desk);
                    if (mixed() || seen != (expected = desk.expected()))
                        return mixed();
                    seen = actual(rig, KindFrom::Controller, desk);
                    return mixed() || seen == expected;
                })
                && !mixed() && seen == expected)
                continue;
            QStringList report{QStringLiteral("seed %1, round %2:").arg(seed).arg(round)};
            for (const churn::Step& step : steps)
                report.append(QStringLiteral("  ") + sequence.describe(step));
            report.append(QStringLiteral("plugged:"));
            report.append(expected);
            report.append(QStringLiteral("the controller:"));
            report.append(seen);
            QFAIL(qPrintable(report.join(u'\n')));
        }
    }
};

NORVA_TEST_GUILESS_MAIN(TestChurn)
#include "tst_churn.moc"
