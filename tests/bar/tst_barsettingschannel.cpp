// Settings reads and writes of a BarDevice against the emulated bar: one
// report in schema 1.0.0, packet transfers in 1.1.0, with the bar's faults.
#include "barfixture.h"
#include "logcapture.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using bartest::BarSetup;
using bartest::LogCapture;
using emu::BarSettings;
using emu::EmulatedBar;

namespace {

const QString kPassword = QStringLiteral("Wq9#Lm2!Secret");
// A secret under names that no list of today's fields holds: an 802.1X field of a later firmware, a misspelt one.
const QString kPin = QStringLiteral("Pn7%Zq8#Kx31");
const QString kAdminPass = QStringLiteral("Ad4&Hv6!Rt90");

// About 5 KB once packed: every section of a bar, an 802.1X network with its
// secrets, and fractions that need all their digits.
QJsonObject largeSettings()
{
    QJsonArray equaliser;
    for (int band = 0; band < 300; ++band)
        equaliser.append(band / 7.0 - 20.0 / 3.0);
    QString certificate;
    for (int line = 0; line < 24; ++line)
        certificate += QStringLiteral("MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBa%1\n").arg(line);
    return QJsonObject{
        {"network", QJsonObject{{"auth_mode", "peap"},
                                {"dhcp", true},
                                {"identity", "room-12@example.org"},
                                {"password", kPassword},
                                {"auth_eap_pin", kPin},
                                {"ca_cert", certificate}}},
        {"audio", QJsonObject{{"gain", 0.1}, {"equaliser", equaliser}, {"muted", false}}},
        {"time", QJsonObject{{"zone", "Europe/Oslo"}, {"ntp", QJsonArray{"0.pool.ntp.org", "1.pool.ntp.org"}}}},
        {"control", QJsonObject{{"volume", 35}, {"offset", -1}, {"label", QJsonValue()}, {"admin_pass", kAdminPass}}},
    };
}

QJsonObject smallSettings()
{
    return QJsonObject{
        {"network", QJsonObject{{"auth_mode", "none"}, {"auth_eap_pin", kPin}, {"dhcp", false}, {"ip", "10.0.0.7"},
                                {"password", kPassword}}},
        {"audio", QJsonObject{{"gain", 1.0 / 3.0}}},
        {"control", QJsonObject{{"admin_pass", kAdminPass}}},
    };
}

// What a bar of `schema` holds: in 1.1.0 more than one report can carry.
QJsonObject settingsFor(const QString& schema)
{
    return schema == QLatin1String("1.1.0") ? largeSettings() : smallSettings();
}

QList<int> indices(const QList<QJsonObject>& messages, const QString& type)
{
    QList<int> result;
    for (const QJsonObject& message : messages) {
        if (message.value("type").toString() == type && message.contains("idx"))
            result.append(message.value("idx").toInt());
    }
    return result;
}

// Switches one of the emulated bar's faults on, by its name in the tables below.
void applyFault(BarSettings& bar, const QString& fault)
{
    // Late: answered only after the request was written again, once its first try had given up its reads.
    BarSettings::ReplyFault late;
    late.afterRequests = 1;
    // The acknowledgement of packet 1, late: it comes with the first request for packet 2, which goes unanswered.
    BarSettings::ReplyFault lateAck;
    lateAck.afterRequests = 2;
    BarSettings::ReplyFault wrongSeq;
    wrongSeq.wrongSeq = true;
    BarSettings::ReplyFault silent;
    silent.silent = true;
    if (fault == "silent")
        bar.setSilent(true);
    else if (fault == "late reply")
        bar.queueReplyFaults({late});
    else if (fault == "late ack") // the ack of packet 1 comes while packet 2 goes unanswered
        bar.queueReplyFaults({lateAck, {}, silent});
    else if (fault == "nack twice")
        bar.nackNext(2);
    else if (fault == "nack always")
        bar.nackNext(10000);
    else if (fault == "wrong seq once")
        bar.queueReplyFaults({wrongSeq});
    else if (fault == "wrong seq always")
        bar.queueReplyFaults(QList<BarSettings::ReplyFault>(10000, wrongSeq));
    else if (fault == "reply ends in 0xFF")
        bar.setTrailingMinusOne(true);
    else if (fault == "repeated packet")
        bar.setPacketFaultOnce(BarSettings::PacketFault::RepeatPrevious);
    else if (fault == "foreign packet")
        bar.setPacketFaultOnce(BarSettings::PacketFault::Foreign);
    else if (fault == "bad packet crc")
        bar.setCorruptPacketCrc(2);
    else if (fault == "absurd total")
        bar.setAnnouncedTotal(1000000);
    else if (fault == "packet never comes") // the read is answered, then nothing more
        bar.queueReplyFaults(QList<BarSettings::ReplyFault>{{}} + QList<BarSettings::ReplyFault>(100, silent));
}

// A bar whose schema was detected, as after start-up. The settings it
// publishes are collected on this thread, whichever thread emits them.
struct DetectedBar : BarSetup
{
    explicit DetectedBar(const QString& schemaVersion, const BarDevice::Timing& timing = bartest::fastTiming())
        : BarSetup(schemaVersion, true, timing)
    {
        QTRY_COMPARE(device->getSchemaVersion(), schemaVersion);
        emulated.interfaceFor(EmulatedBar::SettingsPage)->clearWritten();
        settingsWrittenBefore = emulated.settings().received().size();
        QObject::connect(device.get(), &BarDevice::hidSettingsChanged, &receiver,
                         [this](const QJsonObject& settings) { published.append(settings); });
    }

    QList<QJsonObject> receivedSinceDetection() const
    {
        return emulated.settings().received().mid(settingsWrittenBefore);
    }

    // What the next publication carries, once `start` was called.
    QJsonObject nextPublished(const std::function<void()>& start)
    {
        const qsizetype before = published.size();
        start();
        if (!norvatest::waitFor([&] { return published.size() > before; }))
            return QJsonObject{{"no", "signal"}};
        return published.last();
    }

    QJsonObject readQueued()
    {
        return nextPublished([this] { device->get_hidSettings(); });
    }

    qsizetype settingsWrittenBefore = 0;
    QObject receiver;
    QList<QJsonObject> published;
};

// Whether `line` shows `secret` in clear, as hexadecimal (with or without
// separators) or inside Base64 text at any alignment.
bool revealsSecret(const QString& line, const QByteArray& secret)
{
    if (line.contains(QString::fromUtf8(secret), Qt::CaseInsensitive))
        return true;
    static const QRegularExpression hexRun(QStringLiteral("[0-9a-fA-F][0-9a-fA-F :-]{7,}"));
    for (auto match = hexRun.globalMatch(line); match.hasNext();) {
        QString digits = match.next().captured();
        digits.remove(QRegularExpression(QStringLiteral("[ :-]")));
        for (int offset = 0; offset < 2; ++offset) {
            if (QByteArray::fromHex(digits.mid(offset).toLatin1()).contains(secret))
                return true;
        }
    }
    static const QRegularExpression base64Run(QStringLiteral("[A-Za-z0-9+/=]{8,}"));
    for (auto match = base64Run.globalMatch(line); match.hasNext();) {
        const QByteArray text = match.next().captured().toLatin1();
        for (int offset = 0; offset < 4; ++offset) {
            if (QByteArray::fromBase64(text.mid(offset)).contains(secret))
                return true;
        }
    }
    return false;
}

} // namespace

class TestBarSettingsChannel : public QObject
{
    Q_OBJECT

private slots:
    void readsTheWholeSettings_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<int>("acks");
        QTest::newRow("1.1.0, packets") << "1.1.0" << largeSettings() << 2;
        QTest::newRow("1.1.0, one report") << "1.1.0" << smallSettings() << 0;
        QTest::newRow("1.0.0") << "1.0.0" << smallSettings() << 0;
    }

    void readsTheWholeSettings()
    {
        QFETCH(QString, schema);
        QFETCH(QJsonObject, stored);
        QFETCH(int, acks);
        DetectedBar setup(schema);
        setup.emulated.settings().setSettings(stored);

        QCOMPARE(setup.readQueued(), stored);
        QCOMPARE(setup.device->hidSettings(), stored);
        QVERIFY(setup.device->supportsFeature(BarFeature::Ieee8021xAuthentication));

        // The read, then one ack per further packet, then the final ack.
        const QList<QJsonObject> received = setup.receivedSinceDetection();
        QCOMPARE(received.first().value("type").toString(), QStringLiteral("get"));
        QCOMPARE(received.first().value("ver").toString(), schema);
        if (acks > 0) {
            QVERIFY(received.size() > acks);
            const int total = static_cast<int>(received.size()) - 1;
            QList<int> expected;
            for (int idx = 1; idx <= total; ++idx)
                expected.append(idx);
            QCOMPARE(indices(received, "ack"), expected);
            for (const QJsonObject& ack : received.mid(1))
                QCOMPARE(ack.value("seq"), received.first().value("seq"));
        } else {
            QCOMPARE(received.size(), 1);
        }
    }

    void writesTheSettings_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("packets");
        QTest::newRow("1.1.0, packets") << "1.1.0" << largeSettings() << true;
        QTest::newRow("1.1.0, one report") << "1.1.0" << smallSettings() << false;
        QTest::newRow("1.0.0") << "1.0.0" << smallSettings() << false;
    }

    void writesTheSettings()
    {
        QFETCH(QString, schema);
        QFETCH(QJsonObject, settings);
        QFETCH(bool, packets);
        DetectedBar setup(schema);
        QCOMPARE(setup.nextPublished([&] { setup.device->set_hidSettings(settings); }), settings);
        QCOMPARE(setup.emulated.settings().settings(), settings);

        const QList<QJsonObject> received = setup.receivedSinceDetection();
        const QList<QByteArray> reports = setup.written(EmulatedBar::SettingsPage);
        for (const QByteArray& report : reports) {
            QCOMPARE(report.size(), 1024);
            QCOMPARE(report.at(0), '\x30');
        }
        if (packets) {
            QCOMPARE(setup.emulated.settings().completedWrites(), 1);
            const int total = received.first().value("total").toInt();
            QVERIFY(total >= 9); // about 5 KB in slices of 512 bytes
            QList<int> expected;
            for (int idx = 1; idx <= total; ++idx)
                expected.append(idx);
            QCOMPARE(indices(received, "set"), expected);
            for (const QJsonObject& packet : received) {
                QCOMPARE(packet.value("seq"), received.first().value("seq"));
                QCOMPARE(packet.value("seq_set"), received.first().value("seq_set"));
                QCOMPARE(packet.value("crc_set"), received.first().value("crc_set"));
            }
        } else {
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.first().value("msg").toObject(), settings);
        }
    }

    // The path follows the message as compact JSON: 1125 bytes of small
    // numbers go as packets, though they would pack into one report.
    void aMessageOf1024BytesOfJsonGoesAsPackets()
    {
        DetectedBar setup(QStringLiteral("1.1.0"));
        QJsonObject numbers;
        for (int i = 0; i < 120; ++i)
            numbers.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), 1);
        const QJsonObject settings{{"audio", numbers}};
        QVERIFY(setup.device->set_hidSettings_(settings));
        QCOMPARE(setup.emulated.settings().settings(), settings);
        QCOMPARE(setup.emulated.settings().completedWrites(), 1);
        QCOMPARE(indices(setup.receivedSinceDetection(), "set"), (QList<int>{1, 2}));
    }

    // Bars number the acknowledgements of a write's packets in their own
    // ways: each takes the write, every packet sent once.
    void writesWhateverTheAcksCarry_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("the packet's idx and seq") << int(BarSettings::AckStyle::Echo);
        QTest::newRow("idx counted from 0") << int(BarSettings::AckStyle::ZeroBased);
        QTest::newRow("the next idx expected") << int(BarSettings::AckStyle::NextExpected);
        QTest::newRow("the total as idx") << int(BarSettings::AckStyle::Total);
        QTest::newRow("a seq of the bar's own") << int(BarSettings::AckStyle::OwnSeq);
        QTest::newRow("no idx") << int(BarSettings::AckStyle::NoIdx);
    }

    void writesWhateverTheAcksCarry()
    {
        QFETCH(int, style);
        DetectedBar setup(QStringLiteral("1.1.0"));
        setup.emulated.settings().setAckStyle(static_cast<BarSettings::AckStyle>(style));
        QVERIFY(setup.device->set_hidSettings_(largeSettings()));
        QCOMPARE(setup.emulated.settings().settings(), largeSettings());
        QCOMPARE(setup.emulated.settings().completedWrites(), 1);
        const QList<QJsonObject> received = setup.receivedSinceDetection();
        const int total = received.first().value("total").toInt();
        QList<int> once;
        for (int idx = 1; idx <= total; ++idx)
            once.append(idx);
        QCOMPARE(indices(received, "set"), once);
    }

    void writeThatFitsNoReportSendsNothing()
    {
        DetectedBar setup(QStringLiteral("1.0.0"));
        QVERIFY(!setup.device->set_hidSettings_(largeSettings()));
        QVERIFY(setup.written(EmulatedBar::SettingsPage).isEmpty());
        QVERIFY(setup.emulated.settings().settings().isEmpty());
    }

    void readFaults_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("succeeds");
        for (const QString& schema : {QStringLiteral("1.1.0"), QStringLiteral("1.0.0")}) {
            const auto row = [&schema](const char* fault, bool succeeds) {
                QTest::addRow("%s, %s", qPrintable(schema), fault) << schema << QString::fromLatin1(fault) << succeeds;
            };
            row("silent", false);
            row("late reply", true);
            row("nack twice", true);
            row("nack always", false);
            row("wrong seq once", true);
            row("wrong seq always", false);
            row("reply ends in 0xFF", true);
        }
        const QString multi = QStringLiteral("1.1.0");
        for (const char* fault : {"repeated packet", "foreign packet"})
            QTest::addRow("1.1.0, %s", fault) << multi << QString::fromLatin1(fault) << true;
        for (const char* fault : {"bad packet crc", "absurd total", "packet never comes"})
            QTest::addRow("1.1.0, %s", fault) << multi << QString::fromLatin1(fault) << false;
    }

    void readFaults()
    {
        QFETCH(QString, schema);
        QFETCH(QString, fault);
        QFETCH(bool, succeeds);
        // A read that succeeds after failed tries has all the time it needs; one that fails runs out of it soon.
        DetectedBar setup(schema, succeeds ? bartest::patientTiming() : bartest::fastTiming());
        const QJsonObject stored = settingsFor(schema);
        BarSettings& bar = setup.emulated.settings();
        bar.setSettings(stored);
        // An earlier read leaves its settings in the cache.
        QCOMPARE(setup.device->get_hidSettings_(), stored);
        setup.emulated.interfaceFor(EmulatedBar::SettingsPage)->clearWritten();
        const qsizetype receivedBefore = bar.received().size();

        applyFault(bar, fault);

        const QJsonObject result = setup.readQueued();
        QCOMPARE(result, succeeds ? stored : QJsonObject());
        // A failed read publishes nothing it did not accept and keeps the cache.
        QVERIFY(setup.device->supportsFeature(BarFeature::Ieee8021xAuthentication));

        const QList<QByteArray> written = setup.written(EmulatedBar::SettingsPage);
        if (fault == "absurd total") // refused at once: no packet asked for
            QCOMPARE(written.size(), 1);
        if (fault == "packet never comes") { // the reception ends at packet 2: no ack of 2, no final ack
            const QList<QJsonObject> acks = bar.received().mid(receivedBefore + 1);
            QVERIFY(!acks.isEmpty());
            QCOMPARE(indices(acks, "ack"), QList<int>(acks.size(), 1));
        }
    }

    void readKeepsEveryValueExact()
    {
        DetectedBar setup(QStringLiteral("1.1.0"));
        const QByteArray blob = QByteArray::fromHex("00ff10fe7f80");
        QJsonObject stored = largeSettings();
        stored.insert("precise", 0.1 + 0.2);
        stored.insert("huge", 1e300);
        stored.insert("minusOne", -1);
        setup.emulated.settings().setSettings(stored);
        setup.emulated.settings().setBinaryMember(QStringLiteral("blob"), blob);

        QJsonObject expected = stored;
        expected.insert("blob", QString::fromLatin1(blob.toBase64()));
        const QJsonObject read = setup.device->get_hidSettings_();
        QCOMPARE(read, expected);

        // Written back unchanged, the bar holds what it had.
        QVERIFY(setup.device->set_hidSettings_(stored));
        QCOMPARE(setup.emulated.settings().settings(), stored);
    }

    void float32ValuesComeThrough()
    {
        DetectedBar setup(QStringLiteral("1.0.0"));
        setup.emulated.settings().setSettings(QJsonObject{{"audio", QJsonObject{{"gain", 0.1}}}});
        setup.emulated.settings().setFloat32(true);
        const QJsonObject read = setup.device->get_hidSettings_();
        QCOMPARE(read.value("audio").toObject().value("gain").toDouble(), static_cast<double>(0.1f));
    }

    void writeFaults_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("succeeds");
        for (const QString& schema : {QStringLiteral("1.1.0"), QStringLiteral("1.0.0")}) {
            const auto row = [&schema](const char* fault, bool succeeds) {
                QTest::addRow("%s, %s", qPrintable(schema), fault) << schema << QString::fromLatin1(fault) << succeeds;
            };
            row("silent", false);
            row("nack twice", true);
            row("nack always", false);
            row("wrong seq once", true);
        }
        QTest::newRow("1.1.0, late ack of the packet before") << "1.1.0" << "late ack" << true;
    }

    void writeFaults()
    {
        QFETCH(QString, schema);
        QFETCH(QString, fault);
        QFETCH(bool, succeeds);
        DetectedBar setup(schema, succeeds ? bartest::patientTiming() : bartest::fastTiming());
        applyFault(setup.emulated.settings(), fault);

        const QJsonObject settings = settingsFor(schema);
        QCOMPARE(setup.device->set_hidSettings_(settings), succeeds);
        QCOMPARE(setup.emulated.settings().settings(), succeeds ? settings : QJsonObject());
    }

    // A read queued as the bar appears goes before the start-up's probes, on
    // the same queue: the probes see only their own replies, and the read
    // waits for the version they find.
    void aReadQueuedAtConstructionAndTheProbes()
    {
        BarSetup setup(QStringLiteral("1.0.0"), true);
        BarSettings& bar = setup.emulated.settings();
        bar.setSettings(smallSettings());
        bar.setReplyDelay(30);
        QSignalSpy published(setup.device.get(), &BarDevice::hidSettingsChanged);
        setup.device->get_hidSettings();
        // The read is out before the start-up's probes can be.
        QDeadlineTimer deadline(norvatest::kEventWaitMs);
        while (bar.received().isEmpty() && !deadline.hasExpired())
            QThread::msleep(1);

        QTRY_COMPARE(published.size(), 1);
        QCOMPARE(published.first().first().toJsonObject(), smallSettings());
        QTRY_COMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.0.0"));
        QStringList versions;
        for (const QJsonObject& message : bar.received())
            versions.append(message.value("type").toString() + " " + message.value("ver").toString());
        QCOMPARE(versions, (QStringList{"get 1.1.0", "get 1.0.0", "get 1.0.0"}));
    }

    // A bar still restarting while it is probed answers neither probe: the
    // next settings request probes it again, and a write that needs packets
    // goes through.
    void aBarSilentWhileProbedIsProbedAgain()
    {
        BarSetup setup(QStringLiteral("1.1.0"), true);
        setup.emulated.settings().setSilent(true);
        QTRY_COMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.0.0"));
        setup.emulated.settings().setSilent(false);

        QSignalSpy published(setup.device.get(), &BarDevice::hidSettingsChanged);
        setup.device->set_hidSettings(largeSettings());
        QTRY_COMPARE(published.size(), 1);
        QCOMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.1.0"));
        QCOMPARE(setup.emulated.settings().settings(), largeSettings());
        QCOMPARE(setup.emulated.settings().completedWrites(), 1);
    }

    // The first probe (1.1.0) cannot be written, as when the bar's settings
    // collection is not there yet, and the second (1.0.0) is answered, as when
    // it came in between: the answer says nothing of 1.1.0, so the bar is not
    // taken for a 1.0.0 bar. The next settings request probes it again, and a
    // write that needs packets goes through.
    void anUnsentProbeDecidesNothing()
    {
        BarSetup setup(QStringLiteral("1.1.0"), true, bartest::fastTiming(), true);
        const std::shared_ptr<emu::HidInterface> settings = setup.emulated.interfaceFor(EmulatedBar::SettingsPage);
        auto refused = std::make_shared<std::atomic<int>>(0);
        settings->setWriteRefusal([refused](const QByteArray&) { return refused->fetch_add(1) == 0; });
        QTRY_COMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.0.0"));
        QVERIFY(setup.emulated.settings().received().isEmpty());

        QVERIFY(setup.device->set_hidSettings_(largeSettings()));
        QCOMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.1.0"));
        QCOMPARE(setup.emulated.settings().settings(), largeSettings());
        QCOMPARE(setup.emulated.settings().completedWrites(), 1);
    }

    // The settings collection comes after the start-up found nothing to probe.
    void aSettingsCollectionAddedLaterIsProbed()
    {
        BarSetup setup(QStringLiteral("1.1.0"), true, bartest::fastTiming(), false);
        QTRY_COMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.0.0"));
        QVERIFY(setup.emulated.settings().received().isEmpty());
        setup.addSettingsInterface();
        QTRY_COMPARE(setup.device->getSchemaVersion(), QStringLiteral("1.1.0"));
    }

    // A read still running when the bar is destroyed announces nothing. The bar's answers wait for the test, and
    // the read's tries go on until the bar goes.
    void aBarBeingDestroyedPublishesNothing()
    {
        DetectedBar setup(QStringLiteral("1.0.0"), bartest::patientTiming());
        setup.emulated.interfaceFor(EmulatedBar::SettingsPage)->setHeld(true);
        QSignalSpy published(setup.device.get(), &BarDevice::hidSettingsChanged);
        setup.device->get_hidSettings();
        QTRY_COMPARE(setup.receivedSinceDetection().size(), 1);
        setup.device.reset();
        QCoreApplication::processEvents();
        QCOMPARE(published.size(), 0);
    }

    void noSecretReachesTheLog()
    {
        LogCapture capture(QStringLiteral("*.debug=true"));
        for (const QString& schema : {QStringLiteral("1.1.0"), QStringLiteral("1.0.0")}) {
            DetectedBar setup(schema);
            const QJsonObject settings = settingsFor(schema);
            QVERIFY(setup.device->set_hidSettings_(settings));
            QCOMPARE(setup.device->get_hidSettings_(), settings);
            setup.emulated.settings().setCorruptPacketCrc(2);
            setup.emulated.settings().setTrailingMinusOne(true);
            setup.device->get_hidSettings_();
        }
        const QStringList lines = capture.lines();
        QVERIFY(lines.size() > 100);
        QVERIFY(lines.join('\n').contains(QStringLiteral("[REDACTED]")));
        for (const QString& line : lines) {
            for (const QString& secret : {kPassword, kPin, kAdminPass}) {
                if (revealsSecret(line, secret.toUtf8()))
                    QFAIL(qPrintable(QStringLiteral("secret in the log: ") + line.left(300)));
            }
        }
    }
};

NORVA_TEST_GUILESS_MAIN(TestBarSettingsChannel)
#include "tst_barsettingschannel.moc"
