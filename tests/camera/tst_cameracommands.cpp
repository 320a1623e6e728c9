// The camera's command table against the emulated camera: every getter and
// setter byte for byte on the wire, with the value it reads or the switch it
// makes, its failure value, and the restart announcements.
#include "camerarig.h"
#include "devicemodel/latereplies.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <functional>

using Fault = emu::CameraCommands::Fault;
using State = emu::CameraCommands::State;

namespace {

// Drives CameraDevice commands against an emulated camera and compares the exact reports written,
// the values returned and the state the camera ends up in. Two tables feed the getter and setter
// tests, which call each method through a member pointer; the remaining tests deal with restarts,
// status bytes, late or damaged replies and framing. Each data row gets a new rig from init and
// loses it in cleanup. Within a test a fault stays in force once set, so the successful call comes
// first, then the silent camera, then the failing write.
struct GetterCase
{
    const char* name;
    qint32 (CameraDevice::*get)();
    // Hex text: three fixed bytes, then group, code, the payload length and a zero byte, seven in
    // all. A getter sends no payload, so its length is 00.
    const char* request;                  // the report, before its zero fill
    // Changes the emulated state directly, without a command, so no extra report is written before
    // the getter runs.
    std::function<void(State&)> prepare; // what the camera holds
    qint32 expected;
    // Differs between getters: orientation has a constant of its own because negative numbers such
    // as -2 are real readings there.
    qint32 failure; // when the camera does not answer
};

// The values show how each answer is widened. 0xFF reads as 255 for the max zoom, but 0xFE reads
// as -2 for the orientation and 0x80 as -128 for the face count. A people count of 261 is 0x105
// and would come out as 5 if only one byte were read. A count of -1 equals that getter's failure
// value, so a caller cannot tell them apart. Autoframing and tiling send the same request and
// derive their result from the one mode.
const GetterCase kGetters[] = {
    {"max zoom, unsigned", &CameraDevice::get_ePtzMaxZoom_, "aabbcc20ad0000", [](State& s) { s.maxZoom = 0xFF; }, 255, -1},
    {"largest max zoom", &CameraDevice::get_maxMaxZoom_, "aabbcc20560000", [](State& s) { s.maxMaxZoom = 6; }, 6,
     INT32_MIN},
    {"orientation, signed", &CameraDevice::get_ePtzMirroring_, "aabbcc20a40000",
     [](State& s) { s.orientation = 0xFE; }, -2, CameraDevice::kNoOrientation},
    {"microphone, unsigned", &CameraDevice::get_microphoneActive_, "aabbcc20170000",
     [](State& s) { s.microphone = 0x80; }, 128, INT32_MIN},
    {"lens options", &CameraDevice::get_lensOptions_, "aabbcc31c60000", [](State& s) { s.lensOptions = 7; }, 7,
     INT32_MIN},
    {"lens position", &CameraDevice::get_lensPosition_, "aabbcc31040000", [](State& s) { s.lensPosition = 5; }, 5,
     INT32_MIN},
    {"UC profile, unsigned", &CameraDevice::get_ucProfile_, "aabbcc20e20000", [](State& s) { s.ucProfile = 0xC8; },
     200, INT32_MIN},
    {"firmware auto-update", &CameraDevice::get_fwAutoUpdate_, "aabbcc20e80000", [](State& s) { s.fwAutoUpdate = 1; },
     1, INT32_MIN},
    {"people count, 32 bits", &CameraDevice::get_peopleCount_, "aabbcc31080000",
     [](State& s) { s.peopleCount = 261; }, 261, -1},
    {"people count, negative", &CameraDevice::get_peopleCount_, "aabbcc31080000",
     [](State& s) { s.peopleCount = -1; }, -1, -1},
    {"in-fence face count, signed", &CameraDevice::get_fenceFaceCount_, "aabbcc20240000",
     [](State& s) { s.inFenceFaceCount = 0x80; }, -128, -1},
    {"autoframing", &CameraDevice::get_ePtzAutoFraming_, "aabbcc20b00000", [](State& s) { s.ePtzMode = 9; }, 1, 0},
    {"tiling", &CameraDevice::get_ePtzTiling_, "aabbcc20b00000", [](State& s) { s.ePtzMode = 8; }, 1, 0},
};

struct SetterCase
{
    const char* name;
    bool (CameraDevice::*set)(const qint32&);
    // Often wider than a byte or not a plain 0 or 1, to show what the setter does to it before it
    // goes on the wire.
    qint32 value;
    const char* report; // the report, before its zero fill
    bool restarts;      // announced, and not waiting for an answer
    // Looks at the camera's own state, so a setter that reports success without effect is noticed.
    std::function<bool(const State&)> applied;
};

// Numbers are cut to their low 8 bits: 0x105 goes out as 05, 264 as 08 and -1 as ff. Switches turn
// a nonzero value into 1, so -5 for the microphone is sent as 01. Rotation runs the other way, 5
// giving orientation 0. The UC profile appears twice because its restart depends on the value: 3
// announces one, while 257, sent as 1, does not.
const SetterCase kSetters[] = {
    {"max zoom, low 8 bits", &CameraDevice::set_ePtzMaxZoom_, 0x105, "aabbcc20ab010005", true,
     [](const State& s) { return s.maxZoom == 5; }},
    {"microphone on", &CameraDevice::set_microphoneActive_, -5, "aabbcc2016010001", true,
     [](const State& s) { return s.microphone == 1; }},
    {"microphone off", &CameraDevice::set_microphoneActive_, 0, "aabbcc2016010000", true,
     [](const State& s) { return s.microphone == 0; }},
    {"lens position", &CameraDevice::set_lensPosition_, 0x105, "aabbcc3106010005", true,
     [](const State& s) { return s.lensPosition == 5; }},
    {"firmware auto-update on", &CameraDevice::set_fwAutoUpdate_, 5, "aabbcc20e6010001", true,
     [](const State& s) { return s.fwAutoUpdate == 1; }},
    {"firmware auto-update off", &CameraDevice::set_fwAutoUpdate_, 0, "aabbcc20e6010000", true,
     [](const State& s) { return s.fwAutoUpdate == 0; }},
    {"UC profile that needs a restart", &CameraDevice::set_ucProfile_, 3, "aabbcc20e0010003", true,
     [](const State& s) { return s.ucProfile == 3; }},
    {"UC profile, low 8 bits", &CameraDevice::set_ucProfile_, 257, "aabbcc20e0010001", false,
     [](const State& s) { return s.ucProfile == 1; }},
    {"go to preset, low 8 bits", &CameraDevice::set_goToEPtzPosition_, 258, "aabbcc209e010002", false,
     [](const State& s) { return s.currentPreset == 2; }},
    {"save preset", &CameraDevice::set_saveToEPtzPosition_, -1, "aabbcc209c0100ff", false,
     [](const State& s) { return s.savedPresets == QList<quint8>{0xFF}; }},
    {"mirroring on", &CameraDevice::set_ePtzHMirroring_, 1, "aabbcc20a2010001", false,
     [](const State& s) { return s.orientation == 1; }},
    {"rotation on", &CameraDevice::set_ePtzRotate180_, 5, "aabbcc20a2010000", false,
     [](const State& s) { return s.orientation == 0; }},
    {"ePTZ mode, low 8 bits", &CameraDevice::set_ePtzMode_, 264, "aabbcc2096010008", false,
     [](const State& s) { return s.ePtzMode == 8; }},
};

QByteArray commandCode(const char* report)
{
    // Skips the three fixed bytes: "aabbcc20ad0000" gives 20 ad, the pair by which faults are set.
    return rig::hex(report).mid(3, 2);
}

} // namespace

class TestCameraCommands : public QObject
{
    Q_OBJECT

private slots:
    // With restarts off the camera stays attached after a setter that would restart it, so the
    // same interface can still be inspected and made to fail.
    void init() { m_rig = std::make_unique<rig::CameraRig>(rig::withoutRestarts()); }
    void cleanup() { m_rig.reset(); }

    void gettersReadTheCameraAndFailWithTheirOwnValue_data()
    {
        rig::addRows(kGetters);
    }

    void gettersReadTheCameraAndFailWithTheirOwnValue()
    {
        QFETCH(int, row);
        const GetterCase& c = kGetters[row];
        CameraDevice& camera = *m_rig->camera;
        m_rig->commands().modify(c.prepare);

        QCOMPARE((camera.*c.get)(), c.expected);
        // takeWritten also empties the record, so the next check sees only the reports of the
        // silent call. Comparing just the last report leaves the getter free to write more than
        // one.
        QCOMPARE(m_rig->takeWritten().last(), rig::report(c.request));

        const QByteArray code = commandCode(c.request);
        // The casts matter for codes of 0x80 and above, which a signed char would hold as negative
        // numbers.
        m_rig->silence(quint8(code.at(0)), quint8(code.at(1)));
        QCOMPARE((camera.*c.get)(), c.failure);
        QCOMPARE(m_rig->takeWritten().last(), rig::report(c.request));

        // The camera is still silent as well; a write that fails has to end in the same value as a
        // missing answer.
        m_rig->command()->setWriteResult(-1);
        QCOMPARE((camera.*c.get)(), c.failure);
    }

    void settersWriteOneByteAndAnnounceRestarts_data()
    {
        rig::addRows(kSetters);
    }

    void settersWriteOneByteAndAnnounceRestarts()
    {
        QFETCH(int, row);
        const SetterCase& c = kSetters[row];
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy restarts(&camera, &CompositeDevice::deviceWillRestart);

        QVERIFY((camera.*c.set)(c.value));
        // The whole list is compared, so a second report, such as a needless retry, would fail the
        // row.
        QCOMPARE(m_rig->takeWritten(), QList<QByteArray>{rig::report(c.report)});
        // Checked without waiting: the emulated camera has applied the write by the time the
        // setter returns, even where no answer was awaited.
        QVERIFY(c.applied(m_rig->commands().state()));
        QCOMPARE(restarts.count(), c.restarts ? 1 : 0);
        if (c.restarts)
            QCOMPARE(restarts.first().first().toBool(), true);

        // A camera that does not answer: a write that restarts it does not wait.
        const QByteArray code = commandCode(c.report);
        m_rig->silence(quint8(code.at(0)), quint8(code.at(1)));
        // Setters that restart the camera succeed once the report is written, answer or not. The
        // others need the answer and return false without it.
        QCOMPARE((camera.*c.set)(c.value), c.restarts);

        // The silent call above may have announced a restart too, and it must not count against
        // the failing write.
        restarts.clear();
        m_rig->command()->setWriteResult(-1);
        QVERIFY(!(camera.*c.set)(c.value));
        // The announcement depends on a successful write; a report that never left must not make
        // listeners expect a restart.
        QCOMPARE(restarts.count(), 0);
    }

    // The camera announces the restart that its write causes; once it is back
    // on the bus, on new interfaces, the camera object reaches it again.
    void aRestartingCameraIsReachedAgainWhenItIsBack()
    {
        // The rig was built with restarts off, so this test switches them on before it writes.
        m_rig->emulated->setRestartsOnRequest(true);
        m_rig->emulated->setRestartDelays(1, 5);
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy restarts(&camera, &CompositeDevice::deviceWillRestart);
        QVERIFY(camera.set_microphoneActive_(0));
        QCOMPARE(restarts.count(), 1);
        QCOMPARE(restarts.first().first().toBool(), true);
        QCOMPARE(m_rig->takeWritten(), QList<QByteArray>{rig::report("aabbcc2016010000")});

        // The registry's part: the camera takes the interfaces of its new attachment.
        QTRY_VERIFY(m_rig->emulated->restartCount() == 1 && m_rig->emulated->isAttached());
        // The old interfaces belong to the attachment that is gone. They are dropped first, then
        // the bus is enumerated again, and only then is the new record handed over.
        camera.removeAllInterfaces();
        m_rig->hid.enumerate();
        QVERIFY(camera.addInterface(usb::InterfaceType::HID, m_rig->emulated->hidRecord(0)));
        // Reads 0, the value written before the restart, so this shows both that the new interface
        // works and that the setting was kept.
        QCOMPARE(camera.get_microphoneActive_(), 0);
        QCOMPARE(m_rig->takeWritten(), QList<QByteArray>{rig::report("aabbcc20170000")});
    }

    void factoryResetAndAgingNeedStatusZero_data()
    {
        QTest::addColumn<quint8>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << quint8(0) << true;
        QTest::newRow("refused") << quint8(1) << false;
    }

    void factoryResetAndAgingNeedStatusZero()
    {
        QFETCH(quint8, status);
        QFETCH(bool, accepted);
        CameraDevice& camera = *m_rig->camera;
        // The status is set for each command by its group and code, the same pairs that appear in
        // the two reports expected below.
        m_rig->commands().setStatus(0x24, 0x98, status);
        m_rig->commands().setStatus(0x20, 0xA0, status);
        QSignalSpy restarts(&camera, &CompositeDevice::deviceWillRestart);

        QCOMPARE(camera.executeAgingCompleteCommand(), accepted);
        QCOMPARE(camera.resetFactoryParameters(), accepted);
        // Both reports are written in both rows: a refusal of the first command does not hold back
        // the second, and neither is repeated.
        QCOMPARE(m_rig->takeWritten(),
                 (QList<QByteArray>{rig::report("aabbcc2498010001"), rig::report("aabbcc20a00000")}));
        // Two commands but at most one announcement, and none when the camera refuses.
        QCOMPARE(restarts.count(), accepted ? 1 : 0);
    }

    void theMaxZoomIsAcknowledgedWithItsOwnCodePlusTwo()
    {
        // The request's code is 0xAD. An answer carrying 0xAE, one above it, must not be taken for
        // the acknowledgement, so the getter ends in its failure value.
        m_rig->commands().setFault(0x20, 0xAD, {Fault::WrongCode, 0xAE});
        QCOMPARE(m_rig->camera->get_ePtzMaxZoom_(), -1);
    }

    void answersThatComeLateShortOrAfterAnotherReport_data()
    {
        // Fault kinds travel as plain int, which needs no metatype declaration; the test casts
        // them back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<qint32>("expected");
        // Late answers are counted in read windows that timed out, not in milliseconds.
        QTest::newRow("after one read window") << int(Fault::Late) << 1 << 7;
        QTest::newRow("after three read windows") << int(Fault::Late) << 3 << -1;
        QTest::newRow("an unrelated report first") << int(Fault::UnrelatedFirst) << 0 << 7;
        // The header takes 7 bytes, so a reply cut to 8 still holds its one payload byte, and one
        // cut to 7 holds none and counts as a failure.
        QTest::newRow("cut to its payload's first byte") << int(Fault::Short) << 8 << 7;
        QTest::newRow("cut before its payload") << int(Fault::Short) << 7 << -1;
    }

    void answersThatComeLateShortOrAfterAnotherReport()
    {
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(qint32, expected);
        // 7 cannot be confused with the failure value of -1.
        m_rig->commands().modify([](State& s) { s.maxZoom = 7; });
        // Must exist before the getter runs and lives to the end of the test. For the other kinds
        // it is built with a count of 0, and the fault is set on the command table instead.
        const LateReplies late(m_rig->command(), kind == int(Fault::Late) ? value : 0);
        if (kind != int(Fault::Late))
            m_rig->commands().setFault(0x20, 0xAD, {Fault::Kind(kind), value});
        QCOMPARE(m_rig->camera->get_ePtzMaxZoom_(), expected);
    }

    void requestsAreFramedToAtLeast64Bytes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("reportLength");
        QTest::addColumn<quint8>("lengthByte");
        QTest::newRow("no payload") << 0 << 64 << quint8(0);
        QTest::newRow("56 bytes") << 56 << 64 << quint8(56);
        QTest::newRow("57 bytes") << 57 << 64 << quint8(57);
        QTest::newRow("58 bytes") << 58 << 65 << quint8(58);
        // 300 payload bytes and the 7-byte header make 307. The length byte holds only the low 8
        // bits, 300 - 256 = 44 = 0x2C. The zero fill ends at 57 bytes of payload, where 7 + 57 is
        // exactly 64.
        QTest::newRow("300 bytes") << 300 << 307 << quint8(0x2C);
    }

    void requestsAreFramedToAtLeast64Bytes()
    {
        QFETCH(int, length);
        QFETCH(int, reportLength);
        QFETCH(quint8, lengthByte);
        // Each payload byte gets its top bit set, so none is zero and the payload cannot be
        // mistaken for the fill after it.
        QByteArray payload(length, '\0');
        for (int i = 0; i < length; ++i)
            payload[i] = char(0x80 | (i & 0x7F));
        usb::hid::HIDDevice device(m_rig->camera->getHidInterface(usb::hid::Command));
        QVERIFY(m_rig->camera->writeCommand(device, camcmd::SET_UC_PROFILE,
                                            reinterpret_cast<const uint8_t*>(payload.constData()), length));
        QByteArray expected = rig::hex("aabbcc20e00000") + payload;
        expected[5] = char(lengthByte);
        expected.append(QByteArray(reportLength - expected.size(), '\0'));
        QCOMPARE(m_rig->takeWritten(), QList<QByteArray>{expected});
        // The shared command constant must keep its zero length byte; a length written into it
        // would leak into later requests.
        QCOMPARE(camcmd::SET_UC_PROFILE.at(5), uint8_t(0));
    }

    void repliesAreCutToTheirPayload_data()
    {
        QTest::addColumn<int>("replyLength");
        QTest::addColumn<int>("payloadLength");
        // One byte less than the 57 that follow the header in a full report. Shorter replies lose
        // just the header: ten bytes leave three.
        QTest::newRow("whole report") << 64 << 56;
        QTest::newRow("ten bytes") << 10 << 3;
        QTest::newRow("header only") << 7 << 0;
    }

    void repliesAreCutToTheirPayload()
    {
        QFETCH(int, replyLength);
        QFETCH(int, payloadLength);
        // Each byte holds its own index, so a payload that starts right after the 7-byte header
        // starts with the value 7.
        QByteArray reply(replyLength, '\0');
        for (int i = 0; i < replyLength; ++i)
            reply[i] = char(i);
        m_rig->camera->processReadData(reply);
        QCOMPARE(reply.size(), payloadLength);
        // front() must not be called on an empty array, which is what the header-only row leaves.
        if (payloadLength > 0)
            QCOMPARE(reply.front(), char(7));
    }

    void usbStandardIsNeverAskedFor()
    {
        QCOMPARE(m_rig->camera->get_usbStandard_(), INT32_MIN);
        // The failure value is returned without a single report being written, so the call costs
        // no wait for an answer.
        QVERIFY(m_rig->takeWritten().isEmpty());
    }

private:
    std::unique_ptr<rig::CameraRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestCameraCommands)
#include "tst_cameracommands.moc"
