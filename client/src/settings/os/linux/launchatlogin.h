// Starting the application when the user logs in: an entry in the user's autostart folder, as desktop sessions
// read them, that starts the program hidden.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace utils {

// Installation and privilege questions of other platforms: never true here.
bool isElevated();
bool isInstalledMachineScope();

// Whether the application is registered to start at login (its autostart entry).
bool getLaunchOnStart();
// Registers (true) or unregisters (false) the application; true when the requested state now holds, otherwise the
// reason in `problem`.
bool setLaunchOnStart(bool enable, QString* problem = nullptr);

} // namespace utils

namespace os {

// The autostart entry "norva-camera-controller.desktop" of one folder, starting one program with --minimized.
// The entry is read through a symbolic link that leads to a regular file of the user's own, as the user's other
// files are; it is never written into a file that is not its own. A link the user made is their entry: while it
// starts the program it is left as it is, and when the entry is to be written it is replaced by a file of the
// entry's own, the link's target untouched; disabling removes the link, not what it points to. Anything else in
// the entry's place (a FIFO, a device, a link to another user's file or to nothing) is refused.
class AutostartEntry
{
public:
    static constexpr const char* kFileName = "norva-camera-controller.desktop";

    // `folder`: "autostart" in the user's configuration folder by default; `program`: this program by default.
    explicit AutostartEntry(QString folder = defaultFolder(), QString program = defaultProgram());

    static QString defaultFolder();
    static QString defaultProgram();

    QString filePath() const;

    // The entry exists and is neither hidden nor switched off for the session.
    bool isEnabled() const;
    // Writes the entry (atomically); true when it is in place, otherwise the reason in `problem`.
    bool enable(QString* problem = nullptr);
    // Removes the entry; true when none remains, otherwise the reason in `problem`.
    bool disable(QString* problem = nullptr);

    // The file that enable() writes.
    QByteArray contents() const;

    // The value of an Exec key that starts `arguments` (the program first): every argument quoted, with the
    // characters that quoting reserves escaped and '%' doubled, then written as a string value of the file (line
    // breaks and backslashes escaped). Empty when an argument holds a control character that a value cannot carry.
    static QString execValue(const QStringList& arguments);

private:
    QString m_folder;
    QString m_program;
};

} // namespace os
