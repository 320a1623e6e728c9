// A file system of a test's own, small enough to fill: a tmpfs that a child process mounts in a mount namespace of
// its own (unshare, in a user namespace, where any user may mount one), which the test reaches through
// /proc/<child>/root. What the test makes there is the user's own, as in the home folder; the kernel says "No space
// left on device" when it is full or out of inodes and "Read-only file system" once remounted read-only. The mount
// goes with the child, when the object goes. Where user namespaces are refused (a system that disables them to
// unprivileged users, a container's seccomp), isValid() is false and errorString() says why.
//
// A remount passes the options asked for alone: mount(8) would add those that /proc/self/mountinfo shows, and the
// kernel shows the tmpfs's owner there as the initial namespace numbers it (uid=1000), which a user namespace of
// an unprivileged user does not map, so it refuses the remount (EINVAL). Only root's own remount went through so.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "childend.h"
#include "eventwait.h"
#include "processend.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace norvatest {

class SmallFileSystem
{
public:
    // `options` as mount(8) takes them for a tmpfs: "size=64k", "nr_inodes=16".
    explicit SmallFileSystem(const QString& options)
    {
        if (!m_mountPoint.isValid()) {
            m_error = QStringLiteral("no folder to mount on");
            return;
        }
        // The child mounts, says so, then answers one line for each command it reads until its input ends: "done",
        // or "failed" with the first line of mount's words.
        static const char* const kScript = R"script(mount -t tmpfs -o "mode=0700,$2" norva-test "$1" || exit 1
echo mounted
while read -r command; do
    if words=$(mount --options-mode ignore -o "remount,$command" "$1" 2>&1); then
        echo done
    else
        echo "failed $(printf '%s' "$words" | head -n 1)"
    fi
done)script";
        m_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endsWithTest(m_holder);
        m_holder.start(QStringLiteral("unshare"),
                       {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                        QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(kScript), QStringLiteral("sh"),
                        m_mountPoint.path(), options});
        if (!answer(QByteArrayLiteral("mounted"))) {
            m_error = QStringLiteral("unshare could not mount a tmpfs in a user namespace of its own");
            return;
        }
        m_path = QStringLiteral("/proc/%1/root%2").arg(m_holder.processId()).arg(m_mountPoint.path());
    }

    ~SmallFileSystem()
    {
        if (m_holder.state() == QProcess::NotRunning)
            return;
        m_holder.closeWriteChannel();
        if (!waitForEnd(m_holder)) {
            m_holder.kill();
            [[maybe_unused]] const bool ended = waitForEnd(m_holder);
        }
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString errorString() const { return m_error; }
    // The file system's root, as this process reaches it.
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + u'/' + name; }

    // Remounts the file system with `options` ("ro", "rw"); false, with mount's words in errorString(), where that
    // was refused.
    bool remount(const QString& options)
    {
        m_holder.write(QFile::encodeName(options) + '\n');
        QByteArray answered;
        if (answer(QByteArrayLiteral("done"), &answered))
            return true;
        m_error = answered.startsWith("failed ") ? QString::fromLocal8Bit(answered.mid(7))
                                                 : QStringLiteral("the mount's holder did not answer");
        return false;
    }

    // Writes into `name` until the file system has no space left; true when it ended so.
    bool fillWith(const QString& name)
    {
        const int fd = ::open(QFile::encodeName(filePath(name)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        ssize_t written;
        do {
            written = ::write(fd, block.constData(), size_t(block.size()));
        } while (written > 0 || (written < 0 && errno == EINTR));
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Makes empty files "<stem>-N" until the file system has no inode left; true when it ended so.
    bool useUpInodes(const QString& stem)
    {
        for (int n = 0;; ++n) {
            const QByteArray name = QFile::encodeName(filePath(stem + u'-' + QString::number(n)));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == ENOSPC;
            ::close(fd);
        }
    }

private:
    bool answer(const QByteArray& expected, QByteArray* answered = nullptr)
    {
        while (!m_holder.canReadLine()) {
            if (m_holder.state() == QProcess::NotRunning || !m_holder.waitForReadyRead(kEventWaitMs))
                return false;
        }
        const QByteArray line = m_holder.readLine().trimmed();
        if (answered)
            *answered = line;
        return line == expected;
    }

    QTemporaryDir m_mountPoint;
    QProcess m_holder;
    QString m_path;
    QString m_error;
};

} // namespace norvatest
