#include "settings/os/linux/launchatlogin.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace {

const QString kDesktopEntryGroup = QStringLiteral("[Desktop Entry]");
// The entry is the user's own, as the settings are: 0600.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A value of type string or localestring: backslash, line feed, tab and carriage return escaped.
std::optional<QString> escapedValue(const QString& text)
{
    QString value;
    value.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return std::nullopt;
            value += c;
        }
    }
    return value;
}

// One argument of an Exec line, in double quotes.
QString quotedArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

// The keys of the file's main group, their values trimmed.
QHash<QString, QString> desktopEntryKeys(const QString& path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == kDesktopEntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

namespace utils {

bool isElevated()
{
    return false;
}

bool isInstalledMachineScope()
{
    return false;
}

bool getLaunchOnStart()
{
    return os::AutostartEntry().isEnabled();
}

bool setLaunchOnStart(bool enable)
{
    os::AutostartEntry entry;
    return enable ? entry.enable() : entry.disable();
}

} // namespace utils

namespace os {

AutostartEntry::AutostartEntry(QString folder, QString program)
    : m_folder(std::move(folder))
    , m_program(std::move(program))
{
}

QString AutostartEntry::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntry::defaultProgram()
{
    return QCoreApplication::applicationFilePath();
}

QString AutostartEntry::filePath() const
{
    return m_folder + u'/' + QLatin1String(kFileName);
}

bool AutostartEntry::isEnabled() const
{
    if (!QFileInfo::exists(filePath()))
        return false;
    const QHash<QString, QString> keys = desktopEntryKeys(filePath());
    return keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

QString AutostartEntry::execValue(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted << quotedArgument(argument);
    return escapedValue(quoted.join(u' ')).value_or(QString());
}

QByteArray AutostartEntry::contents() const
{
    const QString exec = execValue({m_program, QStringLiteral("--minimized")});
    const std::optional<QString> name = escapedValue(QCoreApplication::applicationName());
    if (exec.isEmpty() || !name)
        return {};
    return QStringLiteral("%1\nType=Application\nName=%2\nExec=%3\n")
        .arg(kDesktopEntryGroup, *name, exec)
        .toUtf8();
}

bool AutostartEntry::enable()
{
    const QByteArray entry = contents();
    if (entry.isEmpty()) {
        qWarning() << "Failed to enable launch-on-start: the program path" << m_program
                   << "cannot be written into an autostart entry";
        return false;
    }
    QFile existing(filePath());
    if (isEnabled() && existing.open(QIODevice::ReadOnly) && existing.readAll() == entry) {
        // An entry written before, readable by others, becomes the user's own.
        if (!QFileInfo(filePath()).isSymLink())
            existing.setPermissions(kPrivateFile);
        qInfo() << "Launch-on-start is already enabled";
        return true;
    }
    if (!QDir().mkpath(m_folder)) {
        qWarning() << "Failed to enable launch-on-start: the folder" << m_folder << "cannot be created";
        return false;
    }
    // Written anew beside the old one and moved over it: a symbolic link in its place is replaced, never followed.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile) || file.write(entry) != entry.size()
        || !file.commit()) {
        qWarning() << "Failed to enable launch-on-start:" << file.errorString();
        return false;
    }
    qInfo() << "Successfully enabled launch-on-start";
    return true;
}

bool AutostartEntry::disable()
{
    const QFileInfo info(filePath());
    if (!info.exists() && !info.isSymLink()) {
        qInfo() << "Launch-on-start is already disabled";
        return true;
    }
    QFile file(filePath());
    if (!file.remove()) {
        qWarning() << "Failed to disable launch-on-start:" << file.errorString();
        return false;
    }
    qInfo() << "Successfully disabled launch-on-start";
    return true;
}

} // namespace os
