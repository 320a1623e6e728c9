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

// One run of the application with its own user folders.
class App : public ConsoleProcess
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

    QString path(const QString& relative) const { return QDir(m_root).filePath(relative); }
    // A variable of the program's environment, for the next start.
    void setEnvironment(const QString& name, const QString& value) { m_extraEnvironment.insert(name, value); }
    QString runtimeFolder() const { return path(QStringLiteral("runtime")); }
    QString logFolder() const { return path(QStringLiteral("state/norva-camera-controller")); }

    // Runs on the offscreen platform, drawing in software, unless the test's environment names a platform.
    void start(const QStringList& arguments) { launch(arguments, true); }
    // Runs as from ssh, a text console or a service: no display, no platform chosen.
    void startWithoutDisplay(const QStringList& arguments) { launch(arguments, false); }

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
        // No session bus of the test's machine.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it)
            environment.insert(it.key(), it.value());
        ConsoleProcess::start(QStringLiteral(NORVA_EMULATED_APP),
                              QStringList{path(QStringLiteral("scenario.json")), QStringLiteral("--")} + arguments,
                              environment);
    }

    QTemporaryDir m_home;
    QString m_root;
    QMap<QString, QString> m_extraEnvironment;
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
