// The settings codec on its own: packing, the report envelope, decoding,
// the reply rules, the packet format, the write plan and the redaction of
// what is logged. The exchanges themselves run against the real BarDevice in
// tests/bar.
#include "bar/settings/largepackethandler.h"
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingslogging.h"
#include "bar/settings/settingstransfer.h"
#include "logtap.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using Packet = LargePacketHandler::PacketInfo;

// QTest keeps the cells of a data row by their meta-type, and rows further down carry lists of
// packets. The macro has to stand in the global namespace, which is why it comes before the
// anonymous one.
Q_DECLARE_METATYPE(Packet)

namespace {

// Expected bytes are written as hex text so that the MessagePack headers stay readable: "cd0100"
// becomes the three bytes CD 01 00.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A reply report around some MessagePack bytes.
QByteArray replyReport(const QByteArray& packed)
{
    // Byte 0 is the report id, the packed bytes start at byte 1, and 0xFF fills the rest up to
    // ReportSize. 0xFF is itself a valid MessagePack value, -1, so a reader cannot find the end of
    // the data by looking for the fill. The packed bytes must leave room for the id.
    QByteArray report = QByteArray(1, barsettings::ReplyReportId) + packed;
    report.append(barsettings::ReportSize - report.size(), static_cast<char>(0xFF));
    return report;
}

// {"a": text} packs to 1 + 2 + 3 + the text's length bytes (from 262 bytes on).
QJsonObject objectOfPackedSize(int size)
{
    // The 6 bytes are the map header, the two bytes of the key "a" and a three-byte text header.
    // For size 1023 the text has 1017 characters, and 81 a1 61 da 03 f9 stands in front of it.
    // Texts below 256 bytes get a shorter header, so a smaller size than 262 would come out wrong.
    return {{QStringLiteral("a"), QString(size - 6, QLatin1Char('x'))}};
}

} // namespace

// QTest runs the private slots in the order they are declared here. A slot named x_data fills the
// table for the slot x, which then runs once per row and reads the columns by name, so a column
// renamed or retyped in one must be changed in the other too.
class TestSettingsCodec : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this slot before the first test. A test that turns debug output on puts these
    // same rules back afterwards, so later tests start from the same state.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=false\nlargePacket.debug=false"));
    }

    // The CRC table is readied by the first CRC of the process, once: first
    // of the tests, before anything here computed a CRC.
    void theCrcTableIsReadiedOnce()
    {
        // Setting filter rules replaces the earlier ones. The line about the table is a debug
        // message of this category, so without this rule nothing would be there to count.
        QLoggingCategory::setFilterRules(QStringLiteral("largePacket.debug=true"));
        QStringList lines;
        uint32_t first = 0;
        QList<LargePacketHandler::PacketInfo> packets;
        {
            // The capture lives just for this block, so the lines are copied out before it closes
            // and are checked after logging is back to normal.
            const norvatest::LogCapture log(norvatest::everyMessage, norvatest::noMessage);
            // Three ways to reach the table follow one another: computing a CRC, asking for the
            // table outright, and splitting a message, which computes CRCs of its own. Whichever
            // comes first has to ready it, and the other two must not do so again.
            first = LargePacketHandler::calculateCRC32(QByteArray("123456789"));
            LargePacketHandler::initializeCRC32Table();
            packets = LargePacketHandler::splitMessage(QJsonObject());
            lines = log.texts();
        }
        // The rules are restored ahead of the checks, because a failing QCOMPARE returns from the
        // function at once and would leave debug output on for the tests after it.
        QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=false\nlargePacket.debug=false"));

        // 0xCBF43926 is the published check value of the common CRC-32 for the digits 1 to 9.
        // Getting it from the very first call shows that the table was complete before it was
        // used.
        QCOMPARE(first, 0xCBF43926u);
        // An empty object still packs to one byte, so it gives one packet rather than none.
        QCOMPARE(packets.size(), 1);
        QCOMPARE(lines.count(QStringLiteral("CRC32 table initialized")), 1);
        // The message must also come first: a table readied after other work had logged something
        // would fail here even if the count were right.
        QCOMPARE(lines.first(), QStringLiteral("CRC32 table initialized"));
    }

    void crcHasItsCheckValues_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");
        // The start value and the final inversion of CRC-32 cancel out when there is no input,
        // hence 0.
        QTest::newRow("empty") << QByteArray() << 0u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x414FA339u;
        // The cast keeps the low 8 bits, so i = 37 gives 259 and the byte 3. As 7 and 256 share no
        // factor, the 1000 bytes run through all 256 byte values at least three times, those with
        // the top bit set included, where a signed char would upset a table lookup.
        QTest::newRow("every seventh byte") << [] {
            QByteArray bytes;
            for (int i = 0; i < 1000; ++i)
                bytes.append(static_cast<char>(i * 7));
            return bytes;
        }() << 0x114AD5FFu;
    }

    void crcHasItsCheckValues()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);
        QCOMPARE(LargePacketHandler::calculateCRC32(data), crc);
    }

    void packsValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // These are the bytes of the value alone; the test puts the map header and the key in
        // front.
        QTest::addColumn<QByteArray>("bytes");
        // A JSON number without a fraction packs as an integer, so 3.0 takes one byte and not the
        // nine of a float.
        QTest::newRow("3.0") << QJsonValue(3.0) << hex("03");
        QTest::newRow("127") << QJsonValue(127) << hex("7f");
        // 127 is the last number that is its own byte. From 128 on a header tells the width: cc
        // for one byte, cd for two, ce for four and cf for eight. The rows sit on the edges where
        // the width changes.
        QTest::newRow("128") << QJsonValue(128) << hex("cc80");
        QTest::newRow("256") << QJsonValue(256) << hex("cd0100");
        QTest::newRow("65536") << QJsonValue(65536) << hex("ce00010000");
        QTest::newRow("2^32") << QJsonValue(4294967296.0) << hex("cf0000000100000000");
        QTest::newRow("-1") << QJsonValue(-1) << hex("ff");
        // -32 is the last negative number that fits one byte (e0); -33 already needs the header d0
        // and the byte df, and -129 needs two bytes after d1.
        QTest::newRow("-32") << QJsonValue(-32) << hex("e0");
        QTest::newRow("-33") << QJsonValue(-33) << hex("d0df");
        QTest::newRow("-129") << QJsonValue(-129) << hex("d1ff7f");
        QTest::newRow("1.5") << QJsonValue(1.5) << hex("cb3ff8000000000000");
        // Negative zero counts as a whole number and loses its sign.
        QTest::newRow("-0") << QJsonValue(-0.0) << hex("00");
        // 2^64 is whole but one more than eight unsigned bytes can hold, so it falls back to a
        // 64-bit float.
        QTest::newRow("2^64") << QJsonValue(18446744073709551616.0) << hex("cb43f0000000000000");
        // The number goes through a double on its way, which has no room for the last bit: 2^53+1
        // is written as 2^53, the bytes 0020000000000000. Whole numbers beyond 2^53 can therefore
        // change by packing.
        QTest::newRow("2^53+1") << QJsonValue(qint64(9007199254740993)) << hex("cf0020000000000000");
        QTest::newRow("true") << QJsonValue(true) << hex("c3");
        QTest::newRow("false") << QJsonValue(false) << hex("c2");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << hex("c0");
        QTest::newRow("empty text") << QJsonValue(QString()) << hex("a0");
        // Up to 31 bytes the text length sits in the header byte itself (a0 plus 31 is bf). 32
        // bytes need the header d9 and a length byte, and from 256 on the length takes two bytes
        // after da: 300 is 012c.
        QTest::newRow("31 bytes") << QJsonValue(QString(31, QLatin1Char('x'))) << hex("bf") + QByteArray(31, 'x');
        QTest::newRow("32 bytes") << QJsonValue(QString(32, QLatin1Char('x'))) << hex("d920") + QByteArray(32, 'x');
        QTest::newRow("300 bytes") << QJsonValue(QString(300, QLatin1Char('x'))) << hex("da012c") + QByteArray(300, 'x');
        // The length counts UTF-8 bytes and not characters: two letters of two bytes each give a4.
        QTest::newRow("utf-8") << QJsonValue(QStringLiteral("äö")) << hex("a4c3a4c3b6");
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << hex("90");
    }

    void packsValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, bytes);
        // The packer takes an object, so the value travels as {"v": value}, which puts 81 a1 76 in
        // front of it. Comparing hex text keeps a failure readable.
        QCOMPARE(barsettings::pack({{QStringLiteral("v"), value}}).toHex(), (hex("81a176") + bytes).toHex());
    }

    void packsObjects_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QByteArray>("start");
        QJsonObject fifteen;
        // Adding 10 makes each key two characters long, "10" to "24", and so keeps them apart from
        // "99", which is added below as the sixteenth.
        for (int i = 0; i < 15; ++i)
            fifteen.insert(QString::number(i + 10), i);
        QJsonObject sixteen = fifteen;
        sixteen.insert(QStringLiteral("99"), 0);
        QTest::newRow("empty") << QJsonObject() << hex("80");
        // QJsonObject keeps its keys sorted, so "a" is packed first although "b" was given first.
        // Equal objects thus pack to equal bytes, whatever the order of insertion.
        QTest::newRow("sorted keys") << QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}} << hex("82a16102a16201");
        QTest::newRow("nested") << QJsonObject{{QStringLiteral("a"), QJsonArray{1, QJsonObject{{QStringLiteral("b"), QJsonValue::Null}}}}}
                                << hex("81a161920181a162c0");
        // The two long rows name just the header. A map of up to 15 entries has its count in the
        // header byte (8f); the sixteenth entry moves the count to two bytes after de.
        QTest::newRow("15 keys") << fifteen << hex("8f");
        QTest::newRow("16 keys") << sixteen << hex("de0010");
    }

    void packsObjects()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QByteArray, start);
        // This compares the beginning, so a row may stop after the header. Bytes left over after
        // the expected ones would not be noticed here.
        QVERIFY2(barsettings::pack(object).startsWith(start), barsettings::pack(object).toHex().constData());
    }

    void buildsTheExampleReports()
    {
        // No version is given, and the message carries "1.0.0". The expected bytes read: report id
        // 30, a map of three, seq 1000 (cd03e8), type "get", ver "1.0.0". The keys follow in
        // sorted order.
        const QByteArray get = barsettings::messageReport(barsettings::envelope(QStringLiteral("get"), 1000, QString()));
        QCOMPARE(get.left(28).toHex(), hex("3083a3736571cd03e8a474797065a3676574a3766572a5312e302e30").toHex());
        // 28 bytes of content and 996 of fill make the full 1024. The report is sent at its full
        // size however short the message is.
        QCOMPARE(get.mid(28), QByteArray(996, static_cast<char>(0xFF)));

        // The arguments are the seq, the idx and the seq_set, in that order, while the bytes have
        // them sorted by key: idx 1, seq 5, seq_set 7.
        const QByteArray ack = barsettings::messageReport(barsettings::ackMessage(5, 1, 7, QStringLiteral("1.1.0")));
        QCOMPARE(ack.left(40).toHex(),
                 hex("3085a369647801a373657105a77365715f73657407a474797065a361636ba3766572a5312e312e30").toHex());
        QCOMPARE(ack.mid(40), QByteArray(984, static_cast<char>(0xFF)));

        // 2^31 does not fit a signed 32-bit integer. It has to leave as the unsigned ce 80000000,
        // or the bar would be told a negative set number.
        const QByteArray bigSet = barsettings::messageReport(barsettings::ackMessage(5, 1, 0x80000000u, QString()));
        QVERIFY(bigSet.contains(hex("a77365715f736574ce80000000")));
    }

    // The report as the bar's exchanges write it: the same bytes, and nothing
    // for a message that fits no report.
    void preparesCommandsAsBytes_data()
    {
        QTest::addColumn<QJsonObject>("message");
        // An empty start stands for a message that must give no bytes at all.
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("get") << barsettings::envelope(QStringLiteral("get"), 1000, QString())
                             << hex("3083a3736571cd03e8a474797065a3676574a3766572a5312e302e30");
        // MaxPackedSize is the report without its id byte. The text is 1017 characters long, which
        // is the 03f9 in the expected header.
        QTest::newRow("fits exactly") << objectOfPackedSize(barsettings::MaxPackedSize) << hex("3081a161da03f9");
        QTest::newRow("one byte too many") << objectOfPackedSize(barsettings::MaxPackedSize + 1) << QByteArray();
    }

    void preparesCommandsAsBytes()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QByteArray, start);
        const std::vector<uint8_t> command = barsettings::getPreparedSettingsCommand(message);
        const QByteArray bytes(reinterpret_cast<const char*>(command.data()), static_cast<qsizetype>(command.size()));
        // The vector for the device and the QByteArray form must agree over the whole report, the
        // fill included.
        QCOMPARE(bytes, barsettings::messageReport(message));
        QCOMPARE(bytes.left(start.size()).toHex(), start.toHex());
        // For a refused message the comparison above is between two empty pieces and would pass
        // for any bytes, so this line is what proves that nothing was prepared.
        QCOMPARE(bytes.isEmpty(), start.isEmpty());
    }

    // A path of keys joined by "/", each trimmed; a key that is missing, or a
    // path that goes on below a value that is no object, gives a null value
    // and the warning naming the key.
    void findsItemsByPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("item");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("nested value") << "network/auth_mode" << QJsonValue("peap") << QString();
        QTest::newRow("blanks around the keys") << " network /  auth_mode " << QJsonValue("peap") << QString();
        QTest::newRow("section") << "control" << QJsonValue(QJsonObject{{"label", QJsonValue()}, {"levels", QJsonArray{1, 2}}})
                                 << QString();
        QTest::newRow("array") << "control/levels" << QJsonValue(QJsonArray{1, 2}) << QString();
        // A null that is stored and a key that is missing give the same value. The warning is what
        // tells them apart, so a caller that needs the difference cannot get it from the result.
        QTest::newRow("a null that is there") << "control/label" << QJsonValue() << QString();
        QTest::newRow("missing key") << "network/gateway" << QJsonValue()
                                     << "Key not found or is not an object: \"gateway\"";
        // Two slashes in a row are not folded into one: the piece between them is looked up as the
        // key "", which is not there.
        QTest::newRow("empty segment") << "network//auth_mode" << QJsonValue()
                                       << "Key not found or is not an object: \"\"";
        QTest::newRow("empty path") << "" << QJsonValue() << "Key not found or is not an object: \"\"";
        // The key that is named is the one that could not be looked up, "kind", and not the text
        // value above it that stopped the search.
        QTest::newRow("below a text") << "network/auth_mode/kind" << QJsonValue()
                                      << "Key not found or is not an object: \"kind\"";
        // Array elements cannot be reached by number; a path can name the array as a whole, as a
        // row above does.
        QTest::newRow("below an array") << "control/levels/0" << QJsonValue()
                                        << "Key not found or is not an object: \"0\"";
    }

    void findsItemsByPath()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, item);
        QFETCH(QString, warning);
        const QJsonObject settings{
            {"network", QJsonObject{{"auth_mode", "peap"}, {"dhcp", true}}},
            {"control", QJsonObject{{"label", QJsonValue()}, {"levels", QJsonArray{1, 2}}}},
        };
        // The capture has to be in place before the search, since the warning is written during
        // it.
        const norvatest::LogCapture log(norvatest::everyMessage, norvatest::noMessage);
        const QJsonValue found = barsettings::findSettingsItem(settings, path);
        QCOMPARE(found, item);
        // The whole list is compared, so a second warning fails the test just as a missing one
        // does.
        QCOMPARE(log.texts(), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    void drawsFreshSequenceNumbers()
    {
        const QJsonObject first = barsettings::getSettingsCommandJson(QStringLiteral("get"), QString());
        const QJsonObject second = barsettings::getSettingsCommandJson(QStringLiteral("get"), QString());
        QCOMPARE(first.value(QLatin1String("ver")).toString(), QStringLiteral("1.0.0"));
        // A reply is matched to its request by "seq", so two commands made one after the other
        // must not share a number.
        QVERIFY(first.value(QLatin1String("seq")) != second.value(QLatin1String("seq")));
    }

    // A message is never cut: one packed byte too many gives no report at all.
    void refusesMessagesThatDoNotFit()
    {
        const QByteArray full = barsettings::messageReport(objectOfPackedSize(barsettings::MaxPackedSize));
        QCOMPARE(full.size(), barsettings::ReportSize);
        // The last byte is an "x" of the text: the message reaches to the very end and leaves no
        // fill.
        QVERIFY(!full.endsWith(static_cast<char>(0xFF)));
        QVERIFY(barsettings::messageReport(objectOfPackedSize(barsettings::MaxPackedSize + 1)).isEmpty());
    }

    // Byte 0 is the report id; the one object after it is read, whatever follows.
    void decodesReplies_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject minusOne{{QStringLiteral("v"), -1}};
        // The last byte of the data looks just like the fill. A decoder that first stripped
        // trailing 0xFF bytes would lose the value here, and in the next row the second byte of
        // 255 (ccff).
        QTest::newRow("ends in -1") << replyReport(hex("81a176ff")) << minusOne;
        QTest::newRow("ends in 255") << replyReport(hex("81a176ccff")) << QJsonObject{{QStringLiteral("v"), 255}};
        QTest::newRow("no fill") << (QByteArray(1, barsettings::ReplyReportId) + hex("81a176ff")) << minusOne;
        // The first byte after the id then reads as the number -1, which is no map, and what is no
        // map gives an empty object.
        QTest::newRow("only fill") << replyReport({}) << QJsonObject();
        QTest::newRow("empty") << QByteArray() << QJsonObject();
        // The map announces two entries and holds one. Without fill the data ends there, and the
        // entry that was read is dropped too: a broken reply gives nothing rather than a part.
        QTest::newRow("cut short") << (QByteArray(1, barsettings::ReplyReportId) + hex("82a176ff")) << QJsonObject();
        // The header announces 4294967295 elements. The fill would pass for elements of -1 until
        // the report ends, so the count in a header cannot be trusted before the elements have
        // really been read.
        QTest::newRow("huge array header") << replyReport(hex("81a176ddffffffff")) << QJsonObject();
        QTest::newRow("huge map header") << replyReport(hex("dfffffffff")) << QJsonObject();
        // MessagePack allows the number 1 as a key, but a JSON object does not, so the whole reply
        // is dropped.
        QTest::newRow("non-text key") << replyReport(hex("810101")) << QJsonObject();
        QTest::newRow("top-level array") << replyReport(hex("9101")) << QJsonObject();
        QTest::newRow("never-used byte") << replyReport(hex("c1")) << QJsonObject();
    }

    void decodesReplies()
    {
        QFETCH(QByteArray, report);
        QFETCH(QJsonObject, expected);
        QCOMPARE(barsettings::decodeSettingsData(report), expected);
    }

    // Unpacked values map to JSON directly: no digits lost, no text in place of bytes.
    void decodesValuesExactly()
    {
        const double fraction = 0.12345678901234567;
        // 86 is a map of six entries; one added or removed below has to change this byte as well.
        const QByteArray packed = hex("86")                              //
            + hex("a162c403010203")                                       // "b": bin 01 02 03
            + hex("a166cb") + barsettings::pack({{QStringLiteral("x"), fraction}}).mid(4) // "f": float 64
            + hex("a167ca3fc00000")                                      // "g": float 32 1.5
            + hex("a169cf8000000000000000")                              // "i": 2^63
            + hex("a16ecb7ff8000000000000")                              // "n": NaN
            + hex("a170cb7ff0000000000000");                             // "p": +Inf
        const QJsonObject decoded = barsettings::decodeSettingsData(replyReport(packed));
        QCOMPARE(decoded.size(), 6);
        // JSON has no bytes, so they arrive as base64: 01 02 03 becomes "AQID".
        QCOMPARE(decoded.value(QLatin1String("b")).toString(), QStringLiteral("AQID"));
        QCOMPARE(decoded.value(QLatin1String("f")).toDouble(), fraction);
        QCOMPARE(decoded.value(QLatin1String("g")).toDouble(), 1.5);
        // 2^63 is one more than a signed 64-bit integer holds. Read as signed, it would turn
        // negative.
        QCOMPARE(decoded.value(QLatin1String("i")).toDouble(), 9223372036854775808.0);
        // NaN is not equal to itself, so a plain comparison would fail even for the right result.
        QVERIFY(std::isnan(decoded.value(QLatin1String("n")).toDouble()));
        QCOMPARE(decoded.value(QLatin1String("p")).toDouble(), std::numeric_limits<double>::infinity());
    }

    // Each kind of exchange has its own rule: a read or write in one report,
    // the next packet of a read.
    void acceptsReplies_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("accepted");
        const auto message = [](const char* type, qint64 seq) {
            return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("seq"), seq}};
        };
        const auto with = [](QJsonObject object, const char* key, const QJsonValue& value) {
            object.insert(QLatin1String(key), value);
            return object;
        };
        const QJsonObject get = message("get", 77);
        const QJsonObject set = message("set", 77);
        // 3000000000 lies between 2^31 and 2^32, so a sequence number read as a signed int would
        // go wrong and these rows would show it.
        const QJsonObject bigGet = message("get", 3000000000);
        // This stands for the acknowledgement that was sent for packet 2 of a set, which asks the
        // bar for packet 3.
        const QJsonObject ack = with(with(message("ack", 77), "idx", 2), "seq_set", qint64(4000000000));
        const QString request = QStringLiteral("request");
        const QString nextPacket = QStringLiteral("next packet");

        QTest::newRow("get: resp") << request << get << message("resp", 77) << true;
        // A reply with "seq" 0 or without one is taken as the answer; a different number that is
        // not 0 is refused, as the row with 78 shows.
        QTest::newRow("get: resp, seq 0") << request << get << message("resp", 0) << true;
        QTest::newRow("get: resp, no seq") << request << get << QJsonObject{{QStringLiteral("type"), QStringLiteral("resp")}}
                                           << true;
        QTest::newRow("get: resp, other seq") << request << get << message("resp", 78) << false;
        QTest::newRow("get: nack") << request << get << message("nack", 77) << false;
        QTest::newRow("get: ack") << request << get << message("ack", 77) << false;
        QTest::newRow("get: NACK") << request << get << message("NACK", 77) << false;
        QTest::newRow("get: empty reply") << request << get << QJsonObject() << false;
        QTest::newRow("seq >= 2^31: same") << request << bigGet << message("resp", 3000000000) << true;
        QTest::newRow("seq >= 2^31: other") << request << bigGet << message("resp", 3000000001) << false;
        // The type of the reply has to suit the type that was sent: "resp" answers a get and "ack"
        // answers a set, and the two cannot stand in for each other.
        QTest::newRow("set: ack") << request << set << message("ack", 77) << true;
        QTest::newRow("set: resp") << request << set << message("resp", 77) << false;
        // The next packet must belong to the same seq_set and have the idx after the acknowledged
        // one: 2 was sent, so 3 is accepted, while a repeated 2 or a packet of another set is
        // refused.
        QTest::newRow("ack: next packet") << nextPacket << ack
                                          << with(with(message("resp", 77), "idx", 3), "seq_set", qint64(4000000000))
                                          << true;
        QTest::newRow("ack: same packet") << nextPacket << ack
                                          << with(with(message("resp", 77), "idx", 2), "seq_set", qint64(4000000000))
                                          << false;
        QTest::newRow("ack: other set") << nextPacket << ack << with(with(message("resp", 77), "idx", 3), "seq_set", 1)
                                        << false;
    }

    void acceptsReplies()
    {
        QFETCH(QString, rule);
        QFETCH(QJsonObject, sent);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, accepted);
        const barsettings::ReplyRule judge =
            rule == QLatin1String("request") ? barsettings::isValidSettingsData : barsettings::isRequestedPacket;
        // The reply goes through the complete way in: packed, filled up to a report, decoded and
        // then judged. The comparison below therefore also shows that nothing changed on that way.
        const std::optional<QJsonObject> result =
            barsettings::acceptReply(replyReport(barsettings::pack(reply)), sent, judge);
        QCOMPARE(result.has_value(), accepted);
        if (accepted)
            QCOMPARE(*result, reply);
    }

    // The acknowledgements of one write's packets, in order: any "ack" ends
    // its packet whatever "seq" and "idx" it carries; only one that names an
    // earlier packet again, from a bar that names each packet's own "idx", is
    // late. Each accepted reply moves on to the next packet.
    void acknowledgesPackets_data()
    {
        QTest::addColumn<QList<QJsonObject>>("replies");
        // One result per reply. A reply that is refused leaves the same packet waiting, so a row
        // can hold more replies than packets.
        QTest::addColumn<QList<bool>>("accepted");
        const auto reply = [](const char* type, qint64 seq, std::optional<int> idx) {
            QJsonObject object{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("seq"), seq}};
            if (idx)
                object.insert(QStringLiteral("idx"), *idx);
            return object;
        };
        const auto ack = [&](int idx) { return reply("ack", 77, idx); };

        QTest::newRow("the packet's idx") << QList<QJsonObject>{ack(1), ack(2), ack(3)} << QList<bool>{true, true, true};
        QTest::newRow("idx counted from 0") << QList<QJsonObject>{ack(0), ack(1), ack(2)}
                                            << QList<bool>{true, true, true};
        // The last idx here is 4 although the write has three packets; the number is not checked
        // against the total.
        QTest::newRow("the next idx expected") << QList<QJsonObject>{ack(2), ack(3), ack(4)}
                                               << QList<bool>{true, true, true};
        QTest::newRow("the total") << QList<QJsonObject>{ack(3), ack(3), ack(3)} << QList<bool>{true, true, true};
        QTest::newRow("a seq of the bar's own")
            << QList<QJsonObject>{reply("ack", 9001, 1), reply("ack", 9002, 2)} << QList<bool>{true, true};
        QTest::newRow("seq 0, no idx") << QList<QJsonObject>{reply("ack", 0, {}), reply("ack", 0, {})}
                                       << QList<bool>{true, true};
        // The first reply names packet 1 while packet 1 waits, so this bar names its packets. The
        // second names 1 again while packet 2 waits and is refused as late, and the third then
        // ends packet 2.
        QTest::newRow("late ack of packet 1") << QList<QJsonObject>{ack(1), ack(1), ack(2)}
                                              << QList<bool>{true, false, true};
        QTest::newRow("late ack of packet 1 at packet 3") << QList<QJsonObject>{ack(1), ack(2), ack(1), ack(3)}
                                                          << QList<bool>{true, true, false, true};
        // A bar that stopped naming its packets proves nothing late any more.
        QTest::newRow("the packet's idx, then another") << QList<QJsonObject>{ack(1), ack(3), ack(1)}
                                                        << QList<bool>{true, true, true};
        // The numbers never matched the waiting packet, so 1 at packet 3 is no proof of a late
        // reply.
        QTest::newRow("idx 1 from a bar counting from 0") << QList<QJsonObject>{ack(0), ack(0), ack(1)}
                                                          << QList<bool>{true, true, true};
        QTest::newRow("nack, then ack") << QList<QJsonObject>{reply("nack", 77, 1), ack(1)}
                                        << QList<bool>{false, true};
        QTest::newRow("ACK") << QList<QJsonObject>{reply("ACK", 77, 1)} << QList<bool>{false};
        QTest::newRow("resp") << QList<QJsonObject>{reply("resp", 77, 1)} << QList<bool>{false};
        QTest::newRow("no type") << QList<QJsonObject>{QJsonObject{{QStringLiteral("idx"), 1}}} << QList<bool>{false};
        QTest::newRow("empty") << QList<QJsonObject>{QJsonObject()} << QList<bool>{false};
    }

    void acknowledgesPackets()
    {
        QFETCH(QList<QJsonObject>, replies);
        QFETCH(QList<bool>, accepted);
        // One object serves the whole row, because whether a reply is late depends on the replies
        // before it. A new object for each reply would forget whether the bar names its packets.
        barsettings::PacketAcknowledgements acknowledgements;
        int idx = 1;
        QList<bool> results;
        for (const QJsonObject& reply : replies) {
            const QJsonObject packet{{QStringLiteral("type"), QStringLiteral("set")},
                                     {QStringLiteral("seq"), 77},
                                     {QStringLiteral("idx"), idx},
                                     {QStringLiteral("total"), 3}};
            results.append(acknowledgements.accept(replyReport(barsettings::pack(reply)), packet));
            // This follows the sender: it goes on to the next packet after an accepted reply and
            // otherwise keeps waiting with the same one.
            if (results.last())
                ++idx;
        }
        QCOMPARE(results, accepted);
    }

    void splitsAtTheBoundaries_data()
    {
        QTest::addColumn<int>("packedSize");
        QTest::addColumn<QList<int>>("sliceSizes");
        QTest::newRow("512") << 512 << QList<int>{512};
        // A packet carries at most 512 bytes of the packed message, so one byte more opens a
        // second packet.
        QTest::newRow("513") << 513 << QList<int>{512, 1};
        // An exact multiple must not leave an empty packet at the end.
        QTest::newRow("1024") << 1024 << QList<int>{512, 512};
        // Nine full packets hold 4608 bytes, and the remaining 392 go into the tenth.
        QTest::newRow("5000") << 5000 << QList<int>{512, 512, 512, 512, 512, 512, 512, 512, 512, 392};
    }

    void splitsAtTheBoundaries()
    {
        QFETCH(int, packedSize);
        QFETCH(QList<int>, sliceSizes);
        const QJsonObject object = objectOfPackedSize(packedSize);
        const QByteArray packed = barsettings::pack(object);
        // The helper relies on the length of the text header, so its result is checked before the
        // slice sizes are compared with it.
        QCOMPARE(packed.size(), packedSize);

        const QList<Packet> packets = LargePacketHandler::splitMessage(object);
        QList<int> sizes;
        QList<Packet> received;
        for (const Packet& packet : packets) {
            sizes.append(static_cast<int>(packet.data.size()));
            QCOMPARE(packet.total, sliceSizes.size());
            QCOMPARE(packet.seq_set, packets.first().seq_set);
            // crc_set covers the whole packed message and is the same in each packet, whereas crc
            // covers the packet's own slice.
            QCOMPARE(packet.crc_set, LargePacketHandler::calculateCRC32(packed));
            const QJsonObject message = LargePacketHandler::packetToJson(packet, QStringLiteral("set"), QStringLiteral("1.1.0"), 9);
            // A message too large for a report would give an empty one. This proves that a full
            // slice, 684 characters as base64, still fits together with the fields around it.
            QVERIFY(barsettings::messageReport(message).size() == barsettings::ReportSize);
            // The packets are put in front of one another and so arrive last to first. Reassembly
            // has to order them by their idx and cannot rely on the order of the list.
            received.prepend(LargePacketHandler::packetFromJson(message));
        }
        QCOMPARE(sizes, sliceSizes);
        QCOMPARE(LargePacketHandler::reassembleMessage(received), packed);
    }

    void splitsTheEmptyObject()
    {
        const QList<Packet> packets = LargePacketHandler::splitMessage({});
        QCOMPARE(packets.size(), 1);
        QCOMPARE(packets.first().data, hex("80"));
        QCOMPARE(packets.first().crc, 0x3FBA6CADu);
        // With a single packet the slice is the whole message, so both CRCs are the same.
        QCOMPARE(packets.first().crc_set, 0x3FBA6CADu);
        const QJsonObject message = LargePacketHandler::packetToJson(packets.first(), QStringLiteral("set"), QStringLiteral("1.1.0"), 1);
        QCOMPARE(message.value(QLatin1String("msg")).toString(), QStringLiteral("gA=="));
        // The CRC goes out as a plain number and not as hex text: 0x3FBA6CAD is 1069182125.
        QCOMPARE(message.value(QLatin1String("crc")).toDouble(), 1069182125.0);
    }

    void refusesUnsoundPacketSets_data()
    {
        QTest::addColumn<QList<Packet>>("packets");
        // 1300 bytes make three packets of 512, 512 and 276 bytes, enough to have one in the
        // middle that can be left out or damaged.
        const QList<Packet> sound = LargePacketHandler::splitMessage(objectOfPackedSize(1300));
        QList<Packet> badCrc = sound;
        // Flipping one bit makes the CRC wrong for certain while the data stays as it was.
        badCrc[1].crc ^= 1;
        QList<Packet> otherSet = sound;
        // Slice and CRC of this packet are still right; its set number alone gives it away.
        otherSet[2].seq_set ^= 1;
        QTest::newRow("none") << QList<Packet>();
        // The first and the last packet are there and sound, so the gap shows just in the
        // numbering and the total.
        QTest::newRow("missing") << QList<Packet>{sound[0], sound[2]};
        QTest::newRow("bad crc") << badCrc;
        QTest::newRow("other set") << otherSet;
    }

    void refusesUnsoundPacketSets()
    {
        QFETCH(QList<Packet>, packets);
        // An empty result is how reassembly reports a failure. It cannot be mistaken for a
        // message, since even an empty object packs to one byte.
        QVERIFY(LargePacketHandler::reassembleMessage(packets).isEmpty());
    }

    void readsCrcFields_data()
    {
        QTest::addColumn<QJsonValue>("crc");
        QTest::addColumn<uint>("expected");
        // The number is above 2^31, so it has to be read as unsigned; as a signed int it would not
        // fit.
        QTest::newRow("number") << QJsonValue(3216665773.0) << 0xBFBA6CADu;
        QTest::newRow("hex") << QJsonValue(QStringLiteral("bfba6cad")) << 0xBFBA6CADu;
        QTest::newRow("0x, upper case") << QJsonValue(QStringLiteral("0xBFBA6CAD")) << 0xBFBA6CADu;
        QTest::newRow("not hex") << QJsonValue(QStringLiteral("xyz")) << 0u;
        // Nine hex digits are more than 32 bits. The value becomes 0 and is not cut down to its
        // last eight digits.
        QTest::newRow("too long") << QJsonValue(QStringLiteral("1bfba6cad")) << 0u;
        QTest::newRow("negative") << QJsonValue(-5) << 0u;
        QTest::newRow("missing") << QJsonValue() << 0u;
    }

    void readsCrcFields()
    {
        QFETCH(QJsonValue, crc);
        QFETCH(uint, expected);
        QJsonObject packet{{QStringLiteral("idx"), 1}};
        if (!crc.isUndefined())
            packet.insert(QStringLiteral("crc"), crc);
        QCOMPARE(LargePacketHandler::packetFromJson(packet).crc, expected);
    }

    // A bar of schema 1.1.0 takes a message of 1024 bytes of compact JSON or
    // more as packets, and one whose packed form fits no report; what fits
    // nowhere is not sent at all.
    void plansWrites_data()
    {
        QTest::addColumn<QJsonObject>("values");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("packets");
        QTest::addColumn<int>("reports");
        // This is the size of the complete message as compact JSON, envelope included, and not the
        // packed size.
        QTest::addColumn<int>("jsonSize");
        // {"msg":{"a":"<text>"},"seq":42,"type":"set","ver":"1.1.0"}: 52 bytes and the text.
        const auto ofJsonSize = [](int size) {
            return QJsonObject{{QStringLiteral("a"), QString(size - 52, QLatin1Char('x'))}};
        };
        // Many small numbers: 1125 bytes of compact JSON, 723 packed.
        QJsonObject compact;
        // Each entry is nine bytes of JSON, such as "k007":1 with its quotes and comma, but six
        // packed: five for the key and one for the number.
        for (int i = 0; i < 120; ++i)
            compact.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), 1.0);
        // Fractions: 3 bytes of JSON each, 9 packed; 120 of them pack to 1086 bytes.
        const QJsonObject fractions{{QStringLiteral("a"), QJsonArray::fromVariantList(QVariantList(120, 0.5))}};
        const QJsonObject large = objectOfPackedSize(3000);
        // This row and the next differ by one character. At 1024 bytes of JSON the 978 packed
        // bytes of the values go out as two packets, although the message would still fit one
        // report.
        QTest::newRow("1.1.0, 1023 bytes") << ofJsonSize(1023) << QStringLiteral("1.1.0") << false << 1 << 1023;
        QTest::newRow("1.1.0, 1024 bytes") << ofJsonSize(1024) << QStringLiteral("1.1.0") << true << 2 << 1024;
        QTest::newRow("1.1.0, small numbers") << compact << QStringLiteral("1.1.0") << true << 2 << 1125;
        // The JSON is just 531 bytes, but the packed form does not fit a report, so the second
        // rule applies: 1086 bytes give slices of 512, 512 and 62.
        QTest::newRow("1.1.0, fractions") << fractions << QStringLiteral("1.1.0") << true << 3 << 531;
        QTest::newRow("1.1.0, large") << large << QStringLiteral("1.1.0") << true << 6 << 3046;
        // The same values as for 1.1.0 go out whole here, since the older version does not take
        // packets and the packed message fits.
        QTest::newRow("1.0.0, 1024 bytes") << ofJsonSize(1024) << QStringLiteral("1.0.0") << false << 1 << 1024;
        QTest::newRow("1.0.0, small numbers") << compact << QStringLiteral("1.0.0") << false << 1 << 1125;
        // There is no way to send this to the older version: too large for one report and no
        // packets to split it into. The plan stays empty.
        QTest::newRow("1.0.0, fractions") << fractions << QStringLiteral("1.0.0") << false << 0 << 531;
        QTest::newRow("1.0.0, large") << large << QStringLiteral("1.0.0") << false << 0 << 3046;
        QTest::newRow("no version, large") << large << QString() << false << 0 << 3046;
    }

    void plansWrites()
    {
        QFETCH(QJsonObject, values);
        QFETCH(QString, version);
        QFETCH(bool, packets);
        QFETCH(int, reports);
        QFETCH(int, jsonSize);
        const barsettings::WritePlan plan = barsettings::prepareWrite(values, 42, version);
        QCOMPARE(plan.messageSize, jsonSize);
        QCOMPARE(plan.reports.size(), reports);
        // The plan has failed exactly when it holds no report, so a caller must ask ok() before it
        // takes the first one.
        QCOMPARE(plan.ok(), reports > 0);
        QCOMPARE(plan.multiPacket, packets);
        for (const barsettings::Outgoing& outgoing : plan.reports) {
            QCOMPARE(outgoing.report.size(), barsettings::ReportSize);
            // The packets of one write share the sequence number that was passed in; idx is what
            // tells them apart.
            QCOMPARE(barsettings::sequenceOf(outgoing.message), 42u);
        }
        // In a single report "msg" holds the values as an object, while in packets it holds base64
        // text. The two forms need different checks.
        if (reports == 1 && !packets)
            QCOMPARE(plan.reports.first().message.value(QLatin1String("msg")).toObject(), values);
        if (packets) {
            QByteArray joined;
            // The slices are joined in the order of the plan, so this also proves that the reports
            // are listed in the order of the data. What gets split is the packed values without
            // the envelope.
            for (const barsettings::Outgoing& outgoing : plan.reports)
                joined += QByteArray::fromBase64(outgoing.message.value(QLatin1String("msg")).toString().toLatin1());
            QCOMPARE(joined, barsettings::pack(values));
        }
    }

    // Every value under a key that names a secret, at any depth and in any
    // letter case, is replaced before anything is logged; so is the packed
    // payload that a packet carries as text.
    void redactsSecretsAtAnyDepth()
    {
        const QJsonObject settings{
            {QStringLiteral("admin_password"), QStringLiteral("hunter2")},
            {QStringLiteral("Wifi"), QJsonObject{{QStringLiteral("PSK"), QStringLiteral("hunter2")},
                                                 {QStringLiteral("ssid"), QStringLiteral("office")}}},
            {QStringLiteral("certs"), QJsonArray{QJsonObject{{QStringLiteral("private_key"), QStringLiteral("k")}}}},
            {QStringLiteral("msg"), QStringLiteral("gqNzZXEF")},
            {QStringLiteral("volume"), 35},
        };
        const QJsonObject clean = barsettings::redacted(settings).toObject();
        const QString redacted = QStringLiteral("[REDACTED]");
        // The other keys must come through with their values, or the log would be of no use; that
        // is why "ssid" and "volume" are checked as well.
        QCOMPARE(clean.value(QStringLiteral("admin_password")).toString(), redacted);
        QCOMPARE(clean.value(QStringLiteral("Wifi")).toObject().value(QStringLiteral("PSK")).toString(), redacted);
        QCOMPARE(clean.value(QStringLiteral("Wifi")).toObject().value(QStringLiteral("ssid")).toString(),
                 QStringLiteral("office"));
        // The name "certs" already counts as secret, so the whole array is replaced by the text
        // and nothing inside it is left to see.
        QCOMPARE(clean.value(QStringLiteral("certs")).toString(), redacted);
        // A "msg" that is text is packed data and could hold secrets in base64, so its length is
        // logged in its place.
        QCOMPARE(clean.value(QStringLiteral("msg")).toString(), QStringLiteral("[8 characters of packed data]"));
        QCOMPARE(clean.value(QStringLiteral("volume")).toInt(), 35);
    }

    // A value is redacted by the role of its key: any key of the 802.1X
    // section, nested or flattened, and any key whose name holds a secret's
    // word, also names that no list of today's fields holds.
    void redactsByRole_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("an 802.1X field of a later firmware")
            << QByteArray(R"({"network":{"auth_eap_pin":"4711","ip":"10.0.0.7"}})")
            << QByteArray(R"({"network":{"auth_eap_pin":"[REDACTED]","ip":"10.0.0.7"}})");
        // The mode goes as well, although it is no secret in itself: the section decides, and not
        // the single field.
        QTest::newRow("every 802.1X field")
            << QByteArray(R"({"network":{"auth_identity":"alice","auth_mode":"EAP-TLS","dhcp":true}})")
            << QByteArray(R"({"network":{"auth_identity":"[REDACTED]","auth_mode":"[REDACTED]","dhcp":true}})");
        // A section named "auth" inside the network section is replaced as a whole, in any letter
        // case, and not field by field.
        QTest::newRow("an 802.1X section of its own")
            << QByteArray(R"({"Network":{"AUTH":{"pin":"4711"}}})") << QByteArray(R"({"Network":{"AUTH":"[REDACTED]"}})");
        // Here "msg" is an object and not text, so it is searched like any other section and its
        // "seq" and "type" stay readable.
        QTest::newRow("inside a write message")
            << QByteArray(R"({"msg":{"network":{"auth_pin":"4711"}},"seq":5,"type":"set"})")
            << QByteArray(R"({"msg":{"network":{"auth_pin":"[REDACTED]"}},"seq":5,"type":"set"})");
        // A flattened key carries its path in its name, with two underscores between the parts,
        // and must be judged like the nested form.
        QTest::newRow("flattened 802.1X keys")
            << QByteArray(R"({"network__auth_pin":"4711","network__ip":"10.0.0.7"})")
            << QByteArray(R"({"network__auth_pin":"[REDACTED]","network__ip":"10.0.0.7"})");
        QTest::newRow("a misspelt password") << QByteArray(R"({"control":{"admin_pass":"hunter2","username":"admin"}})")
                                             << QByteArray(R"({"control":{"admin_pass":"[REDACTED]","username":"admin"}})");
        QTest::newRow("words in any case")
            << QByteArray(R"({"a":{"ApiToken":"t","CLIENT_CERTIFICATE":"c","SharedSecret":"s","ssh_key":"k"}})")
            << QByteArray(R"({"a":{"ApiToken":"[REDACTED]","CLIENT_CERTIFICATE":"[REDACTED]","SharedSecret":"[REDACTED]","ssh_key":"[REDACTED]"}})");
        // The rule for "auth" names belongs to the network section. The same name under "control"
        // keeps its value.
        QTest::newRow("auth outside the network section") << QByteArray(R"({"control":{"auth_mode":"local"}})")
                                                           << QByteArray(R"({"control":{"auth_mode":"local"}})");
    }

    void redactsByRole()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, logged);
        const QJsonValue clean = barsettings::redacted(QJsonDocument::fromJson(settings).object());
        // The comparison is by text, so the expected JSON in the rows must have its keys in sorted
        // order and no blanks.
        QCOMPARE(QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact), logged);
    }

    // Packed bytes that do not unpack, a cut transfer for one, are logged by
    // their size and CRC, never as bytes.
    void aPayloadThatDoesNotUnpackShowsNoSecret()
    {
        const QString secret = QStringLiteral("Tr0ub4dor&3-horse-battery");
        const QByteArray packed = barsettings::pack(
            {{QStringLiteral("network"), QJsonObject{{QStringLiteral("eap_password"), secret}}}});
        // The content is logged as debug output, which the common rules switch off. Without this
        // line there would be nothing to check.
        QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=true"));
        QStringList lines;
        {
            const norvatest::LogCapture log(norvatest::everyMessage, norvatest::noMessage);
            // Three bytes short, the text at the end is cut off and the data no longer unpacks,
            // while most of the secret is still in the bytes.
            barsettings::logMessagePackContent(QStringLiteral("cut"), packed.left(packed.size() - 3));
            lines = log.texts();
        }
        QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=false\nlargePacket.debug=false"));

        // Without any line the loop below would pass and prove nothing.
        QVERIFY(!lines.isEmpty());
        const QByteArray text = secret.toUtf8();
        for (const QString& line : lines) {
            // The word sits in the middle of the secret and survives the cut, so it would show up
            // if the bytes were logged as text.
            QVERIFY2(!line.contains(QStringLiteral("horse")), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(text.toHex()), Qt::CaseInsensitive), qPrintable(line));
        }
    }

    void boundsThePacketTotal_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("sound");
        QTest::newRow("2") << 2 << true;
        // 128 is the largest total that is accepted. The total comes from the bar, and a value
        // like the last one must not keep the exchange waiting for packets without end.
        QTest::newRow("128") << 128 << true;
        QTest::newRow("129") << 129 << false;
        QTest::newRow("absurd") << 2000000000 << false;
    }

    void boundsThePacketTotal()
    {
        QFETCH(int, total);
        QFETCH(bool, sound);
        // The reception starts from the first packet, idx 1, which carries the total for the ones
        // to come.
        const barsettings::PacketReception reception({{QStringLiteral("total"), total}, {QStringLiteral("idx"), 1}},
                                                  QStringLiteral("1.1.0"));
        QCOMPARE(reception.wantsMore(), sound);
        // The result is not ok in either case: with a sound total further packets are still due,
        // and with too large a total the transfer is refused.
        QCOMPARE(reception.result().ok(), false);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included below, after the class it belongs to.
NORVA_TEST_GUILESS_MAIN(TestSettingsCodec)
#include "tst_settingscodec.moc"
