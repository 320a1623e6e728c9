// norva-emulated-app as a process for the end-to-end tests, with the user's folders in a temporary folder.
#pragma once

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

namespace apptest {

constexpr int kWaitMs = 30000;

inline QJsonObject device(const QString& name, const QString& vid, const QString& pid, const QString& serial,
                          const QString& location)
{
    return {{QStringLiteral("name"), name},   {QStringLiteral("vid"), vid},
            {QStringLiteral("pid"), pid},     {QStringLiteral("serial"), serial},
            {QStringLiteral("location"), location}};
}

inline int modeOf(const QString& path)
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

    // Runs on the offscreen platform, drawing in software, unless the test's environment names a platform.
    void start(const QStringList& arguments) { launch(arguments, true); }
    // Runs as from ssh, a text console or a service: no display, no platform chosen.
    void startWithoutDisplay(const QStringList& arguments) { launch(arguments, false); }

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

    // Waits for a line of standard output that starts with one of `prefixes`, after those already taken; the lines
    // from there on are taken.
    [[nodiscard]] bool waitForAny(const QStringList& prefixes, QStringList* taken = nullptr)
    {
        bool found = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                readLines();
                for (qsizetype index = m_next; index < m_lines.size(); ++index) {
                    for (const QString& prefix : prefixes) {
                        if (m_lines.at(index).startsWith(prefix)) {
                            if (taken)
                                *taken = m_lines.mid(m_next, index - m_next + 1);
                            m_next = index + 1;
                            found = true;
                            return true;
                        }
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return ended && found;
    }
    [[nodiscard]] bool waitFor(const QString& prefix, QStringList* taken = nullptr)
    {
        return waitForAny({prefix}, taken);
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

    // "visible <text>" or "hidden <text>" of the main window's item of that name, line breaks as "\n"; "" when it
    // has none or the application does not answer.
    QString text(const QString& objectName)
    {
        send(QStringLiteral("text ") + objectName);
        QStringList taken;
        const QString answer = QStringLiteral("text ") + objectName + u' ';
        if (!waitForAny({answer, QStringLiteral("error text ")}, &taken) || !taken.constLast().startsWith(answer))
            return QString();
        return taken.constLast().mid(answer.size());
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
    void launch(const QStringList& arguments, bool display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND",
                                     "XDG_SESSION_TYPE"})
                environment.remove(QLatin1String(name));
        }
        environment.insert(QStringLiteral("HOME"), m_root);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        if (display && !environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (display && !environment.contains(QStringLiteral("QT_QUICK_BACKEND")))
            environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" NORVA_LSAN_SUPPRESSIONS));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(NORVA_EMULATED_APP),
                        QStringList{path(QStringLiteral("scenario.json")), QStringLiteral("--")} + arguments);
    }

    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.remove(0, end + 1);
        }
    }

    QTemporaryDir m_home;
    QString m_root;
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_next = 0;
    QString m_errors;
};

// A camera on root port 1 and a bar on root port 2.
inline QJsonObject cameraAndBar()
{
    return {{QStringLiteral("cameras"),
             QJsonArray{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                               QStringLiteral("KT280A1"), QStringLiteral("1"))}},
            {QStringLiteral("bars"), QJsonArray{device(QStringLiteral("bar"), QStringLiteral("7c1a"),
                                                       QStringLiteral("4074"), QStringLiteral("QTX28B1"),
                                                       QStringLiteral("2"))}}};
}

} // namespace apptest
