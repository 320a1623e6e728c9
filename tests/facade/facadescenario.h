// The facade tests' scenarios: the controller over the emulated machine with
// one logical device of each kind (a camera, a bar, a bar with its camera, a
// camera in its boot loader), the operations by name, and the controller's
// signals by name.
#pragma once

#include "facadetestsupport.h"
#include "registryrig.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "norvamd/devicecontroller.h"
#include "registry/deviceregistry.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <QJsonObject>

#include <functional>
#include <map>
#include <memory>

namespace facadetest {

using registryrig::Rig;

using Operation = std::function<void(DeviceController&, const QString& id, int value)>;

// The operations by name, each with the value a row gives it.
inline const std::map<QString, Operation>& operations()
{
    // Built on the first call and shared by every caller. Keys are the controller's method names,
    // so a row can pick an operation by a string. An operation returns nothing: whatever the
    // controller's method returns is dropped, and a test judges by signals and written reports.
    // The reading operations ignore the row's value.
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
             // The row's single number becomes one nested setting: 30 gives {"audio": {"volume":
             // 30}}. No other setting is in the object.
             c.setHidSettings(id, QJsonObject{{"audio", QJsonObject{{"volume", v}}}});
         }},
        {"getUvcSettings", [](DeviceController& c, const QString& id, int) { c.getUvcSettings(id); }},
        {"setUvcSettings", [](DeviceController& c, const QString& id, int v) {
             // Flat, unlike the HID settings: 30 gives {"brightness": 30}.
             c.setUvcSettings(id, QJsonObject{{"brightness", v}});
         }},
        {"setUvcImageSettingsToDefault", [](DeviceController& c, const QString& id, int) {
             c.setUvcImageSettingsToDefault(id);
         }},
        {"ucProfileChangeNeedsRestart", [](DeviceController& c, const QString& id, int v) {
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
             // The path is fixed and the row's value ignored, so a row cannot start an upgrade
             // with a real image through this table.
             c.startFwUpgrade(id, QStringLiteral("/nonexistent/image.bin"));
         }},
        {"sendFwUpgrade", [](DeviceController& c, const QString& id, int) { c.sendFwUpgrade(id); }},
        {"cancelFwUpgrade", [](DeviceController& c, const QString& id, int) { c.cancelFwUpgrade(id); }},
        {"getCameraFencing", [](DeviceController& c, const QString& id, int) { c.getCameraFencing(id); }},
    };
    return table;
}

// The normalised signature of a controller signal, for QSignalSpy.
inline QByteArray signalOf(const QString& name)
{
    // The static meta-object is enough: the lookup needs no controller instance.
    const QMetaObject& meta = DeviceController::staticMetaObject;
    // Starting at methodOffset() leaves out what QObject itself declares, so a name such as
    // "destroyed" is not found here.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Names are compared without parameters, so of several signals with one name the first in
        // the meta-object wins. The "2" put before the signature is the code Qt's SIGNAL() macro
        // adds; QSignalSpy's string constructor takes a signal only in that form.
        if (method.methodType() == QMetaMethod::Signal && method.name() == name.toLatin1())
            return QByteArray("2") + method.methodSignature();
    }
    // Ends the process, which is why no return follows. A misspelt signal name in a row thus stops
    // the run at once instead of giving a spy that can never fire.
    qFatal("No controller signal %s", qPrintable(name));
}

// The signals that report device values (not arrivals, locks, the bus's scans and the like).
inline QStringList valueSignals(const QStringList& names)
{
    // Compared by exact name. A signal missing from this list counts as a value signal, so a new
    // controller signal that reports no device value has to be added here.
    static const QStringList others{"deviceAdded",        "deviceRemoved",        "deviceLockChanged",
                                    "deviceStateChanged", "deviceDetailsChanged", "usbDevicesChanged"};
    QStringList values;
    for (const QString& name : names) {
        if (!others.contains(name))
            values.append(name);
    }
    // Order and repetitions are those of `names`, so the result can be compared with an expected
    // sequence of signals.
    return values;
}

// Turns each hex text into a report through cameraReport(), keeping the order. The Latin-1 copy is
// a temporary that lives until the append is done, so the pointer into it holds for the call.
inline QList<QByteArray> cameraReports(const QStringList& hex)
{
    QList<QByteArray> reports;
    for (const QString& text : hex)
        reports.append(cameraReport(text.toLatin1().constData()));
    return reports;
}

// Like cameraReports(), but the bytes are exactly those the text spells, with nothing added.
// fromHex() skips characters that are not hex digits, so a text may have spaces between its bytes.
inline QList<QByteArray> hexReports(const QStringList& hex)
{
    QList<QByteArray> reports;
    for (const QString& text : hex)
        reports.append(QByteArray::fromHex(text.toLatin1()));
    return reports;
}

// One logical device of each kind, on a rig of its own.
struct Scenario
{
    // Declared first, so destroyed last: the members below that refer to the rig's devices go
    // before it.
    std::unique_ptr<Rig> rig;
    // Null in the kinds without a camera, as `bar` is in those without a bar. The methods below
    // tell the kinds apart by these pointers and by whether `recovery` has HID interfaces, not by
    // a stored kind.
    emu::EmulatedCamera* camera = nullptr;
    emu::EmulatedBar* bar = nullptr;
    emu::PluggedDevice recovery;
    QString id;
    // The devices the logical device must hold to be complete: 2 for a bar with its camera, where
    // a count of 1 means that only one half has arrived.
    int members = 1;

    DeviceController& controller() { return rig->controller(); }
    // Looked up afresh on each call, and null when the registry has no such device. Don't keep the
    // pointer across a wait.
    LogicalDevice* logical() { return rig->registry().findLogicalDevice(id); }

    // Every report written to the devices so far.
    int writtenCount() const
    {
        // A sum over separate logs, useful only for comparing two moments: it tells that something
        // was written, not where.
        int count = 0;
        if (camera)
            count += camera->commandInterface()->written().size() + camera->thumbnailInterface()->written().size();
        if (bar) {
            for (ushort page : {emu::EmulatedBar::CommandPage, emu::EmulatedBar::AuxiliaryPage,
                                emu::EmulatedBar::SettingsPage})
                count += bar->interfaceFor(page)->written().size();
        }
        for (const auto& hid : recovery.hid)
            count += hid->written().size();
        // The UVC requests count in every kind, with or without a camera.
        return count + rig->uvcStore()->requests().size();
    }

    // The logical device is complete and unlocked, each member with all its
    // HID interfaces, a bar done with its schema probe (it answers the
    // probe: its version stands once the probe is over); after its arrival or
    // a restart, its devices have also been quiet for a moment (their arrival
    // exchanges are over).
    [[nodiscard]] bool ready()
    {
        // The null check has to come first, as a poll may find no logical device. The camera and
        // the bar are then checked on their own, since a full member count doesn't show that their
        // HID interfaces are there.
        const bool complete = rig->waitFor([this] {
            LogicalDevice* device = logical();
            return device && !device->isLocked() && device->deviceCount() == members
                && (!camera || (camera->isAttached() && rig->hasAllHidInterfaces(camera->device())))
                && (!bar || barProbed()) && (recovery.hid.isEmpty() || rig->hasAllHidInterfaces(recovery));
        });
        if (!complete)
            return false;
        // A restart brings a new arrival exchange, so the earlier quiet no longer counts. With
        // `restarts` at 0 and the camera's count at 1, `settled` is cleared and quiet() runs once;
        // the next call finds 1 on both sides and skips it.
        if (camera && camera->restartCount() != restarts) {
            restarts = camera->restartCount();
            settled = false;
        }
        // On failure `settled` stays false, so the next call waits for quiet again, although the
        // restart count is already noted.
        if (!settled && !quiet())
            return false;
        settled = true;
        return true;
    }

    // Needs a non-null `bar`; ready() checks that before it calls. It doesn't wait itself but
    // gives the state at one poll.
    bool barProbed()
    {
        const emu::PluggedDevice plugged = bar->plugged();
        // The cast gives null both when the registry has no device under this id and when it has
        // one of another class; either way the bar isn't ready yet.
        const auto* made = qobject_cast<BarDevice*>(rig->registry().findCompositeDevice(DeviceId(plugged.deviceId())));
        // The version has to be the one the emulated bar reports. A bar set up with another one
        // would never count as probed, and ready() would run out its wait.
        return made && rig->hasAllHidInterfaces(plugged) && made->getSchemaVersion() == QLatin1String("1.1.0");
    }

    // Nothing has been written to the devices for a moment.
    [[nodiscard]] bool quiet()
    {
        // Quiet means three polls in a row with an unchanged count, and any change starts over.
        // From 5, the counts 5, 6, 6, 6, 6 give 1, 0, 1, 2, 3 quiet polls, so the fifth poll ends
        // the wait. qWait() runs the event loop for its 10 ms, so pending timers and replies go on
        // and can still write.
        int last = writtenCount();
        int quietPolls = 0;
        return rig->waitFor([&] {
            QTest::qWait(10);
            const int now = writtenCount();
            quietPolls = now == last ? quietPolls + 1 : 0;
            last = now;
            return quietPolls >= 3;
        });
    }

    bool settled = false;
    // The camera's restart count as ready() last saw it, not a count of its own.
    int restarts = 0;
};

// Short waits of the logical devices: a lock a bar's restart takes is
// released by its timer in a moment, the bar not detaching.
inline registryrig::Options scenarioOptions()
{
    registryrig::Options options;
    // A caller that passes options of its own to makeScenario() doesn't get this short wait unless
    // it starts from these.
    options.adjust = [](DeviceController::Environment& environment) {
        environment.logicalDevice.restartUnlockMs = 300;
    };
    return options;
}

// Returns a scenario that is ready for use, or null when the device was not added or did not
// become ready in time; the rig is then already torn down. Callers must check for null. An unknown
// kind plugs nothing.
inline std::unique_ptr<Scenario> makeScenario(const QString& kind, const registryrig::Options& options = scenarioOptions())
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
        // Two devices, but one logical device, which is why the wait below expects one arrival for
        // every kind.
        scenario->members = 2;
    } else if (kind == "recovery") {
        scenario->recovery = rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
    }
    if (!rig.enumerateAndWaitForAdded(1))
        return nullptr;
    scenario->id = rig.addedId(0);
    // The first call always waits for quiet, as `settled` starts false. The arrival's own reports
    // are thus over before a test looks at what its operation writes.
    if (!scenario->ready())
        return nullptr;
    return scenario;
}

// What the emulated camera holds before each row.
inline void baseline(emu::CameraCommands& commands)
{
    // Faults go first, so that one set for an earlier row can't reach the next.
    commands.clearFaults();
    commands.modify([](emu::CameraCommands::State& state) {
        // The read rows of cameraRows() expect these very values: maxZoom 4, maxMaxZoom 8,
        // orientation 2, lensOptions 0x07 as 7. Change one here and its row has to change too.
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

// The rows of the camera's own operations, on a camera alone or a bar's camera.
template <typename Row>
void cameraRows(const Row& row)
{
    // The columns are: operation, its value, the camera state to start from (empty for none
    // named), kind, the reports expected in order, the signal, and the signal's values. `row`
    // takes the row's name and returns what the columns are streamed into, so a caller can set its
    // own names.
    row("autoframing read") << "getEPtzAutoFraming" << 0 << "autoframing" << "camera"
                            << QStringList{"aabbcc20b00000"} << "ePtzAutoFramingChanged" << QList<int>{1};
    // The same report as the row before, read the other way: a camera that is tiling isn't
    // autoframing, so the value is 0.
    row("autoframing read in tiling") << "getEPtzAutoFraming" << 0 << "tiling" << "camera"
                                      << QStringList{"aabbcc20b00000"} << "ePtzAutoFramingChanged" << QList<int>{0};
    // A value other than 0 or 1 shows what becomes of it: here 7 is written and signalled as 1,
    // while the tiling row below signals 7 unchanged. Both ask for the current mode before they
    // write.
    row("autoframing on with 7") << "setEPtzAutoFraming" << 7 << "" << "camera"
                                 << QStringList{"aabbcc20b00000", "aabbcc2096010001"} << "ePtzAutoFramingChanged"
                                 << QList<int>{1};
    row("tiling read") << "getEPtzTiling" << 0 << "tiling" << "camera" << QStringList{"aabbcc20b00000"}
                       << "ePtzTilingChanged" << QList<int>{1};
    row("tiling on with 7") << "setEPtzTiling" << 7 << "" << "camera"
                            << QStringList{"aabbcc20b00000", "aabbcc2096010008"} << "ePtzTilingChanged"
                            << QList<int>{7};
    // Only the read is expected: with tiling already off there is nothing to write, yet the signal
    // still comes.
    row("tiling off while not tiling") << "setEPtzTiling" << 0 << "" << "camera" << QStringList{"aabbcc20b00000"}
                                       << "ePtzTilingChanged" << QList<int>{0};
    row("maximum zoom read") << "getEPtzMaxZoom" << 0 << "" << "camera" << QStringList{"aabbcc20ad0000"}
                             << "ePtzMaxZoomChanged" << QList<int>{4};
    // 200 is c8 in the report's last byte.
    row("maximum zoom write, restarts") << "setEPtzMaxZoom" << 200 << "" << "camera"
                                        << QStringList{"aabbcc20ab0100c8"} << "ePtzMaxZoomChanged"
                                        << QList<int>{200};
    row("orientation read") << "getEPtzMirroring" << 0 << "" << "camera" << QStringList{"aabbcc20a40000"}
                            << "ePtzMirroringChanged" << QList<int>{2};
    // Mirroring and rotation write the same orientation report (a2), so both rows name their
    // starting state, "upright", instead of relying on the baseline's orientation.
    row("mirroring on") << "setEPtzHMirroring" << 7 << "upright" << "camera" << QStringList{"aabbcc20a2010001"}
                        << "ePtzHMirroringChanged" << QList<int>{7};
    row("rotation on") << "setEPtzRotate180" << 1 << "upright" << "camera" << QStringList{"aabbcc20a2010000"}
                       << "ePtzRotate180Changed" << QList<int>{1};
    row("go to preset 2") << "goToEPtzPosition" << 2 << "" << "camera" << QStringList{"aabbcc209e010002"}
                          << "goToEPtzPositionChanged" << QList<int>{2};
    // 255 is the largest value one byte holds, ff in the report.
    row("save preset 255") << "saveToEPtzPosition" << 255 << "" << "camera" << QStringList{"aabbcc209c0100ff"}
                           << "saveToEPtzPositionChanged" << QList<int>{255};
    row("microphone read") << "getMicrophoneActive" << 0 << "" << "camera" << QStringList{"aabbcc20170000"}
                           << "microphoneActiveChanged" << QList<int>{1};
    row("microphone off, restarts") << "setMicrophoneActive" << 0 << "" << "camera"
                                    << QStringList{"aabbcc2016010000"} << "microphoneActiveChanged"
                                    << QList<int>{0};
    row("largest zoom read") << "getMaxMaxZoom" << 0 << "" << "camera" << QStringList{"aabbcc20560000"}
                             << "maxMaxZoomChanged" << QList<int>{8};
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

// A test object that keeps one scenario for the rows after while they want
// the same kind: one machine at a time, the emulated HID bus being the process's.
class ScenarioTest : public QObject
{
    Q_OBJECT

protected:
    // The pointer stays owned here and is valid until a call with another kind or dropScenario().
    // Null when the scenario could not be made; the next call then tries again, even for the same
    // kind.
    Scenario* scenario(const QString& kind)
    {
        if (kind != m_kind || !m_scenario) {
            // The old machine has to go before the new one is made. Assignment alone would build
            // the new one while the old still held the process's HID bus.
            m_scenario.reset();
            m_scenario = makeScenario(kind);
            m_kind = kind;
        }
        return m_scenario.get();
    }

    // The same, once its logical device is complete, unlocked and settled; null when it is not.
    Scenario* readyScenario(const QString& kind)
    {
        // A scenario that isn't ready is kept, not rebuilt: the next row of its kind waits on the
        // same machine unless dropScenario() is called.
        Scenario* made = scenario(kind);
        return made && made->ready() ? made : nullptr;
    }

    void dropScenario()
    {
        m_scenario.reset();
        m_kind.clear();
    }

    // The devices' debug and info lines cost more than the tests: only "ctrl"
    // is kept, for the tests that read it.
    static void quietLogging()
    {
        // The order matters: when several rules match a category, the last one wins, so "ctrl"
        // must follow the wildcards. Warnings and errors are untouched.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nctrl.debug=true"));
        quietDefaultOutput();
    }

private:
    QString m_kind;
    std::unique_ptr<Scenario> m_scenario;
};

} // namespace facadetest
