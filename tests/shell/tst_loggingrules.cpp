// The logging rules, installed from settings in a temporary store and checked on named categories.
#include "logging/loggingrules.h"
#include "settings/appsettingsmanager.h"
#include "testmain.h"

#include "settingsstore.h"

#include <QLoggingCategory>
#include <QTest>

#include <memory>

namespace {

// "DIWC" for a category with debug, info, warning and critical enabled; "-" for each level that is off.
QString levels(const QLoggingCategory& category)
{
    // The result is four characters long in a fixed order, so the position tells the level even
    // when it is off: "-I-C" is info and critical on, debug and warning off.
    QString text;
    text += category.isDebugEnabled() ? u'D' : u'-';
    text += category.isInfoEnabled() ? u'I' : u'-';
    text += category.isWarningEnabled() ? u'W' : u'-';
    text += category.isCriticalEnabled() ? u'C' : u'-';
    return text;
}

} // namespace

// Each case fills a new AppSettingsManager, builds or installs the rules from it and compares the
// outcome. Installed rules are process-wide and stay until the next install, so a case that checks
// categories has to install its own first.
class TestLoggingRules : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporarySettingsStore> m_store;

private slots:
    void initTestCase()
    {
        m_store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(m_store->isValid());
    }

    // Qt Test runs this before each data row, not just once per test function, so a switch set by
    // one row is gone in the next.
    void init() { m_store->clear(); }

    void cleanupTestCase() { QLoggingCategory::setFilterRules(QString()); }

    void rules_data()
    {
        QTest::addColumn<bool>("debugMode");
        // Setter names without their "set": "AudioFirmwareLogging" makes rules() call
        // setAudioFirmwareLogging(true).
        QTest::addColumn<QStringList>("switchesOn");
        QTest::addColumn<QStringList>("switchesOff");
        QTest::addColumn<bool>("useCustom");
        QTest::addColumn<QString>("customList");
        QTest::addColumn<int>("logLevel");
        // "category=levels": the levels that reach the handler (see levels()).
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        QTest::newRow("fresh settings")
            << false << none << none << false << QString() << 0
            << QStringList{"app_=----", "ctrl=----", "Camera.Firmware=---C", "Audio.Firmware=---C",
                           "DiagnosticUpdater=---C", "Camera.Polling=----", "default=-I-C",
                           "qt.multimedia.camera=-I-C", "qt.qpa.fonts=-I-C", "largePacket=-IWC",
                           "Bar.FirmwareUpdate=-IWC"};
        // Level 7 alone would give thumb=DI-C and app_=DI--, as the "preset 7" row shows. Here
        // thumb stays off and app_ has all four levels.
        QTest::newRow("debug mode, fresh settings, stored level ignored")
            << true << none << none << false << QString() << 7
            << QStringList{"app_=DIWC", "System.Application=DIWC", "bar_=----", "cam_=----", "thumb=----",
                           "Camera.Firmware=---C", "default=-I-C", "Bar.FirmwareUpdate=-IWC"};
        // Both switches count as on in debug mode until they are set to false, as the row above
        // shows.
        QTest::newRow("debug mode, application switches off")
            << true << none << QStringList{"ApplicationLogging", "SystemApplicationLogging"} << false << QString() << 0
            << QStringList{"app_=----", "System.Application=----"};
        QTest::newRow("debug mode, audio firmware reaches the update front end")
            << true << QStringList{"AudioFirmwareLogging"} << none << false << QString() << 0
            << QStringList{"Audio.Firmware=DIWC", "DiagnosticUpdater=DIWC", "Bar.FirmwareUpdate=DIWC",
                           "Camera.Firmware=---C"};
        // The switch also lets warnings through for default and qt.multimedia.camera, which go
        // from -I-C to -IWC.
        QTest::newRow("debug mode, video warnings")
            << true << QStringList{"CameraVideoLogging"} << none << false << QString() << 0
            << QStringList{"Camera.Video=DIWC", "default=-IWC", "qt.multimedia.camera=-IWC"};
        QTest::newRow("debug mode, one switch for several categories")
            << true << QStringList{"SystemDeviceManagementLogging"} << none << false << QString() << 0
            << QStringList{"System.DeviceManagement=DIWC", "ctrl=DIWC", "dmon=DIWC", "ldev=DIWC", "hid_=----"};
        // Entries turn on debug alone, hence D---. The stored level 7 has no effect beside a
        // custom list.
        QTest::newRow("custom list")
            << false << none << none << true << QStringLiteral("  uvc , hid,,ctrl") << 7
            << QStringList{"uvc_=D---", "hid_=D---", "ctrl=D---", "app_=----", "thumb=----"};
        // An empty list does not fall back to the stored level: with level 7 in use, thumb would
        // be DI-C.
        QTest::newRow("custom list on with nothing in it")
            << false << none << none << true << QString() << 7 << QStringList{"app_=----", "thumb=----"};
        QTest::newRow("custom list in debug mode")
            << true << none << none << true << QStringLiteral("dmon,Camera.Polling") << 0
            << QStringList{"app_=DIWC", "dmon=D---", "Camera.Polling=D---"};
        // Padding makes the entry "*___", and Qt reads a leading asterisk as "ends with". Only
        // names ending in three underscores would match, so app_ does not.
        QTest::newRow("custom entry of a lone asterisk matches no ordinary category")
            << false << none << none << true << QStringLiteral("*") << 0
            << QStringList{"app_=----", "ctrl=----", "largePacket=-IWC"};
        // The preset adds debug and info and leaves critical as it was: Camera.Firmware goes from
        // ---C to DI-C.
        QTest::newRow("preset 2")
            << false << none << none << false << QString() << 2
            << QStringList{"Camera.Firmware=DI-C", "System.Application=DI--", "cam_=DI--", "ctrl=----"};
        QTest::newRow("preset 7")
            << false << none << none << false << QString() << 7
            << QStringList{"app_=DI--", "thumb=DI-C", "campoll=DI--", "fwup=DI--", "Camera.Polling=----",
                           "Camera.Firmware=---C", "default=-I-C"};
        QTest::newRow("preset 8") << false << none << none << false << QString() << 8
                                  << QStringList{"app_=----", "thumb=----"};
        QTest::newRow("preset -1") << false << none << none << false << QString() << -1
                                   << QStringList{"app_=----"};
    }

    void rules()
    {
        QFETCH(bool, debugMode);
        QFETCH(QStringList, switchesOn);
        QFETCH(QStringList, switchesOff);
        QFETCH(bool, useCustom);
        QFETCH(QString, customList);
        QFETCH(int, logLevel);
        QFETCH(QStringList, expected);

        AppSettingsManager settings;
        // invokeMethod returns false for a name it cannot find, so a misspelt switch fails the row
        // instead of being skipped.
        for (const QString& key : switchesOn)
            QVERIFY(QMetaObject::invokeMethod(&settings, qPrintable("set" + key), Q_ARG(bool, true)));
        for (const QString& key : switchesOff)
            QVERIFY(QMetaObject::invokeMethod(&settings, qPrintable("set" + key), Q_ARG(bool, false)));
        settings.setUseCustomCategories(useCustom);
        settings.setDebugCategories(customList);
        settings.setLogLevel(logLevel);

        installLoggingRules(settings, debugMode);

        for (const QString& entry : expected) {
            const QString name = entry.section(u'=', 0, 0);
            // QLoggingCategory keeps the pointer it is given and does not copy the name, so these
            // bytes must outlive the category.
            const QByteArray nameBytes = name.toUtf8();
            // A new category starts with all four levels on and gets the installed rules applied
            // as it is constructed, so this must follow installLoggingRules().
            const QLoggingCategory category(nameBytes.constData());
            QCOMPARE(name + u'=' + levels(category), entry);
        }
    }

    // The custom list's entries are trimmed, padded to four characters and kept in list order.
    void customEntriesInOrder()
    {
        AppSettingsManager settings;
        settings.setUseCustomCategories(true);
        settings.setDebugCategories(QStringLiteral("  uvc , hid,,ctrl,  "));
        // The empty entry between the two commas is dropped, but the last one, two spaces, is
        // trimmed to nothing and padded to "____". Rules placed before the custom ones are not
        // compared.
        QVERIFY(loggingRulesText(settings, false)
                    .endsWith(QStringLiteral("uvc_.debug=true\nhid_.debug=true\nctrl.debug=true\n____.debug=true\n\n")));
    }

    // Only a change of the settings changes the rules: a rebuild with the same settings gives the same text.
    void rebuildIsStable()
    {
        AppSettingsManager settings;
        const QString before = loggingRulesText(settings, false);
        // A switch does change between the two builds, yet without debug mode the text stays the
        // same.
        settings.setCameraFencingLogging(true);
        QCOMPARE(loggingRulesText(settings, false), before);
        QVERIFY(loggingRulesText(settings, true) != before);
    }
};

// The class is declared in a .cpp file, so the .moc include below has to supply its meta-object
// code, or the test does not link.
NORVA_TEST_GUILESS_MAIN(TestLoggingRules)
#include "tst_loggingrules.moc"
