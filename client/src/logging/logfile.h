// Chooses the file that the message handler appends to: one plain file while "Log debug to file" is off, dated files
// while it is on, all in one private folder of the user, or the file named on the command line for the whole run.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class LogFile
{
public:
    using Clock = std::function<QDateTime()>;

    // Dated files kept in the debug folder, the new one included.
    static constexpr int kKeptDebugFiles = 5;

    // "~/.local/state/norva-camera-controller", ~ being the user's home folder from the password database: every
    // process of the user finds the same folder whatever its environment holds (a start from cron, a service or
    // `env -i` included), so that one instance's file is never mistaken for another's. "" without a home folder.
    static QString defaultFolder();
    static QString folderFor(const QString& home);

    explicit LogFile(QString folder = defaultFolder(), Clock clock = {});

    // The file given with --file: it stays the log file for the run, appended to, never emptied or rotated.
    void setCommandLineFile(const QString& path);

    // Chooses the log file for the current switch, starts it with the system information block and returns its
    // path; empty when no file can be written (the folder cannot be made private, or nothing could be opened), with
    // the reason in problem(). What this logs goes to the file in use before the call. Follows a symbolic link only
    // to a file or folder of the user's own, and never writes outside the folder or the command-line file.
    QString update(bool debugToFile);

    // Why the last update() wrote no file, wrote the plain file in place of a debug file, or could not write the system
    // block into the file it chose (logFileStopNotice's words), with what to do; empty when it went as asked.
    QString problem() const { return m_problem; }

    QString folder() const { return m_folder; }
    QString plainFile() const;   // "<folder>/ncc.log"
    QString debugFolder() const; // "<folder>/ncc-logs"

private:
    QString startDebugFile();
    QString startPlainFile();
    QString appendToPlainFile();
    // Begins the file at `path` with the system block; returns `path`.
    QString startWithSystemInfo(const QString& path);
    void rotateDebugFiles() const;
    void tell(const QString& path, const QString& reason);

    QString m_folder;
    Clock m_clock;
    QString m_commandLineFile;
    bool m_commandLineFileStarted = false;
    QString m_problem;
};
