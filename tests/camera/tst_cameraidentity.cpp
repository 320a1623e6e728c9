// Firmware identification (the version strings and the firmware-info map) and
// the people count, against the emulated camera.
#include "camerarig.h"
#include "testmain.h"

#include <QTest>
#include <QVariantMap>

using State = emu::CameraCommands::State;

namespace {

// The usual version request. The legacy one below follows it when the answer holds no text, and
// replaces it for a camera in recovery.
constexpr char kVersion[] = "aabbcc20140000";
constexpr char kLegacyVersion[] = "aabbcc20060000";
constexpr char kMinorVersion[] = "aabbcc20220000";
constexpr char kMachineType[] = "aabbcc200a0000";

// Builds the expected traffic in order, for comparison with all that takeWritten() returns; an
// extra, missing or swapped request fails the test.
QList<QByteArray> reports(std::initializer_list<const char*> requests)
{
    QList<QByteArray> result;
    for (const char* request : requests)
        result.append(rig::report(request));
    return result;
}

} // namespace

// Each test fills the emulator's version or count fields, asks the camera object, and checks the
// decoded value. Many also check which requests went out, since an answer alone wouldn't show a
// needless request.
class TestCameraIdentity : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_rig = std::make_unique<rig::CameraRig>(); }
    void cleanup() { m_rig.reset(); }

    void versionStrings_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("legacyAsked");
        QTest::newRow("zero padding") << QByteArray("1.2.3") << QStringLiteral("1.2.3") << false;
        // The literal is split because "\03" would be read as one octal escape. The length is
        // given because a plain C string would end at the first zero; its 6 bytes include the
        // closing zero. Zero bytes are dropped, not treated as the end, so "1.2", zero, "3" gives
        // 1.23.
        QTest::newRow("a zero byte inside") << QByteArray("1.2\0" "3", 6) << QStringLiteral("1.23") << false;
        // Nothing is left once the zeros are dropped, and the empty result is what triggers the
        // legacy request.
        QTest::newRow("zero bytes only") << QByteArray(56, '\0') << QString() << true;
        QTest::newRow("blanks kept") << QByteArray(" v2 ") << QStringLiteral(" v2 ") << false;
        // The byte 0xFF can't occur in UTF-8 and decodes to the replacement character U+FFFD.
        QTest::newRow("not UTF-8") << QByteArray("1.\xff") << QStringLiteral("1.\ufffd") << false;
    }

    void versionStrings()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, version);
        QFETCH(bool, legacyAsked);
        // The legacy version is set in every row, so a fallback that shouldn't happen would show
        // up as 0.9.
        m_rig->commands().modify([&](State& s) {
            s.fwVersion = payload;
            s.legacyFwVersion = "0.9";
        });
        QCOMPARE(m_rig->camera->getFirmwareVersion(), legacyAsked ? QStringLiteral("0.9") : version);
        QCOMPARE(m_rig->takeWritten(), legacyAsked ? reports({kVersion, kLegacyVersion}) : reports({kVersion}));
    }

    void aCameraInRecoveryIsAskedWithTheLegacyCommandOnly()
    {
        // Must come before the version is asked for, as it decides which command is used.
        m_rig->camera->setIsRecovery(true);
        m_rig->commands().modify([](State& s) { s.legacyFwVersion = "0.9.1"; });
        QCOMPARE(m_rig->camera->getFirmwareVersion(), QStringLiteral("0.9.1"));
        QCOMPARE(m_rig->takeWritten(), reports({kLegacyVersion}));
    }

    void theMinorVersionIsAskedOfFourProducts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("supported");
        QTest::newRow("4079") << QStringLiteral("2e7e:4079-01100000") << true;
        QTest::newRow("407c") << QStringLiteral("2e7e:407c-01100000") << true;
        // The product id is compared without regard to case. The fourth product, 407b, has its row
        // in the firmware-info test.
        QTest::newRow("upper case") << QStringLiteral("2e7e:407A-01100000") << true;
        QTest::newRow("4074") << QStringLiteral("2e7e:4074-01100000") << false;
        QTest::newRow("short product id") << QStringLiteral("2e7e:40") << false;
        QTest::newRow("no colon") << QStringLiteral("2e7e4079-01100000") << false;
        // The id must hold exactly one colon: this one is refused although a supported product id
        // follows the first.
        QTest::newRow("two colons") << QStringLiteral("2e7e:4079:01100000") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void theMinorVersionIsAskedOfFourProducts()
    {
        QFETCH(QString, id);
        QFETCH(bool, supported);
        // A second camera object, since the rig's own has a fixed id. It borrows the rig's
        // interfaces and, being local, is gone before cleanup() destroys them.
        CameraDevice camera(id, &m_rig->hid, &m_rig->uvc);
        QCOMPARE(camera.supportsMinorFwVersion(), supported);
    }

    void firmwareInfo_data()
    {
        QTest::addColumn<ushort>("product");
        QTest::addColumn<QByteArray>("minor");
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QList<QByteArray>>("written");
        const QVariantMap plain{{QStringLiteral("machine_type"), QStringLiteral("NV-CAM-A")},
                                {QStringLiteral("fw_version"), QStringLiteral("1.2.3")}};
        QVariantMap withMinor = plain;
        withMinor.insert(QStringLiteral("fw_version_minor"), QStringLiteral("1.2.3.45"));
        // The minor version is asked for between the other two, and the order is part of the
        // comparison.
        QTest::newRow("with minor version") << ushort(0x4079) << QByteArray("1.2.3.45") << withMinor
                                            << reports({kVersion, kMinorVersion, kMachineType});
        // The request is sent, but an empty answer adds no key to the map, unlike the other two
        // keys, which are present even when empty.
        QTest::newRow("minor version of zero bytes") << ushort(0x407b) << QByteArray(8, '\0') << plain
                                                     << reports({kVersion, kMinorVersion, kMachineType});
        // The emulator has a minor version to give, so its absence from the map comes from the
        // product id alone.
        QTest::newRow("product without minor version") << ushort(0x4074) << QByteArray("1.2.3.45") << plain
                                                       << reports({kVersion, kMachineType});
    }

    void firmwareInfo()
    {
        QFETCH(ushort, product);
        QFETCH(QByteArray, minor);
        QFETCH(QVariantMap, info);
        QFETCH(QList<QByteArray>, written);
        // The product is fixed when the rig is built, so the one from init() can't be used. It is
        // released first because assigning the new one directly would construct it while the old
        // one still existed.
        m_rig.reset();
        rig::Options options;
        options.productId = product;
        m_rig = std::make_unique<rig::CameraRig>(options);
        m_rig->commands().modify([&](State& s) { s.minorFwVersion = minor; });
        QCOMPARE(m_rig->camera->get_fwInfo_(), info);
        QCOMPARE(m_rig->takeWritten(), written);
    }

    void aSilentCameraHasEmptyFirmwareInfo()
    {
        // Failed reads still leave machine_type and fw_version in the map as empty strings, so
        // callers find both keys.
        m_rig->command()->setSilent(true);
        const QVariantMap empty{{QStringLiteral("machine_type"), QString()}, {QStringLiteral("fw_version"), QString()}};
        QCOMPARE(m_rig->camera->get_fwInfo_(), empty);
    }

    void peopleCount_data()
    {
        QTest::addColumn<bool>("inFence");
        QTest::addColumn<qint32>("count");
        QTest::addColumn<int>("reportLength"); // 64: whole
        QTest::addColumn<qint32>("expected");
        QTest::newRow("one byte in four") << false << 5 << 64 << 5;
        QTest::newRow("two bytes in four") << false << 261 << 64 << 261;
        // A report cut to 9 bytes yields only the low byte of 0x0907, which is 7, and not 2311.
        QTest::newRow("two bytes") << false << 0x0907 << 9 << 7;
        // A single byte is read as signed: 0xFE is 254 - 256 = -2. The fence count is signed too,
        // so 0x80 gives -128.
        QTest::newRow("one negative byte") << false << 0xFE << 8 << -2;
        QTest::newRow("in the fence") << true << 3 << 64 << 3;
        QTest::newRow("in the fence, negative") << true << 0x80 << 64 << -128;
    }

    void peopleCount()
    {
        QFETCH(bool, inFence);
        QFETCH(qint32, count);
        QFETCH(int, reportLength);
        QFETCH(qint32, expected);
        m_rig->commands().modify([&](State& s) {
            s.peopleCount = count;
            s.inFenceFaceCount = quint8(count);
        });
        // The fault is set only for the shortened rows; a length of 64 leaves the answer whole.
        if (reportLength < 64)
            m_rig->commands().setFault(0x31, 0x08, {emu::CameraCommands::Fault::Short, reportLength});
        QCOMPARE(inFence ? m_rig->camera->get_fenceFaceCount_() : m_rig->camera->get_peopleCount_(), expected);
    }

    void withoutFencingThePeopleCountIsTheTotal()
    {
        // The two counts differ so that the result shows which one was taken: 4 is the total, 2
        // the count in the fence.
        m_rig->commands().modify([](State& s) {
            s.peopleCount = 4;
            s.inFenceFaceCount = 2;
        });
        // The precondition of this test; the total is expected only while fencing is off.
        QVERIFY(!m_rig->camera->isFencingEnabled());
        QCOMPARE(m_rig->camera->get_peopleCount_(), 4);
        QCOMPARE(m_rig->takeWritten().last(), rig::report("aabbcc31080000"));
    }

private:
    std::unique_ptr<rig::CameraRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestCameraIdentity)
#include "tst_cameraidentity.moc"
