// The program end to end: norva-emulated-app as a process, offscreen, with the user's folders in a temporary folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

constexpr int kWaitMs = 30000;

QJsonObject device(const QString& name, const QString& vid, const QString& pid, const QString& serial,
                   const QString& location)
{
    return {{QStringLiteral("name"), name},   {QStringLiteral("vid"), vid},
            {QStringLiteral("pid"), pid},     {QStringLiteral("serial"), serial},
            {QStringLiteral("location"), location}};
}

int modeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// One run of the application with its own user folders.
class App
{
public:
    // With `sameUser`, the run shares that run's folders.
    explicit App(const QJsonObject& scenario, const App* sameUser = nullptr)
        : m_root(sameUser ? sameUser->m_root : m_home.path())
    {
        QDir root(m_root);
        for (const char* folder : {"state", "config", "data", "cache", "runtime"})
            root.mkdir(QLatin1String(folder));
        QFile::setPermissions(runtimeFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(root.filePath(QStringLiteral("scenario.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(scenario).toJson());
    }

    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    QString path(const QString& relative) const { return QDir(m_root).filePath(relative); }
    QString runtimeFolder() const { return path(QStringLiteral("runtime")); }
    QString logFolder() const { return path(QStringLiteral("state/norva-camera-controller")); }

    void start(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_root);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" NORVA_LSAN_SUPPRESSIONS));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(NORVA_EMULATED_APP),
                        QStringList{path(QStringLiteral("scenario.json")), QStringLiteral("--")} + arguments);
    }

    // Runs to the end; the exit code, or -1 when it did not end normally in time.
    int finish()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kWaitMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        readLines();
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitCode();
    }

    void send(const QString& command) { m_process.write(command.toUtf8() + '\n'); }

    // Waits for a line of standard output that starts with `prefix`, after those already taken; the lines from
    // there on are taken.
    [[nodiscard]] bool waitFor(const QString& prefix, QStringList* taken = nullptr)
    {
        const bool found = QTest::qWaitFor(
            [&] {
                readLines();
                for (qsizetype index = m_next; index < m_lines.size(); ++index) {
                    if (m_lines.at(index).startsWith(prefix)) {
                        if (taken)
                            *taken = m_lines.mid(m_next, index - m_next + 1);
                        m_next = index + 1;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return found && m_process.state() != QProcess::NotRunning ? true : hasTaken(prefix, taken);
    }

    // The devices the application lists: "<id> <type>", in its order.
    QStringList devices()
    {
        send(QStringLiteral("list"));
        QStringList taken;
        if (!waitFor(QStringLiteral("end list"), &taken))
            return {QStringLiteral("no answer")};
        QStringList devices;
        for (const QString& line : taken) {
            if (line.startsWith(QLatin1String("device ")))
                devices.append(line.mid(7));
        }
        return devices;
    }

    // Asks for the list until it has `count` entries.
    [[nodiscard]] bool waitForDevices(qsizetype count, QStringList* devices)
    {
        return QTest::qWaitFor([&] { return (*devices = this->devices()).size() == count; }, kWaitMs);
    }

    QStringList lines()
    {
        readLines();
        return m_lines;
    }
    QString errors() const { return m_errors; }

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.remove(0, end + 1);
        }
    }

    bool hasTaken(const QString& prefix, QStringList* taken)
    {
        return taken && !taken->isEmpty() && taken->constLast().startsWith(prefix);
    }

    QTemporaryDir m_home;
    QString m_root;
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_next = 0;
    QString m_errors;
};

QJsonObject cameraAndBar()
{
    return {{QStringLiteral("cameras"),
             QJsonArray{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                               QStringLiteral("KT280A1"), QStringLiteral("1"))}},
            {QStringLiteral("bars"), QJsonArray{device(QStringLiteral("bar"), QStringLiteral("7c1a"),
                                                       QStringLiteral("4074"), QStringLiteral("QTX28B1"),
                                                       QStringLiteral("2"))}}};
}

} // namespace

class TestEmulatedApp : public QObject
{
    Q_OBJECT

private slots:
    void devicesComeAndGo();
    void earlyWaysOut_data();
    void earlyWaysOut();
    void vendorOnlyOnTheCommandLine();
    void secondStartHandsOver();
};

// A camera and a bar are listed with their types; an unplugged one goes; the normal run writes its log privately.
void TestEmulatedApp::devicesComeAndGo()
{
    App app(cameraAndBar());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, (QStringList{QStringLiteral("01100000 camera"), QStringLiteral("01200000 bar")}));

    app.send(QStringLiteral("unplug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug camera")));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01200000 bar")});

    app.send(QStringLiteral("plug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok plug camera")));
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u',')));

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));

    const QString logFile = app.logFolder() + QStringLiteral("/ncc.log");
    QCOMPARE(modeOf(app.logFolder()), 0700);
    QCOMPARE(modeOf(logFile), 0600);
    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QVERIFY2(log.startsWith("=== Application Information ==="), log.left(200).constData());
}

// The ways out before the running instance: none writes a log file or starts the device library.
void TestEmulatedApp::earlyWaysOut_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");      // begins standard output
    QTest::addColumn<QString>("errorOutput"); // in standard error

    QTest::newRow("task") << QStringList{QStringLiteral("--exec"), QStringLiteral("enable_los")} << 0 << QString()
                          << QString();
    QTest::newRow("other task") << QStringList{QStringLiteral("-e"), QStringLiteral("x")} << 0 << QString()
                                << QString();
    QTest::newRow("task before terminate")
        << QStringList{QStringLiteral("--term"), QStringLiteral("--exec"), QStringLiteral("enable_los")} << 0
        << QString() << QString();
    QTest::newRow("terminate, nothing runs") << QStringList{QStringLiteral("--term")} << 0 << QString() << QString();
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Usage:") << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("Norva Camera Controller v") << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--no-such-option")} << 1 << QString()
                                    << QStringLiteral("Unknown option 'no-such-option'");
    QTest::newRow("missing value") << QStringList{QStringLiteral("--file")} << 1 << QString()
                                   << QStringLiteral("Missing value after '--file'");
}

void TestEmulatedApp::earlyWaysOut()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);

    App app(cameraAndBar());
    app.start(arguments);
    QCOMPARE(app.finish(), exitCode);
    QVERIFY2(app.lines().join(u'\n').startsWith(output), qPrintable(app.lines().join(u'\n')));
    QVERIFY2(app.errors().contains(errorOutput), qPrintable(app.errors()));
    QVERIFY(!app.lines().contains(QStringLiteral("ready")));
    QVERIFY(!QFileInfo::exists(app.logFolder()));
}

// A vendor that only --vids names counts from the first scan on; its id is taken in any case.
void TestEmulatedApp::vendorOnlyOnTheCommandLine()
{
    App app({{QStringLiteral("cameras"),
              QJsonArray{device(QStringLiteral("camera"), QStringLiteral("abcd"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("3"))}}});
    app.start({QStringLiteral("--vids"), QStringLiteral(" ABCD ,x1")});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01300000 camera")});
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);

    QVERIFY2(app.errors().contains(
                 R"(Ignoring --vids entries that are not USB vendor ids (up to four hexadecimal digits): "x1")"),
             qPrintable(app.errors()));
}

// A second start while one runs ends with 0 before it touches the first's log file; --term then ends the first.
void TestEmulatedApp::secondStartHandsOver()
{
    App first(cameraAndBar());
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    // A line that a second construction would wipe with the file.
    QFile log(first.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::Append));
    log.write("the first instance's line\n");
    log.close();

    App second(cameraAndBar(), &first);
    second.start({});
    QCOMPARE(second.finish(), 0);
    QVERIFY(!second.lines().contains(QStringLiteral("ready")));

    App terminate(cameraAndBar(), &first);
    terminate.start({QStringLiteral("--term")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(first.finish(), 0);

    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.startsWith("=== Application Information ==="), text.left(200).constData());
    QVERIFY(text.contains("the first instance's line\n"));
}

QTEST_GUILESS_MAIN(TestEmulatedApp)
#include "tst_emulatedapp.moc"
