// The bar's packet operations on their own, against the emulated bar's
// settings interface: the acknowledgement report, the final acknowledgement,
// an acknowledgement that takes any settings reply, the packet object in the
// bar's schema version, and the lines that tell of packets and replies.
#include "barfixture.h"
#include "logcapture.h"
#include "testmain.h"

#include <QJsonObject>
#include <QTest>

using bartest::BarSetup;
using bartest::LogCapture;
using emu::EmulatedBar;

// Checks single packet helpers of a BarDevice by calling them directly and comparing bytes, JSON
// or debug lines with literal expectations. Each test gets its bar from barOfSchema, which has
// finished detection and forgotten the start-up's settings reports before a version is under test.
// Tests that write then change how the emulated settings interface responds, start a LogCapture,
// make one call, and read back what the interface recorded and what was logged. That order keeps
// start-up traffic and lines out of the results. The metatype lets a list of reports be a table
// column.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// The bar's debug lines, and no others.
const QString kBarDebugLines = QStringLiteral("*.debug=false\nbar_.debug=true");

// fromHex skips characters that are not hex digits, so a typing error in a literal shortens the
// result instead of failing here.
QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(text);
}

// A settings report: its report id, the MessagePack bytes, 0xFF fill to 1024 bytes.
QByteArray settingsReport(char reportId, const QByteArray& packed)
{
    // The packed bytes may be at most 1023 long for the report to come out at 1024. The 39 bytes
    // of the "example" row plus the id make 40, so 984 fill bytes follow; empty packed bytes give
    // the id and 1023 fill bytes.
    QByteArray report = QByteArray(1, reportId) + packed;
    report.append(1024 - report.size(), static_cast<char>(0xFF));
    return report;
}

// Copies the bytes, so the result stays valid when `command` is a temporary that ends with the
// calling expression.
QByteArray bytesOf(const hid::command_t& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.data()), static_cast<qsizetype>(command.size()));
}

// A bar whose schema version is `version`: detected, or none yet for "".
std::unique_ptr<BarSetup> barOfSchema(const QString& version, const BarDevice::Timing& timing = bartest::fastTiming())
{
    // Without detection there is no version to wait for, so this way never returns null. A
    // detected bar can, which is why callers that ask for a version check the pointer first.
    if (version.isEmpty())
        return std::make_unique<BarSetup>(QStringLiteral("1.1.0"), false, timing);
    auto setup = std::make_unique<BarSetup>(version, true, timing);
    // Detection finishes after construction, so its result has to be awaited. Going on earlier
    // would let the probes mix with the reports a test counts.
    if (!norvatest::waitFor([&] { return setup->device->getSchemaVersion() == version; }))
        return nullptr;
    // Drops what detection wrote, so that a test's list of written reports starts empty.
    setup->emulated.interfaceFor(EmulatedBar::SettingsPage)->clearWritten();
    return setup;
}

} // namespace

// Each slot runs once per row of the `_data` slot of the same name. A row has to stream its values
// in the order of the columns and with their exact types, hence the casts and suffixes on the
// numbers.
class TestBarPacketAcks : public QObject
{
    Q_OBJECT

private slots:
    void acknowledgementReports_data()
    {
        QTest::addColumn<QString>("version");
        // Wider than the 32 bits that are sent, so that values from 2^31 on stay positive in the
        // table; the test narrows them to unsigned at the call.
        QTest::addColumn<qint64>("seq");
        QTest::addColumn<int>("idx");
        QTest::addColumn<qint64>("seqSet");
        QTest::addColumn<QByteArray>("packed");
        QTest::newRow("example") << "1.1.0" << qint64(5) << 1 << qint64(7)
                                 << hexBytes("85a369647801a373657105a77365715f73657407a474797065a361636ba3766572a5312e312e30");
        // MessagePack holds 7 in a single byte, but 2^31 takes the marker ce and four bytes. Going
        // through a signed 32-bit integer would make the value negative and change these bytes.
        QTest::newRow("set id of 2^31") << "1.1.0" << qint64(5) << 1 << qint64(0x80000000)
                                        << hexBytes("85a369647801a373657105a77365715f736574ce80000000"
                                               "a474797065a361636ba3766572a5312e312e30");
        // A read's sequence number is unsigned: one of 2^31 or more is repeated as it is.
        QTest::newRow("sequence of 2^31 and more") << "1.1.0" << qint64(0x80000005) << 2 << qint64(7)
                                                   << hexBytes("85a369647802a3736571ce80000005a77365715f73657407"
                                                          "a474797065a361636ba3766572a5312e312e30");
        QTest::newRow("no schema version yet") << "" << qint64(5) << 3 << qint64(7)
                                               << hexBytes("85a369647803a373657105a77365715f73657407a474797065a361636b"
                                                      "a3766572a0");
    }

    void acknowledgementReports()
    {
        QFETCH(QString, version);
        QFETCH(qint64, seq);
        QFETCH(int, idx);
        QFETCH(qint64, seqSet);
        QFETCH(QByteArray, packed);
        const std::unique_ptr<BarSetup> bar = barOfSchema(version);
        QVERIFY(bar);
        const QByteArray report = bytesOf(bar->device->createAckCommand_(quint32(seq), idx, uint32_t(seqSet)));
        QCOMPARE(report.toHex(), settingsReport(0x30, packed).toHex());
        // Creating the command must not send it: writing is left to the two send methods tested
        // below.
        QVERIFY(bar->written(EmulatedBar::SettingsPage).isEmpty());
    }

    // The acknowledgement of the last packet is written once and nothing is awaited.
    void theFinalAcknowledgementIsWrittenOnce_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("line");
        QTest::newRow("written") << false << "bar_: Sent final ACK for packet 3 seq_set: 7";
        QTest::newRow("write refused") << true << "bar_: Failed to send final ACK for packet 3";
    }

    void theFinalAcknowledgementIsWrittenOnce()
    {
        QFETCH(bool, refused);
        QFETCH(QString, line);
        const std::unique_ptr<BarSetup> bar = barOfSchema(QStringLiteral("1.1.0"));
        QVERIFY(bar);
        const std::shared_ptr<emu::HidInterface> settings = bar->emulated.interfaceFor(EmulatedBar::SettingsPage);
        // Set after detection, whose probes have to get through. A refused report is not recorded
        // as written, so the expected list is empty in that case.
        if (refused)
            settings->setWriteRefusal([](const QByteArray&) { return true; });
        const QByteArray expected = settingsReport(
            0x30, hexBytes("85a369647803a373657105a77365715f73657407a474797065a361636ba3766572a5312e312e30"));
        LogCapture log(kBarDebugLines);
        bar->device->sendFinalPacketAck_(5, 3, 7);
        // Comparing whole lists also proves the count: a second write, or a retry after the
        // refusal, would fail here.
        QCOMPARE(settings->written(), refused ? QList<QByteArray>() : QList<QByteArray>{expected});
        // Both kinds of line go into one list, so the comparison fails if the wrong one appears,
        // if both do, or if one is repeated.
        QStringList outcome = log.linesStartingWith(QStringLiteral("bar_: Sent final ACK"));
        outcome += log.linesStartingWith(QStringLiteral("bar_: Failed to send final ACK"));
        QCOMPARE(outcome, QStringList{line});
    }

    // Whatever settings reply comes first ends the acknowledgement; without
    // one it is written again until the request gives up. Here it gives up
    // when its logical device is locked, which the bar does as it takes the
    // third write: the tries are counted, not how many a deadline held.
    void anAcknowledgementTakesAnySettingsReply_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies"); // to every written report
        QTest::addColumn<bool>("answered");
        // Puts the packed bytes under report id 0x31, the one that counts as a settings reply
        // here. Rows with id 0x32 stand for a report that must be passed over.
        const auto reply = [](const char* packed) { return settingsReport(0x31, hexBytes(packed)); };
        QTest::newRow("resp") << QList<QByteArray>{reply("82a373657105a474797065a472657370")} << true;
        QTest::newRow("nack") << QList<QByteArray>{reply("82a373657105a474797065a46e61636b")} << true;
        QTest::newRow("ack of another sequence") << QList<QByteArray>{reply("82a373657109a474797065a361636b")} << true;
        QTest::newRow("packet of another set")
            << QList<QByteArray>{reply("83a369647802a77365715f73657463a474797065a472657370")} << true;
        QTest::newRow("bytes that do not decode") << QList<QByteArray>{reply("c1")} << true;
        QTest::newRow("fill only") << QList<QByteArray>{reply("")} << true;
        // The order matters: the foreign report arrives first and must not end the wait, while the
        // reply behind it must.
        QTest::newRow("another report, then a reply")
            << QList<QByteArray>{settingsReport(0x32, hexBytes("80")), reply("82a373657105a474797065a46e61636b")} << true;
        QTest::newRow("silence") << QList<QByteArray>() << false;
        QTest::newRow("another report only") << QList<QByteArray>{settingsReport(0x32, hexBytes("80"))} << false;
    }

    void anAcknowledgementTakesAnySettingsReply()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(bool, answered);
        const std::unique_ptr<BarSetup> bar = barOfSchema(QStringLiteral("1.1.0"), bartest::patientTiming());
        QVERIFY(bar);
        const std::shared_ptr<emu::HidInterface> settings = bar->emulated.interfaceFor(EmulatedBar::SettingsPage);
        // The acknowledgement is written on this thread, the logical device's: the lock holds before the next try.
        int writes = 0;
        // Installed after detection, so it sees the acknowledgement's writes alone. In the
        // "silence" row, writes 1 and 2 bring nothing and write 3 locks the device, which leaves
        // three reports. With an accepted reply the first write is the last, and the lock is never
        // reached.
        settings->setResponder([replies, &writes, &bar](const QByteArray&) {
            if (++writes == 3)
                bar->logical->lock(bar->device->id(), 0);
            QList<emu::Report> reports;
            for (const QByteArray& data : replies)
                reports.append({data, 0});
            return reports;
        });
        const QByteArray ack = settingsReport(
            0x30, hexBytes("85a369647804a373657105a77365715f73657407a474797065a361636ba3766572a5312e312e30"));
        LogCapture log(kBarDebugLines);
        bar->device->sendPacketAck_(5, 4, 7);

        const QList<QByteArray> written = settings->written();
        // A retry repeats the same bytes, sequence number included; it does not count as a new
        // request.
        for (const QByteArray& report : written)
            QCOMPARE(report.toHex(), ack.toHex());
        QCOMPARE(written.size(), answered ? 1 : 3);
        // The line tells of an answered acknowledgement, not of a written one: three writes
        // without a reply leave no such line.
        QCOMPARE(log.linesStartingWith(QStringLiteral("bar_: Sent ACK for packet")),
                 answered ? QStringList{QStringLiteral("bar_: Sent ACK for packet 4 seq_set: 7")} : QStringList());
    }

    void packetObjectsCarryTheSchemaVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("seq");
        // The largest 32-bit sequence number, 2^32 - 1, has to appear in the object as a positive
        // number and not as -1.
        QTest::newRow("1.1.0") << "1.1.0" << "set" << qint64(4294967295);
        QTest::newRow("no schema version yet") << "" << "get" << qint64(0);
    }

    void packetObjectsCarryTheSchemaVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, type);
        QFETCH(qint64, seq);
        const std::unique_ptr<BarSetup> bar = barOfSchema(version);
        QVERIFY(bar);
        LargePacketHandler::PacketInfo packet;
        packet.idx = 2;
        packet.total = 3;
        // This value and the packet's CRC have their top bit set, so a signed conversion on the
        // way to JSON would show as a negative number: 0x80000001 must come out as 2147483649.
        packet.seq_set = 0x80000001;
        packet.crc = 0xCAFEBABE;
        packet.crc_set = 0x1F2E;
        // Raw bytes cannot stand in JSON, so they are expected as Base64: 80 01 ff becomes "gAH/".
        packet.data = hexBytes("8001ff");
        const QJsonObject expected{
            {"ver", version},         {"seq", seq},           {"type", type},
            {"idx", 2},               {"total", 3},           {"seq_set", qint64(2147483649)},
            {"crc", qint64(3405691582)}, {"crc_set", 7982}, {"msg", "gAH/"},
        };
        QCOMPARE(bar->device->createPacketJson_(packet, type, uint32_t(seq)), expected);
    }

    // A packet's bytes are a slice of a packed settings message: the line
    // tells their size and CRC, never the bytes.
    void packetDetailsShowSizeAndCrcOnly_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");
        QTest::addColumn<QString>("line");
        const QByteArray secret = QByteArrayLiteral("\xa8password\xad" "Wq9#Lm2!Secret");
        // The secret fills bytes 40 to 63, with filler on both sides up to 100 bytes, so a dump of
        // the data would show it.
        QByteArray hundred = QByteArray(40, 'x') + secret;
        hundred.append(100 - hundred.size(), 'y');
        // The CRC is handed in, not computed from the data, so it need not match. It is printed in
        // lower-case hex without padding: 0x1F2E gives "1f2e" and 0 gives "0".
        QTest::newRow("100 bytes") << hundred << 0x1F2Eu
                                   << "bar_: Packet Details ( \"SET_PACKET\" ) - idx: 2 total: 3 size: 100 CRC: \"1f2e\"";
        QTest::newRow("3 bytes") << secret.left(3) << 0xCBF43926u
                                 << "bar_: Packet Details ( \"SET_PACKET\" ) - idx: 2 total: 3 size: 3 CRC: \"cbf43926\"";
        QTest::newRow("empty") << QByteArray() << 0u
                               << "bar_: Packet Details ( \"SET_PACKET\" ) - idx: 2 total: 3 size: 0 CRC: \"0\"";
    }

    void packetDetailsShowSizeAndCrcOnly()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);
        QFETCH(QString, line);
        const std::unique_ptr<BarSetup> bar = barOfSchema(QString());
        LogCapture log(kBarDebugLines);
        bar->device->logPacketDetails_(QStringLiteral("SET_PACKET"), 2, 3, data, crc);
        // Compares everything captured, so an additional line carrying the bytes would fail too.
        QCOMPARE(log.lines(), QStringList{line});
    }

    // The content of a reply report is logged for a bar only.
    void replyContentIsLoggedForABarOnly_data()
    {
        QTest::addColumn<bool>("withBar");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("firstLine"); // empty: no line at all
        QTest::newRow("bar, a reply") << true << settingsReport(0x31, hexBytes("81a474797065a472657370"))
                                      << "bar_: === MessagePack Content ( \"OP\" ) ===";
        QTest::newRow("bar, malformed") << true << settingsReport(0x31, hexBytes("c1"))
                                        << "bar_: Failed to unpack MessagePack data for operation \"OP\" : parse error";
        QTest::newRow("no bar, a reply") << false << settingsReport(0x31, hexBytes("81a474797065a472657370")) << "";
        QTest::newRow("no bar, malformed") << false << settingsReport(0x31, hexBytes("c1")) << "";
    }

    void replyContentIsLoggedForABarOnly()
    {
        QFETCH(bool, withBar);
        QFETCH(QByteArray, report);
        QFETCH(QString, firstLine);
        const std::unique_ptr<BarSetup> bar = barOfSchema(QString());
        LogCapture log(kBarDebugLines);
        // The null pointer is a valid argument that turns the logging off, for well-formed and
        // malformed reports alike.
        logMessagePackDataGlobal(withBar ? bar->device.get() : nullptr, QStringLiteral("OP"), report);
        const QStringList lines = log.lines();
        // Without a bar the whole log must be empty. With one, just the first line is fixed and
        // the content lines after it are left open; value(0) yields an empty string if nothing was
        // logged, so the comparison fails instead of reading past the end.
        if (firstLine.isEmpty())
            QCOMPARE(lines, QStringList());
        else
            QCOMPARE(lines.value(0), firstLine);
    }
};

NORVA_TEST_GUILESS_MAIN(TestBarPacketAcks)
#include "tst_barpacketacks.moc"
