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
// Registers (true) or unregisters (false) the application; true when the requested state now holds.
bool setLaunchOnStart(bool enable);

} // namespace utils

namespace os {

// The autostart entry "norva-camera-controller.desktop" of one folder, starting one program with --minimized.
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
    // Writes the entry (atomically); true when it is in place.
    bool enable();
    // Removes the entry; true when none remains.
    bool disable();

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
