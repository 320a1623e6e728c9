// The fence switch against the emulated camera: the enable sequence with each
// of its steps failing in turn, the state query and what it keeps when the
// camera does not answer, and the support gate.
#include "fencerig.h"
#include "testmain.h"

#include "norvamd/common.h"

#include <QSignalSpy>
#include <QTest>

using namespace fencerig;

namespace {

// Each refused write reports this text first, followed by the message of the step that failed; the
// cases below compare both, in that order.
const char* const kTransportError = "Camera fencing communication error: Failed to write HID command";

// The upload of the default fence: first the count of 4 with code 76, then a report with code 60
// for each corner, holding its index, x and y. The floats are little-endian: 000096c3 is -300,
// 00009643 is 300 and 00001644 is 600.
const QStringList kUpload = {
    "aabbcc2076010004",
    "aabbcc2060090000" "000096c3" "0000803f",
    "aabbcc2060090001" "00009643" "0000803f",
    "aabbcc2060090002" "00009643" "00001644",
    "aabbcc2060090003" "000096c3" "00001644",
};

// One switch with at most one refused write. The list written holds only reports that went
// through, so the refused one is absent from it; mode, deviceFence and vertices are what the
// object holds afterwards.
struct EnableCase
{
    const char* name;
    bool on;         // the switch asked for, from the other state
    int refusedCode; // -1: every write goes
    int refusedIndex;
    QStringList written;
    QStringList messages;
    bool enabled; // what enabledChanged carries
    int mode;
    bool deviceFence;
    int vertices;
};

// Switching on sends the mode (58), the upload, then the switch (5c). A refused mode is reported
// but does not stop the rest; a refused count, vertex or switch ends the sequence and leaves the
// mode at 1. Switching off sends 5c before 58 and tries both even if the first is refused. The
// vertex count is 0 after a broken upload and stays 4 after switching off.
const EnableCase kEnableCases[] = {
    {"on, every step written", true, -1, -1, QStringList{"aabbcc2058010001"} + kUpload + QStringList{"aabbcc205c010001"},
     {}, true, 1, true, 4},
    {"on, the mode refused", true, 0x58, -1, kUpload + QStringList{"aabbcc205c010001"},
     {kTransportError, "Failed to enable measurement mode"}, true, 0, true, 4},
    {"on, the count refused", true, 0x76, -1, {"aabbcc2058010001"}, {kTransportError, "Failed to set fence vertices"},
     false, 1, false, 0},
    {"on, vertex 2 refused", true, 0x60, 2, QStringList{"aabbcc2058010001"} + kUpload.mid(0, 3),
     {kTransportError, "Failed to set fence vertices"}, false, 1, false, 0},
    {"on, the switch refused", true, 0x5C, -1, QStringList{"aabbcc2058010001"} + kUpload,
     {kTransportError, "Failed to enable fence"}, false, 1, false, 4},
    {"off, every step written", false, -1, -1, {"aabbcc205c010000", "aabbcc2058010000"}, {}, false, 0, false, 4},
    {"off, the switch refused", false, 0x5C, -1, {"aabbcc2058010000"}, {kTransportError, "Failed to disable fence"},
     true, 0, true, 4},
    {"off, the mode refused", false, 0x58, -1, {"aabbcc205c010000"},
     {kTransportError, "Failed to disable measurement mode"}, false, 1, false, 4},
};

// The internal state as updateInternalState writes it.
QStringList internalState(CameraFencing& fencing)
{
    // The capture must exist before the call, since the state is read from the lines logged while
    // it runs.
    LogCapture log;
    fencing.updateInternalState();
    return log.lines();
}

struct GateCase
{
    const char* name;
    const char* productId;
    const char* firmware;
    bool supported;
};

// Versions compare number by number: 1.10.0 passes because 10 is above 2, although it sorts lower
// as text. A missing third number ranks below a zero, so 1.2 fails, while a suffix such as -beta
// is ignored.
const GateCase kGateCases[] = {
    {"4079, 1.2.0", "4079", "1.2.0", true},
    {"407a", "407a", "1.2.0", true},
    {"407A in upper case", "407A", "1.2.0", true},
    {"407b", "407b", "1.2.0", true},
    {"407c", "407c", "1.2.0", true},
    {"another product", "4078", "1.2.0", false},
    {"1.2 is below 1.2.0", "4079", "1.2", false},
    {"1.10.0", "4079", "1.10.0", true},
    {"1.2.0.0", "4079", "1.2.0.0", true},
    {"1.2.0-beta", "4079", "1.2.0-beta", true},
    {"a letter first", "4079", "v1.2.0", false},
    {"no firmware version", "4079", "", false},
};

} // namespace

class TestFenceState : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, so no refusal, silence or cached answer carries
    // over from one row to the next.
    void init() { m_rig = std::make_unique<FencingRig>(); }
    void cleanup() { m_rig.reset(); }

    void setEnabledStepByStep_data() { rig::addRows(kEnableCases); }

    void setEnabledStepByStep()
    {
        QFETCH(int, row);
        const EnableCase& c = kEnableCases[row];
        CameraFencing& fencing = m_rig->fencing();
        // The rows that switch off need a fence that is on. This runs before the refusal is set
        // and before the spies exist, and its reports are discarded, so only the second switch is
        // measured.
        if (!c.on)
            fencing.setEnabled(true);
        m_rig->takeWritten();
        if (c.refusedCode >= 0)
            m_rig->command()->setWriteRefusal(refusing(quint8(c.refusedCode), c.refusedIndex));
        QSignalSpy messages(&fencing, &CameraFencing::communicationError);
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);

        fencing.setEnabled(c.on);

        QCOMPARE(m_rig->takeWritten(), reports(c.written));
        QStringList got;
        for (const QList<QVariant>& message : messages)
            got.append(message.first().toString());
        QCOMPARE(got, c.messages);
        // A failed switch announces exactly once too, with the state it ends in: a refused count
        // carries false although the fence was off before.
        QCOMPARE(enabled.size(), 1);
        QCOMPARE(enabled.first().first().toBool(), c.enabled);
        const QStringList state = internalState(fencing);
        QVERIFY(state.contains(QStringLiteral("  Measurement Mode:  %1").arg(c.mode)));
        QVERIFY(state.contains(QStringLiteral("  Device Fence Enabled:  %1").arg(c.deviceFence ? "true" : "false")));
        QVERIFY(state.contains(QStringLiteral("  Current Vertices:  %1").arg(c.vertices)));

        // The same switch again sends and announces nothing.
        m_rig->command()->setWriteRefusal({});
        enabled.clear();
        // This asks for the state reached, not the one requested. After "off, the switch refused"
        // the fence is still on, so asking for off again would be a real change and would write.
        fencing.setEnabled(c.enabled);
        QVERIFY(m_rig->takeWritten().isEmpty());
        QCOMPARE(enabled.size(), 0);
    }

    // Each row starts with the fence on, so only a change to off is announced. Only the answer 01
    // means on; 02 and FF both read as off.
    void theStateQuery_data()
    {
        QTest::addColumn<int>("reply"); // -1: no answer, -2: not written
        QTest::addColumn<bool>("state");
        QTest::addColumn<QList<bool>>("announced");
        QTest::newRow("01") << 0x01 << true << QList<bool>{};
        QTest::newRow("02") << 0x02 << false << QList<bool>{false};
        QTest::newRow("FF") << 0xFF << false << QList<bool>{false};
        QTest::newRow("no answer") << -1 << true << QList<bool>{};
        QTest::newRow("not written") << -2 << true << QList<bool>{};
    }

    // A state that cannot be read keeps the one held: the fence the camera
    // runs stays the object's, and the user's next edits reach the camera.
    void theStateQuery()
    {
        QFETCH(int, reply);
        QFETCH(bool, state);
        QFETCH(QList<bool>, announced);
        CameraFencing& fencing = m_rig->fencing();
        fencing.setEnabled(true);
        m_rig->takeWritten();
        // Silence lets the request go out and withholds the answer; the refusal below stops the
        // request itself. That is why the query appears among the written reports for -1 but not
        // for -2.
        if (reply == -1)
            m_rig->silence(0x20, 0x5E);
        else if (reply == -2)
            m_rig->command()->setWriteRefusal(refusing(0x5E));
        else
            m_rig->commands().modify([reply](State& s) { s.fenceSwitch = quint8(reply); });
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);

        // isEnabled itself asks the camera and may announce a change, so the spy has to be in
        // place before it.
        QCOMPARE(fencing.isEnabled(), state);
        QList<bool> got;
        for (const QList<QVariant>& signal : enabled)
            got.append(signal.first().toBool());
        QCOMPARE(got, announced);
        QCOMPARE(m_rig->takeWritten(), reply == -2 ? QList<QByteArray>() : reports({"aabbcc205e0000"}));
        // The result tells whether the read succeeded, not whether the fence is on: the answer 02
        // gives true here with a state of false.
        QCOMPARE(fencing.getFenceEnable(), reply >= 0);
        // The dialog's read: the answer, or none at all (never the state held).
        QCOMPARE(fencing.readEnabled(), reply >= 0 ? QVariant(state) : QVariant());
        m_rig->takeWritten();

        fencing.setRightWidthCurrent(250);
        // An edit while the fence is on sends five reports, as many as an upload of the count and
        // four corners. While it is off nothing is sent.
        QCOMPARE(m_rig->takeWritten().size(), state ? 5 : 0);
        fencing.setEnabled(false);
        QCOMPARE(m_rig->takeWritten(), state ? reports({"aabbcc205c010000", "aabbcc2058010000"}) : QList<QByteArray>());
    }

    // The people count's read of the switch leaves the object as it was.
    void theReadOnlyQueryChangesNothing()
    {
        CameraFencing& fencing = m_rig->fencing();
        m_rig->commands().modify([](State& s) { s.fenceSwitch = 1; });
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);
        QVERIFY(fencing.readDeviceFenceEnabled());
        m_rig->silence(0x20, 0x5E);
        // Without an answer the result is false, so a caller cannot tell a silent camera from a
        // fence that is off.
        QVERIFY(!fencing.readDeviceFenceEnabled());
        QCOMPARE(enabled.size(), 0);
        QVERIFY(internalState(fencing).contains(QStringLiteral("  Device Fence Enabled:  false")));
        // Exactly one query for each of the two reads; writing out the internal state in between
        // sent nothing.
        QCOMPARE(m_rig->takeWritten(), reports({"aabbcc205e0000", "aabbcc205e0000"}));
    }

    void theSupportGate_data() { rig::addRows(kGateCases); }

    // One firmware read a check, whatever the answer.
    void theSupportGate()
    {
        QFETCH(int, row);
        const GateCase& c = kGateCases[row];
        CameraDevice& camera = *m_rig->camera;
        // Only the product changes; the location part of the id is carried over from the current
        // one.
        camera.recover(QStringLiteral("2e7e:%1-%2").arg(QLatin1String(c.productId), DeviceId(camera.id()).location));
        m_rig->commands().modify([&c](State& s) {
            s.fwVersion = c.firmware;
            s.legacyFwVersion = c.firmware;
        });
        // An empty version makes the check fall back from request 14 to request 06. Both emulated
        // versions are set alike above, so the fallback finds nothing either.
        const QList<int> firmwareRead = *c.firmware ? QList<int>{0x14} : QList<int>{0x14, 0x06};
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy changed(&fencing, &CameraFencing::supportsFeatureChanged);

        QCOMPARE(fencing.supportsFeature(), c.supported);
        QCOMPARE(codes(m_rig->takeRequests()), firmwareRead);
        QCOMPARE(fencing.supportsFeature(), c.supported);
        QCOMPARE(codes(m_rig->takeRequests()), firmwareRead);
        QCOMPARE(changed.size(), 0);
    }

    // An answer is kept for the firmware version it was computed from: a
    // read that failed keeps nothing, a new version or the camera's
    // firmware-information read drops it.
    void theGateCachesPerFirmwareVersion()
    {
        CameraDevice& camera = *m_rig->camera;
        CameraFencing& fencing = m_rig->fencing();
        m_rig->command()->setSilent(true);
        QVERIFY(!fencing.supportsFeature());
        m_rig->command()->setSilent(false);
        // The failed check just before must not have been kept as a refusal, or this would still
        // be false.
        QVERIFY(fencing.supportsFeature());

        // Cached: the product id is not looked at again...
        const QString location = DeviceId(camera.id()).location;
        // Product 4078 is not supported, so a check that looked at the id again would now fail.
        camera.recover(QStringLiteral("2e7e:4078-") + location);
        QVERIFY(fencing.supportsFeature());
        // ...until the firmware information is read again.
        camera.get_fwInfo_();
        QVERIFY(!fencing.supportsFeature());

        camera.recover(QStringLiteral("2e7e:4079-") + location);
        // The false answer is held for the same firmware version, so the new product id alone
        // would not bring the support back.
        fencing.invalidateFirmwareCache();
        QVERIFY(fencing.supportsFeature());
        // A different version needs no explicit invalidation: the answer held for 1.2.0 no longer
        // applies, and 1.1.9 is below the limit.
        m_rig->commands().modify([](State& s) { s.fwVersion = "1.1.9"; });
        QVERIFY(!fencing.supportsFeature());
        m_rig->commands().modify([](State& s) { s.fwVersion = "1.2.0"; });
        QVERIFY(fencing.supportsFeature());
    }

private:
    std::unique_ptr<FencingRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestFenceState)
#include "tst_fencestate.moc"
