// The message handler's line, its three sinks and their switches.
#include "logging/messagehandler.h"
#include "plantedfiles.h"
#include "logtap.h"
#include "smallfilesystem.h"
#include "testmain.h"

#include <QScopeGuard>
#include <QTest>

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

namespace {

// What reached the system log through the handler's own writer (the definition below stands in for the C library's).
struct SyslogCall {
    int priority = -1;
    QByteArray format;
    QByteArray text;
};
SyslogCall lastSyslogCall;

} // namespace

extern "C" void syslog(int priority, const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    lastSyslogCall = {priority, QByteArray(format), QByteArray(text)};
}

namespace {

const QDateTime kLineTime(QDate(2026, 3, 1), QTime(14, 5, 9, 7));

QString thisThread()
{
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

struct Recorded {
    QList<QPair<int, QByteArray>> syslog;
    QStringList console;
    QStringList notices; // what the notice writer (standard error) was given
};

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

void log(QtMsgType type, const char* category, int line, const QString& text)
{
    const QMessageLogContext context("source.cpp", line, "function", category);
    messageHandler(type, context, text);
}

} // namespace

Q_DECLARE_METATYPE(QtMsgType)

class TestMessageHandler : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_logFile;
    Recorded m_recorded;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_logFile = m_dir->filePath(QStringLiteral("ncc.log"));
        m_recorded = {};
        LogSinks& sinks = LogSinks::instance();
        sinks.reset();
        sinks.setClock([] { return kLineTime; });
        sinks.setLogFile(m_logFile);
        sinks.setSyslogWriter([this](int priority, const QByteArray& line) { m_recorded.syslog.append({priority, line}); });
        sinks.setConsoleWriter([this](QtMsgType, const QMessageLogContext&, const QString& line) {
            m_recorded.console << line;
        });
        sinks.setNoticeWriter([this](const QString& notice) { m_recorded.notices << notice; });
    }

    void cleanup() { LogSinks::instance().reset(); }

    void line_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected"); // %T stands for the calling thread

        const QString stamp = QStringLiteral("[2026-03-01 14:05:09:007]");
        QTest::newRow("warning with a line") << QtWarningMsg << QByteArray("ctrl") << 118 << QStringLiteral("hello")
                                             << stamp + QStringLiteral("[WRN][ctrl:118][%T]: hello");
        QTest::newRow("no category, no line") << QtInfoMsg << QByteArray() << 0 << QStringLiteral("plain")
                                              << stamp + QStringLiteral("[INF][default][%T]: plain");
        QTest::newRow("debug") << QtDebugMsg << QByteArray("cam_") << 7 << QStringLiteral("d")
                               << stamp + QStringLiteral("[DBG][cam_:7][%T]: d");
        QTest::newRow("critical") << QtCriticalMsg << QByteArray("fw_") << 0 << QStringLiteral("c")
                                  << stamp + QStringLiteral("[CRT][fw_][%T]: c");
        QTest::newRow("fatal") << QtFatalMsg << QByteArray("app_") << 0 << QStringLiteral("f")
                               << stamp + QStringLiteral("[FTL][app_][%T]: f");
        QTest::newRow("placeholders kept") << QtInfoMsg << QByteArray("app_") << 0 << QStringLiteral("%1 %s %n %2")
                                           << stamp + QStringLiteral("[INF][app_][%T]: %1 %s %n %2");
        QTest::newRow("control characters escaped")
            << QtWarningMsg << QByteArray("bad\x1b[2Jcat") << 0
            << QString::fromUtf16(u"name \x1b]0;x\x07 \r\u009b tab\there")
            << stamp + QString::fromUtf16(u"[WRN][bad\\x1b[2Jcat][%T]: name \\x1b]0;x\\x07 \\r\\u009b tab\there");
        QTest::newRow("a NUL ends the message") << QtInfoMsg << QByteArray("app_") << 0
                                                << QString::fromUtf16(u"before\0after", 12)
                                                << stamp + QStringLiteral("[INF][app_][%T]: before");
        QTest::newRow("UTF-8") << QtInfoMsg << QByteArray("app_") << 0 << QString::fromUtf16(u"Caméra 会议")
                               << stamp + QString::fromUtf16(u"[INF][app_][%T]: Caméra 会议");
    }

    // The file and the console get the same line, in command-line mode.
    void line()
    {
        QFETCH(QtMsgType, type);
        QFETCH(QByteArray, category);
        QFETCH(int, line);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        LogSinks::instance().setCommandLineMode(true);

        log(type, category.isNull() ? nullptr : category.constData(), line, message);

        const QString want = QString(expected).replace(QStringLiteral("%T"), thisThread());
        QCOMPARE(readLines(m_logFile), QStringList{want});
        QCOMPARE(m_recorded.console, QStringList{want});
        QVERIFY(m_recorded.syslog.isEmpty());
    }

    void multiLineMessageKeepsItsLines()
    {
        log(QtInfoMsg, "app_", 0, QStringLiteral("first\nsecond"));
        const QStringList lines = readLines(m_logFile);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(QLatin1String("]: first")));
        QCOMPARE(lines.at(1), QStringLiteral("second"));
    }

    void dropText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("exact") << QStringLiteral("Unsupported media type") << true;
        QTest::newRow("inside") << QStringLiteral("GStreamer: Unsupported media type video/x-foo") << true;
        QTest::newRow("other case") << QStringLiteral("unsupported Media Type") << false;
    }

    void dropText()
    {
        QFETCH(QString, message);
        QFETCH(bool, dropped);
        LogSinks::instance().setUseSyslog(true);
        LogSinks::instance().setCommandLineMode(true);

        log(QtWarningMsg, "qt.multimedia", 0, message);

        QCOMPARE(QFile::exists(m_logFile), !dropped);
        QCOMPARE(m_recorded.syslog.isEmpty(), dropped);
        QCOMPARE(m_recorded.console.isEmpty(), dropped);
    }

    void syslog_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<int>("priority");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("warning") << QtWarningMsg << 4 << QByteArray("[WRN][ctrl:118]: 100% %s done");
        QTest::newRow("info") << QtInfoMsg << 6 << QByteArray("[INF][ctrl:118]: 100% %s done");
        QTest::newRow("debug") << QtDebugMsg << 7 << QByteArray("[DBG][ctrl:118]: 100% %s done");
        QTest::newRow("critical") << QtCriticalMsg << 2 << QByteArray("[CRT][ctrl:118]: 100% %s done");
        QTest::newRow("fatal") << QtFatalMsg << 0 << QByteArray("[FTL][ctrl:118]: 100% %s done");
    }

    // No time stamp and no thread; the file copy goes on beside it.
    void syslog()
    {
        QFETCH(QtMsgType, type);
        QFETCH(int, priority);
        QFETCH(QByteArray, line);
        LogSinks::instance().setUseSyslog(true);

        log(type, "ctrl", 118, QStringLiteral("100% %s done"));

        QCOMPARE(m_recorded.syslog.size(), 1);
        QCOMPARE(m_recorded.syslog.at(0).first, priority);
        QCOMPARE(m_recorded.syslog.at(0).second, line);
        QCOMPARE(readLines(m_logFile).size(), 1);
        QVERIFY(m_recorded.console.isEmpty());
    }

    // The line never becomes the format: a category or message holding "%s" or "%n" is printed as it is.
    void systemLogWriter()
    {
        LogSinks::instance().setSyslogWriter(nullptr);
        LogSinks::instance().setUseSyslog(true);
        lastSyslogCall = {};
        log(QtCriticalMsg, "qml.%s%n", 9, QStringLiteral("50% %s %n done"));
        QCOMPARE(lastSyslogCall.priority, 2);
        QCOMPARE(lastSyslogCall.format, QByteArray("%s"));
        QCOMPARE(lastSyslogCall.text, QByteArray("[CRT][qml.%s%n:9]: 50% %s %n done"));
    }

    // 7: no type of Qt's, yet a value the enumeration can hold (its types take three bits); a value beyond them
    // would be undefined behaviour before the function is even called.
    void priorityOfAnUnknownType() { QCOMPARE(qtMsgTypeToLogLevel(static_cast<QtMsgType>(7)), 2); }

    void consoleOnlyInCommandLineModes()
    {
        log(QtWarningMsg, "app_", 0, QStringLiteral("windowed"));
        LogSinks::instance().setCommandLineMode(true);
        log(QtWarningMsg, "app_", 0, QStringLiteral("listing"));
        LogSinks::instance().setCommandLineMode(false);
        log(QtWarningMsg, "app_", 0, QStringLiteral("windowed again"));

        QCOMPARE(readLines(m_logFile).size(), 3);
        QCOMPARE(m_recorded.console.size(), 1);
        QVERIFY(m_recorded.console.at(0).endsWith(QLatin1String("]: listing")));
    }

    void noFileWithoutAPath()
    {
        LogSinks::instance().setLogFile(QString());
        log(QtCriticalMsg, "app_", 0, QStringLiteral("nowhere"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A new file is private; a symbolic link planted at the path is not followed.
    void filePrivacy()
    {
        log(QtInfoMsg, "app_", 0, QStringLiteral("one"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(m_logFile).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0600u);

        const QString victim = m_dir->filePath(QStringLiteral("victim"));
        QFile::remove(m_logFile);
        QVERIFY(QFile::link(victim, m_logFile));
        log(QtInfoMsg, "app_", 0, QStringLiteral("two"));
        QVERIFY(!QFile::exists(victim));
    }

    void whatThePathLeadsToNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Planted>("kind");    // put at the path once the first file is moved away ("planted")
        QTest::addColumn<bool>("reachesTarget"); // the second line reaches what the path leads to now
        planted::addRows("planted: ", [](const QByteArray& name, Planted kind) {
            QTest::newRow(name.constData()) << QStringLiteral("planted") << kind << planted::accepted(kind);
        });
        QTest::newRow("removed: a new file") << QStringLiteral("removed") << Planted::LinkToOwn << true;
        QTest::newRow("opened to others: made private again")
            << QStringLiteral("opened") << Planted::LinkToOwn << true;
    }

    // The file a line went to is kept open only while the path still leads to it, as the files' rule would find it:
    // a file moved away gets no more lines; what now stands at the path is taken, or refused, as a first line's file
    // would be; a file made readable by others is made private again before the next line.
    void whatThePathLeadsToNow()
    {
        QFETCH(QString, change);
        QFETCH(Planted, kind);
        QFETCH(bool, reachesTarget);
        log(QtInfoMsg, "app_", 0, QStringLiteral("first"));
        QCOMPARE(readLines(m_logFile).size(), 1);

        const QString moved = m_dir->filePath(QStringLiteral("moved.log"));
        QString target = m_logFile;
        if (change == QLatin1String("planted")) {
            QVERIFY(QFile::rename(m_logFile, moved));
            target = planted::plantFile(kind, m_logFile, m_dir->filePath(QStringLiteral("elsewhere")), "theirs\n");
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::rename(m_logFile, moved));
        } else {
            QVERIFY(QFile::setPermissions(m_logFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        }

        log(QtInfoMsg, "app_", 0, QStringLiteral("second"));
        if (change != QLatin1String("opened"))
            QCOMPARE(readLines(moved).size(), 1);
        const QStringList reached = QFileInfo(target).isFile() ? readLines(target) : QStringList();
        QCOMPARE(!reached.isEmpty() && reached.constLast().endsWith(QLatin1String("]: second")), reachesTarget);
        if (reachesTarget)
            QCOMPARE(planted::followedBits(target), 0600u);
        if (change == QLatin1String("planted") && kind == Planted::Fifo)
            QVERIFY(planted::isFifo(m_logFile));
        if (change == QLatin1String("planted") && kind == Planted::LinkToNothing)
            QVERIFY(!QFileInfo::exists(target));
    }

    // A file that stops taking lines is told once, on the notice writer and to the window's receiver, with why and
    // what to do; the lines that keep failing tell nothing more. Once the path leads to a file of the user's own
    // again, the lines go there, and a later stop is told again.
    void aStopIsToldOnce_data()
    {
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << Planted::Fifo << QStringLiteral("it is a FIFO, not a regular file");
        QTest::newRow("link to nothing") << Planted::LinkToNothing
                                         << QStringLiteral("it is a symbolic link that leads nowhere");
        QTest::newRow("link to another user's file") << Planted::LinkToOthers
                                                     << QStringLiteral("it belongs to another user");
        QTest::newRow("link to a device") << Planted::LinkToDevice
                                          << QStringLiteral("it is a character device, not a regular file");
    }

    void aStopIsToldOnce()
    {
        QFETCH(Planted, kind);
        QFETCH(QString, reason);
        auto window = std::make_unique<QObject>();
        QStringList shown;
        LogSinks::instance().setFileStopReceiver(window.get(), [&shown](const QString& notice) { shown << notice; });
        const auto noReceiver = qScopeGuard([] { LogSinks::instance().setFileStopReceiver(nullptr, nullptr); });

        log(QtInfoMsg, "app_", 0, QStringLiteral("first"));
        const QString moved = m_dir->filePath(QStringLiteral("moved.log"));
        QVERIFY(QFile::rename(m_logFile, moved));
        planted::plantFile(kind, m_logFile, m_dir->filePath(QStringLiteral("elsewhere")), "theirs\n");
        for (const char* text : {"second", "third", "fourth"})
            log(QtInfoMsg, "app_", 0, QString::fromLatin1(text));
        const QString told = QStringLiteral("The log cannot be written to %1 any more: %2. Remove it, or put a file of "
                                            "your own in its place: the log goes on there.")
                                 .arg(m_logFile, reason);
        QCOMPARE(m_recorded.notices, QStringList{told});
        QTRY_COMPARE(shown, QStringList{told});

        // A file of the user's own again: lines reach it; a new stop is told anew.
        QVERIFY(QFile::remove(m_logFile));
        log(QtInfoMsg, "app_", 0, QStringLiteral("fifth"));
        QCOMPARE(readLines(m_logFile).size(), 1);
        QVERIFY(readLines(m_logFile).constFirst().endsWith(QLatin1String("]: fifth")));
        QVERIFY(QFile::remove(m_logFile));
        QCOMPARE(::mkfifo(QFile::encodeName(m_logFile).constData(), 0600), 0);
        log(QtInfoMsg, "app_", 0, QStringLiteral("sixth"));
        QCOMPARE(m_recorded.notices.size(), 2);
        QCOMPARE(readLines(moved).size(), 1);

        QTRY_COMPARE(shown.size(), 2);

        // The receiver's owner takes it away, then lets its context go: a stop told before that, whose call is still
        // queued, goes with the context; one told after it reaches standard error alone.
        QVERIFY(QFile::remove(m_logFile));
        log(QtInfoMsg, "app_", 0, QStringLiteral("seventh"));
        QVERIFY(QFile::remove(m_logFile));
        QCOMPARE(::mkfifo(QFile::encodeName(m_logFile).constData(), 0600), 0);
        log(QtInfoMsg, "app_", 0, QStringLiteral("eighth"));
        LogSinks::instance().setFileStopReceiver(nullptr, nullptr);
        window.reset();
        QVERIFY(QFile::remove(m_logFile));
        log(QtInfoMsg, "app_", 0, QStringLiteral("ninth"));
        QVERIFY(QFile::remove(m_logFile));
        QCOMPARE(::mkfifo(QFile::encodeName(m_logFile).constData(), 0600), 0);
        log(QtInfoMsg, "app_", 0, QStringLiteral("tenth"));
        QCOMPARE(m_recorded.notices.size(), 4);
        QTest::qWait(50);
        QCOMPARE(shown.size(), 2);
    }

    // A disk that fills up halfway through a line: that record is cut short, the stop is told once (full, and what
    // to do), and once the disk takes lines again the next record begins on a line of its own.
    void aFullDiskCutsNoRecordIntoAnother()
    {
        norvatest::SmallFileSystem disk(QStringLiteral("size=64k,nr_inodes=16"));
        if (!disk.isValid())
            QSKIP(qPrintable(disk.errorString()));
        const QString file = disk.filePath(QStringLiteral("ncc.log"));
        LogSinks::instance().setLogFile(file);
        log(QtInfoMsg, "app_", 0, QStringLiteral("first"));
        // The next record ends 16 bytes short of a page: the disk, once full, has room for those 16 alone.
        const qint64 overhead = QFileInfo(file).size() - qint64(qstrlen("first"));
        constexpr qint64 kPage = 4096;
        const qint64 padding = (2 * kPage - 16 - QFileInfo(file).size() - overhead) % kPage;
        log(QtInfoMsg, "app_", 0, QString(int(padding), u'p'));
        QCOMPARE(QFileInfo(file).size() % kPage, kPage - 16);
        QVERIFY(disk.fillWith(QStringLiteral("filler")));

        log(QtWarningMsg, "app_", 0, QStringLiteral("cut short by the full disk"));
        log(QtWarningMsg, "app_", 0, QStringLiteral("not written at all"));
        QCOMPARE(QFileInfo(file).size() % kPage, 0);
        QCOMPARE(m_recorded.notices,
                 QStringList{QStringLiteral("The log cannot be written to %1 any more: the disk that holds it is full. "
                                            "Free some space on that disk: the log goes on once it can.")
                                 .arg(file)});

        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        log(QtInfoMsg, "app_", 0, QStringLiteral("after"));
        const QStringList lines = readLines(file);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(1).endsWith(QLatin1String("pppp")));
        QCOMPARE(lines.at(2).size(), 16);
        QVERIFY(lines.at(2).startsWith(QLatin1String("[2026-03-01")));
        const QRegularExpression record(
            QStringLiteral("^\\[2026-03-01 [^\\]]+\\]\\[INF\\]\\[app_\\]\\[0x[0-9a-f]+\\]: after$"));
        QVERIFY2(record.match(lines.at(3)).hasMatch(), qPrintable(lines.at(3)));
        QCOMPARE(m_recorded.notices.size(), 1);
        // A file that took lines again makes no line feed of its own: the next record follows directly.
        log(QtInfoMsg, "app_", 0, QStringLiteral("later"));
        QCOMPARE(readLines(file).size(), 5);
    }

    // The installed handler takes over from the one in force before it, which becomes the console.
    void installTakesTheConsoleFromTheHandlerBefore()
    {
        QStringList printed;
        {
            // The program's handler goes over the capture, and writes its console lines to it; the capture's end
            // puts back the handler before both.
            const norvatest::LogCapture console(norvatest::everyMessage, norvatest::noMessage);
            installMessageHandler();
            LogSinks::instance().setCommandLineMode(true);
            LogSinks::instance().setLogFile(QString());

            qWarning("through %s", "Qt");
            printed = console.texts();
        }
        qSetMessagePattern(QString());
        QCOMPARE(printed.size(), 1);
        // Qt tells the source line only where the build keeps it (not in a release build).
#ifdef QT_NO_MESSAGELOGCONTEXT
        const QString location;
#else
        const QString location = QStringLiteral(":\\d+");
#endif
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[2026-03-01 14:05:09:007\\]\\[WRN\\]\\[default") + location
                                    + QStringLiteral("\\]\\[0x[0-9a-f]+\\]: through Qt$"))
                     .match(printed.at(0))
                     .hasMatch(),
                 qPrintable(printed.at(0)));
    }
};

NORVA_TEST_GUILESS_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
