// The program itself on the real kernel, run as the unprivileged user from the
// command line: its device listing against what is plugged, a camera's update
// from a .bin, and a bar's audio update through the real dfu-util and the
// emulated DFU bootloader (DFU entry by the vendor report, re-enumeration,
// download, reset, return), the image the bootloader took compared byte for
// byte.
#include "lab.h"
#include "pfawriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

constexpr int kRunMs = 300000;

struct Run
{
    int exitCode = -1;
    QStringList lines; // standard error, one entry a line, log prefixes left out
    QString all;
    QStringList stamps; // each line's log time stamp ("yyyy-MM-dd hh:mm:ss:zzz"), "" for a line without one
    QDateTime started;
    qint64 elapsedMs = 0; // from the start to the end of the process
};

// The program with `arguments`, to its end.
Run runProgram(const QStringList& arguments)
{
    QProcess program;
    program.setProgram(qEnvironmentVariable("NORVA_LANE_BUILD") + QStringLiteral("/client/norva-camera-controller"));
    program.setArguments(arguments);
    Run run;
    QElapsedTimer clock;
    run.started = QDateTime::currentDateTime();
    clock.start();
    program.start();
    if (!program.waitForFinished(kRunMs)) {
        program.kill();
        program.waitForFinished();
    }
    run.elapsedMs = clock.elapsed();
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.all = QString::fromUtf8(program.readAllStandardError());
    static const QRegularExpression logLine(
        QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d [^\]]*)\]\[[A-Z]{3}\]\[[^\]]*\]\[[^\]]*\]: )"));
    for (const QString& line : run.all.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = logLine.match(line);
        run.lines.append(match.hasMatch() ? line.mid(match.capturedLength()) : line);
        run.stamps.append(match.captured(1));
    }
    return run;
}

// When the line at `index` was logged, in milliseconds after the run's start; nothing without a time stamp there.
std::optional<qint64> loggedAt(const Run& run, qsizetype index)
{
    const QDateTime at = QDateTime::fromString(run.stamps.value(index), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (!at.isValid())
        return std::nullopt;
    return run.started.msecsTo(at);
}

// Whether the run ended with status 0; what it printed is shown when not.
bool succeeded(const Run& run)
{
    if (run.exitCode != 0)
        qInfo().noquote() << "exit status" << run.exitCode << "after:\n" << run.all;
    return run.exitCode == 0;
}

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The lane's figures of a listing beside the program's --version, as the benchmark of the command line prints them
// on the host: both runs whole and their ratio, then the listing's run split at its first log line and at its list
// (the line at `found`), which its command-line step prints 2000 ms after the program's views began to come up.
void measureListing(const Run& version, const Run& listing, qsizetype found)
{
    lab::measure(QStringLiteral("command line, --version against --list-devices (a camera and a bar):"),
                 QStringLiteral("%1 ms, %2 ms, ratio %3")
                     .arg(version.elapsedMs)
                     .arg(listing.elapsedMs)
                     .arg(double(listing.elapsedMs) / double(std::max<qint64>(version.elapsedMs, 1)), 0, 'f', 2));
    const auto first = std::find_if(listing.stamps.cbegin(), listing.stamps.cend(),
                                    [](const QString& stamp) { return !stamp.isEmpty(); });
    const std::optional<qint64> firstLine = loggedAt(listing, first - listing.stamps.cbegin());
    const std::optional<qint64> list = loggedAt(listing, found);
    if (!firstLine || !list)
        return;
    lab::measure(QStringLiteral("command line, --list-devices:"),
                 QStringLiteral("the list %1 ms after --version's time; first log line at %2 ms, the list %3 ms "
                                "after it, the end %4 ms after the list")
                     .arg(*list - version.elapsedMs)
                     .arg(*firstLine)
                     .arg(*list - *firstLine)
                     .arg(listing.elapsedMs - *list));
}

} // namespace

class KernelProgram : public QObject
{
    Q_OBJECT

private slots:
    // The listing shows each logical device once, with the ids and serial the kernel has.
    void listsWhatIsPlugged()
    {
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("c1"), QStringLiteral("1"));
        server.plugBar(QStringLiteral("b1"), QStringLiteral("9"));
        const lab::Unplugged unplug({QStringLiteral("c1"), QStringLiteral("b1")});
        QVERIFY(lab::waitFor([] {
            return lab::nodesAccessible(QStringLiteral("1"), 2) && lab::nodesAccessible(QStringLiteral("9.1"), 3)
                   && lab::nodesAccessible(QStringLiteral("9.2"), 2);
        }));
        // The program's --version ends before its device library starts: the start of a process of the program,
        // which the listing pays too. Timed the second time, as the listing's start finds the program's libraries
        // read already.
        QVERIFY(succeeded(runProgram({QStringLiteral("--version")})));
        const Run version = runProgram({QStringLiteral("--version")});
        QVERIFY(succeeded(version));
        const Run run = runProgram({QStringLiteral("--list-devices")});
        QVERIFY(succeeded(run));
        const qsizetype found = run.lines.indexOf(QStringLiteral("Found 2 device(s):"));
        QVERIFY2(found > 0, qPrintable(run.all));
        measureListing(version, run, found);
        // The list shares standard error with the lines the device library's threads print there ("[USB] ...",
        // "[FENCING] ..."), which may come between its lines.
        QStringList report = run.lines.mid(found + 1);
        report.removeIf([](const QString& line) { return line.startsWith(u'['); });
        const qsizetype camera = report.indexOf(QStringLiteral("  ID:          01100000"));
        QVERIFY2(camera > 0, qPrintable(run.all));
        QCOMPARE(report.at(camera + 1), QStringLiteral("  Type:        camera"));
        QCOMPARE(report.at(camera + 2), QStringLiteral("  VID:PID:     7c1a:407b"));
        QCOMPARE(report.at(camera + 3), QStringLiteral("  Serial:      KT280A1"));
        const qsizetype bar = report.indexOf(QStringLiteral("  Type:        bar"));
        QVERIFY2(bar > 0, qPrintable(run.all));
        QCOMPARE(report.at(bar + 1), QStringLiteral("  VID:PID:     7c1a:4074, 7c1a:407a"));
        QCOMPARE(report.at(bar + 2), QStringLiteral("  Serial:      QTX28B1"));
    }

    // A camera's image from a .bin reaches the camera whole; the camera installs it and restarts.
    void cameraUpdateFromBin()
    {
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("u1"), QStringLiteral("2"), QStringLiteral("KT280U1"));
        const lab::Unplugged unplug({QStringLiteral("u1")});
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("2"), 2); }));
        QTemporaryDir folder;
        const QByteArray image = QByteArray("camera image 4.2 ").repeated(600); // 10200 bytes: 20 data reports
        QFile file(folder.filePath(QStringLiteral("camera.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        file.close();

        const Run run = runProgram({QStringLiteral("--update-firmware"), file.fileName(), QStringLiteral("--device-id"),
                                    QStringLiteral("01200000")});
        const std::optional<QString> uploaded = server.command(QStringLiteral("uploaded u1"));
        QVERIFY(succeeded(run));
        QVERIFY2(run.lines.contains(QStringLiteral("=== Camera Firmware Update Complete ===")), qPrintable(run.all));
        QVERIFY(uploaded);
        QCOMPARE(*uploaded, QStringLiteral("%1 %2 installs 1").arg(image.size()).arg(sha256(image)));
    }

    // A bar's audio image through dfu-util: the bar enters DFU mode on its vendor report, its bootloader
    // arrives, takes the image and is reset, and the bar comes back.
    void barAudioUpdateThroughDfuUtil()
    {
        lab::Server& server = lab::Server::instance();
        QVERIFY(server.command(QStringLiteral("plug bar-audio a1 3")));
        const lab::Unplugged unplug({QStringLiteral("a1")});
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("3"), 3); }));
        QTemporaryDir folder;
        const QByteArray image = QByteArray("audio image 7.3 ").repeated(700); // 11200 bytes: three DFU blocks
        const QByteArray bundle = testkit::PfaBuilder()
                                      .member("audio.bin", image)
                                      .metadata("IMAGE=audio.bin\nBUILD_ID=7.3.0\n")
                                      .archive();
        QFile file(folder.filePath(QStringLiteral("audio.pfa")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bundle) == bundle.size());
        file.close();

        const Run run = runProgram({QStringLiteral("--update-firmware"), file.fileName(),
                                    QStringLiteral("--device-vidpid"), QStringLiteral("7c1a:4074")});
        const std::optional<QString> received = server.command(QStringLiteral("dfu-image 3"));
        const std::optional<QString> state = server.command(QStringLiteral("state a1"));
        QVERIFY(succeeded(run));
        QVERIFY2(run.lines.contains(QStringLiteral("=== Firmware Update Complete ===")), qPrintable(run.all));
        QVERIFY(received);
        QCOMPARE(*received, QStringLiteral("%1 %2").arg(image.size()).arg(sha256(image)));
        QVERIFY(state);
        QCOMPARE(*state, QStringLiteral("attached 1 dfu 0 bootloader 0 returns 1"));
    }
};

QTEST_GUILESS_MAIN(KernelProgram)
#include "tst_kernelprogram.moc"
