// The settings codec against the emulated bar's settings side: reads and
// writes in one report and in packets, with the bar's faults, and the log.
#include "settingshost.h"

#include "bar/settings/settingslogging.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QTest>

#include <cmath>

using Fault = emu::BarSettings::ReplyFault;

// Runs readSettings and writeSettings through a HostLink against an emulated bar, and judges each
// exchange from both ends: the value the host returns, the settings the bar then holds, and the
// messages the bar received in order. A test prepares the bar and its faults first, since queued
// faults are used up by the replies that follow. The anonymous namespace supplies settings of a
// chosen size, filters over the received messages, and a message handler that gathers log lines in
// a shared list under a mutex.
Q_DECLARE_METATYPE(emu::BarSettings::PacketFault)

namespace {

const QString kV11 = QStringLiteral("1.1.0");
const QString kV10 = QStringLiteral("1.0.0");
// Keep this at 18 characters or more: the log test cuts 20 Base64 characters out of its encoding,
// and a shorter text would bring padding into them.
const QString kPassword = QStringLiteral("Tr0ub4dor&3-horse-battery");

// Settings shaped like a bar's: sections with an 802.1X password and a
// certificate, padded with audio presets up to about `bytes` packed bytes.
QJsonObject barSettings(int bytes)
{
    QJsonObject settings{
        {QStringLiteral("network"), QJsonObject{{QStringLiteral("auth_mode"), QStringLiteral("peap")},
                                                {QStringLiteral("dhcp"), true},
                                                {QStringLiteral("eap_identity"), QStringLiteral("room-4.12")},
                                                {QStringLiteral("eap_password"), kPassword}}},
        {QStringLiteral("time"), QJsonObject{{QStringLiteral("zone"), QStringLiteral("Europe/Oslo")},
                                             {QStringLiteral("ntp"), QJsonArray{QStringLiteral("ntp1"), QStringLiteral("ntp2")}}}},
        {QStringLiteral("control"), QJsonObject{{QStringLiteral("volume"), 42}, {QStringLiteral("gain_db"), -3.25}}},
    };
    QJsonArray presets;
    // The whole object is packed again on each pass, so the result reaches at least `bytes` and
    // passes it by no more than the last preset. When the three fixed sections are already large
    // enough, no audio section is added. The same `bytes` gives an equal object, which lets tests
    // rebuild an expected value.
    for (int i = 0; settings::pack(settings).size() < bytes; ++i) {
        presets.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("preset %1").arg(i)},
                                   {QStringLiteral("eq"), QJsonArray{i, -i, 0.5 * i}}});
        // Replaces the audio section of the pass before, so the size test above sees the new
        // preset.
        settings.insert(QStringLiteral("audio"), QJsonObject{{QStringLiteral("presets"), presets}});
    }
    return settings;
}

QList<QJsonObject> ofType(const QList<QJsonObject>& messages, const char* type)
{
    // Keeps the order of arrival, which the index checks depend on. A message without a "type"
    // reads as an empty string and is left out.
    QList<QJsonObject> result;
    for (const QJsonObject& message : messages) {
        if (message.value(QLatin1String("type")).toString() == QLatin1String(type))
            result.append(message);
    }
    return result;
}

QList<int> indices(const QList<QJsonObject>& messages)
{
    QList<int> result;
    // A message without "idx" counts as 0, so it shows up in the comparisons instead of vanishing.
    for (const QJsonObject& message : messages)
        result.append(message.value(QLatin1String("idx")).toInt());
    return result;
}

// Asks for the settings packet by packet and dumps every reply as the bar device does.
void dumpEveryPacket(emu::BarSettings& bar)
{
    const QJsonObject get = settings::envelope(QStringLiteral("get"), 5, kV11);
    // Talks to the bar directly, without a HostLink. value(0) gives a default entry when the bar
    // returns no reply, where indexing would be out of range.
    QByteArray reply = bar.handle(getPreparedSettingsCommand(get)).value(0).data;
    settings::PacketReception reception(decodeSettingsData(reply), kV11);
    // The reception already holds packet 1 from its constructor, so each pass logs the packet in
    // hand first and only then asks for another. idx merely numbers the log lines.
    for (int idx = 1;; ++idx) {
        settings::logMessagePackContent(QStringLiteral("RECEIVED_MULTIPACKET_%1").arg(idx), reply.mid(1));
        if (!reception.wantsMore())
            break;
        reply = bar.handle(getPreparedSettingsCommand(reception.nextAck())).value(0).data;
        // On failure this returns from the helper only, which ends the dump; the test that called
        // it is still marked as failed.
        QVERIFY(reception.accept(reply));
    }
}

// A bar of schema 1.1.0 holding about 3 KB of settings (six packets), and the host's link to it.
struct PacketBar
{
    PacketBar() { bar.setSettings(barSettings(3000)); }

    // Must stay declared before link, which is constructed from it; members are initialised in the
    // order of declaration.
    emu::BarSettings bar{kV11};
    HostLink link{bar};
};

QStringList g_lines;
QMutex g_linesMutex;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Qt may call a message handler from whichever thread logs, so the list is changed under the
    // lock.
    QMutexLocker lock(&g_linesMutex);
    g_lines.append(message);
}

} // namespace

class TestSettingsExchange : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init before each data row as well, and setFilterRules replaces the earlier
        // rules. This also undoes the "*.debug=true" of the log test for whatever runs after it.
        QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=false\nlargePacket.debug=false"));
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("packets");
        // 5000 bytes in ten packets means roughly 500 bytes each, which agrees with six packets
        // for 3000 bytes and three for 1400 in the tests below.
        QTest::newRow("1.1.0, 5 KB") << kV11 << 5000 << 10;
        QTest::newRow("1.1.0, small") << kV11 << 300 << 1;
        QTest::newRow("1.0.0, small") << kV10 << 300 << 1;
    }

    void roundTrips()
    {
        QFETCH(QString, version);
        QFETCH(int, bytes);
        QFETCH(int, packets);
        const QJsonObject values = barSettings(bytes);
        emu::BarSettings bar(version);
        HostLink link(bar);

        QVERIFY(writeSettings(link, values, version));
        QCOMPARE(bar.settings(), values);
        QCOMPARE(ofType(bar.received(), "set").size(), packets);

        // Puts new settings straight into the bar, so the read is compared with what the bar holds
        // now and not with what the host wrote.
        bar.setSettings(barSettings(bytes + 20));
        // The expected value is wrapped in an optional so that a failed read, a nullopt, is
        // reported as a mismatch and is never dereferenced.
        QCOMPARE(readSettings(link, version), std::optional<QJsonObject>(bar.settings()));
        const QList<QJsonObject> acks = ofType(bar.received(), "ack");
        // A read in packets acknowledges each packet, the last included: ten packets, ten acks. A
        // reply that fits one report is not acknowledged at all.
        QCOMPARE(acks.size(), packets > 1 ? packets : 0);
        if (packets > 1)
            QCOMPARE(indices(acks).last(), packets); // the final ack names the last packet
    }

    // Values the bar sends come through as they were sent.
    void readsFloatsAndBinary_data()
    {
        QTest::addColumn<bool>("float32");
        QTest::newRow("float 64") << false;
        QTest::newRow("float 32") << true;
    }

    void readsFloatsAndBinary()
    {
        QFETCH(bool, float32);
        const QJsonObject values{{QStringLiteral("gain"), 0.123456789012345},
                                 {QStringLiteral("tiny"), 1.0e-30},
                                 {QStringLiteral("whole"), 1234567890123.0}};
        for (const QString& version : {kV10, kV11}) {
            emu::BarSettings bar(version);
            bar.setSettings(values);
            bar.setFloat32(float32);
            bar.setBinaryMember(QStringLiteral("blob"), QByteArray::fromHex("00ff10"));
            HostLink link(bar);
            const std::optional<QJsonObject> read = readSettings(link, version);
            // Has to come before the comparisons, which dereference the optional.
            QVERIFY(read);
            // In float 32 mode the digits beyond single precision are lost on the wire, so the
            // expected value takes the same detour through float.
            const auto expected = [float32](double value) { return float32 ? double(float(value)) : value; };
            QCOMPARE(read->value(QLatin1String("gain")).toDouble(), expected(0.123456789012345));
            QCOMPARE(read->value(QLatin1String("tiny")).toDouble(), expected(1.0e-30));
            // Expected unrounded in both modes: as a float 32 it would become 1234567954432, so
            // the whole number has to travel in another form.
            QCOMPARE(read->value(QLatin1String("whole")).toDouble(), 1234567890123.0);
            // JSON has no binary type, so the bytes 00 ff 10 arrive as their Base64 text.
            QCOMPARE(read->value(QLatin1String("blob")).toString(), QStringLiteral("AP8Q"));
        }
    }

    // A reply whose MessagePack ends in 0xFF is read like any other.
    void readsRepliesEndingInMinusOne_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("bytes");
        QTest::newRow("1.0.0") << kV10 << 300;
        QTest::newRow("1.1.0, packets") << kV11 << 5000;
    }

    void readsRepliesEndingInMinusOne()
    {
        QFETCH(QString, version);
        QFETCH(int, bytes);
        emu::BarSettings bar(version);
        bar.setSettings(barSettings(bytes));
        bar.setTrailingMinusOne(true);
        HostLink link(bar);
        QCOMPARE(readSettings(link, version), std::optional<QJsonObject>(bar.settings()));
        QVERIFY(writeSettings(link, barSettings(bytes + 50), version));
    }

    void retriesAfterNacks_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("write");
        QTest::newRow("write, one report") << kV10 << 300 << true;
        QTest::newRow("write, packets") << kV11 << 5000 << true;
        QTest::newRow("read, one report") << kV10 << 300 << false;
        QTest::newRow("read, packets") << kV11 << 5000 << false;
    }

    void retriesAfterNacks()
    {
        QFETCH(QString, version);
        QFETCH(int, bytes);
        QFETCH(bool, write);
        emu::BarSettings bar(version);
        bar.setSettings(barSettings(bytes));
        // Three refusals and then an acceptance, so the fourth copy of the first message is the
        // one that succeeds.
        bar.nackNext(3);
        HostLink link(bar);
        const QJsonObject values = barSettings(bytes + 100);
        if (write)
            QVERIFY(writeSettings(link, values, version));
        else
            QCOMPARE(readSettings(link, version), std::optional<QJsonObject>(bar.settings()));

        const QList<QJsonObject> received = bar.received();
        // Whole messages are compared, so a retry that took a new seq would fail here. With fewer
        // than four messages the lists differ in length and the check fails too.
        QCOMPARE(received.mid(0, 4), QList<QJsonObject>(4, received.first())); // the same message, the same seq
        if (write)
            QCOMPARE(bar.settings(), values);
    }

    // Only an accepted reply counts: one with another "seq" is never the result.
    void refusesRepliesWithAnotherSeq()
    {
        Fault wrongSeq;
        wrongSeq.wrongSeq = true;
        emu::BarSettings bar(kV10);
        bar.setSettings(barSettings(300));
        HostLink link(bar);

        bar.queueReplyFaults({wrongSeq});
        QCOMPARE(readSettings(link, kV10), std::optional<QJsonObject>(bar.settings()));
        // The first reply is refused for its seq, so the host asks once more and takes the second.
        QCOMPARE(ofType(bar.received(), "get").size(), 2);

        // More faults than the read and the write after it use up together, so neither of them
        // gets a matching reply.
        bar.queueReplyFaults(QList<Fault>(1000, wrongSeq));
        QCOMPARE(readSettings(link, kV10), std::nullopt);
        QVERIFY(!writeSettings(link, barSettings(320), kV10));
        QCOMPARE(bar.settings(), barSettings(320)); // the bar took it; its acks never matched
    }

    void skipsStrayPackets_data()
    {
        QTest::addColumn<emu::BarSettings::PacketFault>("fault");
        QTest::newRow("repeated") << emu::BarSettings::PacketFault::RepeatPrevious;
        QTest::newRow("foreign") << emu::BarSettings::PacketFault::Foreign;
    }

    void skipsStrayPackets()
    {
        QFETCH(emu::BarSettings::PacketFault, fault);
        PacketBar fixture;
        fixture.bar.setPacketFaultOnce(fault);
        QCOMPARE(readSettings(fixture.link, kV11), std::optional<QJsonObject>(fixture.bar.settings()));
        // Seven acks for six packets: the stray that answers the first ack does not count as
        // packet 2, so packet 1 is acknowledged again before the reception moves on.
        QCOMPARE(indices(ofType(fixture.bar.received(), "ack")), (QList<int>{1, 1, 2, 3, 4, 5, 6}));
    }

    void failsOnABadPacketCrc()
    {
        PacketBar fixture;
        fixture.bar.setCorruptPacketCrc(3);
        // One bad packet out of six voids the whole read; no partial settings are returned.
        QCOMPARE(readSettings(fixture.link, kV11), std::nullopt);
    }

    // The reception stops at the first packet that does not come: nothing
    // later is asked for, and no packet is acknowledged that never came.
    void stopsAtAPacketThatNeverComes()
    {
        PacketBar fixture;
        Fault silent;
        silent.silent = true;
        // The two default faults let packets 1 and 2 through, as replies to the get and to the
        // first ack. Silence starts with the reply to the ack of packet 2.
        fixture.bar.queueReplyFaults(QList<Fault>{Fault(), Fault()} + QList<Fault>(1000, silent));
        QCOMPARE(readSettings(fixture.link, kV11), std::nullopt);
        const QList<int> acked = indices(ofType(fixture.bar.received(), "ack"));
        QCOMPARE(acked.first(), 1);
        // All acks after the first name packet 2: the host repeats its last ack but never goes on
        // to 3.
        QCOMPARE(acked.count(2), acked.size() - 1);
    }

    void refusesAnAbsurdPacketTotal()
    {
        PacketBar fixture;
        fixture.bar.setAnnouncedTotal(1000000);
        QCOMPARE(readSettings(fixture.link, kV11), std::nullopt);
        // The get is the only message: the total is refused on the first packet, with no ack and
        // no retry.
        QCOMPARE(fixture.bar.received().size(), 1);
    }

    // An ack of packet 1 that comes after the host resent packet 1 and went on
    // to packet 2 is not the ack of packet 2.
    void ignoresALateAck()
    {
        emu::BarSettings bar(kV11);
        HostLink link(bar);
        Fault late;
        late.delayMs = 7000;
        Fault prompt;
        prompt.delayMs = 500;
        Fault slowNack;
        slowNack.delayMs = 1000;
        slowNack.nack = true;
        // Faults apply to replies in order. The ack of the first copy of packet 1 is still under
        // way when the resent copy is acknowledged after 500 ms; the slow nack then keeps packet 2
        // open long enough for that late ack to arrive.
        bar.queueReplyFaults({late, prompt, slowNack});

        const QJsonObject values = barSettings(1400);
        QVERIFY(writeSettings(link, values, kV11));
        QCOMPARE(bar.settings(), values);
        // Packet 2 appears twice because its nack was honoured. Had the late ack been taken for
        // it, the list would be 1, 1, 2, 3 and the bar would lack packet 2.
        QCOMPARE(indices(ofType(bar.received(), "set")), (QList<int>{1, 1, 2, 2, 3}));
    }

    void givesUpOnASilentBar()
    {
        emu::BarSettings bar(kV11);
        bar.setSilent(true);
        HostLink link(bar);
        QCOMPARE(readSettings(link, kV11), std::nullopt);
        // Measured on the link's own clock: the host has to keep trying for a while before it
        // reports failure.
        QVERIFY(link.now() >= 20000);
        QVERIFY(!writeSettings(link, barSettings(300), kV11));
    }

    // Whatever the exchange logs, a password never shows: not in clear, not in
    // hexadecimal, not inside Base64 of packed data.
    void keepsSecretsOutOfTheLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        g_lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collect);

        emu::BarSettings bar(kV11);
        HostLink link(bar);
        QJsonObject values = barSettings(5000);
        // With the eap_password in the network section this makes three secrets, at the top level
        // and nested, under keys in lower and upper case.
        values.insert(QStringLiteral("admin_password"), kPassword);
        values.insert(QStringLiteral("Wifi"), QJsonObject{{QStringLiteral("PSK"), kPassword}});
        settings::logSettingsContent(QStringLiteral("SET"), values);
        for (const settings::Outgoing& outgoing : settings::prepareWrite(values, 1, kV11).reports)
            settings::logJson(outgoing.message);
        settings::logJson(QJsonObject{{QStringLiteral("msg"), values}});
        QVERIFY(writeSettings(link, values, kV11));
        // Expected to fail, so that the log lines of an unsuccessful write are searched as well.
        QVERIFY(writeSettings(link, values, kV10) == false);

        bar.setCorruptPacketCrc(2);
        QCOMPARE(readSettings(link, kV11), std::nullopt);
        bar.setCorruptPacketCrc(std::nullopt);
        // Equal to the values of the first write, so the failed 1.0.0 write changed nothing in the
        // bar.
        QCOMPARE(readSettings(link, kV11), std::optional<QJsonObject>(values));
        dumpEveryPacket(bar);
        const QByteArray packed = settings::pack(values);
        // Half of a packed object cannot be decoded to its end, which puts the logger on its path
        // for incomplete data.
        settings::logMessagePackContent(QStringLiteral("cut"), packed.left(packed.size() / 2));

        // Restored before the lines are copied, so the list is complete and does not grow while it
        // is searched.
        qInstallMessageHandler(previous);
        const QStringList lines = g_lines;
        // Without this an empty log would pass the search below.
        QVERIFY(lines.size() > 100);
        QVERIFY(lines.filter(QStringLiteral("[REDACTED]")).size() >= 3);

        const QByteArray secret = kPassword.toUtf8();
        QStringList forbidden{kPassword, QString::fromLatin1(secret.toHex()), QString::fromLatin1(secret.toHex()).toUpper()};
        // Base64 turns 3 bytes into 4 characters, so the text depends on where the secret starts
        // within a group. mid(4, 20) drops the first group, which holds the filler, and keeps 15
        // bytes of pure secret: for offset 1, its bytes 2 to 16.
        for (int offset = 0; offset < 3; ++offset) // Base64 of the secret at every alignment
            forbidden.append(QString::fromLatin1((QByteArray(offset, 'x') + secret).toBase64().mid(4, 20)));
        for (const QString& line : lines) {
            for (const QString& needle : forbidden)
                QVERIFY2(!line.contains(needle, Qt::CaseSensitive), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestSettingsExchange)
#include "tst_settingsexchange.moc"
