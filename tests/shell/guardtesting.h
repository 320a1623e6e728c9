// What the run guard's tests share: the instance process of a private folder (runguardholder), a watch on a file's
// reads, and a private folder of the tests' own for each test function with guards over it.
#pragma once

#include "app/runguard.h"
#include "childend.h"
#include "eventwait.h"
#include "processend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace guardtest {

// The instance process of a private folder (runguardholder), read line by line; `runUserRoot` stands for /run/user.
class Holder
{
public:
    enum class Held {
        No,
        BeforeListening, // it holds the lock and waits for release() before it listens
        BeforeLocking,   // it has opened the lock's file and waits for release() before it takes its kernel lock
    };

    explicit Holder(const QString& folder, const QString& runUserRoot = {}, Held held = Held::No)
    {
        m_process.setProgram(QStringLiteral(RUNGUARD_HOLDER));
        QStringList arguments{folder, runUserRoot};
        if (held != Held::No)
            arguments << (held == Held::BeforeListening ? QStringLiteral("hold") : QStringLiteral("gap"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        norvatest::endsWithTest(m_process);
        m_process.start();
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            [[maybe_unused]] const bool ended = norvatest::waitForEnd(m_process);
        }
    }

    // The next line the process prints, waiting for it while the test's own events run (the guards of the test's own
    // process answer the starts that reach them meanwhile).
    QByteArray nextLine()
    {
        [[maybe_unused]] const bool ready = norvatest::waitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; });
        m_process.waitForReadyRead(0);
        return m_process.readLine().trimmed();
    }

    QProcess& process() { return m_process; }
    void release() { m_process.write("\n"); }

private:
    QProcess m_process;
};

// The reads of one file of a folder, as the kernel reports them (inotify): each time a process closes the file
// after opening it for reading only.
class ReadWatch
{
public:
    ReadWatch(const QString& folder, const QString& name)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , m_name(QFile::encodeName(name))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CLOSE_NOWRITE) < 0)
            qFatal("cannot watch %s", qPrintable(folder));
    }
    ~ReadWatch() { ::close(m_fd); }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Waits until the file has been read `count` times since the watch began, while `reader` runs; false when it
    // was not.
    bool waitForReads(int count, const QThread& reader)
    {
        const QDeadlineTimer deadline(norvatest::kEventWaitMs);
        while (m_reads < count) {
            if (deadline.hasExpired() || reader.isFinished())
                return false;
            // A short look each time, to see the reader end.
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 10) < 0 && errno != EINTR)
                return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == QByteArray(event->name))
                    ++m_reads;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    }

private:
    const int m_fd;
    const QByteArray m_name;
    int m_reads = 0;
};

// The folder the tests make their users' folders in: TMPDIR, unless the sockets the tests make there would pass the
// kernel's limit for a socket's path, which no listen takes; then /tmp, saying why. "" when neither fits.
inline QString folderForTheTests()
{
    // The longest socket path a test makes: a runtime folder in the test's folder, as logind's /run/user/<uid>.
    const QString longest = QStringLiteral("/rg-XXXXXX/run/user/%1/0123456789abcdef.socket").arg(::geteuid());
    constexpr int kSocketPathLimit = 107; // sun_path's 108 bytes, with the closing zero
    for (const QString& base : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        if (QFile::encodeName(base + longest).size() <= kSocketPathLimit) {
            if (base != QDir::tempPath())
                qInfo("TMPDIR (%s) is too long for the sockets the tests make: their folders go to /tmp",
                      qPrintable(QDir::tempPath()));
            return base;
        }
    }
    return QString();
}

// A private folder of the tests' own for each test function, and guards over it that count the starts that reach
// them and the requests to quit.
class GuardFolder
{
public:
    // Names the application as the program does; false, saying why, where no folder short enough can be had.
    bool setUp()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
        m_base = folderForTheTests();
        if (m_base.isEmpty())
            qWarning("neither TMPDIR nor /tmp is short enough for a socket's path: no instance could listen there");
        return !m_base.isEmpty();
    }

    // A new folder; false when it cannot be made.
    bool renew()
    {
        m_folder = std::make_unique<QTemporaryDir>(m_base + QStringLiteral("/rg-XXXXXX"));
        restores = 0;
        quits = 0;
        return m_folder->isValid();
    }

    QString path() const { return m_folder->path(); }
    QString filePath(const QString& name) const { return m_folder->filePath(name); }

    std::unique_ptr<RunGuard> makeGuard(const QString& folder = {}, const QString& runUserRoot = {})
    {
        auto guard = std::make_unique<RunGuard>(nullptr, [this] { ++restores; }, folder.isEmpty() ? path() : folder,
                                                runUserRoot);
        guard->setQuitFunction([this] { ++quits; });
        return guard;
    }

    int restores = 0;
    int quits = 0;

private:
    QString m_base;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace guardtest
