// norva-emulated-app as a process for the end-to-end tests, with the user's folders in a temporary folder.
#pragma once

#include "consoleprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace apptest {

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

// One run of the application with its own user folders: a home folder and a runtime folder as logind makes it, which
// the application finds by the user, whatever its environment holds (the scenario names them in place of the
// password database's home and /run/user). The environment's own folders point elsewhere.
class App : public ConsoleProcess
{
public:
    // The user's runtime folder: none (the application falls back to its log folder), or one that is not private.
    enum class RuntimeFolder { Private, Missing, Open };

    // With `sameUser`, the run shares that run's folders.
    explicit App(const QJsonObject& scenario, const App* sameUser = nullptr,
                 RuntimeFolder runtime = RuntimeFolder::Private)
        : m_root(sameUser ? sameUser->m_root : m_home.path())
    {
        QDir root(m_root);
        for (const char* folder : {"home", "state", "config", "data", "cache", "runtime"})
            root.mkdir(QLatin1String(folder));
        // XDG_RUNTIME_DIR, which Qt wants private.
        ::chmod(QFile::encodeName(path(QStringLiteral("runtime"))).constData(), 0700);
        if (!sameUser && runtime != RuntimeFolder::Missing) {
            root.mkpath(runtimeFolder());
            ::chmod(QFile::encodeName(runtimeFolder()).constData(), runtime == RuntimeFolder::Private ? 0700 : 0755);
        }
        QJsonObject withUser = scenario;
        withUser.insert(QStringLiteral("home"), path(QStringLiteral("home")));
        withUser.insert(QStringLiteral("runUser"), path(QStringLiteral("run/user")));
        QFile file(root.filePath(QStringLiteral("scenario.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(withUser).toJson());
    }

    QString path(const QString& relative) const { return QDir(m_root).filePath(relative); }
    // The program that starts the program, with its arguments (a sandbox's launcher): the next starts run
    // `launcher` followed by the program and its arguments.
    void setLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // A variable of the program's environment, for the next start.
    void setEnvironment(const QString& name, const QString& value) { m_extraEnvironment.insert(name, value); }
    QString runtimeFolder() const { return path(QStringLiteral("run/user/%1").arg(::geteuid())); }
    QString logFolder() const { return path(QStringLiteral("home/.local/state/norva-camera-controller")); }

    // Asks for the live picture's state until it is `state`, reading each answer once: a picture that starts again
    // right after (a selection the program makes again) does not undo the wait. The last state told in `last`.
    [[nodiscard]] bool waitForCameraState(const QString& state, QString* last = nullptr)
    {
        QString told;
        const bool reached = norvatest::waitFor([&] { return (told = cameraState()) == state; });
        if (last)
            *last = told;
        return reached;
    }

    // Runs on the offscreen platform, drawing in software, unless the test's environment names a platform.
    void start(const QStringList& arguments) { launch(arguments, userEnvironment(true)); }
    // Runs as from ssh, a text console or a service: no display, no platform chosen.
    void startWithoutDisplay(const QStringList& arguments) { launch(arguments, userEnvironment(false)); }
    // Runs with a display that cannot be reached (DISPLAY `display`), no platform chosen.
    void startWithDisplay(const QStringList& arguments, const QString& display)
    {
        QProcessEnvironment environment = userEnvironment(false);
        environment.insert(QStringLiteral("DISPLAY"), display);
        launch(arguments, environment);
    }
    // Runs `commandLine` as the user types it at a shell (bash -c), on the offscreen platform: the program as the
    // command names it, on no PATH (the user has no install), taking this run's scenario from the environment
    // (norva-emulated-app's second form), so that a command the program printed runs exactly as printed.
    void startTyped(const QString& commandLine)
    {
        QProcessEnvironment environment = userEnvironment(true);
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("NORVA_EMULATED_SCENARIO"), path(QStringLiteral("scenario.json")));
        prepare(environment);
        ConsoleProcess::start(QStringLiteral("bash"), {QStringLiteral("-c"), commandLine}, environment);
    }
    // Runs as `env -i HOME=...` starts it (cron, a service): no XDG folders, no display, no platform chosen; only a
    // HOME that is not the user's home folder, so that nothing is written outside the test's folder, and the test's
    // own settings of the sanitizers and of the session bus.
    void startBare(const QStringList& arguments) { launch(arguments, bareEnvironment()); }

private:
    QProcessEnvironment bareEnvironment() const
    {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), m_root);
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (system.contains(QLatin1String(name)))
                environment.insert(QLatin1String(name), system.value(QLatin1String(name)));
        }
        return environment;
    }

    QProcessEnvironment userEnvironment(bool display) const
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
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        if (display && !environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (display && !environment.contains(QStringLiteral("QT_QUICK_BACKEND")))
            environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        return environment;
    }

    void launch(const QStringList& arguments, QProcessEnvironment environment)
    {
        prepare(environment);
        const QStringList programArguments =
            QStringList{path(QStringLiteral("scenario.json")), QStringLiteral("--")} + arguments;
        if (m_launcher.isEmpty())
            ConsoleProcess::start(QStringLiteral(NORVA_EMULATED_APP), programArguments, environment);
        else
            ConsoleProcess::start(m_launcher.constFirst(),
                                  m_launcher.mid(1) + QStringList{QStringLiteral(NORVA_EMULATED_APP)} + programArguments,
                                  environment);
    }

    // What every run's environment holds beside the user's folders.
    void prepare(QProcessEnvironment& environment) const
    {
        // Never the session bus of the desktop the tests run on.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // GStreamer's plugin registry, what it read from the system's plugins: each run would otherwise build its own
        // in its empty cache folder, half a second of work a run. The suite's runs share one, and take it as it is,
        // as a user's runs do: its check would find one plugin out of date at every run, for it depends on HOME.
        if (const QString registry = qEnvironmentVariable("GST_REGISTRY"); !registry.isEmpty()) {
            environment.insert(QStringLiteral("GST_REGISTRY"), registry);
            environment.insert(QStringLiteral("GST_REGISTRY_UPDATE"), QStringLiteral("no"));
        }
        for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it)
            environment.insert(it.key(), it.value());
    }

    // Short, as a home folder is: the socket's path in the log folder must fit the kernel's limit.
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/ncc-XXXXXX")};
    QString m_root;
    QMap<QString, QString> m_extraEnvironment;
    QStringList m_launcher;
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
