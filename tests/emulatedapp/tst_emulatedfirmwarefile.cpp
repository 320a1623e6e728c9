// The firmware file under the program's feet, end to end over norva-emulated-app. A FIFO or a shorter file renamed
// over the file's path right after one of the program's opens of it (the scenario's "fileSwap"): the update never
// waits on the FIFO, and sends the file it checked, whole, or refuses what its one open found. And a termination
// signal while a thread of the program is stuck in the kernel (an open() that never returns), the GUI thread or another:
// the program still ends, within its bound, with 1 and the stop's lines, and lets go of the sleep inhibitor; the GUI
// thread held in an open() on a file system that never answers, where nothing ends the process until it answers. And
// the 802.1X form's certificate read held there, the window answering meanwhile, and told as running to later starts.
#include "appprocess.h"
#include "consolelines.h"
#include "fakelogind.h"
#include "pfawriter.h"
#include "silentfilesystem.h"
#include "testmain.h"

#include <QCryptographicHash>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace apptest;

namespace {

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A Kato 280 on root port 1.
QJsonObject katoCamera()
{
    return scenario({device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                            QStringLiteral("KT280A1"), QStringLiteral("1"))},
                    {});
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root port 2.
QJsonObject twoPartBar()
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    return scenario({}, {bar});
}

QJsonObject withEntries(QJsonObject machine, const QJsonObject& entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        machine.insert(it.key(), it.value());
    return machine;
}

const QByteArray kKatoImage = QByteArray("camera image 5.1 ").repeated(120);

// The program's own end bound (ProgramEnd::kExitBoundMs), for a row whose program must tell what it stopped before
// the bound, armed at the ask, ends it: what the program promises its user, where a shorter bound is one a busy
// machine passes before the GUI thread has written its lines.
constexpr int kOwnExitBoundMs = 5000;

// Writes `content` into the run's folder as `name`; its path.
QString writeFirmware(App& app, const QString& name, const QByteArray& content)
{
    QFile file(app.path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

// A thread of a process as /proc tells it: its state letter, and whether SIGKILL is pending for it.
struct ThreadState
{
    char state = 0;
    bool killPending = false;
};

ThreadState threadState(qint64 pid, qint64 tid)
{
    const QString folder = QStringLiteral("/proc/%1/task/%2/").arg(pid).arg(tid);
    ThreadState found;
    QFile stat(folder + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd >= 0 && line.size() > nameEnd + 2)
            found.state = line.at(nameEnd + 2);
    }
    QFile status(folder + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& entry : status.readAll().split('\n')) {
            if (entry.startsWith("SigPnd:"))
                found.killPending = entry.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGKILL - 1));
        }
    }
    return found;
}

// Starts the program with its bundles unpacked into the run's own "tmp".
void useOwnTemporaryFolder(App& app)
{
    QDir().mkpath(app.path(QStringLiteral("tmp")));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
}

} // namespace

class TestEmulatedFirmwareFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_bus = std::make_unique<emu::PrivateBus>(); }
    void cleanupTestCase() { m_bus.reset(); }

    void swappedAfterAnOpen_data();
    void swappedAfterAnOpen();
    void signalWhileAThreadIsStuck_data();
    void signalWhileAThreadIsStuck();
    void bundlesOpenHeldInTheWindow_data();
    void bundlesOpenHeldInTheWindow();
    void signalWhileTheGuiThreadIsHeld_data();
    void signalWhileTheGuiThreadIsHeld();
    void listingBesideASlowAnswer();
    void certificateReadHeldInTheWindow_data();
    void certificateReadHeldInTheWindow();
    void endingByItselfWhileAThreadIsStuck();
    void laterStartsBesideAHeldCertificateRead();

private:
    std::unique_ptr<emu::PrivateBus> m_bus;
};

void TestEmulatedFirmwareFile::swappedAfterAnOpen_data()
{
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("swapped");    // the name of the file that changes
    QTest::addColumn<int>("afterOpen");
    QTest::addColumn<QString>("becomes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");        // a line of standard error
    QTest::addColumn<QString>("reported");    // a line of the program's report once it has ended, a regular expression

    const QStringList camera{QStringLiteral("--device-type"), QStringLiteral("camera")};
    const QString cameraBin = QStringLiteral("camera.bin");
    const QString cameraDone = QStringLiteral("=== Camera Firmware Update Complete ===");
    // The camera may still be restarting when the program ends.
    const QString installed = QStringLiteral("device camera \\w+ installs 1 image ") + digestOf(kKatoImage);
    // The command line's own check opens the file first; the update's one open comes next. A program that opened it
    // again for the size it announces and for the send would meet the swapped file there.
    for (const char* becomes : {"fifo", "shorter"}) {
        for (const int open : {2, 3})
            QTest::addRow("camera .bin, %s after open %d", becomes, open)
                << katoCamera() << camera << cameraBin << kKatoImage << cameraBin << open << QString::fromLatin1(becomes)
                << 0 << cameraDone << installed;
    }
    // A FIFO in the file's place when the update opens it: refused at once, nothing sent.
    QTest::newRow("camera .bin, fifo after the command line's check")
        << katoCamera() << camera << cameraBin << kKatoImage << cameraBin << 1 << QStringLiteral("fifo") << 1
        << QStringLiteral("ERROR: Firmware file is not a regular file")
        << QStringLiteral("device camera attached installs 0 image -");

    // The camera image a bundle holds for a bar's camera, written by the extraction through its folder: the camera
    // stage opens it by its path once.
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    const QByteArray wideImage = bundle.entries().at(3).data;
    for (const char* becomes : {"fifo", "shorter"}) {
        for (const int open : {1, 2})
            QTest::addRow("bar's camera stage, %s after open %d", becomes, open)
                << twoPartBar() << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
                << QStringLiteral("bar.pfa") << bundle.archive() << QStringLiteral("camera-wide.bin") << open
                << QString::fromLatin1(becomes) << 0 << QStringLiteral("=== Bar Firmware Update Complete ===")
                << QStringLiteral("device bar/camera \\w+ installs 1 image ") + digestOf(wideImage);
    }
}

void TestEmulatedFirmwareFile::swappedAfterAnOpen()
{
    QFETCH(QJsonObject, machine);
    QFETCH(QStringList, selector);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, swapped);
    QFETCH(int, afterOpen);
    QFETCH(QString, becomes);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, reported);

    App app(withEntries(machine, {{QStringLiteral("reportAtEnd"), true},
                                  {QStringLiteral("fileSwap"), QJsonObject{{QStringLiteral("name"), swapped},
                                                                           {QStringLiteral("afterOpen"), afterOpen},
                                                                           {QStringLiteral("becomes"), becomes}}}}));
    useOwnTemporaryFolder(app);
    const QString firmware = writeFirmware(app, fileName, content);
    QVERIFY(!firmware.isEmpty());
    app.start(QStringList{QStringLiteral("--update-firmware"), firmware} + selector);
    // A send that opened the FIFO without O_NONBLOCK would wait here for good.
    if (!app.waitForEnd()) {
        app.endGroup();
        QVERIFY(app.waitForEnd());
        QFAIL(qPrintable(QStringLiteral("the program did not end:\n") + app.errors().right(6000)));
    }
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == status, qPrintable(app.errors().right(4000)));
    QVERIFY2(messages(app.errors()).filter(said).size() > 0, qPrintable(app.errors().right(4000)));
    const QStringList report = app.lines();
    QVERIFY2(report.indexOf(QRegularExpression(QRegularExpression::anchoredPattern(reported))) >= 0,
             qPrintable(report.join(u'\n')));
}

// The thread stays in open() for good: the bundle's own open, on the update's worker thread. The signal's stop is
// told, and the program ends all the same, as the signal asks.
void TestEmulatedFirmwareFile::signalWhileAThreadIsStuck_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("file");  // the firmware file whose open stays in the kernel
    QTest::addColumn<int>("afterOpen"); // the command line checks it first
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("bundle, command line, SIGTERM") << false << "bar.pfa" << 2 << int(SIGTERM);
    QTest::newRow("bundle, command line, SIGINT") << false << "bar.pfa" << 2 << int(SIGINT);
    QTest::newRow("bundle, window, SIGTERM") << true << "bar.pfa" << 1 << int(SIGTERM);
    // The camera image's open, as a dead network mount holds it: the first signal is heard all the same.
    QTest::newRow("camera image, command line, SIGTERM") << false << "camera.bin" << 2 << int(SIGTERM);
    QTest::newRow("camera image, window, SIGTERM") << true << "camera.bin" << 1 << int(SIGTERM);
}

void TestEmulatedFirmwareFile::signalWhileAThreadIsStuck()
{
    QFETCH(bool, window);
    QFETCH(QString, file);
    QFETCH(int, afterOpen);
    QFETCH(int, signalNumber);

    const bool camera = file.endsWith(QLatin1String(".bin"));
    emu::FakeLogind logind(*m_bus);
    const QJsonObject swap{{QStringLiteral("name"), file},
                           {QStringLiteral("afterOpen"), afterOpen},
                           {QStringLiteral("becomes"), QStringLiteral("hang")}};
    App app(withEntries(camera ? katoCamera() : twoPartBar(),
                        {{QStringLiteral("systemBus"), m_bus->address()},
                         // The window finds the device with its own first scan.
                         {QStringLiteral("registeredAtStart"), !window},
                         {QStringLiteral("exitBoundMs"), kOwnExitBoundMs},
                         {QStringLiteral("fileSwap"), swap}}));
    useOwnTemporaryFolder(app);
    const QString firmware =
        writeFirmware(app, file, camera ? kKatoImage : testkit::exampleBundle().archive());
    QVERIFY(!firmware.isEmpty());
    const QString kind = camera ? QStringLiteral("camera") : QStringLiteral("bar");
    if (window) {
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList devices;
        QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u'\n')));
        app.send(QStringLiteral("update %1 %2 %3").arg(kind, devices.constFirst().section(u' ', 0, 0), firmware));
    } else {
        app.start({QStringLiteral("--update-firmware"), firmware, QStringLiteral("--device-type"), kind});
    }
    QVERIFY2(app.waitForError(QStringLiteral("fileSwap: a thread stays in the kernel")), qPrintable(app.errors()));
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);

    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    // The command line prints the stop's lines; the window writes them into its log alone.
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = messages(window ? QString::fromUtf8(log.readAll()) : app.errors());
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^SIG\\w+: .* - the firmware update is stopped "
                                                                          "before it completed$")));
    QVERIFY2(at >= 0, qPrintable(app.errors().right(4000)));
    QCOMPARE(lines.value(at + 1), QStringLiteral("Start the update again to complete it."));
    // The teardown met the stuck thread: the bound, armed when the signal came, says that the kernel holds it and ends
    // the process, which ends once the wait does (this one's ends with the process).
    QVERIFY2(app.errors().contains(QStringLiteral("The program did not end within %1 ms, and it cannot end yet: a "
                                                  "thread of it is held in the kernel")
                                       .arg(kOwnExitBoundMs)),
             qPrintable(app.errors().right(2000)));
    QVERIFY2(app.errors().contains(QLatin1String("It ends, with status 1, once that wait ends")),
             qPrintable(app.errors().right(2000)));
    QVERIFY(!logind.inhibitorHeld(0));
    app.endGroup(); // the stuck thread's process is gone; nothing else of it may stay
}

// A bar's upgrade started in the window as its Settings tab starts it, the bundle's open held in the kernel as a
// network mount that stopped answering holds it (the thread that opens it waits on a FIFO named after the bundle
// for a writer): the window goes on answering. Let go, the bar takes the bundle and the upgrade runs with it; asked
// to end meanwhile (Exit, SIGTERM), the program ends as it does without an update, with its words and 0, the open
// still held, and without waiting for its bound.
void TestEmulatedFirmwareFile::bundlesOpenHeldInTheWindow_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("let go") << "let go";
    QTest::newRow("Exit meanwhile") << "quit";
    QTest::newRow("SIGTERM meanwhile") << "SIGTERM";
}

void TestEmulatedFirmwareFile::bundlesOpenHeldInTheWindow()
{
    QFETCH(QString, then);
    emu::FakeLogind logind(*m_bus);
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    const QJsonObject hold{{QStringLiteral("name"), QStringLiteral("bar.pfa")},
                           {QStringLiteral("afterOpen"), 1},
                           {QStringLiteral("becomes"), QStringLiteral("hold")}};
    App app(withEntries(twoPartBar(), {{QStringLiteral("systemBus"), m_bus->address()},
                                       // The window finds the bar with its own first scan.
                                       {QStringLiteral("registeredAtStart"), false},
                                       {QStringLiteral("reportAtEnd"), true},
                                       {QStringLiteral("fileSwap"), hold}}));
    useOwnTemporaryFolder(app);
    const QString firmware = writeFirmware(app, QStringLiteral("bar.pfa"), bundle.archive());
    QVERIFY(!firmware.isEmpty());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u'\n')));
    const QString id = devices.constFirst().section(u' ', 0, 0);

    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    QVERIFY2(app.waitForError(QStringLiteral("fileSwap: a thread waits in the kernel, opening ") + firmware),
             qPrintable(app.errors()));
    // The GUI thread answers while the open is held, and the bar has taken nothing yet.
    QCOMPARE(app.ask(QStringLiteral("window"), QStringLiteral("window ")), QStringLiteral("window visible"));
    QCOMPARE(app.ask(QStringLiteral("list"), QStringLiteral("end list")), QStringLiteral("end list"));
    QVERIFY2(app.lines().filter(QStringLiteral("upgrade %1 state").arg(id)).isEmpty(),
             qPrintable(app.lines().join(u'\n')));

    if (then == QLatin1String("let go")) {
        // A writer comes: the open returns, and the program goes on from it.
        const QByteArray fifo = QFile::encodeName(firmware + QStringLiteral(".hold"));
        const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        ::close(writer);
        // The bar took the bundle, and the upgrade sent on that ran with it: the camera's stage, then the bar's image
        // written through its bootloader, to its end once the bar and its camera are back.
        QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id)),
                 qPrintable(app.lines().join(u'\n') + app.errors().right(3000)));
        QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 completed").arg(id)),
                 qPrintable(app.lines().join(u'\n') + app.errors().right(3000)));
        const QStringList states = app.lines().filter(QStringLiteral("upgrade %1 state").arg(id));
        QCOMPARE(states.mid(0, 2), (QStringList{QStringLiteral("upgrade %1 state Pending").arg(id),
                                                QStringLiteral("upgrade %1 state VerifyingArchive").arg(id)}));
        QVERIFY2(app.lines().filter(QStringLiteral("upgrade %1 failed").arg(id)).isEmpty(),
                 qPrintable(app.lines().join(u'\n')));
        app.send(QStringLiteral("quit"));
    } else if (then == QLatin1String("quit")) {
        app.send(QStringLiteral("quit"));
    } else {
        QVERIFY(app.signal(SIGTERM));
    }
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    const bool upgraded = then == QLatin1String("let go");
    QVERIFY2(app.exitCode() == 0, qPrintable(app.errors().right(4000)));
    QVERIFY2(!app.errors().contains(QLatin1String("The program did not end within")),
             qPrintable(app.errors().right(2000)));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Its words: nothing was left to stop.
    const QString why = then == QLatin1String("SIGTERM") ? QStringLiteral("]: SIGTERM: ")
                                                        : QStringLiteral("]: Quit: the user quit the program\n");
    QVERIFY2(QString::fromUtf8(log.readAll()).contains(why), qPrintable(why));
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 0")));
    if (upgraded) {
        QVERIFY2(report.filter(QRegularExpression(QStringLiteral("^device bar/camera \\w+ installs 1 image ")
                                                  + digestOf(bundle.entries().at(3).data)))
                         .size()
                     == 1,
                 qPrintable(report.join(u'\n')));
        QVERIFY2(report.filter(QStringLiteral("dfu-image ") + digestOf(bundle.entries().at(1).data)).size() == 1,
                 qPrintable(report.join(u'\n')));
    } else {
        QVERIFY2(report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    }
    QVERIFY(!logind.inhibitorHeld(0));
    app.endGroup();
}

// The GUI thread itself held in the kernel, in an open() on a file system that never answers (a network mount whose
// server stopped answering): in a command line's own look at the firmware file before it runs, or in a window's open
// of a file of the user's. The kernel hands a signal sent to the process to the one thread that does not block it,
// which ends the program at once before it listens (the command line's look), or arms its bound once it listens (the
// window); either way the process is then ended, and the held thread stays in the kernel, the process with it, until
// the file system answers. So the signal's own line says that it cannot end yet and what lets it go, never that it
// ends now; -t, before the signal or after it, finds it silent and says the same, never to kill it. Once the file
// system lets go, the process ends with the status the line gave.
void TestEmulatedFirmwareFile::signalWhileTheGuiThreadIsHeld_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("order"); // when -t asks, beside SIGTERM
    QTest::newRow("window, SIGTERM, then -t") << true << "signal first";
    QTest::newRow("window, -t, then SIGTERM") << true << "-t first";
    QTest::newRow("command line, SIGTERM, then -t") << false << "signal first";
}

void TestEmulatedFirmwareFile::signalWhileTheGuiThreadIsHeld()
{
    QFETCH(bool, window);
    QFETCH(QString, order);
    // A short bound: the GUI thread is held from before the signal on, so nothing comes from it before the bound
    // passes, whenever that is; the signal's own line comes from the thread that takes it, before it arms the bound.
    App app(withEntries(katoCamera(), {{QStringLiteral("registeredAtStart"), !window},
                                       {QStringLiteral("exitBoundMs"), 1000}}));
    const QString file = window ? QStringLiteral("settings.conf") : QStringLiteral("camera.bin");
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("mount"))));
    // Goes before the program: its end lets the held thread go.
    SilentFileSystem mount(QFile::encodeName(app.path(QStringLiteral("mount"))).toStdString(),
                           QFile::encodeName(file).toStdString());
    if (!mount.mounted())
        QSKIP(qPrintable(QStringLiteral("no file system of the kernel's FUSE can be mounted here: ")
                         + QString::fromStdString(mount.error())));
    const QString path = QFile::decodeName(QByteArray::fromStdString(mount.filePath()));
    if (window) {
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        app.send(QStringLiteral("open ") + path);
    } else {
        app.start({QStringLiteral("--update-firmware"), path, QStringLiteral("--device-type"), QStringLiteral("camera")});
    }
    QVERIFY2(norvatest::waitFor([&mount] { return mount.opensTaken() > 0; }), qPrintable(app.errors()));
    const qint64 pid = app.processId();
    // Held where a handled signal would end the wait: the kernel shows it as any thread that waits.
    QCOMPARE(threadState(pid, pid).state, 'S');

    const QString held = QStringLiteral("a thread of it is held in the kernel");
    const QString letGo = QStringLiteral("bring back what it waits for (the mount's server or its network), or restart "
                                         "the computer.");
    const auto terminate = [&](const QString& advice) {
        QJsonObject impatient = katoCamera();
        impatient.insert(QStringLiteral("instanceAnswerWaitMs"), 2000);
        App asker(impatient, &app);
        asker.start({QStringLiteral("-t")});
        QCOMPARE(asker.finish(), 1);
        const QStringList said = asker.errors().split(u'\n');
        QVERIFY2(said.contains(QStringLiteral("Error: Another instance is running (process %1), but it did not "
                                              "answer within 2 seconds")
                                   .arg(pid)),
                 qPrintable(asker.errors()));
        QVERIFY2(said.contains(advice.arg(pid)), qPrintable(asker.errors()));
        QVERIFY2(!asker.errors().contains(QStringLiteral("kill %1").arg(pid)), qPrintable(asker.errors()));
    };
    if (order == QLatin1String("-t first")) {
        const QString heldAdvice =
            QStringLiteral("A thread of process %1 is held in the kernel: it waits for a file or a device that does not "
                           "answer (a network mount that stopped answering, say), and the process can neither answer "
                           "nor end until that wait ends. Bring back what it waits for (the mount's server or its "
                           "network), or restart the computer.");
        terminate(heldAdvice);
        // A listing beside it is refused once it has waited for an answer, and told the same: the menus it would
        // advise run on the held thread.
        QJsonObject impatient = katoCamera();
        impatient.insert(QStringLiteral("instanceAnswerWaitMs"), 2000);
        App listing(impatient, &app);
        listing.start({QStringLiteral("--list-devices")});
        QCOMPARE(listing.finish(), 1);
        QVERIFY2(listing.errors().contains(QStringLiteral("Error: Another instance is running")),
                 qPrintable(listing.errors()));
        QVERIFY2(listing.errors().contains(heldAdvice.arg(pid)), qPrintable(listing.errors()));
        QVERIFY2(!listing.errors().contains(QStringLiteral("Quit the running")), qPrintable(listing.errors()));
        QVERIFY(app.isRunning());
    }

    QVERIFY(app.signal(SIGTERM));
    const QString line = window ? QStringLiteral("The program did not end within 1000 ms, and it cannot end yet: ")
                                : QStringLiteral("SIGTERM: the program was asked to end, and it cannot end yet: ");
    QVERIFY2(app.waitForError(line), qPrintable(app.errors().right(2000)));
    const QString said = app.errors().split(u'\n').filter(line).value(0);
    QVERIFY2(said.contains(held) && said.endsWith(letGo), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("It ends, with status %1, once that wait ends").arg(window ? 0 : 1)),
             qPrintable(said));
    QVERIFY2(!app.errors().contains(QLatin1String("it ends now")), qPrintable(app.errors().right(2000)));
    // Ended by the kernel, and held: SIGKILL pending in state D (once the zap's wake-up has run), and the process
    // stays.
    QVERIFY(norvatest::waitFor([pid] {
        const ThreadState main = threadState(pid, pid);
        return main.killPending && main.state == 'D';
    }));
    QVERIFY(app.isRunning());
    terminate(QStringLiteral("Process %1 is ending, but a thread of it is held in the kernel: it waits for a file or a "
                             "device that does not answer (a network mount that stopped answering, say), and no "
                             "signal ends the process, kill -9 neither, until that wait ends. Bring back what it "
                             "waits for (the mount's server or its network), or restart the computer."));
    QVERIFY(app.isRunning());

    mount.letGo();
    QVERIFY2(app.waitForEnd(), "the program did not end once the file system let go");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), window ? 0 : 1);
    app.endGroup();
}

// A listing beside a window whose GUI thread waits in an open() on a file system that answers late: the probe finds
// the thread in the kernel's wait, and the wait then ends (here the file system answers, with a failure, while the
// probe watches). That copy is not held: the listing is refused beside it with the words of a slow answer and the
// usual way to end it, never the advice to restart the computer (a wait that does not end is
// signalWhileTheGuiThreadIsHeld's).
void TestEmulatedFirmwareFile::listingBesideASlowAnswer()
{
    App app(withEntries(katoCamera(), {{QStringLiteral("registeredAtStart"), false}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("mount"))));
    SilentFileSystem mount(QFile::encodeName(app.path(QStringLiteral("mount"))).toStdString(), "settings.conf");
    if (!mount.mounted())
        QSKIP(qPrintable(QStringLiteral("no file system of the kernel's FUSE can be mounted here: ")
                         + QString::fromStdString(mount.error())));
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("open ") + QFile::decodeName(QByteArray::fromStdString(mount.filePath())));
    QVERIFY2(norvatest::waitFor([&mount] { return mount.opensTaken() > 0; }), qPrintable(app.errors()));
    const qint64 pid = app.processId();

    // The listing asks the copy first: a second without an answer, and it probes the threads. It stops once its probe
    // has seen the held thread waiting in the kernel: the answer comes only then, and the probe looks again only
    // once the thread has taken the probe.
    QJsonObject impatient = katoCamera();
    impatient.insert(QStringLiteral("instanceAnswerWaitMs"), 1000);
    impatient.insert(QStringLiteral("holdAtStep"), QStringLiteral("probe saw a wait"));
    App listing(impatient, &app);
    listing.start({QStringLiteral("--list-devices")});
    // The probe's own signal, pending for that thread alone.
    const auto probePending = [pid] {
        QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const quint64 probeBit = quint64(1) << (SIGRTMIN + 10 - 1);
        for (const QByteArray& entry : status.readAll().split('\n')) {
            if (entry.startsWith("SigPnd:"))
                return (entry.mid(7).trimmed().toULongLong(nullptr, 16) & probeBit) != 0;
        }
        return false;
    };
    QVERIFY2(listing.waitFor(QStringLiteral("holding probe saw a wait")), qPrintable(listing.errors()));
    QVERIFY(probePending());
    QCOMPARE(threadState(pid, pid).state, 'D');
    mount.letGo();
    QVERIFY2(norvatest::waitFor([&] { return !probePending(); }), qPrintable(app.errors()));
    listing.send(QString());
    QCOMPARE(listing.finish(), 1);
    QVERIFY2(listing.errors().contains(QStringLiteral("Error: Another instance is running")),
             qPrintable(listing.errors()));
    const QString slow = QStringLiteral("A thread of process %1 waits for a file or a device that answers slowly (a "
                                        "network mount, say): the process answers once the answer has come. Quit the "
                                        "running Norva Camera Controller first")
                             .arg(pid);
    QVERIFY2(listing.errors().contains(slow), qPrintable(listing.errors()));
    QVERIFY2(!listing.errors().contains(QStringLiteral("restart the computer")), qPrintable(listing.errors()));

    // It answers, and ends as any copy does.
    QVERIFY(app.signal(SIGTERM));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    app.endGroup();
}

// The 802.1X form's certificate read, held in the kernel as a network mount that stopped answering holds it: the
// read's own thread waits there, and the window goes on answering. Let go, the certificate comes; asked to end
// meanwhile (Exit, SIGTERM), the program ends as it does without it, with its words and 0, and without its bound.
void TestEmulatedFirmwareFile::certificateReadHeldInTheWindow_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("let go") << "let go";
    QTest::newRow("Exit meanwhile") << "quit";
    QTest::newRow("SIGTERM meanwhile") << "SIGTERM";
}

void TestEmulatedFirmwareFile::certificateReadHeldInTheWindow()
{
    QFETCH(QString, then);
    const QJsonObject hold{{QStringLiteral("name"), QStringLiteral("ca.pem")},
                           {QStringLiteral("afterOpen"), 1},
                           {QStringLiteral("becomes"), QStringLiteral("hold")}};
    App app(withEntries(katoCamera(), {{QStringLiteral("registeredAtStart"), false}, {QStringLiteral("fileSwap"), hold}}));
    // 30 bytes: 40 characters of Base64.
    const QString certificate = writeFirmware(app, QStringLiteral("ca.pem"), QByteArray(30, 'c'));
    QVERIFY(!certificate.isEmpty());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QCOMPARE(app.ask(QStringLiteral("certificate ") + certificate, QStringLiteral("ok certificate")),
             QStringLiteral("ok certificate"));
    QVERIFY2(app.waitForError(QStringLiteral("fileSwap: a thread waits in the kernel, opening ") + certificate),
             qPrintable(app.errors()));
    // The GUI thread answers while the read is held, and the certificate has not come.
    QCOMPARE(app.ask(QStringLiteral("window"), QStringLiteral("window ")), QStringLiteral("window visible"));
    QCOMPARE(app.ask(QStringLiteral("list"), QStringLiteral("end list")), QStringLiteral("end list"));
    QVERIFY2(app.lines().filter(QRegularExpression(QStringLiteral("^certificate "))).isEmpty(),
             qPrintable(app.lines().join(u'\n')));

    if (then == QLatin1String("let go")) {
        const QByteArray fifo = QFile::encodeName(certificate + QStringLiteral(".hold"));
        const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        ::close(writer);
        QVERIFY2(app.waitFor(QStringLiteral("certificate ")), qPrintable(app.errors().right(2000)));
        QVERIFY2(app.lines().contains(QStringLiteral("certificate 40")), qPrintable(app.lines().join(u'\n')));
        app.send(QStringLiteral("quit"));
    } else if (then == QLatin1String("quit")) {
        app.send(QStringLiteral("quit"));
    } else {
        QVERIFY(app.signal(SIGTERM));
    }
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(app.errors().right(4000)));
    QVERIFY2(!app.errors().contains(QLatin1String("The program did not end within")),
             qPrintable(app.errors().right(2000)));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString why = then == QLatin1String("SIGTERM") ? QStringLiteral("]: SIGTERM: ")
                                                        : QStringLiteral("]: Quit: the user quit the program\n");
    QVERIFY2(QString::fromUtf8(log.readAll()).contains(why), qPrintable(why));
    app.endGroup();
}

// The 802.1X form's certificate read held in the kernel on a file system that never answers (a network mount that
// stopped answering): its own thread waits there while the window goes on answering. A listing started beside it is
// refused with the usual words to quit the window, never told that the process can neither answer nor end; a window's
// start hands over to it. Let go, the window ends by Exit with 0.
void TestEmulatedFirmwareFile::laterStartsBesideAHeldCertificateRead()
{
    App app(withEntries(katoCamera(), {{QStringLiteral("registeredAtStart"), false}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("mount"))));
    SilentFileSystem mount(QFile::encodeName(app.path(QStringLiteral("mount"))).toStdString(), "ca.pem");
    if (!mount.mounted())
        QSKIP(qPrintable(QStringLiteral("no file system of the kernel's FUSE can be mounted here: ")
                         + QString::fromStdString(mount.error())));
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QCOMPARE(app.ask(QStringLiteral("certificate ") + QFile::decodeName(QByteArray::fromStdString(mount.filePath())),
                     QStringLiteral("ok certificate")),
             QStringLiteral("ok certificate"));
    QVERIFY2(norvatest::waitFor([&mount] { return mount.opensTaken() > 0; }), qPrintable(app.errors()));
    const qint64 pid = app.processId();

    App listing(katoCamera(), &app);
    listing.start({QStringLiteral("--list-devices")});
    QCOMPARE(listing.finish(), 1);
    const QStringList expected{QStringLiteral("Error: Another instance is running"),
                               QStringLiteral("~Quit the running Norva Camera Controller first \\(Exit in its menu, or "
                                              "Quit in its tray icon's menu\\), or end it with: .*norva-emulated-app "
                                              "-t")};
    QCOMPARE(firstMissing(messages(listing.errors()), expected), QString());
    for (const char* wrong : {"held in the kernel", "can neither answer nor end", "restart the computer"})
        QVERIFY2(!listing.errors().contains(QLatin1String(wrong)), qPrintable(listing.errors()));
    QVERIFY2(!listing.errors().contains(QStringLiteral("process %1").arg(pid)), qPrintable(listing.errors()));

    App window(withEntries(katoCamera(), {{QStringLiteral("registeredAtStart"), false}}), &app);
    window.start({});
    QCOMPARE(window.finish(), 0);
    QCOMPARE(window.errors(), QStringLiteral("Norva Camera Controller is running: its window comes to the front.\n"));

    mount.letGo();
    QVERIFY2(app.waitFor(QStringLiteral("certificate ")), qPrintable(app.errors().right(2000)));
    app.send(QStringLiteral("quit"));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    app.endGroup();
}

// A command line that ends by itself, its outcome printed, while a thread is stuck in the kernel that the program's
// end waits for (the removal of earlier runs' bundle folders, on a temporary folder that stopped answering): the end
// of the event loop arms the bound, which ends the process with the outcome's status.
void TestEmulatedFirmwareFile::endingByItselfWhileAThreadIsStuck()
{
    const QJsonObject swap{{QStringLiteral("name"), QStringLiteral("held-tmp")},
                           {QStringLiteral("afterOpen"), 1},
                           {QStringLiteral("becomes"), QStringLiteral("hang")}};
    // The thread that removes earlier runs' folders, started before the listing, must be stuck before the bound
    // (armed as the loop ends) passes: the program's own bound.
    App app(withEntries(katoCamera(),
                        {{QStringLiteral("exitBoundMs"), kOwnExitBoundMs}, {QStringLiteral("fileSwap"), swap}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("held-tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("held-tmp")));
    app.start({QStringLiteral("--list-devices")});
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QString said = app.errors();
    QVERIFY2(said.contains(QLatin1String("fileSwap: a thread stays in the kernel")), qPrintable(said.right(2000)));
    QVERIFY2(messages(said).contains(QStringLiteral("  Serial:      KT280A1")), qPrintable(said.right(2000)));
    QVERIFY2(said.contains(QStringLiteral("The program did not end within %1 ms, and it cannot end yet: a thread of it "
                                          "is held in the kernel")
                               .arg(kOwnExitBoundMs)),
             qPrintable(said.right(2000)));
    QVERIFY2(said.contains(QLatin1String("It ends, with status 0, once that wait ends")), qPrintable(said.right(2000)));
    app.endGroup();
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedFirmwareFile)
#include "tst_emulatedfirmwarefile.moc"
