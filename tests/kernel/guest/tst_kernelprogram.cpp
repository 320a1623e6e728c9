// The program itself on the real kernel, run as the unprivileged user from the
// command line: its device listing against what is plugged, a camera's update
// from a .bin, and a bar's audio update through the real dfu-util and the
// emulated DFU bootloader (DFU entry by the vendor report, re-enumeration,
// download, reset, return), the image the bootloader took compared byte for
// byte.
#include "lab.h"
#include "pfawriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kRunMs = 300000;

struct Run
{
    int exitCode = -1;
    QStringList lines; // standard error, one entry a line, log prefixes left out
    QString all;
};

// The program with `arguments`, to its end.
Run runProgram(const QStringList& arguments)
{
    QProcess program;
    program.setProgram(qEnvironmentVariable("NORVA_LANE_BUILD") + QStringLiteral("/client/norva-camera-controller"));
    program.setArguments(arguments);
    program.start();
    Run run;
    if (!program.waitForFinished(kRunMs)) {
        program.kill();
        program.waitForFinished();
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.all = QString::fromUtf8(program.readAllStandardError());
    static const QRegularExpression logLine(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d [^\]]*\]\[[A-Z]{3}\]\[[^\]]*\]\[[^\]]*\]: )"));
    for (const QString& line : run.all.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = logLine.match(line);
        run.lines.append(match.hasMatch() ? line.mid(match.capturedLength()) : line);
    }
    return run;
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
        const Run run = runProgram({QStringLiteral("--list-devices")});
        QVERIFY(succeeded(run));
        const qsizetype found = run.lines.indexOf(QStringLiteral("Found 2 device(s):"));
        QVERIFY2(found > 0, qPrintable(run.all));
        const QStringList report = run.lines.mid(found + 1);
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
