// A pseudo-terminal for the end-to-end tests, in which a program runs as a command typed at a shell's prompt runs in
// a terminal window: ConsoleProcess::runOnTerminal() starts it as the leader of a session of its own whose
// controlling terminal this is, on it its standard input, output and error, its process group the terminal's
// foreground group. What the test types goes through the kernel's line discipline as keys do: the interrupt
// character (Ctrl+C) becomes SIGINT to the whole foreground process group, to whatever the program started in it too,
// never to the program alone.
//
// The terminal echoes nothing typed (stty -echo), so that what it shows is the programs' output alone, and keeps that
// output when a key makes a signal (stty noflsh): the kernel would otherwise drop what the test has not read yet.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace apptest {

class Terminal
{
public:
    // The interrupt character, VINTR: what Ctrl+C types.
    static constexpr char kInterrupt = '\x03';

    Terminal()
    {
        // The C library's entry that attach() calls, bound before any child: see attach().
        static const long bound = ::syscall(SYS_getpid);
        Q_UNUSED(bound);
        if (::openpty(&m_master, &m_other, nullptr, nullptr, nullptr) != 0) {
            m_master = m_other = -1;
            return;
        }
        // Neither end reaches the test's other child programs; the test reads without waiting.
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_other, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        termios modes{};
        if (::tcgetattr(m_other, &modes) != 0) {
            close();
            return;
        }
        modes.c_lflag |= ISIG | NOFLSH;
        modes.c_lflag &= ~tcflag_t(ECHO);
        modes.c_cc[VINTR] = kInterrupt;
        if (::tcsetattr(m_other, TCSANOW, &modes) != 0)
            close();
    }
    ~Terminal() { close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool isOpen() const { return m_master >= 0; }

    // In the child, before exec: a session of its own, this terminal its controlling terminal (which makes its process
    // group the foreground group) and its standard input, output and error. Qt 6.4 runs it in the parent's memory
    // (a vfork-style clone): bare system calls, through an entry of the C library bound before, so that the child
    // resolves no symbol and meets no sanitizer's interceptor.
    void attach() const noexcept
    {
        ::syscall(SYS_setsid);
        ::syscall(SYS_ioctl, m_other, TIOCSCTTY, 0);
        ::syscall(SYS_dup2, m_other, STDIN_FILENO);
        ::syscall(SYS_dup2, m_other, STDOUT_FILENO);
        ::syscall(SYS_dup2, m_other, STDERR_FILENO);
    }
    // The program has started: the test keeps its own end alone, so that the terminal hangs up once no program holds
    // the other.
    void programStarted()
    {
        if (m_other >= 0)
            ::close(m_other);
        m_other = -1;
    }

    // Types `keys` as at the keyboard.
    bool type(QByteArrayView keys)
    {
        qsizetype written = 0;
        while (written < keys.size()) {
            const ssize_t count = ::write(m_master, keys.data() + written, size_t(keys.size() - written));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            written += count;
        }
        return true;
    }

    // The terminal's foreground process group; -1 when it has none (or has hung up).
    pid_t foregroundGroup() const { return ::tcgetpgrp(m_master); }

    // What the terminal showed since the last read, without carriage returns (it ends each line with "\r\n").
    // `hungUp` says whether no program holds the terminal any more: everything it showed has been read then.
    QByteArray read(bool* hungUp = nullptr)
    {
        QByteArray shown;
        char chunk[4096];
        for (;;) {
            const ssize_t count = ::read(m_master, chunk, sizeof chunk);
            if (count > 0) {
                shown.append(chunk, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            // EAGAIN: nothing more for now; EIO: the other end is closed and everything before it read.
            if (hungUp)
                *hungUp = count < 0 && errno == EIO;
            break;
        }
        shown.removeIf([](char byte) { return byte == '\r'; });
        return shown;
    }

private:
    void close()
    {
        for (int* descriptor : {&m_master, &m_other}) {
            if (*descriptor >= 0)
                ::close(*descriptor);
            *descriptor = -1;
        }
    }

    int m_master = -1;
    int m_other = -1; // the program's end, until it has started
};

} // namespace apptest
