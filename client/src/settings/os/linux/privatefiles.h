// Private folders and files of the user (the log, the settings): folders 0700 owned by the user, files 0600, never
// inherited by child programs. A symbolic link that leads to a file or folder of the user's own is followed and its
// target made private; anything else in its place is refused (common/userfiles.h holds the rule).
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>

namespace os {

// Makes `path` a private folder of the user: missing folders on the way are created 0700; an existing folder of
// ours (or the one a link leads to) with wider permissions is tightened to 0700. Refused (false, with the reason in
// `error`) when it is not a folder, leads nowhere, belongs to another user or cannot be made private.
bool ensurePrivateFolder(const QString& path, QString* error = nullptr);

// Whether `path` is a folder of the user's own that nobody else may enter (no access for group and others), looked
// at without following a symbolic link: a link, whatever it points at, is not.
bool isPrivateFolder(const QString& path);

// The user's home folder as the password database has it, so that every process of the user finds the same one
// whatever its environment holds; HOME only where the database has no entry for the user; "" without either.
QString userHome();

// The folders of the user's files under userHome(), whatever the environment's XDG_* variables say: the settings in
// ~/.config, the preset pictures in ~/.local/share. While Qt's test mode is on (QStandardPaths::setTestModeEnabled),
// Qt's test folders in their place. "" where the user has no home folder.
enum class UserFolder { Config, Data };
QString userFolder(UserFolder folder);

// The tests' seams, for the whole process: the home folder that userHome() gives in place of the password database's
// (a run of the emulated program in a home of its own), and one folder of userFolder() in place of the rule's.
// Empty puts the rule back.
void setUserHome(const QString& home);
void setUserFolder(UserFolder folder, const QString& path);

enum class OpenMode {
    Append,    // create when missing, keep what the file holds
    Truncate,  // create when missing, empty it
    Exclusive, // create; fails when the name is taken
};

// Opens `path` write-only, closed on exec: created 0600 when missing (never at the end of a link), otherwise a regular
// file of ours, through a link or not, tightened to 0600. Exclusive takes no existing name, a link included. Returns
// the descriptor, or -1 with errno set and the reason in `refusal`.
int openPrivateFile(const QString& path, OpenMode mode, QString* refusal = nullptr);

// Why a file stopped taking lines.
struct AppendStop {
    QString refusal; // what the path leads to now is refused, in the rule's words; empty where the system failed
                     // the open or the write
    int error = 0;   // the errno of the refused open or of the failed write
};

// Appends lines to the private file at one path, its descriptor kept between appends while the path still leads to
// it. Each append looks at the path (stat, following links as the rule does): the same file, still a regular file of
// the user's own and private, is written through the kept descriptor; anything else (the file removed, replaced, a
// link turned elsewhere, its mode or owner changed) has the path opened again under the rule of openPrivateFile,
// refused as that refuses. Any thread may append; one append at a time.
//
// A write the disk took only part of (it filled up halfway through a line) leaves the file ending inside a record:
// the next append to that file begins with a line feed, so that no two records ever share a line.
class PrivateFileAppender
{
public:
    explicit PrivateFileAppender(QByteArray path);
    ~PrivateFileAppender();
    PrivateFileAppender(const PrivateFileAppender&) = delete;
    PrivateFileAppender& operator=(const PrivateFileAppender&) = delete;

    const QByteArray& path() const { return m_path; }
    // Appends `bytes` with one write. False when the file cannot be opened or written. `stopped`, when given, is
    // set by the first append that fails after one that went through, or by the first of all: the file stopped
    // taking lines, and why. Appends that go on failing leave it alone.
    bool append(const QByteArray& bytes, std::optional<AppendStop>* stopped = nullptr);

private:
    bool write(const QByteArray& bytes, AppendStop* stop);
    bool stillLeadsToKept() const;
    void closeKept();

    const QByteArray m_path;
    QMutex m_mutex;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_endsInsideRecord = false; // of the file last opened
    bool m_taking = true;            // the last append went through (or none was made yet)
};

} // namespace os
