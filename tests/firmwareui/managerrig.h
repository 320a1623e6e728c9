// The update manager over recording updaters and a recording controller: the updaters record their starts and
// stops and the test emits their signals; the controller answers the device list and details from scenes the test
// sets, one scene per device-list call; the USB bus, where endings find the devices, is a sysfs tree of the test's
// own that it plugs devices into (empty at first); the seconds clock is a number the test moves; every delay is
// zero.
#pragma once

#include "firmware/diagnosticupdatermanager.h"
#include "shippeddevices.h"
#include "sysfsfixture.h"
#include "viewmodeldoubles.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace fwrig {

// Also kept past the updaters' lives: what every recording updater was asked, "audio stop", "camera start ...".
inline QStringList& journal()
{
    static QStringList lines;
    return lines;
}

class RecordingAudioUpdater : public DiagnosticFirmwareUpdater
{
public:
    // The USB devices are read under `sysfsRoot`.
    explicit RecordingAudioUpdater(const QString& sysfsRoot)
        : DiagnosticFirmwareUpdater({}, sysfsRoot)
    {
    }
    QStringList calls;
    // What bootloaders() answers: the bars the test has put in their DFU bootloader.
    QList<usb::os::DfuDevice> waitingBootloaders;

    // "start <path> <device id> <VID:PID> <location>".
    void startUpdate(const QString& path, const QString& deviceId, const QString& vidPid,
                     const QString& location) override
    {
        calls.append(QStringLiteral("start %1 %2 %3 %4").arg(path, deviceId, vidPid, location));
        journal().append(QStringLiteral("audio ") + calls.last());
    }
    QList<usb::os::DfuDevice> bootloaders() const override { return waitingBootloaders; }
    // What failureReason() answers.
    QString reason;
    QString failureReason() const override { return reason; }
    void stopUpdate() override
    {
        calls.append(QStringLiteral("stop"));
        journal().append(QStringLiteral("audio stop"));
    }
};

class RecordingCameraUpdater : public CameraFirmwareUpdater
{
public:
    RecordingCameraUpdater()
        : CameraFirmwareUpdater(nullptr)
    {
    }
    QStringList calls;
    // What failureReason() answers.
    QString reason;
    QString failureReason() const override { return reason; }
    void startUpdate(const QString& path, const QString& deviceId) override
    {
        calls.append(QStringLiteral("start %1 %2").arg(path, deviceId));
        journal().append(QStringLiteral("camera ") + calls.last());
    }
    void stopUpdate() override
    {
        calls.append(QStringLiteral("stop"));
        journal().append(QStringLiteral("camera stop"));
    }
};

// A scene's entry for an id that the registry still lists with no device under it (a locked logical device whose
// devices left): no details, type Unknown.
inline const QVariantMap kNoDevices{{QStringLiteral("(no devices)"), true}};

// The device list and details, by scene: each getDeviceList() call moves to the next scene and stays on the last.
// An id of a scene holds a bar where its details have audio ("uac" among their caps), else a camera, unless its entry
// is kNoDevices.
class SceneController : public RecordingController
{
public:
    using Scene = QMap<QString, QVariantMap>;
    QList<Scene> scenes;
    int listings = 0;
    // Told of each scene as it is set: the USB bus follows it.
    std::function<void(const Scene&)> sceneSet;

    void setScene(const Scene& scene)
    {
        details.clear();
        types.clear();
        for (auto it = scene.begin(); it != scene.end(); ++it) {
            const bool empty = it.value() == kNoDevices;
            details.insert(it.key(), empty ? QVariantMap() : it.value());
            const bool bar = it.value().value(QStringLiteral("caps")).toStringList().contains(QStringLiteral("uac"));
            types.insert(it.key(), empty ? nmd::DeviceType::Unknown
                                         : (bar ? nmd::DeviceType::Bar : nmd::DeviceType::Camera));
        }
        if (sceneSet)
            sceneSet(scene);
    }
    void cancelFwUpgrade(const QString& id) override { calls.append(QStringLiteral("cancelFwUpgrade ") + id); }
    void failFwUpgrade(const QString& id, const QString& error) override
    {
        calls.append(QStringLiteral("failFwUpgrade ") + id + u' ' + error);
    }
    QStringList getDeviceList() override
    {
        if (!scenes.isEmpty())
            setScene(scenes.at(qMin(listings, int(scenes.size()) - 1)));
        ++listings;
        QStringList ids = details.keys();
        ids.sort();
        return ids;
    }
};

inline const QString kBar = QStringLiteral("01210000");
inline const QString kCamera = QStringLiteral("01100000");
inline const QString kSerial = QStringLiteral("QTX28B1");

inline QVariantMap device(const QString& usbId, const QString& serial, const QStringList& caps,
                          const QString& attached = {}, const QString& name = QStringLiteral("Sorel QTX 2800"))
{
    QVariantMap details{{QStringLiteral("id"), usbId}, {QStringLiteral("caps"), caps},
                        {QStringLiteral("name"), name}};
    if (!serial.isNull())
        details.insert(QStringLiteral("serial_number"), serial);
    if (!attached.isEmpty())
        details.insert(QStringLiteral("attached_id"), attached);
    return details;
}

inline QStringList barCaps()
{
    return {QStringLiteral("hid"), QStringLiteral("uac"), QStringLiteral("uvc"), QStringLiteral("fw_upgrade")};
}

inline QVariantMap videoBar(const QString& location = QStringLiteral("01210000"), const QString& serial = kSerial)
{
    return device(QStringLiteral("7c1a:4074-") + location, serial, barCaps(), QStringLiteral("7c1a:4080-01211000"));
}

inline QVariantMap audioOnlyBar()
{
    return device(QStringLiteral("7c1a:4060-01210000"), kSerial, {QStringLiteral("hid"), QStringLiteral("uac")}, {},
                  QStringLiteral("Sorel QSX 2500"));
}

// Every signal of the manager as one line, "name(arg, arg)", in the order emitted.
class SignalLog : public QObject
{
public:
    explicit SignalLog(DiagnosticUpdaterManager* manager)
    {
        connectTyped(manager);
    }

    QStringList lines;
    QStringList of(const QString& name) const
    {
        QStringList found;
        for (const QString& line : lines) {
            if (line == name || line.startsWith(name + QLatin1Char('(')))
                found.append(line);
        }
        return found;
    }
    void clear() { lines.clear(); }

private:
    void add(const QString& line) { lines.append(line); }
    static QString num(int value) { return QString::number(value); }
    void connectTyped(DiagnosticUpdaterManager* m)
    {
        using M = DiagnosticUpdaterManager;
        connect(m, &M::logMessageReceived, this,
                [this](const QString&, const QString& l, const QString& t) { add("logMessageReceived(" + l + ", " + t + ")"); });
        connect(m, &M::phaseStatusChanged, this, [this](int p, const QString& t) { add("phaseStatusChanged(" + num(p) + ", " + t + ")"); });
        connect(m, &M::phaseTimeUpdated, this, [this](int p, int a, int e) { add("phaseTimeUpdated(" + num(p) + ", " + num(a) + ", " + num(e) + ")"); });
        connect(m, &M::updateCompleted, this, [this](int t) { add("updateCompleted(" + num(t) + ")"); });
        connect(m, &M::updateErrorOccurred, this, [this](const QString& t) { add("updateErrorOccurred(" + t + ")"); });
        connect(m, &M::isRunningChanged, this, [this] { add(QStringLiteral("isRunningChanged")); });
        connect(m, &M::currentPhaseChanged, this, [this] { add(QStringLiteral("currentPhaseChanged")); });
        connect(m, &M::progressChanged, this, [this] { add(QStringLiteral("progressChanged")); });
        connect(m, &M::statusMessageChanged, this, [this] { add(QStringLiteral("statusMessageChanged")); });
        connect(m, &M::isBarUpdateRunningChanged, this, [this] { add(QStringLiteral("isBarUpdateRunningChanged")); });
        connect(m, &M::barCameraStatusChanged, this, [this](const QString& t) { add("barCameraStatusChanged(" + t + ")"); });
        connect(m, &M::barCameraTimeUpdated, this, [this](int d) { add("barCameraTimeUpdated(" + num(d) + ")"); });
        connect(m, &M::barCameraPhaseStatusChanged, this,
                [this](int p, const QString& t, int q) { add("barCameraPhaseStatusChanged(" + num(p) + ", " + t + ", " + num(q) + ")"); });
        connect(m, &M::barPhaseStatusChanged, this, [this](int p, const QString& t) { add("barPhaseStatusChanged(" + num(p) + ", " + t + ")"); });
        connect(m, &M::barPhaseTimeUpdated, this, [this](int p, int a, int e) { add("barPhaseTimeUpdated(" + num(p) + ", " + num(a) + ", " + num(e) + ")"); });
        connect(m, &M::barAudioProgressChanged, this, [this](int p) { add("barAudioProgressChanged(" + num(p) + ")"); });
        connect(m, &M::barUpdateCompleted, this, [this](int t) { add("barUpdateCompleted(" + num(t) + ")"); });
        connect(m, &M::barUpdateErrorOccurred, this, [this](const QString& t) { add("barUpdateErrorOccurred(" + t + ")"); });
        connect(m, &M::barUpdateStatusChanged, this, [this](const QString& t) { add("barUpdateStatusChanged(" + t + ")"); });
        connect(m, &M::isCameraUpdateRunningChanged, this, [this] { add(QStringLiteral("isCameraUpdateRunningChanged")); });
        connect(m, &M::cameraPhaseStatusChanged, this,
                [this](int p, const QString& t, int q) { add("cameraPhaseStatusChanged(" + num(p) + ", " + t + ", " + num(q) + ")"); });
        connect(m, &M::cameraUpdateCompleted, this, [this](int t) { add("cameraUpdateCompleted(" + num(t) + ")"); });
        connect(m, &M::cameraUpdateErrorOccurred, this, [this](const QString& t) { add("cameraUpdateErrorOccurred(" + t + ")"); });
        connect(m, &M::cameraUpdateStatusChanged, this, [this](const QString& t) { add("cameraUpdateStatusChanged(" + t + ")"); });
    }
};

// The USB bus of a test: devices plugged into a sysfs tree of its own, on bus 1.
struct Bus
{
    QTemporaryDir dir;
    emu::SysfsFixture sysfs{dir.path()};
    QList<emu::UsbDeviceSpec> plugged;

    QString root() const { return dir.path(); }
    void plug(const emu::UsbDeviceSpec& spec)
    {
        sysfs.addDevice(spec);
        plugged.append(spec);
    }
    void unplug(const QString& devpath)
    {
        for (qsizetype index = plugged.size() - 1; index >= 0; --index) {
            if (plugged.at(index).devpath == devpath)
                sysfs.removeDevice(plugged.takeAt(index));
        }
    }
    // Every device unplugged; the hubs on their way stay.
    void clear()
    {
        while (!plugged.isEmpty())
            sysfs.removeDevice(plugged.takeLast());
    }
};

// The USB devices that a scene's device lists as its parts ("id", "attached_id": vvvv:pppp-<location>, each at the
// port its location names, reporting the details' serial number); none for a device listed with nothing under it, or
// whose details name no USB device.
// A device whose details are held back (an empty map) keeps the parts it had.
inline QMap<QString, QList<emu::UsbDeviceSpec>> partsOfScene(const SceneController::Scene& scene,
                                                              const QMap<QString, QList<emu::UsbDeviceSpec>>& before)
{
    const auto spec = [](const QString& usbId, const QString& serial, bool bar, bool attached) {
        const QString location = usbId.section(u'-', 1);
        QStringList ports;
        for (qsizetype digit = 2; digit < location.size() && location.at(digit) != u'0'; ++digit)
            ports.append(location.at(digit));
        const QString devpath = ports.join(u'.');
        const ushort productId = ushort(usbId.section(u'-', 0, 0).section(u':', 1).toUShort(nullptr, 16));
        emu::UsbDeviceSpec made = attached ? emu::shipped::barCameraSpec(devpath, serial, productId)
                                  : bar    ? emu::shipped::barSpec(devpath, serial)
                                           : emu::shipped::cameraSpec(devpath, serial, productId);
        made.productId = productId;
        made.vendorId = ushort(usbId.section(u'-', 0, 0).section(u':', 0, 0).toUShort(nullptr, 16));
        return made;
    };
    QMap<QString, QList<emu::UsbDeviceSpec>> parts;
    for (auto it = scene.begin(); it != scene.end(); ++it) {
        if (it.value() == kNoDevices)
            continue;
        if (it.value().isEmpty()) {
            parts.insert(it.key(), before.value(it.key()));
            continue;
        }
        if (!it.value().value(QStringLiteral("id")).toString().contains(u'-'))
            continue;
        const QString serial = it.value().value(QStringLiteral("serial_number")).toString();
        const bool bar = it.value().value(QStringLiteral("caps")).toStringList().contains(QStringLiteral("uac"));
        QList<emu::UsbDeviceSpec>& own = parts[it.key()];
        own.append(spec(it.value().value(QStringLiteral("id")).toString(), serial, bar, false));
        const QString attached = it.value().value(QStringLiteral("attached_id")).toString();
        if (!attached.isEmpty())
            own.append(spec(attached, serial, false, true));
    }
    return parts;
}

// The manager with its doubles; a bundle "bar.pfa" exists in a temporary folder.
struct Rig
{
    Rig()
    {
        journal().clear();
        auto audioUpdater = std::make_unique<RecordingAudioUpdater>(bus.root());
        auto cameraUpdater = std::make_unique<RecordingCameraUpdater>();
        audio = audioUpdater.get();
        camera = cameraUpdater.get();
        manager = std::make_unique<DiagnosticUpdaterManager>(&controller, std::move(audioUpdater),
                                                             std::move(cameraUpdater));
        manager->setSecondsClock([this] { return seconds; });
        manager->setAfterDoneMs(0);
        manager->setPollIntervalMs(0);
        manager->setHidReadyMs(0);
        log = std::make_unique<SignalLog>(manager.get());
        bundle = dir.filePath(QStringLiteral("bar.pfa"));
        QFile file(bundle);
        file.open(QIODevice::WriteOnly);
        file.write("bundle");
    }

    // From now on the USB bus holds what each scene lists, and nothing else.
    void busFollowsScenes()
    {
        controller.sceneSet = [this](const SceneController::Scene& scene) {
            onTheBus = partsOfScene(scene, onTheBus);
            bus.clear();
            for (const QList<emu::UsbDeviceSpec>& parts : std::as_const(onTheBus)) {
                for (const emu::UsbDeviceSpec& part : parts)
                    bus.plug(part);
            }
        };
    }

    // Lets queued reports and zero-delay timers run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    Bus bus;
    QMap<QString, QList<emu::UsbDeviceSpec>> onTheBus;
    QTemporaryDir dir;
    QString bundle;
    SceneController controller;
    RecordingAudioUpdater* audio = nullptr;
    RecordingCameraUpdater* camera = nullptr;
    qint64 seconds = 1000000;
    std::unique_ptr<DiagnosticUpdaterManager> manager;
    std::unique_ptr<SignalLog> log;
};

} // namespace fwrig
