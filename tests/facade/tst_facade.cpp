// The device controller over the real registry and the emulated machine: each
// operation reaches the right member device, writes the right bytes, and its
// outcome comes back as the controller's signal, with the logical-device id,
// on the controller's thread; refusals, the signal wiring, the firmware-update
// tracking through the registry, a device held silent, and a substitute.
#include "facadetestsupport.h"
#include "registryrig.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "controller/devicecontroller.h"
#include "fencing/camerafencing.h"
#include "hidbus.h"
#include "registry/devicecontrollerimpl.h"

#include <QtTest>

#include <QJsonObject>

#include <climits>
#include <functional>
#include <map>
#include <memory>

using facadetest::cameraReport;
using facadetest::CtrlLog;
using facadetest::SignalLog;
using registryrig::Rig;

namespace {

using Operation = std::function<void(DeviceController&, const QString& id, int value)>;

// The operations by name, each with the value a row gives it.
const std::map<QString, Operation>& operations()
{
    // The table is built once, on the first call, and shared by reference afterwards. Test rows
    // name an operation by its key and fetch it with at(), which throws for a missing name, so a
    // key has to match the spelling in the rows. The loops that run the whole table get it in key
    // order, not in the order written here.
    static const std::map<QString, Operation> table{
        {"getEPtzAutoFraming", [](DeviceController& c, const QString& id, int) { c.getEPtzAutoFraming(id); }},
        {"setEPtzAutoFraming", [](DeviceController& c, const QString& id, int v) { c.setEPtzAutoFraming(id, v); }},
        {"getEPtzTiling", [](DeviceController& c, const QString& id, int) { c.getEPtzTiling(id); }},
        {"setEPtzTiling", [](DeviceController& c, const QString& id, int v) { c.setEPtzTiling(id, v); }},
        {"getEPtzMaxZoom", [](DeviceController& c, const QString& id, int) { c.getEPtzMaxZoom(id); }},
        {"setEPtzMaxZoom", [](DeviceController& c, const QString& id, int v) { c.setEPtzMaxZoom(id, v); }},
        {"getEPtzMirroring", [](DeviceController& c, const QString& id, int) { c.getEPtzMirroring(id); }},
        {"setEPtzHMirroring", [](DeviceController& c, const QString& id, int v) { c.setEPtzHMirroring(id, v); }},
        {"setEPtzRotate180", [](DeviceController& c, const QString& id, int v) { c.setEPtzRotate180(id, v); }},
        {"goToEPtzPosition", [](DeviceController& c, const QString& id, int v) { c.goToEPtzPosition(id, v); }},
        {"saveToEPtzPosition", [](DeviceController& c, const QString& id, int v) { c.saveToEPtzPosition(id, v); }},
        {"loadEPtzThumbnail", [](DeviceController& c, const QString& id, int v) { c.loadEPtzThumbnail(id, v); }},
        {"getMicrophoneActive", [](DeviceController& c, const QString& id, int) { c.getMicrophoneActive(id); }},
        {"setMicrophoneActive", [](DeviceController& c, const QString& id, int v) { c.setMicrophoneActive(id, v); }},
        {"getUcProfile", [](DeviceController& c, const QString& id, int) { c.getUcProfile(id); }},
        {"setUcProfile", [](DeviceController& c, const QString& id, int v) { c.setUcProfile(id, v); }},
        {"getFwAutoUpdate", [](DeviceController& c, const QString& id, int) { c.getFwAutoUpdate(id); }},
        {"setFwAutoUpdate", [](DeviceController& c, const QString& id, int v) { c.setFwAutoUpdate(id, v); }},
        {"getMaxMaxZoom", [](DeviceController& c, const QString& id, int) { c.getMaxMaxZoom(id); }},
        {"getUsbStandard", [](DeviceController& c, const QString& id, int) { c.getUsbStandard(id); }},
        {"getLensOptions", [](DeviceController& c, const QString& id, int) { c.getLensOptions(id); }},
        {"getLensPosition", [](DeviceController& c, const QString& id, int) { c.getLensPosition(id); }},
        {"setLensPosition", [](DeviceController& c, const QString& id, int v) { c.setLensPosition(id, v); }},
        {"getPeopleCount", [](DeviceController& c, const QString& id, int) { c.getPeopleCount(id); }},
        {"getHidSettings", [](DeviceController& c, const QString& id, int) { c.getHidSettings(id); }},
        {"setHidSettings", [](DeviceController& c, const QString& id, int v) {
             // The row's number becomes a nested map, so that a settings write fits the same
             // three-argument shape as the rest: a value of 1 asks for {"audio": {"volume": 1}}.
             c.setHidSettings(id, QJsonObject{{"audio", QJsonObject{{"volume", v}}}});
         }},
        {"getUvcSettings", [](DeviceController& c, const QString& id, int) { c.getUvcSettings(id); }},
        {"setUvcSettings", [](DeviceController& c, const QString& id, int v) {
             // Here the number is the brightness alone, so a value of 1 writes {"brightness": 1}
             // and mentions no other image setting.
             c.setUvcSettings(id, QJsonObject{{"brightness", v}});
         }},
        {"setUvcImageSettingsToDefault", [](DeviceController& c, const QString& id, int) {
             c.setUvcImageSettingsToDefault(id);
         }},
        {"ucProfileChangeNeedsRestart", [](DeviceController& c, const QString& id, int v) {
             // The answer is dropped, since an Operation returns nothing. Through the table a
             // question can be checked just for what it writes, logs or signals; a test that needs
             // the answer asks the controller directly.
             c.ucProfileChangeNeedsRestart(id, v);
         }},
        {"ucProfileCanToggleAutoUpdate", [](DeviceController& c, const QString& id, int v) {
             c.ucProfileCanToggleAutoUpdate(id, v);
         }},
        {"supportsPeopleCount", [](DeviceController& c, const QString& id, int) { c.supportsPeopleCount(id); }},
        {"loadThumbnailFromCache", [](DeviceController& c, const QString& id, int v) {
             c.loadThumbnailFromCache(id, v);
         }},
        {"getThumbnail", [](DeviceController& c, const QString& id, int v) { c.getThumbnail(id, v); }},
        {"startFwUpgrade", [](DeviceController& c, const QString& id, int) {
             // The path is meant to name no file. The table is run as a whole against unknown,
             // locked and substitute devices, and an upgrade that got through would have no image
             // to send.
             c.startFwUpgrade(id, QStringLiteral("/nonexistent/image.bin"));
         }},
        {"sendFwUpgrade", [](DeviceController& c, const QString& id, int) { c.sendFwUpgrade(id); }},
        {"cancelFwUpgrade", [](DeviceController& c, const QString& id, int) { c.cancelFwUpgrade(id); }},
        {"getCameraFencing", [](DeviceController& c, const QString& id, int) { c.getCameraFencing(id); }},
    };
    return table;
}

// The normalised signature of a controller signal, for QSignalSpy.
QByteArray signalOf(const QString& name)
{
    // The static meta-object is enough here, so the signature can be looked up without a
    // controller at hand.
    const QMetaObject& meta = DeviceController::staticMetaObject;
    // Starting at the class's own offset leaves out what QObject declares, such as destroyed().
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // The comparison is by bare name, so the first signal of that name wins. The "2" in front
        // is the code that Qt's SIGNAL() macro puts before a signature; QSignalSpy's string
        // constructor does not take the signature without it.
        if (method.methodType() == QMetaMethod::Signal && method.name() == name.toLatin1())
            return QByteArray("2") + method.methodSignature();
    }
    // qFatal() ends the program, which is why no value is returned after it. A mistyped signal
    // name in a row therefore stops the whole run rather than failing one row.
    qFatal("No controller signal %s", qPrintable(name));
}

// The signals that report device values (not arrivals, locks and the like).
QStringList valueSignals(const QStringList& names)
{
    // These can be emitted by the arrival, restart or locking of a device at a moment the test
    // does not choose, so they are left out before an exact comparison. A signal missing from this
    // list counts as a value, the firmware-upgrade ones included.
    static const QStringList others{"deviceAdded", "deviceRemoved", "deviceLockChanged", "deviceStateChanged",
                                    "deviceDetailsChanged"};
    QStringList values;
    for (const QString& name : names) {
        if (!others.contains(name))
            values.append(name);
    }
    return values;
}

// Expected camera reports written in short form, padded to full size for comparison with what the
// emulated interface received. "aabbcc20b00000" is 7 bytes, so 57 zeros follow; "aabbcc2096010001"
// is 8 bytes, so 56 do.
QList<QByteArray> cameraReports(const QStringList& hex)
{
    QList<QByteArray> reports;
    for (const QString& text : hex)
        reports.append(cameraReport(text.toLatin1().constData()));
    return reports;
}

// The same without padding, for the bar: "2001" stays the two bytes 20 01. The reports compared
// with it must have had their trailing zeros taken off first.
QList<QByteArray> hexReports(const QStringList& hex)
{
    QList<QByteArray> reports;
    for (const QString& text : hex)
        reports.append(QByteArray::fromHex(text.toLatin1()));
    return reports;
}

// One logical device of each kind, on a rig of its own.
struct Scenario
{
    // The rig owns the emulated machine, and the raw pointers below point into it, so they are
    // good for as long as the rig is. Being declared first, it is also destroyed last of these
    // members.
    std::unique_ptr<Rig> rig;
    // Null unless the kind has a camera that is running normally; a camera in its boot loader is
    // kept in the recovery field instead. The code below tests this pointer and the bar's to learn
    // what there is to count and to wait for.
    emu::EmulatedCamera* camera = nullptr;
    emu::EmulatedBar* bar = nullptr;
    emu::PluggedDevice recovery;
    // The logical-device id the controller announced. It is what the operations are called with
    // and what their signals must carry, and logical() finds nothing until it is set.
    QString id;
    // How many devices the logical device has when complete: 1, or 2 for a bar with its camera.
    // ready() waits for exactly this number.
    int members = 1;

    DeviceController& controller() { return rig->controller(); }
    // Looked up afresh on each call and not kept, because the device may be absent or replaced in
    // between; the result can be null.
    LogicalDevice* logical() { return rig->registry().findLogicalDevice(id); }

    // Every report written to the devices so far.
    int writtenCount() const
    {
        // A running total over the HID interfaces and the logged camera-control requests. It falls
        // when a test clears one of those logs, so a count to compare against has to be taken
        // after the clearing.
        int count = 0;
        if (camera)
            count += camera->commandInterface()->written().size() + camera->thumbnailInterface()->written().size();
        if (bar) {
            for (ushort page : {emu::EmulatedBar::CommandPage, emu::EmulatedBar::AuxiliaryPage,
                                emu::EmulatedBar::SettingsPage})
                count += bar->interfaceFor(page)->written().size();
        }
        // For the other kinds this device stays default-constructed and adds nothing to the sum.
        for (const auto& hid : recovery.hid)
            count += hid->written().size();
        return count + rig->uvcStore()->requests().size();
    }

    // The logical device is complete and unlocked; after its arrival or a
    // restart, its devices have also been quiet for a moment (their arrival
    // exchanges are over).
    [[nodiscard]] bool ready()
    {
        // The state is polled because a restart set off by the row before may still be under way:
        // the logical device may be locked, short of a member, or its camera detached. The null
        // check covers the time in which the id is not registered.
        const bool complete = rig->waitFor([this] {
            LogicalDevice* device = logical();
            return device && !device->isLocked() && device->deviceCount() == members
                && (!camera || camera->isAttached());
        });
        if (!complete)
            return false;
        // A restart since the last call means that the camera goes through its arrival exchanges
        // again. Their reports would be mixed with those of the next operation, so the device has
        // to settle once more.
        if (camera && camera->restartCount() != restarts) {
            restarts = camera->restartCount();
            settled = false;
        }
        // The wait for quiet is paid once after an arrival or a camera restart. Rows that restart
        // nothing go straight on, which matters as the table of operations has dozens of them on
        // one rig.
        if (!settled && !quiet())
            return false;
        settled = true;
        return true;
    }

    // Nothing has been written to the devices for a moment.
    [[nodiscard]] bool quiet()
    {
        // Three polls in a row, 10 ms apart, must find the same count, so the shortest wait is
        // about 30 ms. With a count of 5 at the start and polls of 7, 7, 7, 7, the first sets
        // quietPolls to 0 and the fourth brings it to 3. A write in between starts the counting
        // again.
        int last = writtenCount();
        int quietPolls = 0;
        return rig->waitFor([&] {
            // qWait() runs the event loop while it waits, so signals queued to this thread are
            // delivered meanwhile. The tests rely on that: after quiet() they also take late
            // signals as having come.
            QTest::qWait(10);
            const int now = writtenCount();
            quietPolls = now == last ? quietPolls + 1 : 0;
            last = now;
            return quietPolls >= 3;
        });
    }

    bool settled = false;
    // The camera's restart count when it was last seen by ready(); a different number there clears
    // the settled flag.
    int restarts = 0;
};

// Short waits of the logical devices: a lock a bar's restart takes is
// released by its timer in a moment, the bar not detaching.
registryrig::Options scenarioOptions()
{
    registryrig::Options options;
    // Assigning adjust replaces the whole callback. A test that changes further settings, as the
    // one with the held camera does, has to repeat the unlock time in its own callback or it loses
    // the short wait.
    options.adjust = [](DeviceController::Environment& environment) {
        environment.logicalDevice.restartUnlockMs = 300;
    };
    return options;
}

// Builds a rig, plugs in the devices of the kind and returns once they have arrived and gone
// quiet. The result is null if the arrival or the settling does not happen in time, so callers
// check it first. A kind not listed here plugs in nothing and so has no arrival to wait for.
std::unique_ptr<Scenario> makeScenario(const QString& kind, const registryrig::Options& options = scenarioOptions())
{
    auto scenario = std::make_unique<Scenario>();
    scenario->rig = std::make_unique<Rig>(options);
    Rig& rig = *scenario->rig;
    if (kind == "camera") {
        scenario->camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
    } else if (kind == "bar") {
        scenario->bar = &rig.plugBar(registryrig::barSpec(QStringLiteral("1")));
    } else if (kind == "pair") {
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("1"), true);
        scenario->bar = pair.bar;
        scenario->camera = pair.camera;
        // This has to be set before ready() is called: with the default of 1, the complete pair
        // would count as having a device too many and the wait would run out.
        scenario->members = 2;
    } else if (kind == "recovery") {
        scenario->recovery = rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
    }
    // One arrival is expected for the pair too, since the bar and its camera make up one logical
    // device.
    if (!rig.enumerateAndWaitForAdded(1))
        return nullptr;
    // The id comes before the call to ready(), which finds the logical device by it.
    scenario->id = rig.addedId(0);
    if (!scenario->ready())
        return nullptr;
    return scenario;
}

// What the emulated camera holds before each row.
void baseline(emu::CameraCommands& commands)
{
    // Faults are cleared first, so that a row that failed before its own clean-up does not leave
    // the camera silent for the next one.
    commands.clearFaults();
    // The values are put straight into the emulated camera, behind the controller's back: what the
    // camera object has cached stays as it was until a read. The expected values of the read rows
    // are these numbers, for example 4 for the maximum zoom and 7 for the lens options, so a
    // change here has to be made there too.
    commands.modify([](emu::CameraCommands::State& state) {
        state.ePtzMode = 0;
        state.maxZoom = 4;
        state.maxMaxZoom = 8;
        state.orientation = 2;
        state.microphone = 1;
        state.lensOptions = 0x07;
        state.lensPosition = 5;
        state.ucProfile = 2;
        state.fwAutoUpdate = 1;
        state.peopleCount = 5;
    });
}

} // namespace

namespace {

// The rows of the camera's own operations, on a camera alone or a bar's camera.
template <typename Row>
void cameraRows(const Row& row)
{
    // A row continues with the operation, its value, the setup, the interface, the reports
    // expected there, the signal and its values. In a report, the fourth and fifth bytes are the
    // group and code that the fault rows further down use: 20 and b0 for this one. Those that
    // carry a value end in 01 00 and the value byte.
    row("autoframing read") << "getEPtzAutoFraming" << 0 << "autoframing" << "camera"
                            << QStringList{"aabbcc20b00000"} << "ePtzAutoFramingChanged" << QList<int>{1};
    // The setup puts the camera in mode 8. The same request goes out as in the row before, but
    // autoframing is reported as off, because the mode that counts as autoframing is 1.
    row("autoframing read in tiling") << "getEPtzAutoFraming" << 0 << "tiling" << "camera"
                                      << QStringList{"aabbcc20b00000"} << "ePtzAutoFramingChanged" << QList<int>{0};
    // The operation takes a bool, so 7 becomes true: the byte sent is 01 and the value signalled
    // is 1. The camera is asked for its mode first, hence two reports.
    row("autoframing on with 7") << "setEPtzAutoFraming" << 7 << "" << "camera"
                                 << QStringList{"aabbcc20b00000", "aabbcc2096010001"} << "ePtzAutoFramingChanged"
                                 << QList<int>{1};
    row("tiling read") << "getEPtzTiling" << 0 << "tiling" << "camera" << QStringList{"aabbcc20b00000"}
                       << "ePtzTilingChanged" << QList<int>{1};
    // Tiling takes an integer, and the signal gives back the 7 as it was passed. What goes to the
    // camera is the mode, 08, not the 7.
    row("tiling on with 7") << "setEPtzTiling" << 7 << "" << "camera"
                            << QStringList{"aabbcc20b00000", "aabbcc2096010008"} << "ePtzTilingChanged"
                            << QList<int>{7};
    // With the camera in mode 0 there is nothing to turn off, so just the question about the mode
    // is written. The caller still gets the signal with 0.
    row("tiling off while not tiling") << "setEPtzTiling" << 0 << "" << "camera" << QStringList{"aabbcc20b00000"}
                                       << "ePtzTilingChanged" << QList<int>{0};
    row("maximum zoom read") << "getEPtzMaxZoom" << 0 << "" << "camera" << QStringList{"aabbcc20ad0000"}
                             << "ePtzMaxZoomChanged" << QList<int>{4};
    // 200 is c8 in hexadecimal, the last byte of the report. The camera restarts after the write,
    // and the next row's ready() waits until it is back.
    row("maximum zoom write, restarts") << "setEPtzMaxZoom" << 200 << "" << "camera"
                                        << QStringList{"aabbcc20ab0100c8"} << "ePtzMaxZoomChanged"
                                        << QList<int>{200};
    row("orientation read") << "getEPtzMirroring" << 0 << "" << "camera" << QStringList{"aabbcc20a40000"}
                            << "ePtzMirroringChanged" << QList<int>{2};
    // Mirroring and rotation share the command a2, with one byte standing for both switches. With
    // neither on before, mirroring alone gives 01 and rotation alone 00. The byte thus depends on
    // the orientation last read, which is why both rows use the "upright" setup. The signal
    // repeats the 7 passed in.
    row("mirroring on") << "setEPtzHMirroring" << 7 << "upright" << "camera" << QStringList{"aabbcc20a2010001"}
                        << "ePtzHMirroringChanged" << QList<int>{7};
    row("rotation on") << "setEPtzRotate180" << 1 << "upright" << "camera" << QStringList{"aabbcc20a2010000"}
                       << "ePtzRotate180Changed" << QList<int>{1};
    row("go to preset 2") << "goToEPtzPosition" << 2 << "" << "camera" << QStringList{"aabbcc209e010002"}
                          << "goToEPtzPositionChanged" << QList<int>{2};
    // 255, or ff, is the largest value the controller accepts for a preset, so this row holds the
    // upper end of the range open.
    row("save preset 255") << "saveToEPtzPosition" << 255 << "" << "camera" << QStringList{"aabbcc209c0100ff"}
                           << "saveToEPtzPositionChanged" << QList<int>{255};
    row("microphone read") << "getMicrophoneActive" << 0 << "" << "camera" << QStringList{"aabbcc20170000"}
                           << "microphoneActiveChanged" << QList<int>{1};
    row("microphone off, restarts") << "setMicrophoneActive" << 0 << "" << "camera"
                                    << QStringList{"aabbcc2016010000"} << "microphoneActiveChanged"
                                    << QList<int>{0};
    row("largest zoom read") << "getMaxMaxZoom" << 0 << "" << "camera" << QStringList{"aabbcc20560000"}
                             << "maxMaxZoomChanged" << QList<int>{8};
    // The lens commands are in group 31, not 20. The lens options are sent back as one number: 7
    // for the 0x07 set in the baseline.
    row("lens options read") << "getLensOptions" << 0 << "" << "camera" << QStringList{"aabbcc31c60000"}
                             << "lensOptionsChanged" << QList<int>{7};
    row("lens read") << "getLensPosition" << 0 << "" << "camera" << QStringList{"aabbcc31040000"}
                     << "lensPositionChanged" << QList<int>{5};
    row("lens write, restarts") << "setLensPosition" << 4 << "" << "camera" << QStringList{"aabbcc3106010004"}
                                << "lensPositionChanged" << QList<int>{4};
    // The fence switch is asked first (fencing depends on the firmware):
    // the count of all people, the fence being off.
    row("people count read") << "getPeopleCount" << 0 << "" << "camera"
                             << QStringList{"aabbcc20140000", "aabbcc205e0000", "aabbcc31080000"}
                             << "peopleCountChanged" << QList<int>{5};
}

} // namespace

class TestFacade : public QObject
{
    Q_OBJECT

    // One machine at a time: the emulated HID bus is the process's.
    QString m_kind;
    // Kept from one row to the next, since an arrival takes far longer than an operation. A test
    // that shares it must leave the device unlocked and the emulated faults and holds cleared.
    std::unique_ptr<Scenario> m_scenario;

    // A scenario of that kind, kept for the rows after while they want the same.
    Scenario* scenario(const QString& kind)
    {
        // The old scenario is destroyed before the new one is built; assigning directly would have
        // two machines on the one emulated bus for a moment. If building fails, the pointer is
        // null and the next request for the same kind tries again.
        if (kind != m_kind || !m_scenario) {
            m_scenario.reset();
            m_scenario = makeScenario(kind);
            m_kind = kind;
        }
        return m_scenario.get();
    }

    // To be called before a test makes a rig of its own, as the bus has room for one machine at a
    // time. Clearing the kind makes the next request build a new scenario.
    void dropScenario()
    {
        m_scenario.reset();
        m_kind.clear();
    }

private slots:
    // In Qt's filter rules a later line overrides an earlier one, so the last rule turns the debug
    // lines of "ctrl" back on after the first has turned them off. Warnings are not touched, and
    // the range tests depend on them.
    void initTestCase()
    {
        // The devices' debug and info lines cost more than the tests: only
        // "ctrl" is kept, for the tests that read it.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nctrl.debug=true"));
        facadetest::quietDefaultOutput();
    }

    void cleanupTestCase() { dropScenario(); }

    // ---- Operations reach their member ---------------------------------------

    void operationsReachTheirMember_data()
    {
        // The columns must stay in the order in which the rows stream their values: the row helper
        // supplies the kind, and the row itself the other seven.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("wireOn"); // "camera" (its command interface) or "aux" (the bar's)
        QTest::addColumn<QStringList>("wire");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QList<int>>("values");

        // The rows are grouped by kind, so that the scenario is rebuilt at the change of kind and
        // not between rows.
        for (const QString kind : {"camera", "pair", "bar"}) {
            // The helper puts the kind in front of the row's name and streams it as the first
            // column, giving for example "pair tiling read". This lets the same camera rows run on
            // a lone camera and on a bar's camera.
            const auto row = [&kind](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(kind), name) << kind;
            };
            // A bar without a camera has nothing to carry out the camera's operations, so those
            // rows are left out for it.
            if (kind != "bar")
                cameraRows(row);
            // Profile and auto-update go to the first member of the logical device. Alone, that is
            // the camera, and its 64-byte reports are expected; with a bar present, the same two
            // operations go to the bar's auxiliary interface.
            if (kind == "camera") {
                row("profile read") << "getUcProfile" << 0 << "" << "camera" << QStringList{"aabbcc20e20000"}
                                    << "ucProfileChanged" << QList<int>{2};
                row("profile write") << "setUcProfile" << 1 << "" << "camera" << QStringList{"aabbcc20e0010001"}
                                     << "ucProfileChanged" << QList<int>{1};
                row("auto-update read") << "getFwAutoUpdate" << 0 << "" << "camera" << QStringList{"aabbcc20e80000"}
                                        << "fwAutoUpdateChanged" << QList<int>{1};
                // Off is sent as a zero byte, which cannot be told from the padding after it; the
                // code e6 and the 01 before it are what set this report apart.
                row("auto-update off, restarts") << "setFwAutoUpdate" << 0 << "" << "camera"
                                                 << QStringList{"aabbcc20e6010000"} << "fwAutoUpdateChanged"
                                                 << QList<int>{0};
                continue;
            }
            // The bar is the first member, alone or with its camera.
            row("profile read") << "getUcProfile" << 0 << "bar profile 2" << "aux" << QStringList{"2001"}
                                << "ucProfileChanged" << QList<int>{2};
            row("auto-update read") << "getFwAutoUpdate" << 0 << "" << "aux" << QStringList{"2301"}
                                    << "fwAutoUpdateChanged" << QList<int>{1};
            if (kind == "bar") {
                // The bar starts from profile 0 in rows without the "bar profile 2" setup, so
                // writing 1 is a real change.
                row("profile write") << "setUcProfile" << 1 << "" << "aux" << QStringList{"2101"} << "ucProfileChanged"
                                     << QList<int>{1};
                row("auto-update off") << "setFwAutoUpdate" << 0 << "" << "aux" << QStringList{"2400"}
                                       << "fwAutoUpdateChanged" << QList<int>{0};
            } else {
                // The bar brings its camera to the profile first: two signals.
                row("profile write, camera first") << "setUcProfile" << 1 << "" << "aux" << QStringList{"2101"}
                                                   << "ucProfileChanged" << QList<int>{1, 1};
            }
        }
    }

    void operationsReachTheirMember()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(QString, setup);
        QFETCH(QString, wireOn);
        QFETCH(QStringList, wire);
        QFETCH(QString, signal);
        QFETCH(QList<int>, values);

        Scenario* s = scenario(kind);
        QVERIFY(s);
        // The row before may have restarted the device, and a locked device drops requests without
        // a word, so the row does not begin until it is ready again.
        QVERIFY(s->ready());
        if (s->camera) {
            baseline(s->camera->commands());
            // Applied on top of the baseline. A setup that is empty, or meant for the bar, matches
            // none of these and leaves the camera as it is.
            s->camera->commands().modify([&setup](emu::CameraCommands::State& state) {
                if (setup == "autoframing")
                    state.ePtzMode = 1;
                else if (setup == "tiling")
                    state.ePtzMode = 8;
                else if (setup == "upright")
                    state.orientation = 3;
            });
        }
        if (s->bar) {
            s->bar->commands().setUcProfile(setup == "bar profile 2" ? 2 : 0);
            s->bar->commands().setAutoUpdate(1);
        }
        DeviceController& controller = s->controller();
        if (setup == "upright") {
            // The camera learns that neither switch is on.
            QSignalSpy read(&controller, &DeviceController::ePtzMirroringChanged);
            // Changing the emulated camera does not tell the controller, which would go on working
            // from the orientation it read last. The read is done before the interface's log is
            // cleared below, so its report does not count among those of the operation.
            controller.getEPtzMirroring(s->id);
            QVERIFY(read.wait());
            QCOMPARE(read.first().at(1).toInt(), 3);
        }

        const std::shared_ptr<emu::HidInterface> interface =
            wireOn == "camera" ? s->camera->commandInterface() : s->bar->interfaceFor(emu::EmulatedBar::AuxiliaryPage);
        // The log is cleared and the spies are set up before the operation starts, so that nothing
        // of the set-up is compared and nothing of the outcome is missed.
        interface->clearWritten();
        SignalLog log(&controller);
        QSignalSpy spy(&controller, signalOf(signal).constData());
        operations().at(operation)(controller, s->id, value);

        // The wait ends as soon as enough signals are in, not when the number is exact. A surplus
        // one still fails the row, because the values are compared after the quiet period.
        QVERIFY(QTest::qWaitFor([&] { return spy.size() >= values.size(); }));
        QVERIFY(s->quiet()); // whatever else was to come has come
        QList<int> received;
        for (const QList<QVariant>& arguments : std::as_const(spy)) {
            QCOMPARE(arguments.at(0).toString(), s->id); // the logical id, not a device's
            received.append(arguments.at(1).toInt());
        }
        QCOMPARE(received, values);
        // The expected signal must be the sole value signal, as often as there are values: {1, 1}
        // for the paired profile write stands for ucProfileChanged twice. A signal of another name
        // fails the row even if the values are right.
        QCOMPARE(valueSignals(log.names()), QStringList(values.size(), signal));
        QCOMPARE(log.emittedOffThread(QThread::currentThread()), QStringList());

        // A copy, so cutting the padding below does not alter the interface's own log.
        QList<QByteArray> written = interface->written();
        if (wireOn == "aux") {
            // The bar writes its fixed commands as they stand, in reports of its interface's size.
            for (QByteArray& report : written) {
                // Two bytes are kept whatever they are, because a command's value may itself be
                // zero: 24 00 00 00 is cut to 24 00, where cutting to the last non-zero byte would
                // leave 24 and lose the "off".
                while (report.endsWith('\0') && report.size() > 2)
                    report.chop(1);
            }
            QCOMPARE(written, hexReports(wire));
        } else {
            QCOMPARE(written, cameraReports(wire));
        }
    }

    // ---- Failed exchanges ------------------------------------------------------

    // A read the camera does not answer still reports, with the camera's
    // failure value; a write it does not take reports nothing and the camera
    // keeps its last value. A read
    // queued after the operation on the same work thread shows that it is over.
    void failedExchanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        // Group and code name the command that gets no answer. They are needed apart from the
        // operation because one operation may send several: setEPtzTiling asks for the mode with
        // b0 first, and the row silences the 96 that follows.
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("property"); // the camera's cached value (writes)
        QTest::addColumn<QList<int>>("values");

        // The failure value differs from signal to signal: -1 here and for the people count,
        // INT_MIN for the microphone, orientation, lens and profile, and 0 for autoframing, where
        // it looks the same as "off". Code that receives these signals may depend on the
        // difference.
        QTest::newRow("maximum zoom unanswered") << "getEPtzMaxZoom" << 0 << 0x20 << 0xAD << "ePtzMaxZoomChanged"
                                                 << "" << QList<int>{-1};
        QTest::newRow("microphone unanswered") << "getMicrophoneActive" << 0 << 0x20 << 0x17
                                               << "microphoneActiveChanged" << "" << QList<int>{INT_MIN};
        QTest::newRow("autoframing unanswered") << "getEPtzAutoFraming" << 0 << 0x20 << 0xB0
                                                << "ePtzAutoFramingChanged" << "" << QList<int>{0};
        QTest::newRow("orientation unanswered") << "getEPtzMirroring" << 0 << 0x20 << 0xA4
                                                << "ePtzMirroringChanged" << "" << QList<int>{INT_MIN};
        QTest::newRow("lens unanswered") << "getLensPosition" << 0 << 0x31 << 0x04 << "lensPositionChanged"
                                         << "" << QList<int>{INT_MIN};
        QTest::newRow("people count unanswered") << "getPeopleCount" << 0 << 0x31 << 0x08
                                                 << "peopleCountChanged" << "" << QList<int>{-1};
        QTest::newRow("profile unanswered") << "getUcProfile" << 0 << 0x20 << 0xE2 << "ucProfileChanged" << ""
                                            << QList<int>{INT_MIN};
        // An empty list of values means that no signal may come. The property named in the row is
        // compared before and after to show that the camera object kept its value.
        QTest::newRow("tiling unanswered") << "setEPtzTiling" << 1 << 0x20 << 0x96 << "ePtzTilingChanged"
                                           << "ePtzTiling" << QList<int>{};
        QTest::newRow("preset unanswered") << "goToEPtzPosition" << 1 << 0x20 << 0x9E
                                           << "goToEPtzPositionChanged" << "goToEPtzPosition" << QList<int>{};
        QTest::newRow("mirroring unanswered") << "setEPtzHMirroring" << 1 << 0x20 << 0xA2
                                              << "ePtzHMirroringChanged" << "ePtzHMirroring" << QList<int>{};
        // No property is named here; the kept profile is checked at the end of the test through
        // the restart question.
        QTest::newRow("profile unanswered") << "setUcProfile" << 1 << 0x20 << 0xE0 << "ucProfileChanged" << ""
                                            << QList<int>{};
    }

    void failedExchanges()
    {
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(int, group);
        QFETCH(int, code);
        QFETCH(QString, signal);
        QFETCH(QString, property);
        QFETCH(QList<int>, values);

        Scenario* s = scenario("camera");
        QVERIFY(s);
        QVERIFY(s->ready());
        baseline(s->camera->commands());
        DeviceController& controller = s->controller();
        CameraDevice* camera = controller.getCameraDevice(s->id);
        QVERIFY(camera);
        // Known cached values first.
        controller.getUcProfile(s->id);
        // The spy may be set up after the request: the outcome is delivered through this thread's
        // event loop, which does not run until wait().
        QSignalSpy profile(&controller, &DeviceController::ucProfileChanged);
        QVERIFY(profile.wait());
        const QVariant before = property.isEmpty() ? QVariant() : camera->property(qPrintable(property));

        // The fault covers this one command. The camera goes on answering others, so the exchange
        // fails by running out of time and the queue behind it then moves on.
        s->camera->commands().setFault(quint8(group), quint8(code), {emu::CameraCommands::Fault::Silent, 0});
        QSignalSpy spy(&controller, signalOf(signal).constData());
        // The marker read uses another command, 20 56, which the rows leave working. As it is
        // queued behind the operation, its signal shows that the operation has ended, which
        // matters for failed writes, as they signal nothing to wait for. The wait has to last
        // through the silent exchange's timeout as well.
        QSignalSpy after(&controller, &DeviceController::maxMaxZoomChanged);
        operations().at(operation)(controller, s->id, value);
        controller.getMaxMaxZoom(s->id);
        QVERIFY(after.wait());
        QList<int> received;
        for (const QList<QVariant>& arguments : std::as_const(spy))
            received.append(arguments.at(1).toInt());
        QCOMPARE(received, values);
        if (!property.isEmpty())
            QCOMPARE(camera->property(qPrintable(property)), before);
        if (operation == "setUcProfile") {
            // The restart question still compares with the profile last read (2).
            QVERIFY(!controller.ucProfileChangeNeedsRestart(s->id, 2));
            // The write that failed asked for profile 1. Had it been taken over all the same,
            // these answers would be given against 1 and not against the 2 that the camera still
            // holds.
            QVERIFY(controller.ucProfileChangeNeedsRestart(s->id, 3));
        }
        // The scenario is shared with later tests, which expect a camera that answers.
        s->camera->commands().clearFaults();
    }

    // ---- Settings maps --------------------------------------------------------

    void barSettings()
    {
        Scenario* s = scenario("pair");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        const QJsonObject stored{{"network", QJsonObject{{"dhcp", true}, {"hostname", "meeting-room"}}},
                                 {"audio", QJsonObject{{"volume", 40}}}};
        // Stored in the emulated bar directly, so the map can reach the controller just by the
        // read that follows.
        s->bar->settings().setSettings(stored);
        SignalLog log(&controller);
        QSignalSpy settings(&controller, &DeviceController::hidSettingsChanged);
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // A read reaches the bar, the image settings the bar's camera.
        controller.getHidSettings(s->id);
        controller.getUvcSettings(s->id);
        // The two reads go to different devices and may finish in either order, so the test waits
        // for both and does not compare their order.
        QVERIFY(QTest::qWaitFor([&] { return settings.size() == 1 && images.size() == 1; }));
        QCOMPARE(settings.first().at(0).toString(), s->id);
        QCOMPARE(settings.first().at(1).toJsonObject(), stored);
        QCOMPARE(s->bar->settings().received().last().value("type").toString(), QStringLiteral("get"));
        QCOMPARE(images.first().at(1).toJsonObject().value("brightness").toInt(), 0);

        // A partial write that the bar takes: announced as written.
        const QJsonObject partial{{"audio", QJsonObject{{"volume", 55}}}};
        controller.setHidSettings(s->id, partial);
        QVERIFY(QTest::qWaitFor([&] { return settings.size() == 2; }));
        // What is announced is the part that was written, not the whole map: it holds the volume
        // of 55 and no "network" entry.
        QCOMPARE(settings.last().at(1).toJsonObject(), partial);
        QCOMPARE(s->bar->settings().settings().value("audio").toObject().value("volume").toInt(), 55);
        // The bar object's cached map is replaced by the partial one, not merged with it. After a
        // partial write, the cache is therefore no picture of all the bar's settings until they
        // are read again.
        QCOMPARE(controller.getBarDevice(s->id)->hidSettings(), partial);

        QCOMPARE(log.emittedOffThread(QThread::currentThread()), QStringList());
    }

    // A bar brings its camera to a new profile first: the camera's change is
    // announced, then the bar's; a camera already there is left alone.
    void pairedProfileCameraFirst()
    {
        Scenario* s = scenario("pair");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        CompositeDevice* bar = s->logical()->getPrimaryDevice();
        CompositeDevice* camera = s->logical()->getSecondaryDevice();
        QStringList order;
        // With the test object as context, the lambda runs on the test's thread even when the
        // device emits from another, so the list needs no lock and shows the order of delivery.
        connect(bar, &CompositeDevice::ucProfileChanged, this, [&order] { order.append("bar"); });
        connect(camera, &CompositeDevice::ucProfileChanged, this, [&order] { order.append("camera"); });
        QSignalSpy profile(&controller, &DeviceController::ucProfileChanged);

        // Both members start from profile 0, so the write to 1 changes both and two signals are
        // due.
        s->camera->commands().modify([](emu::CameraCommands::State& state) { state.ucProfile = 0; });
        s->bar->commands().setUcProfile(0);
        controller.setUcProfile(s->id, 1);
        QVERIFY(QTest::qWaitFor([&] { return profile.size() == 2; }));
        QCOMPARE(order, (QStringList{"camera", "bar"}));
        QCOMPARE(s->camera->commands().state().ucProfile, quint8(1));
        QCOMPARE(s->bar->commands().ucProfile(), 1);

        QVERIFY(s->ready()); // a restart the bar announced is over
        order.clear();
        profile.clear();
        // Now just the bar is put back, and the camera stays at 1 from the first write. The bar
        // finds it where it should be, and a single signal follows.
        s->bar->commands().setUcProfile(0);
        controller.setUcProfile(s->id, 1);
        QVERIFY(QTest::qWaitFor([&] { return profile.size() == 1; }));
        // Waiting for one signal does not show that a second will not come; the quiet period gives
        // a late one from the camera time to arrive before the lists are compared.
        QVERIFY(s->quiet());
        QCOMPARE(order, QStringList{"bar"});
        QCOMPARE(profile.size(), 1);
        // The devices live on in the kept scenario, while the lambdas refer to a local list.
        // Without this, a profile change in a later test would write to a list that is gone.
        disconnect(bar, nullptr, this, nullptr);
        disconnect(camera, nullptr, this, nullptr);
    }

    void imageSettings()
    {
        Scenario* s = scenario("camera");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // The write's control request, byte for byte: brightness (processing
        // unit 2, selector 2) set to 10.
        store.clearRequests();
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 10}});
        QVERIFY(images.wait());
        QCOMPARE(images.last().at(1).toJsonObject(), (QJsonObject{{"brightness", 10}}));
        // The control's value is two bytes with the low one first, so 10 is stored as 0a 00.
        QCOMPARE(store.control(2, 0x02).cur, QByteArray::fromHex("0a00"));
        bool written = false;
        for (const emu::UvcControlStore::LoggedRequest& request : store.requests()) {
            // The log may hold other requests, so the write is picked out by its request code and
            // its wValue, which has the selector in the high byte: 0x0200 is selector 2.
            if (request.bRequest == emu::uvcwire::kSetCur && request.wValue == 0x0200) {
                // 0x21 is a class request from host to device addressed to an interface. The high
                // byte of wIndex, checked next, is the unit the control belongs to.
                QCOMPARE(request.bmRequestType, quint8(0x21));
                QCOMPARE(request.wIndex >> 8, 2);
                QCOMPARE(request.data, QByteArray::fromHex("0a00"));
                written = true;
            }
        }
        QVERIFY(written);

        // A write the camera refuses: nothing announced, the cached map stays.
        CameraDevice* camera = controller.getCameraDevice(s->id);
        // Writes fail from here on while reads still work. The refused write announces nothing, so
        // the second signal is that of the read queued after it, and it shows the 10 from before
        // and not 20.
        store.failRequest(emu::uvcwire::kSetCur);
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 20}});
        controller.getUvcSettings(s->id);
        QVERIFY(QTest::qWaitFor([&] { return images.size() == 2; }));
        // Lifted before the comparisons, so that a failing one does not leave the shared camera
        // refusing writes.
        store.clearFailures();
        QCOMPARE(images.last().at(1).toJsonObject().value("brightness").toInt(), 10);
        QCOMPARE(camera->property("uvcSettings").toJsonObject().value("brightness").toInt(), 10);
    }

    // The reset waits for the image-setting writes queued before it, and a read
    // queued after it sees the defaults; the caller never waits for the camera.
    void resetToDefaultsInCallOrder()
    {
        Scenario* s = scenario("camera");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // While the store is held, the first request waits for its answer and the two operations
        // behind it stay in the queue. This fixes the order without depending on how fast the
        // threads run.
        store.setHeld(true);
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 30}, {"contrast", 50}});
        controller.setUvcImageSettingsToDefault(s->id);
        controller.getUvcSettings(s->id);
        QVERIFY(QTest::qWaitFor([&] { return store.heldCount() == 1; })); // the write waits for the camera
        QCOMPARE(images.size(), 0);
        store.setHeld(false);

        // Three operations give two signals: the write and the read announce their maps, and the
        // reset announces nothing of its own. The caller learns the defaults by reading
        // afterwards.
        QVERIFY(QTest::qWaitFor([&] { return images.size() == 2; }));
        QCOMPARE(images.at(0).at(1).toJsonObject(), (QJsonObject{{"brightness", 30}, {"contrast", 50}}));
        const QJsonObject read = images.at(1).at(1).toJsonObject();
        QCOMPARE(read.value("brightness").toInt(), 0);
        QCOMPARE(read.value("contrast").toInt(), 32);
        QCOMPARE(store.control(2, 0x02).cur, QByteArray::fromHex("0000"));
        // The default contrast of 32 is 0x20, stored as 20 00. Looking into the store shows that
        // the camera itself was reset, not merely the map that the controller reports.
        QCOMPARE(store.control(2, 0x03).cur, QByteArray::fromHex("2000"));
    }

    // ---- Refusals -------------------------------------------------------------

    // An id of no device: nothing written, signalled or logged.
    void unknownIdDoesNothing()
    {
        Scenario* s = scenario("pair");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        const QString unknown = QStringLiteral("99999999");
        // Taken once the pair is ready, so that its arrival exchanges are already in the count.
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        // The whole table is run, so an operation added there is covered by this test and by those
        // for locked and substitute devices without further work.
        for (const auto& [name, operation] : operations())
            operation(controller, unknown, 1);
        // Letter case matters: the ids are compared exactly.
        controller.getEPtzTiling(s->id.toUpper() + QStringLiteral("a"));
        QVERIFY(!controller.getCameraDevice(unknown));
        QVERIFY(!controller.getBarDevice(unknown));
        QVERIFY(!controller.getCameraFencing(unknown));
        QVERIFY(!controller.supportsPeopleCount(unknown));
        QVERIFY(!controller.ucProfileCanToggleAutoUpdate(unknown, 1));
        QVERIFY(controller.getThumbnail(unknown, 0).isNull());
        // A request that had slipped through would be written later, from a work thread, so the
        // count is compared after a quiet period and not at once.
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
        // Lines are judged by whether they name the id, since the category may log something
        // unrelated in the meantime.
        for (const CtrlLog::Line& line : lines.lines())
            QVERIFY2(!line.text.contains(unknown), qPrintable(line.text));
    }

    // A device locked while it restarts drops every request without a word,
    // and still hands out its camera.
    void lockedDeviceDropsRequests()
    {
        Scenario* s = scenario("pair");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        LogicalDevice* logical = s->logical();
        // The lock is taken under a name, and the unlock at the end of the test gives the same
        // one. No restart takes place, so the lock lasts as long as the test wants it to.
        logical->lock(QStringLiteral("test"), 0);
        QVERIFY(logical->isLocked());
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        for (const auto& [name, operation] : operations())
            operation(controller, s->id, 1);
        QVERIFY(controller.getCameraDevice(s->id));
        QVERIFY(controller.getBarDevice(s->id));
        // The device objects are handed out during a lock, but the fence is not, and the questions
        // answer false. A false from supportsPeopleCount() can therefore mean "locked" as well as
        // "not supported".
        QVERIFY(!controller.getCameraFencing(s->id));
        QVERIFY(!controller.supportsPeopleCount(s->id));
        QVERIFY(!controller.ucProfileCanToggleAutoUpdate(s->id, 1));
        QVERIFY(!controller.loadThumbnailFromCache(s->id, 0));
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
        // A locked device must not be logged as lacking a feature: the lock is looked at before
        // the search for a member that could do the operation.
        QCOMPARE(lines.texts(QtDebugMsg).filter("feature not supported"), QStringList());
        // The pair is kept for later tests, and ready() would wait in vain for a device left
        // locked.
        logical->unlock(QStringLiteral("test"));
        QVERIFY(QTest::qWaitFor([&] { return !logical->isLocked(); }));
    }

    // No member of the kind an operation needs, or one in its boot loader:
    // the debug line with the operation and the quoted id, and nothing else.
    void unsupportedFeatures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("signature");

        // The log line begins with the full signature of the implementing method, so a change to a
        // name, parameter or return type there has to be repeated here. The public name may differ
        // from it: loadEPtzThumbnail is logged as presetDownload.
        const QList<std::pair<const char*, const char*>> cameraOperations{
            {"getEPtzAutoFraming", "void DeviceController::Impl::getEPtzAutoFraming(const QString&)"},
            {"setEPtzAutoFraming", "void DeviceController::Impl::setEPtzAutoFraming(const QString&, bool)"},
            {"setEPtzTiling", "void DeviceController::Impl::setEPtzTiling(const QString&, qint32)"},
            {"goToEPtzPosition", "void DeviceController::Impl::goToEPtzPosition(const QString&, const quint8&)"},
            {"loadEPtzThumbnail", "void DeviceController::Impl::presetDownload(const QString&, const qint32&)"},
            {"getUvcSettings", "void DeviceController::Impl::getUvcSettings(const QString&)"},
            {"setUvcImageSettingsToDefault", "void DeviceController::Impl::setUvcImageSettingsToDefault(const QString&)"},
            {"getPeopleCount", "void DeviceController::Impl::getPeopleCount(const QString&)"},
            {"loadThumbnailFromCache", "bool DeviceController::Impl::loadThumbnailFromCache(const QString&, qint32)"},
            {"getThumbnail", "QImage DeviceController::Impl::getThumbnail(const QString&, qint32)"},
        };
        // The two kinds fail for different reasons: the bar has no camera at all, and the other
        // has one that is in its boot loader. The line logged is the same for both.
        for (const QString kind : {"bar", "recovery"}) {
            for (const auto& [operation, signature] : cameraOperations)
                QTest::addRow("%s %s", qPrintable(kind), operation) << kind << operation << signature;
        }
        // A camera in its boot loader has no settings of its own to offer.
        QTest::newRow("recovery profile") << "recovery" << "getUcProfile"
                                          << "void DeviceController::Impl::getUcProfile(const QString&)";
        QTest::newRow("recovery restart question")
            << "recovery" << "ucProfileChangeNeedsRestart"
            << "bool DeviceController::Impl::ucProfileChangeNeedsRestart(const QString&, int)";
        QTest::newRow("recovery fencing") << "recovery" << "getCameraFencing"
                                          << "CameraFencing* DeviceController::Impl::getCameraFencing(const QString&)";
        // The opposite case: a camera without a bar has no settings map, for reading or for
        // writing.
        QTest::newRow("camera bar settings") << "camera" << "getHidSettings"
                                             << "void DeviceController::Impl::getHidSettings(const QString&)";
        QTest::newRow("camera bar settings write")
            << "camera" << "setHidSettings"
            << "void DeviceController::Impl::setHidSettings(const QString&, const QJsonObject&)";
    }

    void unsupportedFeatures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        QFETCH(QString, signature);
        Scenario* s = scenario(kind);
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        operations().at(operation)(controller, s->id, 1);
        // The id is filled into the second part alone, so the signature goes into the line
        // unchanged. The quotes around the id belong to the expected text.
        const QString expected = signature + QStringLiteral(" feature not supported key: \"%1\"").arg(s->id);
        // The comparison is with a list of one, so a second line of this kind fails the row, as
        // would happen if the refusal were logged at two levels.
        QCOMPARE(lines.texts(QtDebugMsg).filter("feature not supported"), QStringList{expected});
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
    }

    // A bar alone hands out no camera and no fence, without a word; a camera
    // in its boot loader still hands out its camera, a bar its own part.
    void deviceObjects()
    {
        for (const QString kind : {"bar", "recovery", "pair"}) {
            Scenario* s = scenario(kind);
            QVERIFY(s);
            QVERIFY(s->ready());
            DeviceController& controller = s->controller();
            CtrlLog lines;
            if (kind == "bar") {
                QVERIFY(!controller.getCameraDevice(s->id));
                QVERIFY(!controller.getCameraFencing(s->id));
                QVERIFY(controller.getBarDevice(s->id));
                // People counting is supported by a bar even without a camera, although a read of
                // the count is refused for it as an unsupported feature.
                QVERIFY(controller.supportsPeopleCount(s->id));
                QCOMPARE(lines.texts(QtDebugMsg).filter("feature not supported"), QStringList());
            } else if (kind == "recovery") {
                QVERIFY(controller.getCameraDevice(s->id));
                // The object is there although nearly nothing can be done with it, so a client has
                // to ask isRecovery() before it takes the camera for a working one.
                QVERIFY(controller.getCameraDevice(s->id)->isRecovery());
                QVERIFY(!controller.getBarDevice(s->id));
            } else {
                CameraDevice* camera = controller.getCameraDevice(s->id);
                QVERIFY(camera);
                // The controller gives out the camera's own fence and makes no second one, so both
                // ways lead to the same object.
                QCOMPARE(controller.getCameraFencing(s->id), camera->getCameraFencing());
                QCOMPARE(controller.getBarDevice(s->id), qobject_cast<BarDevice*>(s->logical()->getPrimaryDevice()));
                // The answer depends on the profile asked about: with this pair, auto-update can
                // be switched in profile 1 but not in profile 2.
                QVERIFY(controller.ucProfileCanToggleAutoUpdate(s->id, 1));
                QVERIFY(!controller.ucProfileCanToggleAutoUpdate(s->id, 2));
            }
        }
    }

    // Values the device takes as one byte, and presets, out of range: one
    // warning, nothing written, nothing signalled.
    void outOfRangeValuesRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("warning");
        // Values above 255 or below 0 are refused, not cut to a byte, which would turn them into
        // other valid ones: 300 would become 44, 257 would become 1, 256 would become 0 and -1
        // would become 255. The %1 is filled with the device's id in the test.
        QTest::newRow("maximum zoom 300") << "setEPtzMaxZoom" << 300 << "setEPtzMaxZoom refused for \"%1\" - value out of range 0-255: 300";
        QTest::newRow("go to preset 257") << "goToEPtzPosition" << 257 << "goToEPtzPosition refused for \"%1\" - value out of range 0-255: 257";
        QTest::newRow("save preset -1") << "saveToEPtzPosition" << -1 << "saveToEPtzPosition refused for \"%1\" - value out of range 0-255: -1";
        QTest::newRow("microphone 256") << "setMicrophoneActive" << 256 << "setMicrophoneActive refused for \"%1\" - value out of range 0-255: 256";
        QTest::newRow("lens -1") << "setLensPosition" << -1 << "setLensPosition refused for \"%1\" - value out of range 0-255: -1";
        QTest::newRow("profile 256") << "setUcProfile" << 256 << "setUcProfile refused for \"%1\" - value out of range 0-255: 256";
        // The thumbnails have a narrower range of their own, 0 to 2, and a warning text that
        // speaks of a preset. 3 and -1 are the nearest values outside it.
        QTest::newRow("thumbnail 3") << "loadEPtzThumbnail" << 3 << "loadEPtzThumbnail refused for \"%1\" - preset out of range 0-2: 3";
        QTest::newRow("thumbnail -1") << "loadEPtzThumbnail" << -1 << "loadEPtzThumbnail refused for \"%1\" - preset out of range 0-2: -1";
    }

    void outOfRangeValuesRefused()
    {
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(QString, warning);
        Scenario* s = scenario("camera");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        operations().at(operation)(controller, s->id, value);
        // Exactly one warning is allowed, so the refusal may not be logged again further down.
        QCOMPARE(lines.texts(QtWarningMsg), QStringList{warning.arg(s->id)});
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
    }

    // ---- Wiring -----------------------------------------------------------------

    // What each kind of device forwards: a camera its 18 signals, a bar 3, a
    // camera in its boot loader none.
    void forwardingPerDevice()
    {
        for (const QString kind : {"camera", "bar", "recovery"}) {
            Scenario* s = scenario(kind);
            QVERIFY(s);
            QVERIFY(s->ready());
            DeviceController::Impl& registry = s->rig->registry();
            CompositeDevice* device = s->logical()->getPrimaryDevice();
            // The registry keeps its connections under the member device's own id, not the logical
            // one. A device without an entry counts as having none, which is what the boot-loader
            // camera is expected to show.
            const auto found = registry.deviceConnections.find(device->id());
            const int connections = found == registry.deviceConnections.end() ? 0 : int(found->second.size());
            // These are exact counts. A signal added to or taken from the forwarding has to change
            // the number here as well.
            QCOMPARE(connections, kind == "camera" ? 18 : kind == "bar" ? 3 : 0);

            QSignalSpy profile(&s->controller(), &DeviceController::ucProfileChanged);
            QSignalSpy settings(&s->controller(), &DeviceController::hidSettingsChanged);
            // Emitting the device's signal by hand tests the wiring alone, without an exchange
            // with the device. One arrival at the controller also shows that it was not connected
            // twice.
            emit device->ucProfileChanged(1);
            if (auto* bar = qobject_cast<BarDevice*>(device))
                emit bar->hidSettingsChanged(QJsonObject{{"x", 1}});
            // Gives the event loop time for the forwarded signal; for the boot-loader camera there
            // is no signal to wait for, so a fixed time is used.
            QTest::qWait(20);
            QCOMPARE(profile.size(), kind == "recovery" ? 0 : 1);
            QCOMPARE(settings.size(), kind == "bar" ? 1 : 0);
        }
    }

    // A camera unplugged and plugged in again is a new device, wired once.
    void replugWiresOnce()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::EmulatedCamera* camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        const QString id = rig.addedId(0);
        rig.unplugCamera(*camera);
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        // Plugging in again returns a new emulated camera, and the pointer is set anew because the
        // one before belonged to the unplugged device. The same spec leads to the same logical id,
        // so a connection left over from the first camera would show up as a doubled signal.
        camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 2; }));
        QCOMPARE(rig.addedId(1), id);
        camera->commands().modify([](emu::CameraCommands::State& state) { state.ePtzMode = 8; });
        QSignalSpy tiling(&rig.controller(), &DeviceController::ePtzTilingChanged);
        // The read queued last marks the end: once its signal is in, a second tiling signal would
        // have been delivered too, and a count of 1 can be trusted.
        QSignalSpy after(&rig.controller(), &DeviceController::maxMaxZoomChanged);
        rig.controller().getEPtzTiling(id);
        rig.controller().getMaxMaxZoom(id);
        QVERIFY(after.wait());
        QCOMPARE(tiling.size(), 1);
        QCOMPARE(tiling.first(), (QList<QVariant>{id, 1}));
    }

    // The logical device's firmware and lock signals: progress as one byte,
    // one lock change each way for a bar with its camera.
    void logicalDeviceSignals()
    {
        Scenario* s = scenario("pair");
        QVERIFY(s);
        QVERIFY(s->ready());
        DeviceController& controller = s->controller();
        LogicalDevice* logical = s->logical();
        QSignalSpy progress(&controller, &DeviceController::fwUpgradeProgressChanged);
        QSignalSpy locks(&controller, &DeviceController::deviceLockChanged);
        // Progress is passed on as an unsigned byte, so -1 reaches the client as 255, while 42
        // stays 42.
        emit logical->fwUpgradeProgressChanged(-1);
        emit logical->fwUpgradeProgressChanged(42);
        logical->lock(QStringLiteral("test"), 0);
        logical->unlock(QStringLiteral("test"));
        QVERIFY(QTest::qWaitFor([&] { return progress.size() == 2 && locks.size() == 2; }));
        // The wait before ended at the second lock change. The extra time would let a third one
        // in, as would come if the bar and the camera were each announced.
        QTest::qWait(20);
        QCOMPARE(progress.at(0), (QList<QVariant>{s->id, QVariant::fromValue<uchar>(255)}));
        QCOMPARE(progress.at(1), (QList<QVariant>{s->id, QVariant::fromValue<uchar>(42)}));
        QCOMPARE(locks.size(), 2);
        QCOMPARE(locks.at(0), (QList<QVariant>{s->id, true}));
        QCOMPARE(locks.at(1), (QList<QVariant>{s->id, false}));
    }

    // Signals still on their way when the controller goes are dropped with it.
    void destroyedWithSignalsQueued()
    {
        Scenario* s = scenario("camera");
        QVERIFY(s);
        QVERIFY(s->ready());
        LogicalDevice* logical = s->logical();
        CameraDevice* camera = s->controller().getCameraDevice(s->id);
        // The event loop does not run between these lines, so the deliveries are still queued when
        // the controller is destroyed.
        emit logical->fwUpgradeProgressChanged(10);
        emit logical->fwUpgradeCompleted();
        emit camera->ePtzTilingChanged(1);
        s->rig->destroyController();
        // Now the event loop runs. Qt discards what was queued for a destroyed receiver, so the
        // test has nothing to compare: it passes if nothing reaches into the controller that is
        // gone.
        QTest::qWait(20);
        // The kept scenario has no controller any more and must not be handed to another test.
        dropScenario();
    }

    // ---- Firmware-update tracking through the registry ------------------------

    // A device removed while it upgrades no longer holds back the details.
    void removedWhileUpgrading()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2"), QStringLiteral("KT280A2")));
        QVERIFY(rig.enumerateAndWaitForAdded(2));
        // The logical id is what follows the first hyphen of the device's id; section() with a
        // start of 1 keeps later hyphens too.
        const QString upgrading = camera.deviceId().section(QLatin1Char('-'), 1);
        // The two cameras may be announced in either order, so the second one is found by being
        // different from the first.
        const QString other = rig.addedId(0) == upgrading ? rig.addedId(1) : rig.addedId(0);
        rig.registry().findLogicalDevice(upgrading)->setDeviceState(nmd::DeviceState::Upgrading);
        // While one device upgrades, the details of the others are held back as well and come out
        // empty. The test waits for that first; otherwise the check at the end would prove
        // nothing.
        QVERIFY(rig.waitFor([&] { return rig.controller().getVolatileDetails(other).isEmpty(); }));
        rig.unplugCamera(camera);
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        QVERIFY(!rig.controller().getVolatileDetails(other).isEmpty());
    }

    // The controller destroyed while an upgrade settles: its timers go with it.
    void destroyedWhileSettling()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        // A short settle time makes it possible to wait past the timer below: 60 ms is twice the
        // 30 ms set here, so a timer that had outlived the controller would go off within the
        // test.
        rig.registry().firmwareUpdates().setSettleDelayMs(30);
        LogicalDevice* logical = rig.registry().findLogicalDevice(rig.addedId(0));
        logical->setDeviceState(nmd::DeviceState::Upgrading);
        QSignalSpy completed(&rig.controller(), &DeviceController::fwUpgradeCompleted);
        emit logical->fwUpgradeCompleted();
        // The completion is passed on to the client before the settling is over, and the
        // controller is destroyed in that gap.
        QVERIFY(completed.wait());
        rig.destroyController();
        QTest::qWait(60);
    }

    // ---- A device held silent ---------------------------------------------------

    // Every queued operation returns at once while the camera does not answer;
    // the outcomes come once it does.
    void heldDeviceDoesNotHoldTheCaller()
    {
        dropScenario();
        registryrig::Options options = scenarioOptions();
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = 300;
            // The camera is held on purpose, and with the usual time limits the requests might be
            // given up as unanswered in the meantime. 20 seconds is far more than the test takes,
            // so the outcomes come from real answers.
            environment.camera.ackTimeoutMs = 20000;
            environment.camera.slowAckTimeoutMs = 20000;
        };
        // A local scenario, because its time limits differ from those of the shared one, which
        // later tests must not inherit.
        std::unique_ptr<Scenario> s = makeScenario("camera", options);
        QVERIFY(s);
        baseline(s->camera->commands());
        DeviceController& controller = s->controller();
        const std::shared_ptr<emu::HidInterface> commands = s->camera->commandInterface();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        // After this, one report in the log means that just the first request has gone out.
        commands->clearWritten();
        commands->setHeld(true);
        store.setHeld(true);
        SignalLog log(&controller);

        // The order matters, as the expected signals below follow it. Fourteen of these go over
        // HID and four are image settings, which have a work thread of their own. Operations whose
        // rows are marked as restarting the camera are left out.
        const QStringList queued{"getEPtzAutoFraming", "setEPtzTiling", "getEPtzMaxZoom", "getEPtzMirroring",
                                 "setEPtzRotate180", "goToEPtzPosition", "saveToEPtzPosition", "getMicrophoneActive",
                                 "getMaxMaxZoom", "getLensOptions", "getLensPosition", "getPeopleCount",
                                 "getUcProfile", "getFwAutoUpdate", "getUvcSettings", "setUvcSettings",
                                 "setUvcImageSettingsToDefault", "getUvcSettings"};
        for (const QString& name : queued)
            operations().at(name)(controller, s->id, 1);
        // Each call has returned: the first request of each work thread waits for its answer.
        QVERIFY(QTest::qWaitFor([&] { return commands->written().size() == 1 && store.heldCount() == 1; }));
        QCOMPARE(commands->written().first(), cameraReport("aabbcc20b00000"));
        QCOMPARE(valueSignals(log.names()), QStringList());

        commands->setHeld(false);
        store.setHeld(false);
        const QStringList expected{"ePtzAutoFramingChanged", "ePtzTilingChanged", "ePtzMaxZoomChanged",
                                   "ePtzMirroringChanged", "ePtzRotate180Changed", "goToEPtzPositionChanged",
                                   "saveToEPtzPositionChanged", "microphoneActiveChanged", "maxMaxZoomChanged",
                                   "lensOptionsChanged", "lensPositionChanged", "peopleCountChanged",
                                   "ucProfileChanged", "fwAutoUpdateChanged"};
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList names = valueSignals(log.names());
            return names.filter("uvcSettingsChanged").size() == 3 && names.size() == expected.size() + 3;
        }));
        // The two work threads run side by side, so where the image signals fall among the others
        // is not fixed. They are taken out, and the rest must come in exactly the order in which
        // the operations were called.
        QStringList hid = valueSignals(log.names());
        hid.removeAll(QStringLiteral("uvcSettingsChanged"));
        QCOMPARE(hid, expected);
    }

    // ---- Vendor ids ---------------------------------------------------------------

    // Vendor ids added after start count from the next scan on.
    void vendorIdsFromTheNextScan()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        // An id that the controller does not look for by default, so the first scan has to pass
        // the camera over.
        spec.vendorId = 0xabcd;
        rig.plugCamera(spec);
        rig.controller().enumerateDevices();
        // No signal tells that a device was ignored, so the scan is given a fixed time before the
        // list is checked.
        QTest::qWait(100);
        QCOMPARE(rig.controller().getDeviceList(), QStringList());
        // The id is given as hexadecimal digits without a prefix, "abcd" for 0xabcd. Adding it
        // does not bring the camera in by itself; the enumeration on the next line does.
        rig.controller().appendToVidFilter({QStringLiteral("abcd")});
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QCOMPARE(rig.controller().getDeviceList(), QStringList{rig.addedId(0)});
    }

    // ---- A substitute -------------------------------------------------------------

    // A controller made for client tests starts no device library and answers
    // every operation as for an unknown id.
    void substituteStartsNothing()
    {
        dropScenario();
        class Substitute : public DeviceController
        {
        public:
            // The tag argument selects the constructor that makes no registry or library, and a
            // client's test double derives from the controller to use it.
            Substitute()
                : DeviceController(NoDeviceLibrary{})
            {
            }
        };
        // Earlier tests have already started the library in this process, so the count is compared
        // with its value before the substitute and not with zero.
        const int initialised = emu::HidBus::instance().initCount();
        Substitute substitute;
        QCOMPARE(emu::HidBus::instance().initCount(), initialised);
        SignalLog log(&substitute);
        CtrlLog lines;
        for (const auto& [name, operation] : operations())
            operation(substitute, QStringLiteral("01100000"), 1);
        substitute.enumerateDevices();
        substitute.appendToVidFilter({QStringLiteral("1234")});
        QCOMPARE(substitute.getDeviceList(), QStringList());
        QVERIFY(substitute.getVolatileDetails(QStringLiteral("01100000")).isEmpty());
        QCOMPARE(substitute.getDeviceType(QStringLiteral("01100000")), nmd::DeviceType::Unknown);
        QVERIFY(!substitute.resetFactoryParameters(QStringLiteral("01100000")));
        QVERIFY(!substitute.getCameraDevice(QStringLiteral("01100000")));
        QTest::qWait(10);
        // The full list of signals is compared here, without the filter for values: with no
        // devices behind it, the substitute may not announce an arrival or a lock either.
        QCOMPARE(log.names(), QStringList());
        QCOMPARE(lines.lines().size(), 0);
        QCOMPARE(emu::HidBus::instance().initCount(), initialised);
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop that the waits need but
// no window system, so a machine without a display will do.
QTEST_GUILESS_MAIN(TestFacade)
#include "tst_facade.moc"
