// The choice of the log file: modes, privacy, symbolic links, rotation and dated names.
#include "logging/logfile.h"
#include "logging/messagehandler.h"
#include "logtap.h"
#include "testmain.h"

#include "filemode.h"
#include "plantedfiles.h"
#include "settings/os/linux/privatefiles.h"

#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// LogFile and LogSinks are given this same frozen time, so a dated name can be written out in
// full: 14:05:09 on 1 March 2026 gives 2026-03-01_14-05-09.log.
const QDateTime kNow(QDate(2026, 3, 1), QTime(14, 5, 9));
const QString kHeader = QStringLiteral("=== Application Information ===");

// A file that cannot be opened reads as empty, so a caller cannot tell a missing file from an
// empty one by this result.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A failed QVERIFY here is recorded but returns from this helper
// alone, and the calling test goes on.
void write(const QString& path, const QByteArray& bytes, const QDateTime& modified = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The bytes must reach the file before its time is set: a buffer written out at close would
    // move the modification time back to now.
    file.flush();
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// Runs LogFile against real files in a temporary folder and checks the path update() returns, the
// contents and permission bits on disk, and the text of problem(). update(false) asks for the
// plain file and update(true) for a dated one. Qt Test calls init() and cleanup() around each test
// function and each data row, so no test sees files left by another.
class TestLogFile : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init() can swap in a new folder; the replaced QTemporaryDir deletes
    // its tree.
    std::unique_ptr<QTemporaryDir> m_root;
    // init() sets this path but does not create it. Its parent "state" is missing too, so LogFile
    // has two levels to make unless a test makes them first.
    QString m_folder;
    QStringList m_warnings;

    QString path(const QString& name) const { return m_root->filePath(name); }

    // Calls within one test give separate choosers over the same folder and the same fixed time.
    LogFile makeLogFile() const
    {
        return LogFile(m_folder, [] { return kNow; });
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_folder = path(QStringLiteral("state/norva-camera-controller"));
        m_warnings.clear();
        // What the chooser logs goes through the handler to the file in use before the switch.
        LogSinks::instance().reset();
        LogSinks::instance().setClock([] { return kNow; });
    }

    // Also runs after a failed test, so a log file handed to the sinks does not outlast the
    // temporary folder it lies in.
    void cleanup() { LogSinks::instance().reset(); }

    void folderOfAHome_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home") << QStringLiteral("/home/u") << QStringLiteral("/home/u/.local/state/norva-camera-controller");
        QTest::newRow("trailing slash") << QStringLiteral("/home/u/")
                                        << QStringLiteral("/home/u/.local/state/norva-camera-controller");
        // No home and a relative home both give an empty path, which stands for no folder; a
        // relative one would otherwise depend on the working folder.
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("relative") << QStringLiteral("home/u") << QString();
    }

    void folderOfAHome()
    {
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QCOMPARE(LogFile::folderFor(home), expected);
    }

    // Every process of the user finds one folder, in the home folder the password database gives: what HOME and
    // XDG_STATE_HOME hold does not move it.
    void folderWhateverTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QByteArray>("xdgStateHome");
        QTest::newRow("both elsewhere") << QByteArray("/elsewhere") << QByteArray("/elsewhere/state");
        // Null arrays mean that the variables are removed, not set to empty text.
        QTest::newRow("neither") << QByteArray() << QByteArray();
    }

    void folderWhateverTheEnvironment()
    {
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, xdgStateHome);
        const struct passwd* user = ::getpwuid(::geteuid());
        if (!user)
            QSKIP("this user has no entry in the password database");
        // Copied into a QString at once, because getpwuid() returns static storage that a later
        // lookup may overwrite.
        const QString expected = QDir::cleanPath(QFile::decodeName(user->pw_dir))
                                 + QStringLiteral("/.local/state/norva-camera-controller");

        // qgetenv() gives a null array for an unset variable, and set() turns null back into
        // unset, so the restore also works for variables that were never there.
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("HOME", home);
        set("XDG_STATE_HOME", xdgStateHome);
        // The result is kept and compared after both variables are restored: a failing QCOMPARE
        // returns at once and would leave the changed environment to later tests.
        const QString folder = LogFile::defaultFolder();
        set("HOME", savedHome);
        set("XDG_STATE_HOME", savedState);
        QCOMPARE(folder, expected);
    }

    // Without a home folder nothing is written, least of all in the working folder.
    void noHomeFolder()
    {
        const QString working = QDir::currentPath();
        // The working folder becomes the still empty temporary root, so a log file written to a
        // relative path would show up in the isEmpty() check below.
        QVERIFY(QDir::setCurrent(m_root->path()));
        QTest::ignoreMessage(QtWarningMsg, "No log file is written: the user has no home folder");
        const QString chosen = LogFile(QString()).update(false);
        QVERIFY(QDir::setCurrent(working));
        QCOMPARE(chosen, QString());
        QVERIFY(QDir(m_root->path()).isEmpty());
    }

    // Off: the plain file, emptied at every choice; folders created private, the file 0600, header first.
    void plainFile()
    {
        LogFile logFile = makeLogFile();
        QCOMPARE(logFile.update(false), m_folder + QStringLiteral("/ncc.log"));
        QCOMPARE(permissionBits(m_folder), 0700u);
        // The parent made on the way is private too, which a plain mkpath under a usual umask
        // would not give.
        QCOMPARE(permissionBits(path(QStringLiteral("state"))), 0700u);
        QCOMPARE(permissionBits(logFile.plainFile()), 0600u);
        QVERIFY(contentOf(logFile.plainFile()).startsWith(kHeader.toUtf8() + '\n'));

        write(logFile.plainFile(), "earlier run\n");
        // Same object and same mode as before: a repeated choice still empties the file and writes
        // the header again.
        QCOMPARE(logFile.update(false), logFile.plainFile());
        QVERIFY(!contentOf(logFile.plainFile()).contains("earlier run"));
        QVERIFY(contentOf(logFile.plainFile()).startsWith(kHeader.toUtf8()));
    }

    // A system block the disk takes only in part (a file-size limit here) is told as a line the log does not take:
    // in problem(), which the window shows and the command line prints. The file stays the log file.
    void systemBlockNotTakenIsTold()
    {
        LogFile logFile = makeLogFile();
        const QString told = QStringLiteral("The log cannot be written to %1 any more: %2.")
                                 .arg(logFile.plainFile(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Failed to write system info to log file: ") + told));
        struct rlimit unlimited {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // SIGXFSZ ends the process by default. With the signal ignored, a write past the limit
        // fails with EFBIG instead, which is the error text expected in told.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        // The soft limit alone is lowered; the hard one stays, so the process may raise it again
        // without privileges. At 16 bytes the 31-byte header line is cut in its middle, after "===
        // Application ".
        const struct rlimit limited {16, unlimited.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const QString chosen = logFile.update(false);
        // The limit holds for the whole process, test output to a file included, so it covers the
        // one update() call and is lifted before any result is compared.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        QCOMPARE(::sigaction(SIGXFSZ, &previous, nullptr), 0);

        QCOMPARE(chosen, logFile.plainFile());
        QCOMPARE(logFile.problem(), told);
        QCOMPARE(contentOf(chosen).size(), 16);
        // With the limit gone the next choice succeeds, and the earlier problem is cleared with
        // it.
        QCOMPARE(logFile.update(false), logFile.plainFile());
        QCOMPARE(logFile.problem(), QString());
    }

    // On: a dated file in ncc-logs; the line naming it goes to the file used before.
    void debugFile()
    {
        LogFile logFile = makeLogFile();
        const QString dated = logFile.update(true);
        QCOMPARE(dated, m_folder + QStringLiteral("/ncc-logs/2026-03-01_14-05-09.log"));
        QCOMPARE(permissionBits(logFile.debugFolder()), 0700u);
        QCOMPARE(permissionBits(dated), 0600u);
        QVERIFY(contentOf(dated).startsWith(kHeader.toUtf8()));
    }

    // The line announcing the dated file reaches the previous file through the installed handler.
    void announcementGoesToThePreviousFile()
    {
        QString plain;
        QString dated;
        {
            // The tap passes messages on to the application's messageHandler, so the announcement
            // takes the real route into the sinks.
            const norvatest::LogTap handler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                messageHandler(type, context, text);
                return norvatest::LogTap::Then::Drop;
            });
            LogFile logFile = makeLogFile();
            plain = logFile.update(false);
            // update() returns a path, and the sinks are pointed at it here. They still hold the
            // plain file while update(true) runs, which is why the announcement lands there.
            LogSinks::instance().setLogFile(plain);
            dated = logFile.update(true);
        }

        QVERIFY(contentOf(plain).contains("[INF][app_"));
        QVERIFY(contentOf(plain).contains(QByteArray("]: Debug logging enabled to: \"") + dated.toUtf8() + '"'));
        QVERIFY(!contentOf(dated).contains("Debug logging enabled to:"));
    }

    // Ours but too open: tightened.
    void looseFolderIsTightened()
    {
        QVERIFY(QDir().mkpath(m_folder));
        // Mode 0757: group may read and enter, and others may also write. Set after creation, so
        // the umask does not trim it.
        QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                   | QFileDevice::ExeOther | QFileDevice::WriteOther));
        QCOMPARE(makeLogFile().update(false), m_folder + QStringLiteral("/ncc.log"));
        QCOMPARE(permissionBits(m_folder), 0700u);
    }

    void userFilesInPlace_data()
    {
        QTest::addColumn<QString>("where"); // the plain file, the folder, the debug folder or the --file file
        QTest::addColumn<Planted>("kind");
        for (const char* where : {"ncc.log", "folder", "ncc-logs", "--file"}) {
            // The names handed back start with the text of where; the row name puts ", " between
            // that prefix and the rest.
            planted::addRows(where, [where](const QByteArray& name, Planted kind) {
                QTest::newRow((name.left(qstrlen(where)) + ", " + name.mid(qstrlen(where))).constData())
                    << QString::fromLatin1(where) << kind;
            });
        }
    }

    // A link to the user's own file or folder is written through, what it leads to made private and the link kept;
    // anything else is refused without waiting, told in problem(), and what it leads to stays as it was. A refused
    // debug folder falls back to the plain file.
    void userFilesInPlace()
    {
        QFETCH(QString, where);
        QFETCH(Planted, kind);
        const bool accepted = planted::accepted(kind);
        const QString elsewhere = path(QStringLiteral("dotfiles"));
        const QByteArray before("the user's own\n");
        // Stops at the parent, because in the "folder" rows the planted entry itself takes the
        // place of m_folder. The other rows create m_folder below.
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));

        LogFile logFile = makeLogFile();
        // placed is the path LogFile works with, and target is what the planted entry there leads
        // to.
        QString placed;
        QString target;
        QString expected; // the file chosen
        QString written;  // where that file's lines land
        if (where == QLatin1String("folder")) {
            placed = m_folder;
            target = planted::plantFolder(kind, placed, elsewhere);
            expected = accepted ? m_folder + QStringLiteral("/ncc.log") : QString();
            written = target + QStringLiteral("/ncc.log");
        } else if (where == QLatin1String("ncc-logs")) {
            QVERIFY(QDir().mkpath(m_folder));
            placed = logFile.debugFolder();
            target = planted::plantFolder(kind, placed, elsewhere);
            // A refused debug folder still yields a log file, the plain one, yet problem() must be
            // filled all the same.
            expected = accepted ? placed + QStringLiteral("/2026-03-01_14-05-09.log") : logFile.plainFile();
            written = accepted ? target + QStringLiteral("/2026-03-01_14-05-09.log") : logFile.plainFile();
        } else {
            QVERIFY(QDir().mkpath(m_folder));
            placed = where == QLatin1String("--file") ? path(QStringLiteral("given.log")) : logFile.plainFile();
            target = planted::plantFile(kind, placed, elsewhere, before);
            if (where == QLatin1String("--file"))
                logFile.setCommandLineFile(placed);
            expected = accepted ? placed : QString();
            written = target;
        }
        // Opens the target to 0704 first, so that finding 0600 or 0700 later proves update()
        // tightened it.
        if (accepted)
            QVERIFY(QFile::setPermissions(QFileInfo(target).isDir() ? target : written,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther));
        const QByteArray targetBefore = QFileInfo(target).isFile() ? contentOf(target) : QByteArray();

        // The pattern matches any text that is not empty; the test fails if no warning comes at
        // all.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        const QString chosen = logFile.update(where == QLatin1String("ncc-logs"));
        QCOMPARE(chosen, expected);
        QCOMPARE(logFile.problem().isEmpty(), accepted);
        if (!accepted)
            QVERIFY2(logFile.problem().contains(placed), qPrintable(logFile.problem()));

        if (accepted) {
            QVERIFY(QFileInfo(placed).isSymLink());
            // Looks for the header anywhere, since a --file target keeps the user's earlier text
            // in front of it.
            QVERIFY(contentOf(written).contains(kHeader.toUtf8()));
            QCOMPARE(planted::followedBits(written), 0600u);
            if (QFileInfo(target).isDir())
                QCOMPARE(planted::followedBits(target), 0700u);
            // Every later line reaches the same file, through the link.
            QVERIFY(os::PrivateFileAppender(QFile::encodeName(chosen)).append("a later line\n"));
            QVERIFY(contentOf(written).endsWith("a later line\n"));
            if (where == QLatin1String("--file"))
                QVERIFY(contentOf(written).startsWith(before));
        } else {
            if (kind == Planted::Fifo)
                QVERIFY(planted::isFifo(placed));
            else
                QVERIFY(QFileInfo(placed).isSymLink());
            // A dangling link must not be used to create the file it names.
            if (kind == Planted::LinkToNothing)
                QVERIFY(!QFileInfo::exists(target));
            if (QFileInfo(target).isFile())
                QCOMPARE(contentOf(target), targetBefore);
            // The appender has to refuse the path by itself, not just the chooser. The content is
            // compared again afterwards to show that this attempt changed nothing either.
            if (!placed.endsWith(QLatin1String("ncc-logs")))
                QVERIFY(!os::PrivateFileAppender(QFile::encodeName(placed)).append("a later line\n"));
            if (QFileInfo(target).isFile())
                QCOMPARE(contentOf(target), targetBefore);
        }
    }

    void anotherUsersFolder()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the folder away");
        QVERIFY(QDir().mkpath(m_folder));
        // Root could write here whatever the permission bits say, so the refusal has to come from
        // the check of the owner.
        QCOMPARE(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("belongs to another user")));
        QCOMPARE(makeLogFile().update(false), QString());
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/ncc.log")));
    }

    void rotation_data()
    {
        QTest::addColumn<int>("existing");
        QTest::newRow("3 files") << 3;
        QTest::newRow("5 files") << 5;
        QTest::newRow("7 files") << 7;
    }

    // The oldest dated files go until four are left for the new one; nothing else in the folder counts.
    void rotation()
    {
        QFETCH(int, existing);
        const QString logs = m_folder + QStringLiteral("/ncc-logs");
        QVERIFY(QDir().mkpath(logs));
        const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
        QStringList names;
        for (int i = 0; i < existing; ++i) {
            names << QStringLiteral("old-%1.log").arg(i);
            // Files lie one minute apart with old-0 the oldest, so the order of names is also the
            // order of age.
            write(logs + u'/' + names.last(), "x\n", start.addSecs(60 * i));
        }
        // Ten days older than the rest, these two would go first if they counted. One lacks the
        // .log ending, the other is hidden, and x.log below is a folder.
        write(logs + QStringLiteral("/notes.txt"), "n\n", start.addDays(-10));
        write(logs + QStringLiteral("/.old.log"), "h\n", start.addDays(-10));
        QVERIFY(QDir().mkpath(logs + QStringLiteral("/x.log")));

        const QString dated = makeLogFile().update(true);

        // Four old files may stay beside the new one. With 3 nothing is cut, with 5 old-0 goes,
        // and with 7 old-0 to old-2 go, leaving old-3 to old-6.
        const QStringList kept = names.mid(qMax(0, existing - (LogFile::kKeptDebugFiles - 1)));
        QStringList expected = kept;
        expected << QFileInfo(dated).fileName() << QStringLiteral("notes.txt") << QStringLiteral(".old.log")
                 << QStringLiteral("x.log");
        // QDir::Hidden is needed for .old.log to be listed. Both lists are sorted before
        // comparing, so listing order does not matter.
        QStringList actual = QDir(logs).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
    }

    // Two switches within one second: the second file gets a suffix and the first keeps what it holds.
    void twoSwitchesInOneSecond()
    {
        LogFile logFile = makeLogFile();
        const QString first = logFile.update(true);
        QFile file(first);
        QVERIFY(file.open(QIODevice::Append));
        file.write("line of the first file\n");
        file.close();

        // The clock has not moved, so the dated name is already taken and "-1" is added before the
        // ending.
        const QString second = logFile.update(true);
        QCOMPARE(second, m_folder + QStringLiteral("/ncc-logs/2026-03-01_14-05-09-1.log"));
        QVERIFY(contentOf(first).startsWith(kHeader.toUtf8()));
        QVERIFY(contentOf(first).endsWith("line of the first file\n"));
        QVERIFY(contentOf(second).startsWith(kHeader.toUtf8()));
        QCOMPARE(permissionBits(second), 0600u);
    }

    // --file stays the log file for the run: appended, never emptied, rotated or replaced.
    void commandLineFile()
    {
        const QString given = path(QStringLiteral("given.log"));
        write(given, "kept\n");
        LogFile logFile = makeLogFile();
        logFile.setCommandLineFile(given);

        QCOMPARE(logFile.update(false), given);
        QCOMPARE(logFile.update(true), given);
        QVERIFY(contentOf(given).startsWith("kept\n" + kHeader.toUtf8()));
        // Two choices were made, but the header is written once.
        QCOMPARE(contentOf(given).count(kHeader.toUtf8()), 1);
        // With a file given, the default folder is not even created.
        QVERIFY(!QFile::exists(m_folder));

        const QString fresh = path(QStringLiteral("fresh.log"));
        LogFile another = makeLogFile();
        another.setCommandLineFile(fresh);
        QCOMPARE(another.update(false), fresh);
        QCOMPARE(permissionBits(fresh), 0600u);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included
// below, after the class.
NORVA_TEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
