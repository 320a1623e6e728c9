// The application's settings object over a temporary settings store.
#include "settings/appsettingsmanager.h"
#include "testmain.h"

#include "filemode.h"
#include "plantedfiles.h"
#include "settingsstore.h"
#include "smallfilesystem.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QStringList kTrueWhenAbsent = {QStringLiteral("ApplicationLogging"), QStringLiteral("SystemApplicationLogging")};

// Every signal the object emits, by name, in emission order.
class SignalLog
{
public:
    explicit SignalLog(QObject* sender)
    {
        const QMetaObject* meta = sender->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            auto* spy = new QSignalSpy(sender, QByteArray("2" + method.methodSignature()).constData());
            m_spies.append({QString::fromLatin1(method.name()), spy});
        }
    }
    ~SignalLog()
    {
        for (auto& entry : m_spies)
            delete entry.second;
    }
    int total() const
    {
        int count = 0;
        for (const auto& entry : m_spies)
            count += entry.second->count();
        return count;
    }

private:
    QList<QPair<QString, QSignalSpy*>> m_spies;
};

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporarySettingsStore> m_store;

    QString storeFile() const { return m_store->filePath(QStringLiteral("norva/Norva Camera Controller.conf")); }
    // The organisation's file, which QSettings reads where the store's own file has no value.
    QString organisationFile() const { return m_store->filePath(QStringLiteral("norva.conf")); }

    bool invokeGetter(AppSettingsManager& settings, const QString& key)
    {
        bool value = false;
        const bool called = QMetaObject::invokeMethod(&settings, qPrintable(QStringLiteral("get") + key),
                                                      Q_RETURN_ARG(bool, value));
        if (!called)
            qFatal("no getter for %s", qPrintable(key));
        return value;
    }

    void invokeSetter(AppSettingsManager& settings, const QString& key, bool value)
    {
        if (!QMetaObject::invokeMethod(&settings, qPrintable(QStringLiteral("set") + key), Q_ARG(bool, value)))
            qFatal("no setter for %s", qPrintable(key));
    }

private slots:
    void initTestCase()
    {
        m_store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(m_store->isValid());
    }

    void init() { m_store->clear(); }

    // What a test planted in the store's place goes, so that the next one starts with a store it can clear.
    void cleanup()
    {
        for (const QString& path : {storeFile(), QFileInfo(storeFile()).path(), organisationFile()}) {
            if (QFileInfo(path).isSymLink() || planted::isFifo(path))
                QFile::remove(path);
        }
    }

    void switches_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("signal");
        const QMetaObject& meta = AppSettingsManager::staticMetaObject;
        int count = 0;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QString name = QString::fromLatin1(meta.method(i).name());
            if (!name.startsWith(QLatin1String("get")) || !name.endsWith(QLatin1String("Logging")))
                continue;
            const QString key = name.mid(3);
            QString signal = key + QStringLiteral("Changed");
            signal[0] = signal[0].toLower();
            QTest::newRow(qPrintable(key)) << key << signal;
            ++count;
        }
        QCOMPARE(count, 33);
    }

    // The switch's own signal comes before loggingSettingsChanged, and a slot already reads the new value.
    void switches()
    {
        QFETCH(QString, key);
        QFETCH(QString, signal);
        AppSettingsManager settings;
        const bool absent = kTrueWhenAbsent.contains(key);
        QCOMPARE(invokeGetter(settings, key), absent);

        QStringList emitted;
        QList<bool> seenBySlot;
        const QMetaMethod own = settings.metaObject()->method(
            settings.metaObject()->indexOfSignal(qPrintable(signal + QStringLiteral("()"))));
        QVERIFY(own.isValid());
        QSignalSpy ownSpy(&settings, QByteArray("2" + own.methodSignature()).constData());
        connect(&settings, &AppSettingsManager::loggingSettingsChanged, this, [&] {
            emitted << QStringLiteral("own:%1").arg(ownSpy.count()) + QStringLiteral(" loggingSettingsChanged");
            seenBySlot << invokeGetter(settings, key);
        });

        invokeSetter(settings, key, absent); // the value it already reads
        QCOMPARE(ownSpy.count(), 0);
        QVERIFY(emitted.isEmpty());
        QVERIFY(!QSettings().contains(key));

        invokeSetter(settings, key, !absent);
        QCOMPARE(ownSpy.count(), 1);
        QCOMPARE(emitted, QStringList{QStringLiteral("own:1 loggingSettingsChanged")});
        QCOMPARE(seenBySlot, QList<bool>{!absent});
        QCOMPARE(QSettings().value(key).toBool(), !absent);

        invokeSetter(settings, key, absent);
        QCOMPARE(ownSpy.count(), 2);
        QCOMPARE(seenBySlot, (QList<bool>{!absent, absent}));
        QVERIFY(QSettings().contains(key)); // the default written back stays stored
        QCOMPARE(invokeGetter(settings, key), absent);
    }

    void freshStoreDefaults()
    {
        AppSettingsManager settings;
        QCOMPARE(settings.getLogLevel(), 0);
        QCOMPARE(settings.getDebugCategories(), QString());
        QCOMPARE(settings.getLogDebugToFile(), false);
        QCOMPARE(settings.getUseCustomCategories(), false);
        QCOMPARE(settings.getPrettyPrintJson(), false);
        QCOMPARE(settings.getLaunchOnStart(), false);
    }

    void logLevelWritesOnlyChanges()
    {
        AppSettingsManager settings;
        QSignalSpy level(&settings, &AppSettingsManager::logLevelChanged);
        QSignalSpy logging(&settings, &AppSettingsManager::loggingSettingsChanged);

        settings.setLogLevel(0);
        QCOMPARE(level.count(), 0);
        QVERIFY(!QSettings().contains(QStringLiteral("LogLevel")));

        settings.setLogLevel(42); // no range test
        settings.setLogLevel(42);
        QCOMPARE(level.count(), 1);
        QCOMPARE(logging.count(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("LogLevel")).toInt(), 42);
    }

    // These setters write every time, unchanged values and the empty list included, and emit nothing.
    void alwaysWritingSetters()
    {
        AppSettingsManager settings;
        SignalLog signalLog(&settings);

        settings.setLogDebugToFile(false);
        settings.setUseCustomCategories(false);
        settings.setPrettyPrintJson(false);
        settings.setDebugCategories(QString());
        QSettings store;
        for (const char* key : {"LogDebugToFile", "UseCustomCategories", "PrettyPrintJson", "DebugCategories"})
            QVERIFY2(store.contains(QLatin1String(key)), key);
        QCOMPARE(store.value(QStringLiteral("DebugCategories")).toString(), QString());

        settings.setDebugCategories(QStringLiteral("  uvc , hid"));
        settings.setLogDebugToFile(true);
        QCOMPARE(settings.getDebugCategories(), QStringLiteral("  uvc , hid"));
        QCOMPARE(settings.getLogDebugToFile(), true);
        QCOMPARE(signalLog.total(), 0);
    }

    // The store is the default one of the application's identity: the domain stands for the organisation.
    void storeIsTheApplicationsDefault()
    {
        AppSettingsManager settings;
        QCOMPARE(AppSettingsManager::storeFile(), QSettings().fileName());
        settings.setBarDeviceLogging(true);
        QSettings().sync();
        QVERIFY2(QFile::exists(storeFile()), qPrintable(storeFile()));
        QSettings file(storeFile(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("BarDeviceLogging")).toBool(), true);
    }

    // The store is in the home folder as the password database names it, whatever XDG_CONFIG_HOME says: a start with
    // the variable set and one without it find the same file, and read back what the other wrote (About's "Log debug
    // to file"). Nothing is written where the variable points. The home stands in for the database's.
    void storeInTheHomeWhateverTheEnvironment_data()
    {
        QTest::addColumn<bool>("setFirst");
        QTest::newRow("written with XDG_CONFIG_HOME set, read without it") << true;
        QTest::newRow("written without XDG_CONFIG_HOME, read with it set") << false;
    }

    void storeInTheHomeWhateverTheEnvironment()
    {
        QFETCH(bool, setFirst);
        QTemporaryDir home;
        QTemporaryDir environment;
        QVERIFY(home.isValid() && environment.isValid());
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([this, before] {
            os::setUserHome(QString());
            qputenv("XDG_CONFIG_HOME", before);
            TemporarySettingsStore::pointAt(m_store->path());
        });
        os::setUserHome(home.path());
        os::setUserFolder(os::UserFolder::Config, QString());
        const auto pointEnvironment = [&environment](bool set) {
            if (set)
                qputenv("XDG_CONFIG_HOME", QFile::encodeName(environment.path()));
            else
                qunsetenv("XDG_CONFIG_HOME");
        };
        const QString file = home.filePath(QStringLiteral(".config/norva/Norva Camera Controller.conf"));

        pointEnvironment(setFirst);
        {
            AppSettingsManager settings;
            QCOMPARE(AppSettingsManager::storeFile(), file);
            settings.setLogDebugToFile(true);
            QCOMPARE(settings.fileProblem(), QString());
        }
        QFile stored(file);
        QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(file));
        QVERIFY(stored.readAll().contains("LogDebugToFile=true"));
        QCOMPARE(QDir(environment.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        pointEnvironment(!setFirst);
        AppSettingsManager again;
        QCOMPARE(AppSettingsManager::storeFile(), file);
        QVERIFY(again.getLogDebugToFile());
    }

    // The store is the user's own, as the log is: its folder 0700, its file 0600; a store that an earlier version
    // left readable by others is tightened by the next start, and stays so through later writes.
    void storeIsPrivate()
    {
        const QString folder = QFileInfo(storeFile()).path();
        {
            AppSettingsManager settings;
            settings.setLogLevel(3);
        }
        QCOMPARE(permissionBits(folder), 0700u);
        QCOMPARE(permissionBits(storeFile()), 0600u);

        const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(storeFile(), everyone));
        QVERIFY(QFile::setPermissions(folder, everyone | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QCOMPARE(permissionBits(storeFile()), 0644u);
        AppSettingsManager restarted;
        QCOMPARE(permissionBits(folder), 0700u);
        QCOMPARE(permissionBits(storeFile()), 0600u);
        QCOMPARE(restarted.getLogLevel(), 3);
        restarted.setLogLevel(4);
        QSettings().sync();
        QCOMPARE(permissionBits(storeFile()), 0600u);
        QCOMPARE(restarted.getLogLevel(), 4);
    }

    void storeInPlaceOfTheUsers_data()
    {
        QTest::addColumn<QString>("place"); // the store's "file" or "folder", or the "organisation's file"
        QTest::addColumn<Planted>("kind");
        for (const char* place : {"file", "folder", "organisation's file"}) {
            planted::addRows((QByteArray(place) + ", ").constData(), [place](const QByteArray& name, Planted kind) {
                QTest::newRow(name.constData()) << QString::fromLatin1(place) << kind;
            });
        }
    }

    // The store behind a link to the user's own file or folder (a dotfile manager's) is read and written there, and
    // what the link leads to is kept private. The organisation's file, which QSettings reads as the store's
    // fallback, is read through such a link and left as it is. Anything else in any of the three places is told at
    // the start, never opened so that it could block, neither read nor written: a change emits nothing and a new
    // start reads the defaults.
    void storeInPlaceOfTheUsers()
    {
        QFETCH(QString, place);
        QFETCH(Planted, kind);
        const bool isFolder = place == QLatin1String("folder");
        const bool isFallback = place == QLatin1String("organisation's file");
        const bool accepted = planted::accepted(kind);
        QTemporaryDir elsewhere;
        const QString folder = QFileInfo(storeFile()).path();
        QDir(folder).removeRecursively();
        const QString plantedAt = isFolder ? folder : isFallback ? organisationFile() : storeFile();
        const QByteArray before("[General]\nLogLevel=1\n");
        QString target = isFolder ? planted::plantFolder(kind, folder, elsewhere.path())
                                  : planted::plantFile(kind, plantedAt, elsewhere.path(), before);
        if (isFolder && accepted) {
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
            target += QStringLiteral("/Norva Camera Controller.conf");
            planted::writeFile(target, before);
        }
        if (accepted)
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QFile targetFile(target);
        const QByteArray targetBefore = !target.isEmpty() && targetFile.open(QIODevice::ReadOnly)
            ? targetFile.readAll()
            : QByteArray();
        targetFile.close();

        const QRegularExpression told(QStringLiteral("^Settings cannot be read or saved: the settings (file|folder) ")
                                      + QRegularExpression::escape(plantedAt) + u':');
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, told);
        {
            AppSettingsManager settings;
            QVERIFY2(told.match(settings.fileProblem()).hasMatch() != accepted, qPrintable(settings.fileProblem()));
            QCOMPARE(settings.getLogLevel(), accepted ? 1 : 0);
            QSignalSpy level(&settings, &AppSettingsManager::logLevelChanged);
            QSignalSpy logging(&settings, &AppSettingsManager::loggingSettingsChanged);
            QSignalSpy bar(&settings, &AppSettingsManager::barDeviceLoggingChanged);
            settings.setLogLevel(4);
            settings.setBarDeviceLogging(true);
            settings.setDebugCategories(QStringLiteral("uvc"));
            QCOMPARE(level.count(), accepted ? 1 : 0);
            QCOMPARE(bar.count(), accepted ? 1 : 0);
            QCOMPARE(logging.count(), accepted ? 1 : 0);
        }

        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, told);
        AppSettingsManager restarted;
        QCOMPARE(restarted.getLogLevel(), accepted ? 4 : 0);
        QCOMPARE(restarted.getBarDeviceLogging(), accepted);
        QCOMPARE(restarted.getDebugCategories(), accepted ? QStringLiteral("uvc") : QString());

        if (accepted && isFallback) {
            // Read through the link, written into the store's own file; the organisation's file left as it was.
            QVERIFY(QFileInfo(plantedAt).isSymLink());
            QVERIFY(targetFile.open(QIODevice::ReadOnly));
            QCOMPARE(targetFile.readAll(), targetBefore);
            QCOMPARE(planted::followedBits(target), 0604u);
        } else if (accepted) {
            // Written where the link leads, the link left in place and the target private.
            QVERIFY(QFileInfo(plantedAt).isSymLink());
            QVERIFY(targetFile.open(QIODevice::ReadOnly));
            QVERIFY2(targetFile.readAll().contains("LogLevel=4"), qPrintable(target));
            QCOMPARE(planted::followedBits(target), 0600u);
            if (isFolder)
                QCOMPARE(planted::followedBits(QFileInfo(target).path()), 0700u);
        } else if (kind == Planted::Fifo) {
            QVERIFY(planted::isFifo(plantedAt));
        } else {
            QVERIFY(QFileInfo(plantedAt).isSymLink());
            if (!target.isEmpty() && !isFolder && QFileInfo(target).isFile()) {
                QVERIFY(targetFile.open(QIODevice::ReadOnly));
                QCOMPARE(targetFile.readAll(), targetBefore);
            }
            if (kind == Planted::LinkToNothing)
                QVERIFY(!QFileInfo::exists(target));
        }
        if (isFallback && !accepted) {
            QFile own(storeFile());
            QVERIFY2(!own.open(QIODevice::ReadOnly) || !own.readAll().contains("LogLevel"), qPrintable(storeFile()));
        }
    }

    void changeTheDiskDoesNotTake_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("remedy");
        QTest::newRow("full") << QStringLiteral("full") << QStringLiteral("the disk that holds it is full")
                              << QStringLiteral("free some space on that disk");
        QTest::newRow("no inodes") << QStringLiteral("no inodes")
                                   << QStringLiteral("the file system that holds it has no room for another file (no "
                                                     "free inodes)")
                                   << QStringLiteral("remove some files from that file system");
        QTest::newRow("read-only") << QStringLiteral("read-only")
                                   << QStringLiteral("the file system that holds it is read-only")
                                   << QStringLiteral("make that file system writable");
        QTest::newRow("input/output error") << QStringLiteral("input/output error")
                                            << QStringLiteral("the disk reported an input/output error")
                                            << QStringLiteral("check that disk (the system log tells more)");
    }

    // A change the file system does not take (the store on a full disk, one out of inodes, one mounted read-only)
    // is told with its cause and what to do, and is not kept: the object that was told, and a new one, read what the
    // file holds, the file is as it was, and nothing but the problem is announced. Once the disk takes changes
    // again, the next change is saved, and none of the refused ones with it.
    void changeTheDiskDoesNotTake()
    {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        QFETCH(QString, remedy);
        if (fault == QLatin1String("input/output error"))
            QSKIP("no file system here fails its writes with EIO for a user: that takes root and a device mapper");
        norvatest::SmallFileSystem disk(QStringLiteral("size=256k,nr_inodes=64"));
        if (!disk.isValid())
            QSKIP(qPrintable(disk.errorString()));
        const QString config = disk.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config));
        TemporarySettingsStore::pointAt(config);
        const auto pointBack = qScopeGuard([this] { TemporarySettingsStore::pointAt(m_store->path()); });
        const QString file = config + QStringLiteral("/norva/Norva Camera Controller.conf");
        const auto fileBytes = [&file] {
            QFile stored(file);
            return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
        };

        AppSettingsManager settings;
        settings.setLogLevel(1);
        QCOMPARE(settings.fileProblem(), QString());
        const QByteArray before = fileBytes();
        QVERIFY2(before.contains("LogLevel=1"), before.constData());

        if (fault == QLatin1String("full")) {
            QVERIFY(disk.fillWith(QStringLiteral("filler")));
        } else if (fault == QLatin1String("no inodes")) {
            QVERIFY(disk.useUpInodes(QStringLiteral("spare")));
        } else if (!disk.remount(QStringLiteral("ro"))) {
            // A kernel may keep a user namespace from remounting read-only (a mount it locked, a policy of its own).
            QSKIP(qPrintable(QStringLiteral("the file system of the test's user namespace cannot be remounted "
                                            "read-only here: ")
                             + disk.errorString()));
        }

        const QString told =
            QStringLiteral("Settings cannot be saved to %1: %2. The change was not kept; %3, then make it again.")
                .arg(file, cause, remedy);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(told));
        {
            SignalLog signalLog(&settings);
            settings.setLogLevel(4);
            settings.setBarDeviceLogging(true);
            settings.setDebugCategories(QStringLiteral("uvc"));
            QCOMPARE(settings.fileProblem(), told);
            QCOMPARE(signalLog.total(), 1); // fileProblemChanged
        }
        QCOMPARE(settings.getLogLevel(), 1);
        QCOMPARE(settings.getBarDeviceLogging(), false);
        QCOMPARE(settings.getDebugCategories(), QString());
        {
            AppSettingsManager another;
            QCOMPARE(another.getLogLevel(), 1);
            QCOMPARE(another.getBarDeviceLogging(), false);
            QCOMPARE(another.getDebugCategories(), QString());
        }
        QCOMPARE(fileBytes(), before);

        if (fault == QLatin1String("full")) {
            QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        } else if (fault == QLatin1String("no inodes")) {
            for (const QString& spare : QDir(disk.path()).entryList({QStringLiteral("spare-*")}, QDir::Files))
                QVERIFY(QFile::remove(disk.filePath(spare)));
        } else {
            QVERIFY(disk.remount(QStringLiteral("rw")));
        }
        settings.setPrettyPrintJson(true);
        QCOMPARE(settings.getPrettyPrintJson(), true);
        const QByteArray after = fileBytes();
        QVERIFY2(after.contains("PrettyPrintJson=true") && after.contains("LogLevel=1"), after.constData());
        for (const char* refused : {"LogLevel=4", "BarDeviceLogging", "DebugCategories"})
            QVERIFY2(!after.contains(refused), after.constData());
    }

    void inMemoryFlags()
    {
        {
            AppSettingsManager settings;
            QCOMPARE(settings.getPollingEnabled(), true);
            QCOMPARE(settings.getShowFaceLabels(), false);
            QCOMPARE(settings.getShowDistance(), false);
            QCOMPARE(settings.getUsePercentageUnits(), true);

            QSignalSpy polling(&settings, &AppSettingsManager::pollingEnabledChanged);
            QSignalSpy labels(&settings, &AppSettingsManager::showFaceLabelsChanged);
            QSignalSpy units(&settings, &AppSettingsManager::usePercentageUnitsChanged);
            settings.setPollingEnabled(true);
            settings.setUsePercentageUnits(true);
            QVERIFY(settings.setProperty("showFaceLabels", true));
            settings.setShowFaceLabels(true);
            settings.setPollingEnabled(false);
            settings.setShowDistance(true);
            settings.setUsePercentageUnits(false);
            QCOMPARE(polling.count(), 1);
            QCOMPARE(labels.count(), 1);
            QCOMPARE(units.count(), 1);
            QCOMPARE(settings.property("showFaceLabels").toBool(), true);
        }
        AppSettingsManager restarted;
        QCOMPARE(restarted.getPollingEnabled(), true);
        QCOMPARE(restarted.getShowFaceLabels(), false);
        QCOMPARE(restarted.getShowDistance(), false);
        QCOMPARE(restarted.getUsePercentageUnits(), true);
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    // Launch at login belongs to the system (the user's autostart folder): nothing reaches the settings store and
    // nothing is announced; a refused change leaves one warning, and its reason for the window.
    void launchAtLoginGoesToTheSystem()
    {
        AppSettingsManager settings;
        SignalLog signalLog(&settings);
        settings.setAppLaunchesOnStart(true);
        QCOMPARE(settings.getLaunchOnStart(), true);
        QVERIFY(QFile::exists(m_store->filePath(QStringLiteral("autostart/norva-camera-controller.desktop"))));
        settings.setAppLaunchesOnStart(false);
        QCOMPARE(settings.getLaunchOnStart(), false);

        // A file where the autostart folder belongs: the entry cannot be written.
        QVERIFY(QDir(m_store->filePath(QStringLiteral("autostart"))).removeRecursively());
        QFile blocker(m_store->filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to enable launch-on-start")));
        QTest::ignoreMessage(QtWarningMsg, "Couldn't access launch on start attribute.");
        QCOMPARE(signalLog.total(), 0);
        settings.setAppLaunchesOnStart(true);
        QCOMPARE(settings.getLaunchOnStart(), false);
        QVERIFY2(settings.fileProblem().startsWith(QStringLiteral("Failed to enable launch-on-start: the folder ")),
                 qPrintable(settings.fileProblem()));

        QCOMPARE(signalLog.total(), 1); // fileProblemChanged
        QVERIFY(QSettings().allKeys().isEmpty());
    }
};

NORVA_TEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
