// The bar's settings map: the bar's reports going into it, the writes its entries make (the changed keys only, in
// one write, with the control rule), the wait for a write's confirmation, and, through the view model, what the
// polls ask and what the first report refreshes.
#include "testmain.h"
#include "viewmodelrig.h"

#include "viewmodel/barsettingsmap.h"

#include <QJsonDocument>
#include <QQmlPropertyMap>
#include <QSignalSpy>
#include <QTest>

using namespace vmrig;

namespace {

QJsonObject settingsJson(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The map alone, belonging to the bar, over the recording controller.
struct MapRig
{
    MapRig()
    {
        map.setDelays(quietDelays());
        map.setDeviceId(kBar);
    }

    RecordingController controller;
    BarSettingsMap map{&controller, nullptr};
};

} // namespace

class TestBarSettingsMap : public QObject
{
    Q_OBJECT

private slots:
    void barSettingsAreNotAskedForTwice()
    {
        Rig rig;
        rig.select(kBar);
        rig.model->updateHidSettings();
        rig.model->updateHidSettings();
        QCOMPARE(rig.controller.callsOf(QStringLiteral("getHidSettings")).size(), 1);
        emit rig.controller.hidSettingsChanged(kBar, QJsonObject());
        rig.model->updateHidSettings();
        QCOMPARE(rig.controller.callsOf(QStringLiteral("getHidSettings")).size(), 2);
    }

    void hidSettingsReportIsApplied()
    {
        Rig rig;
        rig.select(kBar);
        QQmlPropertyMap& map = *rig.model->getHidSettings();
        map.insert(QStringLiteral("network__sec_dns"), QStringLiteral("10.0.0.9"));
        map.insert(QStringLiteral("audio__als_m"), 1);
        const int detailsReads = rig.controller.detailsReads;

        SignalLog log(rig.model.get());
        QList<bool> progressSeen;
        connect(rig.model.get(), &DeviceViewModel::updateInProgressChanged, this,
                [&] { progressSeen.append(rig.model->getUpdateInProgress()); });
        emit rig.controller.hidSettingsChanged(
            kBar, settingsJson(R"({"network":{"gw":"0","ip":"","nm":"-.-.-.-","pri_dns":"10.0.0.1","mode":"dhcp"},
                           "control":{"password":"hunter2"}})"));

        QCOMPARE(map.value(QStringLiteral("network__gw")), QVariant(QStringLiteral("0.0.0.0")));
        QCOMPARE(map.value(QStringLiteral("network__ip")), QVariant(QStringLiteral("0.0.0.0")));
        QCOMPARE(map.value(QStringLiteral("network__nm")), QVariant(QStringLiteral("0.0.0.0")));
        QCOMPARE(map.value(QStringLiteral("network__pri_dns")), QVariant(QStringLiteral("10.0.0.1")));
        QCOMPARE(map.value(QStringLiteral("network__sec_dns")), QVariant(QStringLiteral("10.0.0.9"))); // kept
        QCOMPARE(map.value(QStringLiteral("audio__als_m")), QVariant(1));                            // kept
        QCOMPARE(map.value(QStringLiteral("supports_network_settings")), QVariant(true));
        QCOMPARE(progressSeen, (QList<bool>{true, false}));
        QVERIFY(log.names.lastIndexOf(QStringLiteral("updateInProgressChanged"))
                < log.names.lastIndexOf(QStringLiteral("hidSettingsChanged")));
        QVERIFY(rig.model->getHidSettingsInitialized());
        QVERIFY(rig.model->supports802_1x() == false); // no "network__auth_mode" yet
        // What the views show of the bar is told again with its settings (the info's network facts), from what the
        // view model has: no details are read for it.
        QVERIFY(log.count(QStringLiteral("infoChanged")) > 0);
        QCOMPARE(rig.controller.detailsReads, detailsReads);

        // The second report of the same selection tells the details' properties no more.
        log.clear();
        emit rig.controller.hidSettingsChanged(kBar, settingsJson(R"({"network":{"auth_mode":"none"}})"));
        QCOMPARE(log.count(QStringLiteral("typeChanged")), 0);
        QCOMPARE(rig.controller.detailsReads, detailsReads);
        QVERIFY(rig.model->supports802_1x());

        // Another device and back: the old settings are gone until the bar reports again. (The window's hold on the
        // bar goes as the event loop turns, as it does between two clicks.)
        rig.select(kCamera);
        QVERIFY(!rig.model->supports802_1x());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rig.select(kBar);
        QVERIFY(!rig.model->supports802_1x());
        QVERIFY(!rig.model->getHidSettings()->value(QStringLiteral("network__gw")).isValid());
    }

    void hidSettingsReportWhileAWriteIsPending()
    {
        MapRig rig;
        rig.map.setHidSettingsValues({{QStringLiteral("network__ip"), QStringLiteral("10.1.1.1")}});
        QVERIFY(rig.map.writePending());

        // An empty report clears only the request flag.
        SignalLog log(&rig.map);
        emit rig.controller.hidSettingsChanged(kBar, QJsonObject());
        QVERIFY(log.names.isEmpty());
        QVERIFY(rig.map.writePending());

        // The write's confirmation ends the pending state and is not applied.
        emit rig.controller.hidSettingsChanged(kBar, settingsJson(R"({"network":{"ip":"10.1.1.1","mode":"static"}})"));
        QCOMPARE(log.names, QStringList{QStringLiteral("writePendingChanged")});
        QVERIFY(!rig.map.writePending());
        QVERIFY(!rig.map.map()->contains(QStringLiteral("network__mode")));
    }

    void unconfirmedWriteEndsAfterItsTime()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.settingsWriteMs = 5;
        Rig rig(delays);
        rig.select(kBar);
        QSignalSpy pending(rig.model.get(), &DeviceViewModel::hidSettingsWritePendingChanged);
        emit rig.model->getHidSettings()->valueChanged(QStringLiteral("network__ssh"), true);
        QVERIFY(rig.model->getHidSettingsWritePending());
        QTRY_VERIFY(!rig.model->getHidSettingsWritePending());
        QCOMPARE(pending.count(), 2);
    }

    // Switching off the last of SSH and Telnet switches control access off in the same write.
    void controlRule_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("otherValue");
        QTest::addColumn<QString>("expectedWrite");
        QTest::addColumn<bool>("controlCleared");

        QTest::newRow("ssh off, telnet off") << "network__ssh" << false << false
                                             << R"({"control":{"enabled":false},"network":{"ssh":false}})" << true;
        QTest::newRow("telnet off, ssh off") << "network__telnet" << false << false
                                             << R"({"control":{"enabled":false},"network":{"telnet":false}})" << true;
        QTest::newRow("ssh off, telnet on") << "network__ssh" << false << true << R"({"network":{"ssh":false}})"
                                            << false;
        QTest::newRow("ssh on, telnet off") << "network__ssh" << true << false << R"({"network":{"ssh":true}})"
                                            << false;
    }

    void controlRule()
    {
        QFETCH(QString, key);
        QFETCH(bool, value);
        QFETCH(bool, otherValue);
        QFETCH(QString, expectedWrite);
        QFETCH(bool, controlCleared);

        MapRig rig;
        const QString other = key == QLatin1String("network__ssh") ? QStringLiteral("network__telnet")
                                                                   : QStringLiteral("network__ssh");
        emit rig.controller.hidSettingsChanged(
            kBar, QJsonObject{{QStringLiteral("network"),
                               QJsonObject{{other.mid(9), otherValue}, {key.mid(9), !value}}},
                              {QStringLiteral("control"), QJsonObject{{QStringLiteral("enabled"), true}}}});
        rig.controller.clearCalls();

        emit rig.map.map()->valueChanged(key, value);
        QCOMPARE(rig.controller.calls, QStringList{QStringLiteral("setHidSettings %1 %2").arg(kBar, expectedWrite)});
        QCOMPARE(rig.map.map()->value(QStringLiteral("control__enabled")), QVariant(!controlCleared));
        QCOMPARE(rig.map.map()->value(key), QVariant(value));
    }

    void severalSettingsGoInOneWrite()
    {
        MapRig rig;
        const QVariantMap values{
            {QStringLiteral("network__mode"), QStringLiteral("static")},
            {QStringLiteral("network__ip"), QStringLiteral("10.0.0.5")},
            {QStringLiteral("network__nm"), QStringLiteral("255.255.255.0")},
            {QStringLiteral("network__gw"), QStringLiteral("10.0.0.1")},
            {QStringLiteral("network__pri_dns"), QStringLiteral("10.0.0.2")},
            {QStringLiteral("network__sec_dns"), QStringLiteral("10.0.0.3")},
            {QStringLiteral("network__ssh"), false},
        };
        rig.map.setHidSettingsValues(values);
        const QStringList writes = rig.controller.callsOf(QStringLiteral("setHidSettings"));
        QCOMPARE(writes.size(), 1);
        const QJsonObject written = QJsonDocument::fromJson(writes.first().section(QLatin1Char(' '), 2).toUtf8()).object();
        QCOMPARE(written.keys(), QStringList{QStringLiteral("network")});
        QCOMPARE(written.value(QStringLiteral("network")).toObject().size(), 7);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(rig.map.map()->value(it.key()), it.value());
        QVERIFY(!rig.map.map()->contains(QStringLiteral("control__enabled")));
    }
};

NORVA_TEST_MAIN(TestBarSettingsMap)
#include "tst_barsettingsmap.moc"
