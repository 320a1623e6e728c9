// The system information block at the head of every log file.
#include "logging/systeminfo.h"
#include "testmain.h"

#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Checks the text block built from a set of system facts, and how it is added to a log file. The
// helpers pair one fixed set of facts with its text written out by hand, so a test varies just the
// screens, and a change to a fact here needs the same change in head(). The file tests each work
// in their own temporary folder and compare the raw bytes left on disk, the file mode or the
// returned notice.
SystemInfo facts(QList<SystemInfo::Screen> screens)
{
    SystemInfo info;
    info.applicationName = QStringLiteral("Norva %2 Controller"); // a placeholder in a value stays as it is
    info.applicationVersion = QStringLiteral("v1.2.3");
    info.qtRuntimeVersion = QStringLiteral("6.4.2");
    info.prettyProductName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    info.kernelType = QStringLiteral("linux");
    info.kernelVersion = QStringLiteral("6.1.0-18-amd64");
    info.cpuArchitecture = QStringLiteral("x86_64");
    info.logicalCpuCores = 8;
    info.screens = std::move(screens);
    return info;
}

// Ends right after the display heading, so a test adds the screens' lines, or nothing, and then
// kTail.
QString head()
{
    return QStringLiteral("=== Application Information ===\n"
                          "Application: Norva %2 Controller v1.2.3\n"
                          "Qt Runtime Version: 6.4.2\n"
                          "\n=== System Information ===\n"
                          "OS: Debian GNU/Linux 12 (bookworm)\n"
                          "Kernel: linux 6.1.0-18-amd64\n"
                          "CPU Architecture: x86_64\n"
                          "\n=== Hardware Information ===\n"
                          "Logical CPU Cores: 8\n"
                          "\n=== Display Information ===\n");
}

const QString kTail = QStringLiteral("\n=== Log Start ===\n\n");

// A file that cannot be opened reads as empty, which still fails a comparison here, since the
// expected bytes are never empty.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void block_data()
    {
        QTest::addColumn<QList<SystemInfo::Screen>>("screens");
        QTest::addColumn<QString>("displays");

        QTest::newRow("no screen") << QList<SystemInfo::Screen>() << QString();
        // Whole values lose their decimals (60.0 gives "60", 96.0 gives "96"), while 95.5 and
        // 59.951 stay as they are.
        QTest::newRow("two screens, in list order")
            << QList<SystemInfo::Screen>{{QStringLiteral("HDMI-1"), 1920, 1080, 108.79, 108.79, 60.0},
                                         {QStringLiteral("eDP-1"), 1280, 800, 96.0, 95.5, 59.951}}
            << QStringLiteral("Screen HDMI-1:\n"
                              "  Resolution: 1920x1080\n"
                              "  Physical DPI: 108.79x108.79\n"
                              "  Refresh Rate: 60Hz\n"
                              "Screen eDP-1:\n"
                              "  Resolution: 1280x800\n"
                              "  Physical DPI: 96x95.5\n"
                              "  Refresh Rate: 59.951Hz\n");
        // 162.5612345 is cut to 162.561, and 143.999999 rounds up to 144.000, whose trailing zeros
        // are dropped.
        QTest::newRow("six significant digits")
            << QList<SystemInfo::Screen>{{QStringLiteral("X"), 3840, 2160, 162.5612345, 0.0, 143.999999}}
            << QStringLiteral("Screen X:\n  Resolution: 3840x2160\n  Physical DPI: 162.561x0\n  Refresh Rate: 144Hz\n");
    }

    void block()
    {
        QFETCH(QList<SystemInfo::Screen>, screens);
        QFETCH(QString, displays);
        QCOMPARE(systemInfoText(facts(screens)), head() + displays + kTail);
    }

    // The block is appended to what the file holds, through the same private open as the log file.
    void appendedToAnExistingFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ncc.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier line\n");
        file.close();
        // Mode 0640, so the group can read the file: the 0600 found below can then only come from
        // the call.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

        writeSystemInfoToLog(path, facts({}));
        QCOMPARE(fileBytes(path), "earlier line\n" + (head() + kTail).toUtf8());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type from st_mode and keeps the permission bits.
        QCOMPARE(info.st_mode & 07777, 0600u);
    }

    // A block the file takes only in part (under a file-size limit here, as on a full disk) is told as a line the log
    // file does not take: in the log's own words, with one warning. What went in stays.
    void failedWriteIsTold()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ncc.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier line\n");
        file.close();
        // EFBIG is what write() reports at the size limit once SIGXFSZ is ignored. Both values go
        // into one arg() call, so a percent sign in the path is not taken for a placeholder.
        const QString told = QStringLiteral("The log cannot be written to %1 any more: %2.")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(EFBIG)));
        // Has to be set up before the call; the test fails if this exact warning does not come.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Failed to write system info to log file: ") + told));

        struct rlimit unlimited {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        // Ignored before the limit drops: the default action of SIGXFSZ ends the process.
        QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        // The earlier line takes 13 of the 20 bytes, leaving room for 7 of the block ("=== App").
        // The hard limit is kept, as an unprivileged process could not raise it again.
        const struct rlimit limited {20, unlimited.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const QString notice = writeSystemInfoToLog(path, facts({}));
        // The limit holds for the whole process, so it is lifted before the comparisons, which
        // leave the function when they fail.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        QCOMPARE(::sigaction(SIGXFSZ, &previous, nullptr), 0);

        QCOMPARE(notice, told);
        QCOMPARE(fileBytes(path), "earlier line\n" + (head() + kTail).toUtf8().left(7));
        // With the limit gone the same file takes the block again, and an empty notice means
        // success.
        QCOMPARE(writeSystemInfoToLog(path, facts({})), QString());
    }

    void unopenablePathLeavesOneWarning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("vanished folder") << QStringLiteral("gone/ncc.log");
        QTest::newRow("symbolic link") << QStringLiteral("link.log");
    }

    void unopenablePathLeavesOneWarning()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("target"));
        // The target is never created, so the link dangles; an open that followed it would create
        // the target.
        QVERIFY(QFile::link(target, folder.filePath(QStringLiteral("link.log"))));
        const QString path = folder.filePath(name);

        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Failed to write system info to log file: \"%1\"")
                                                          .arg(path)));
        writeSystemInfoToLog(path, facts({}));
        // exists() follows links, so for the link row this too asks about the target; for the
        // other row it shows that no file was made.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(target));
    }
};

NORVA_TEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
