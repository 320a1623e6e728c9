/*
 * Turns launch at login on and off by writing or removing a desktop entry in the autostart folder.
 * No state is cached: a query reads the file again and judges its keys. enable() builds the
 * entry's text first, then makes sure of the folder, inspects what holds the name and only then
 * replaces it, so a refusal at an earlier step leaves that file's content as it was. Failures of
 * both operations end in fail(), whose text travels back through utils::setLaunchOnStart().
 */
#include "settings/os/linux/launchatlogin.h"

#include "userfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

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
            // Other control characters have no escape here, so the whole value is refused;
            // contents() then comes back empty and enable() stops before it touches the folder.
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
    // Only the Exec quoting happens here; execValue() puts the string escaping on top, so a
    // backslash doubles twice: a\b becomes "a\\b" and is written as "a\\\\b". A percent sign is
    // doubled because a single one would start a field code.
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

// The keys of an entry's main group, their values trimmed.
QHash<QString, QString> desktopEntryKeys(const QByteArray& bytes)
{
    QHash<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            // Another group's header ends the main group, so keys of a [Desktop Action ...]
            // section do not count.
            inGroup = line == kDesktopEntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

bool startsAtLogin(const QByteArray& bytes)
{
    // An absent key matches neither word, so an entry without these two keys counts as starting at
    // login.
    const QHash<QString, QString> keys = desktopEntryKeys(bytes);
    return keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

// What holds the entry's name: nothing, a file the entry may be read from (itself, or through a link the user made),
// or something refused.
struct ExistingEntry {
    enum { Missing, Readable, Refused } state = Missing;
    QByteArray bytes;
    bool isLink = false;
    QString refusal;
};

ExistingEntry existingEntry(const QString& path)
{
    ExistingEntry entry;
    // Read from the descriptor that passed the checks: nothing can be swapped in between, and a FIFO never blocks.
    const int fd = userfiles::openOwnFile(path, userfiles::FileMode::Read, userfiles::Privacy::Keep, &entry.refusal);
    if (fd < 0) {
        // No descriptor and no reason means the name is free; a reason means something is there
        // that enable() will not overwrite.
        entry.state = entry.refusal.isEmpty() ? ExistingEntry::Missing : ExistingEntry::Refused;
        return entry;
    }
    QFile file;
    // QFile takes over the descriptor only when this open succeeds, hence the close by hand on
    // failure.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        entry.state = ExistingEntry::Refused;
        entry.refusal = file.errorString();
        return entry;
    }
    entry.state = ExistingEntry::Readable;
    entry.bytes = file.readAll();
    entry.isLink = QFileInfo(path).isSymLink();
    return entry;
}

// Answers false in every case, so a caller can end with return fail(...); `problem` may be null.
// AppSettingsManager shows the text without logging it again, because the warning is written here.
bool fail(QString* problem, const QString& text)
{
    qWarning().noquote() << text;
    if (problem)
        *problem = text;
    return false;
}

// Writes `bytes` as a new file beside `path`, 0600, and renames it over `path`: whatever held the name, a link
// included, is replaced, and nothing it pointed to is touched.
bool replaceWith(const QString& path, const QByteArray& bytes, QString* error)
{
    // The temporary file sits in the same folder because rename() cannot cross file systems; the
    // swap is then atomic, and a reader sees either the old entry or the new one.
    QTemporaryFile file(QFileInfo(path).path() + QStringLiteral("/.") + QFileInfo(path).fileName()
                        + QStringLiteral(".XXXXXX"));
    // flush() has to come before fsync(): it moves Qt's buffer to the kernel, and fsync() brings
    // that to the disk before the rename makes the file visible under its final name.
    if (!file.open() || !file.setPermissions(kPrivateFile) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0) {
        *error = file.errorString();
        return false;
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Until here an early return lets the destructor delete the temporary file; after the rename
    // its old name is no longer ours to remove.
    file.setAutoRemove(false);
    return true;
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

bool setLaunchOnStart(bool enable, QString* problem)
{
    os::AutostartEntry entry;
    return enable ? entry.enable(problem) : entry.disable(problem);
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
    // GenericConfigLocation follows $XDG_CONFIG_HOME, as the desktop session does for autostart
    // entries; the settings store ignores that variable, so the two can lie in different folders.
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
    const ExistingEntry existing = existingEntry(filePath());
    return existing.state == ExistingEntry::Readable && startsAtLogin(existing.bytes);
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
    // The three-argument arg() fills all places in one pass, so a %1 inside the application's name
    // stays as text.
    return QStringLiteral("%1\nType=Application\nName=%2\nExec=%3\n")
        .arg(kDesktopEntryGroup, *name, exec)
        .toUtf8();
}

bool AutostartEntry::enable(QString* problem)
{
    const QByteArray entry = contents();
    if (entry.isEmpty())
        return fail(problem, QStringLiteral("Failed to enable launch-on-start: the program path %1 cannot be written "
                                            "into an autostart entry")
                                 .arg(m_program));
    QString reason;
    if (!userfiles::ensureOwnFolder(m_folder, userfiles::FolderMode::Create, userfiles::Privacy::Keep, &reason))
        return fail(problem, QStringLiteral("Failed to enable launch-on-start: the folder %1: %2").arg(m_folder, reason));

    const ExistingEntry existing = existingEntry(filePath());
    if (existing.state == ExistingEntry::Refused)
        return fail(problem, QStringLiteral("Failed to enable launch-on-start: %1: %2. Remove it to let the program "
                                            "write its entry.")
                                 .arg(filePath(), existing.refusal));
    // A link whose entry starts at login is left as the user made it; one whose entry is switched
    // off falls through and is replaced by a regular file.
    if (existing.state == ExistingEntry::Readable && existing.isLink && startsAtLogin(existing.bytes)) {
        qInfo() << "Launch-on-start is already enabled by the user's own entry" << filePath();
        return true;
    }
    // The bytes must match in full: an entry with another program path, or with Hidden=true added,
    // differs and is written anew.
    if (existing.state == ExistingEntry::Readable && !existing.isLink && existing.bytes == entry) {
        // An entry written before, readable by others, becomes the user's own.
        QFile::setPermissions(filePath(), kPrivateFile);
        qInfo() << "Launch-on-start is already enabled";
        return true;
    }
    if (!replaceWith(filePath(), entry, &reason))
        return fail(problem, QStringLiteral("Failed to enable launch-on-start: %1").arg(reason));
    qInfo() << "Successfully enabled launch-on-start";
    return true;
}

bool AutostartEntry::disable(QString* problem)
{
    const QFileInfo info(filePath());
    // exists() follows links and is false for one that leads nowhere; without isSymLink() such a
    // link would be reported as disabled and stay.
    if (!info.exists() && !info.isSymLink()) {
        qInfo() << "Launch-on-start is already disabled";
        return true;
    }
    // A link goes, whatever it leads to; anything but a link or a file of the user's own stays, refused.
    if (!info.isSymLink()) {
        const ExistingEntry existing = existingEntry(filePath());
        if (existing.state == ExistingEntry::Refused)
            return fail(problem, QStringLiteral("Failed to disable launch-on-start: %1: %2")
                                     .arg(filePath(), existing.refusal));
    }
    QFile file(filePath());
    // For a link, remove() deletes the link itself and leaves its target alone.
    if (!file.remove())
        return fail(problem, QStringLiteral("Failed to disable launch-on-start: %1").arg(file.errorString()));
    qInfo() << "Successfully disabled launch-on-start";
    return true;
}

} // namespace os
