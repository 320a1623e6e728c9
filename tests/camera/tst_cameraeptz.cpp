// The two switches carried by the ePTZ mode, and the orientation code with the
// two switches it carries, against the emulated camera.
#include "camerarig.h"
#include "testmain.h"

#include <QTest>

using State = emu::CameraCommands::State;

namespace {

// Reads the current mode. Its fourth and fifth bytes, 0x20 and 0xB0, are the pair a test passes to
// silence() to make this read fail.
constexpr char kReadMode[] = "aabbcc20b00000";

// The modes written, in order.
QList<int> modesWritten(const QList<QByteArray>& written)
{
    // Keeps only the reports that write a mode, so an empty list means that no mode was written,
    // even if the camera was asked for its current one. The mode is at index 7. Without the quint8
    // cast, a mode of 0x80 or above could come out negative where char is signed.
    QList<int> modes;
    for (const QByteArray& report : written) {
        if (report.startsWith(rig::hex("aabbcc2096")))
            modes.append(quint8(report.at(7)));
    }
    return modes;
}

} // namespace

// Tests set the emulated camera's state through modify(), call the camera object, then compare
// either its return value, the reports it wrote or the state the emulator ended up with.
class TestCameraEPtz : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each data row too, so a mode, a fault or an orientation read in one
    // row cannot reach the next.
    void init() { m_rig = std::make_unique<rig::CameraRig>(); }
    void cleanup() { m_rig.reset(); }

    void theModeReadsAsAutoframingAndTiling_data()
    {
        QTest::addColumn<quint8>("mode");
        QTest::addColumn<int>("autoFraming");
        QTest::addColumn<int>("tiling");
        // Autoframing follows the lowest bit, while tiling is the exact value 8 and not a bit
        // test: 9 and 0xFF both contain bit 3 and still read as tiling 0.
        QTest::newRow("tiling") << quint8(8) << 0 << 1;
        QTest::newRow("autoframing") << quint8(1) << 1 << 0;
        QTest::newRow("odd mode") << quint8(9) << 1 << 0;
        QTest::newRow("even mode") << quint8(2) << 0 << 0;
        QTest::newRow("0xFF") << quint8(0xFF) << 1 << 0;
    }

    void theModeReadsAsAutoframingAndTiling()
    {
        QFETCH(quint8, mode);
        QFETCH(int, autoFraming);
        QFETCH(int, tiling);
        m_rig->commands().modify([mode](State& s) { s.ePtzMode = mode; });
        QCOMPARE(m_rig->camera->get_ePtzAutoFraming_(), autoFraming);
        QCOMPARE(m_rig->camera->get_ePtzTiling_(), tiling);
    }

    void switchesWriteTheWholeMode_data()
    {
        QTest::addColumn<bool>("tilingSwitch");
        QTest::addColumn<int>("value");
        QTest::addColumn<quint8>("current");
        QTest::addColumn<QList<int>>("written");
        // One mode holds both switches, so writing one replaces the other. Any non-zero request
        // counts as on: 5 is written as mode 1, which also ends tiling.
        QTest::newRow("autoframing on while tiling") << false << 5 << quint8(8) << QList<int>{1};
        QTest::newRow("autoframing off while tiling") << false << 0 << quint8(8) << QList<int>{0};
        QTest::newRow("autoframing off") << false << 0 << quint8(1) << QList<int>{0};
        QTest::newRow("tiling on while autoframing") << true << 1 << quint8(1) << QList<int>{8};
        QTest::newRow("tiling on while tiling") << true << 1 << quint8(8) << QList<int>{8};
        QTest::newRow("tiling off while tiling") << true << 0 << quint8(8) << QList<int>{0};
        // Tiling off writes 0 only if the mode is 8. Here the mode is 1, and a write of 0 would
        // turn autoframing off, so nothing may be written.
        QTest::newRow("tiling off while autoframing") << true << 0 << quint8(1) << QList<int>{};
        QTest::newRow("tiling off, neither") << true << 0 << quint8(0) << QList<int>{};
    }

    void switchesWriteTheWholeMode()
    {
        QFETCH(bool, tilingSwitch);
        QFETCH(int, value);
        QFETCH(quint8, current);
        QFETCH(QList<int>, written);
        m_rig->commands().modify([current](State& s) { s.ePtzMode = current; });
        CameraDevice& camera = *m_rig->camera;
        // The setter must report success in the rows without a write as well: the requested state
        // already holds.
        QVERIFY(tilingSwitch ? camera.set_ePtzTiling_(value) : camera.set_ePtzAutoFraming_(value));
        const QList<QByteArray> reports = m_rig->takeWritten();
        QCOMPARE(reports.first(), rig::report(kReadMode));
        QCOMPARE(modesWritten(reports), written);
    }

    void aModeThatCannotBeReadFailsTheTilingSwitchOff()
    {
        // With the current mode unknown, tiling off can't tell whether a write of 0 would end
        // autoframing, so it must fail and write nothing.
        m_rig->silence(0x20, 0xB0);
        QVERIFY(!m_rig->camera->set_ePtzTiling_(0));
        QVERIFY(modesWritten(m_rig->takeWritten()).isEmpty());

        // Switching on needs no current mode.
        QVERIFY(m_rig->camera->set_ePtzAutoFraming_(1));
        QVERIFY(m_rig->camera->set_ePtzTiling_(1));
        // The read is still silenced here. The extra parentheses keep the comma inside the braces
        // from splitting the macro's arguments.
        QCOMPARE(modesWritten(m_rig->takeWritten()), (QList<int>{1, 8}));
    }

    void orientationSwitchesKeepTheOtherOne_data()
    {
        QTest::addColumn<int>("readFirst"); // -1: nothing read
        QTest::addColumn<bool>("mirroring");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("code");
        // The rows give the codes as 0 for rotation alone, 1 for mirroring alone, 2 for both and 3
        // for neither. A camera object that has read nothing, or has read an unknown code such as
        // 7, counts as having both off.
        QTest::newRow("fresh, mirroring on") << -1 << true << 1 << 1;
        QTest::newRow("fresh, rotation on") << -1 << false << 1 << 0;
        QTest::newRow("fresh, mirroring off") << -1 << true << 0 << 3;
        QTest::newRow("rotated, mirroring on") << 0 << true << 1 << 2;
        QTest::newRow("rotated, mirroring off") << 0 << true << 0 << 0;
        QTest::newRow("both, rotation off") << 2 << false << 0 << 1;
        QTest::newRow("unknown code, mirroring on") << 7 << true << 1 << 1;
    }

    void orientationSwitchesKeepTheOtherOne()
    {
        QFETCH(int, readFirst);
        QFETCH(bool, mirroring);
        QFETCH(int, value);
        QFETCH(int, code);
        CameraDevice& camera = *m_rig->camera;
        if (readFirst >= 0) {
            // Changing the emulator alone isn't enough: the camera object learns the orientation
            // from the read that follows, and the setter combines its switch with that.
            m_rig->commands().modify([readFirst](State& s) { s.orientation = quint8(readFirst); });
            QCOMPARE(camera.get_ePtzMirroring_(), readFirst);
        }
        QVERIFY(mirroring ? camera.set_ePtzHMirroring_(value) : camera.set_ePtzRotate180_(value));
        QCOMPARE(m_rig->commands().state().orientation, quint8(code));
    }

    void aFailedOrientationReadOrWriteLeavesTheSwitchesAlone()
    {
        CameraDevice& camera = *m_rig->camera;
        // Code 2 has both switches on, so losing either of them in the failures below would show
        // in the last comparison.
        m_rig->commands().modify([](State& s) { s.orientation = 2; });
        QCOMPARE(camera.get_ePtzMirroring_(), 2);

        m_rig->silence(0x20, 0xA4);
        QCOMPARE(camera.get_ePtzMirroring_(), CameraDevice::kNoOrientation);
        m_rig->silence(0x20, 0xA2);
        QVERIFY(!camera.set_ePtzRotate180_(0));

        // The faults must go first, or the next write couldn't reach the emulator. Mirroring off
        // then turns 2 into 0; had the failed read or write cleared rotation, the result would be
        // 3.
        m_rig->commands().clearFaults();
        QVERIFY(camera.set_ePtzHMirroring_(0));
        QCOMPARE(m_rig->commands().state().orientation, quint8(0)); // still rotated
    }

private:
    std::unique_ptr<rig::CameraRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestCameraEPtz)
#include "tst_cameraeptz.moc"
