// One running instance per user. A later start either hands over to the running instance, which brings its main
// window forward, or asks it to quit.
//
// Presence is a lock file in the user's private folder (the log folder, whose place comes from the password
// database): every process of the user finds it, whatever its environment holds and whether or not logind has made
// the user's runtime folder yet, so a start from cron, a service, `su` or `env -i` meets the instance on the user's
// desktop, and a window opened after logind made the runtime folder meets an update started before. The holder keeps a
// kernel lock on the file while its process lives, and that kernel lock alone decides (app/os/linux/instancelock.h): a
// lock that no process holds is taken over, whatever process has the process id it names now, and no two starts ever
// take it together. A crashed instance leaves nothing that blocks the next start. The lock and the marker below are the
// user's alone (0600).
//
// The channel is a local socket, listened on only while the lock is held: in the user's runtime folder where logind
// made it, else in the private folder (a socket's path has a short limit, which a long home folder could pass). A
// later start looks in both places, since the running instance chose at its own start. Both names come from the
// application's identity, so each application (name and organisation domain) and each user has its own.
//
// The running instance answers each start that connects, telling whether it is a command line and which devices'
// firmware updates run in it; every start that connects waits for that answer, since the kernel queues a connection
// that nobody takes. An older copy's answer tells neither: it counts as a window that updates nothing. A running
// instance that nothing answers for (its socket went with the runtime folder when the user's last session ended, or
// it hangs) is not passed over: the later start and the terminate request fail, saying so, with the running
// instance's process id where its lock tells it. Beside the lock the holder keeps a marker of how far it is, which
// later starts read before they connect: an instance that has taken the lock and does not listen yet is starting, not
// unreachable; one that is ending takes no more starts, and a start that hands over waits for its end and then runs.
// A lock written on another computer (a home folder on a network file system) names that computer.
#pragma once

#include "os/linux/heldprocess.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class RunGuard : public QObject
{
    Q_OBJECT

public:
    // How long a later start waits to reach the running instance, in milliseconds: for one that is starting to listen
    // (a terminate request), for the connection, for its answer and for the request to be sent, all within this.
    static constexpr int kDefaultConnectTimeoutMs = 30000;
    // How long a terminate request waits for the running instance to end once it has taken the request, and a start
    // waits for an instance that is ending to end: longer than its own bound to end.
    static constexpr int kDefaultEndWaitMs = 20000;

    // `restore` runs in the running instance for every later start that connects. `folder` holds the lock file (and
    // the socket when the user has no runtime folder) and is made a private folder of the user when missing;
    // `runUserRoot` is where logind makes the users' runtime folders ("/run/user"), empty for none. Nothing is
    // locked, opened or made here.
    RunGuard(QObject* parent, std::function<void()> restore, QString folder, QString runUserRoot = {});
    ~RunGuard() override;

    // Where logind makes the users' runtime folders. XDG_RUNTIME_DIR is not read, since it is missing or names
    // another user's folder in some environments.
    static QString defaultRunUserRoot();
    // "<runUserRoot>/<uid>" when it is a private folder of the user's own (looked at without following a symbolic
    // link), as logind makes it for a user with a session; else `fallback`, a private folder of the user.
    static QString runtimeFolderFor(const QString& runUserRoot, const QString& fallback);
    // The four bytes that ask the running instance to quit.
    static QByteArray terminateMarker();

    // True when this process is now the running instance (it holds the lock and listens), also once an instance that
    // was ending has ended (see setHandsOver()). False when another instance runs (it answered and comes forward, it is
    // starting, or it is ending and this start does not hand over), when another runs that cannot be reached, does not
    // answer or did not end within the end's wait, or when presence cannot be decided: in the last cases errorString()
    // tells why.
    bool tryToRun();
    // Asks a running instance to quit once it has answered, and waits until it has ended (its process holds the
    // connection until then), within the end's wait; one that is starting is asked once it listens, and one that is
    // ending is waited for alike. True when none runs (noInstanceRunning()) or it ended, having said what it stopped
    // (stoppedUpdates()); false when one runs that cannot be reached, does not answer, cannot be sent the request or
    // did not end in time (otherInstanceDidNotEnd()), or when presence cannot be decided (errorString() tells why).
    // Whole, it takes the connection's wait and the end's wait at most.
    bool tryToKill();

    // Whether tryToRun() hands over to a running instance (a window's start, the default): it waits for the answer, and
    // for the end of an instance that is ending, then runs. A command-line operation does not: it is refused beside
    // any instance that holds the lock, whatever that one does; where that one runs, it waits for its answer (within
    // the connection's wait), which tells what it does (runningCopy()), and is refused all the same without it.
    void setHandsOver(bool handsOver);
    void setConnectTimeout(int milliseconds);
    // What a whole terminate marker does in the running instance; QCoreApplication::quit() by default.
    void setQuitFunction(std::function<void()> quit);
    // What the quit function stopped or left to finish, told to the requester: a sentence each, one line each.
    // `report` hands them to the function it is given, at once or once the end has told them.
    using QuitReport = std::function<void(std::function<void(const QStringList& sentences)> answer)>;
    void setQuitReport(QuitReport report);
    // The names of the devices whose firmware update runs in this instance now, told in its answer to each later
    // start (a command line refused beside it says to wait for their end). None by default.
    void setRunningUpdates(std::function<QStringList()> names);
    void setEndWait(int milliseconds);
    // Once this instance runs, its lock and its socket stay held after the guard goes, until the process ends: what
    // the program still does after it (the application's own end, which waits for its threads) counts as running.
    void keepUntilProcessEnd();
    // Runs in tryToRun() once the lock is taken, right before this instance listens (tests hold a start there).
    void setBeforeListening(std::function<void()> hook);
    // Runs between the lock file's open and its kernel lock (tests hold a start there, to widen that gap).
    void setBeforeLocking(std::function<void()> hook);
    // This instance ends: later starts no longer reach it, and those that hand over wait for its end. It keeps the
    // lock until its process has ended.
    void markEnding();

    QString lockFilePath() const;
    // The socket this instance listens on; before it runs, the one it would listen on now.
    QString serverPath() const;
    // Why the last tryToRun() or tryToKill() could not tell whether another instance runs, or could not reach the
    // one that runs; "" when it could.
    QString errorString() const;
    // Whether the last tryToRun() or tryToKill() found another instance running that it could not reach, or that did
    // not answer.
    bool otherInstanceUnreachable() const;
    // Whether presence could not be decided because something that is no lock has the lock's name (lockFilePath()):
    // a FIFO, a device, a folder, a link that leads nowhere, another user's file.
    bool lockNameTaken() const;
    // Whether the last tryToRun() found another instance that holds the lock and does not listen yet, or the last
    // tryToKill() found one that did not listen within the wait.
    bool otherInstanceStarting() const;
    // Whether the last tryToKill() found no instance running.
    bool noInstanceRunning() const;
    // Whether the last tryToKill() asked the running instance to quit and it did not end within the wait, or the last
    // tryToRun() or tryToKill() waited for an instance that was ending and it did not end within the wait.
    bool otherInstanceDidNotEnd() const;
    // What the running instance that the last tryToRun() or tryToKill() reached told in its answer.
    struct RunningCopy
    {
        bool answered = false;    // it answered
        bool commandLine = false; // it is a command line: no menu, no tray icon, and it ends by itself
        // The devices whose firmware update runs in it, by the names it gives them: another process's text, to be
        // escaped before it is printed.
        QStringList updates;
    };
    RunningCopy runningCopy() const;
    // What the instance that the last tryToKill() ended said it stopped or left to finish, a sentence each (the
    // words of firmware/updateending.h): another process's text, to be escaped before it is printed.
    QStringList stoppedUpdates() const;
    // The process id of the other instance that the last tryToRun() or tryToKill() found running, as its lock tells
    // it and where the process that has that id was the one that wrote it; 0 when it found none, the lock does not
    // tell, was written on another computer or names a process that is not the instance.
    qint64 otherProcessId() const;
    // That instance as its lock tells it, checked or not: what is to be checked again (heldprocess::ProcessHandle)
    // before its id is named or it is sent anything.
    heldprocess::ProcessIdentity otherProcess() const;
    // The other computer whose instance holds the lock, as the last tryToRun() or tryToKill() found it; "" when the
    // lock was written on this one.
    QString otherHostName() const;

signals:
    // tryToRun() found the running instance ending, and waits for its end.
    void waitingForEnd();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
