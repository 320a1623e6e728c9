// A program over the application (norva-emulated-app, the real-kernel lane's norva-lane-app) as a process, driven
// through the console's commands on its standard input (console.h), its answers read line by line.
#pragma once

#include "childend.h"
#include "eventwait.h"
#include "processend.h"
#include "terminal.h"

#include <QProcess>
#include <QStringDecoder>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace apptest {

// The kernel's struct sigaction (rt_sigaction's, not the C library's): handler, flags, restorer, mask.
struct KernelSignalAction
{
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};

// How long the program is waited for: its start, an answer, its end.
constexpr int kWaitMs = norvatest::kEventWaitMs;

// The program runs in a process group of its own, with the programs it starts in it: a test that gives up on it ends
// them all, and nothing of it outlives the test; a test that is killed takes the program with it (childend.h).
// Started on a terminal (runOnTerminal()), it leads a session of its own, whose process group that is.
class ConsoleProcess
{
public:
    ConsoleProcess() = default;
    ~ConsoleProcess()
    {
        // A failed test shows what the program said last, whatever the check that failed, and though the program
        // may not have ended.
        if (QTest::currentTestFailed() && !m_process.arguments().isEmpty()) {
            if (!m_terminal) {
                readLines();
                readErrors();
            }
            qWarning().noquote() << "The run of" << m_process.arguments().join(u' ') << "printed, at its end:\n"
                                 << m_lines.join(u'\n').right(3000) << "\nand on its standard error:\n"
                                 << m_errors.right(3000);
        }
        endGroup();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            [[maybe_unused]] const bool ended = norvatest::waitForEnd(m_process, kWaitMs);
        }
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // The next start has these signals ignored, as `nohup` (SIGHUP) or a parent that ignores SIGINT or SIGTERM
    // starts a program.
    void ignoreAtStart(const QList<int>& signalNumbers) { m_ignoredAtStart = signalNumbers; }

    // The next start runs on `terminal` (terminal.h), as typed at a shell's prompt; what the program shows there,
    // standard output and standard error alike, is read as both (lines(), errors()), and send() types there. The
    // terminal must outlive the run.
    void runOnTerminal(Terminal& terminal) { m_terminal = &terminal; }

    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        // Qt 6.4 runs the modifier in the child between a vfork-style clone (the test's memory, its stack) and exec:
        // bare system calls only, through the C library's entry bound here, before the child (DEVELOPING.md, "A step
        // in a vfork-style child"). Everything it reads is made here.
        norvatest::bindSyscallEntry();
        const long parent = ::getpid();
        KernelSignalAction ignore;
        ignore.handler = SIG_IGN;
        std::array<int, 8> ignored{};
        const size_t ignoredCount = std::min(ignored.size(), size_t(m_ignoredAtStart.size()));
        std::copy_n(m_ignoredAtStart.cbegin(), ignoredCount, ignored.begin());
        m_process.setChildProcessModifier([parent, terminal = m_terminal, ignore, ignored, ignoredCount] {
            norvatest::endWithParent(parent);
            if (terminal)
                terminal->attach();
            else
                ::syscall(SYS_setpgid, 0, 0);
            for (size_t index = 0; index < ignoredCount; ++index)
                ::syscall(SYS_rt_sigaction, ignored[index], &ignore, nullptr, sizeof ignore.mask);
        });
        if (m_terminal) {
            m_process.setStandardInputFile(QProcess::nullDevice());
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
        }
        m_process.start(program, arguments);
        if (m_process.waitForStarted(kWaitMs))
            m_group = m_process.processId();
        if (m_terminal)
            m_terminal->programStarted();
    }

    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Sends `signalNumber` to the program alone.
    bool signal(int signalNumber) const
    {
        const qint64 pid = m_process.processId();
        return pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
    }
    // Whether anything of the program's process group is left (the programs it started, once it has ended).
    bool groupAlive() const { return m_group > 0 && ::kill(-m_group, 0) == 0; }
    // Ends whatever is left of the program's process group.
    void endGroup()
    {
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
    }

    // Runs to the end, however it ends; false when it did not end in time (on a terminal: or a program it started
    // still holds the terminal). Its output is read.
    bool waitForEnd(int timeoutMs = kWaitMs)
    {
        m_process.closeWriteChannel();
        return waitForEndWithInputOpen(timeoutMs);
    }
    // The same with its standard input left open: a program held until its next line of input ends where it is held.
    bool waitForEndWithInputOpen(int timeoutMs = kWaitMs)
    {
        if (!ended(timeoutMs))
            return false;
        return readToTheEnd();
    }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }

    // Runs to the end; the exit code, or -1 when it did not end normally in time.
    int finish()
    {
        m_process.closeWriteChannel();
        if (!ended(kWaitMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (!readToTheEnd())
            return -1;
        return m_process.exitCode();
    }

    // A command for the console, on its standard input; on a terminal, typed there.
    void send(const QString& command)
    {
        if (m_terminal)
            m_terminal->type(command.toUtf8() + '\n');
        else
            m_process.write(command.toUtf8() + '\n');
    }

    // Waits for a line of standard output that starts with one of `prefixes`, after those already taken; the lines
    // from there on are taken.
    [[nodiscard]] bool waitForAny(const QStringList& prefixes, QStringList* taken = nullptr, int timeoutMs = kWaitMs)
    {
        bool found = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                readLines();
                for (qsizetype index = m_next; index < m_lines.size(); ++index) {
                    for (const QString& prefix : prefixes) {
                        if (m_lines.at(index).startsWith(prefix)) {
                            if (taken)
                                *taken = m_lines.mid(m_next, index - m_next + 1);
                            m_next = index + 1;
                            found = true;
                            return true;
                        }
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return ended && found;
    }
    [[nodiscard]] bool waitFor(const QString& prefix, QStringList* taken = nullptr, int timeoutMs = kWaitMs)
    {
        return waitForAny({prefix}, taken, timeoutMs);
    }

    // The answer to `command` that starts with `answer`, or its error ("error <command> ..."); "" when there is none
    // in time.
    QString ask(const QString& command, const QString& answer, int timeoutMs = kWaitMs)
    {
        send(command);
        QStringList taken;
        const QString error = QStringLiteral("error ") + command.section(u' ', 0, 0) + u' ';
        if (!waitForAny({answer, error}, &taken, timeoutMs))
            return QString();
        return taken.constLast();
    }

    // The devices the application lists: "<id> <type>", in its order.
    QStringList devices()
    {
        send(QStringLiteral("list"));
        QStringList taken;
        if (!waitFor(QStringLiteral("end list"), &taken))
            return {QStringLiteral("no answer")};
        QStringList devices;
        for (const QString& line : taken) {
            if (line.startsWith(QLatin1String("device ")))
                devices.append(line.mid(7));
        }
        return devices;
    }

    // "visible <text>" or "hidden <text>" of the main window's item of that name, line breaks as "\n"; "" when it
    // has none or the application does not answer.
    QString text(const QString& objectName)
    {
        const QString answer = QStringLiteral("text ") + objectName + u' ';
        const QString line = ask(QStringLiteral("text ") + objectName, answer);
        return line.startsWith(answer) ? line.mid(answer.size()) : QString();
    }

    // The live picture's state as the console tells it: "Rendering", "Error ResourceBusy", ...
    QString cameraState()
    {
        const QString line = ask(QStringLiteral("camera"), QStringLiteral("camera "));
        return line.startsWith(QLatin1String("camera ")) ? line.mid(7) : QString();
    }

    // Asks for the list until it has `count` entries.
    [[nodiscard]] bool waitForDevices(qsizetype count, QStringList* devices, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor([&] { return (*devices = this->devices()).size() == count; }, timeoutMs);
    }

    // Waits until standard error holds `text`.
    [[nodiscard]] bool waitForError(const QString& text, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor(
            [&] {
                readErrors();
                return m_errors.contains(text) || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs)
               && m_errors.contains(text);
    }

    // Waits until standard error holds `text` `times` times.
    [[nodiscard]] bool waitForErrorTimes(const QString& text, qsizetype times, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor(
            [&] {
                readErrors();
                return m_errors.count(text) >= times || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs)
               && m_errors.count(text) >= times;
    }

    QStringList lines()
    {
        readLines();
        return m_lines;
    }
    QString errors() const { return m_errors; }
    // Standard error as it stands now, read to its last byte.
    QString currentErrors()
    {
        readErrors();
        return m_errors;
    }

private:
    // Whether the program has ended, by now or within `timeoutMs`.
    bool ended(int timeoutMs) { return norvatest::waitForEnd(m_process, timeoutMs); }

    void readLines(bool* hungUp = nullptr)
    {
        if (m_terminal) {
            const QByteArray shown = m_terminal->read(hungUp);
            m_buffer += shown;
            m_errors += m_terminalText.decode(shown);
        } else {
            m_buffer += m_process.readAllStandardOutput();
        }
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.remove(0, end + 1);
        }
    }

    void readErrors()
    {
        if (m_terminal)
            readLines();
        else
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
    }

    // Once the program has ended: what is left of its output; on a terminal, all it showed until the terminal hung
    // up. False when a program it started still held the terminal at the end of the wait.
    bool readToTheEnd()
    {
        if (!m_terminal) {
            readLines();
            readErrors();
            return true;
        }
        bool hungUp = false;
        return QTest::qWaitFor(
            [&] {
                readLines(&hungUp);
                return hungUp;
            },
            kWaitMs);
    }

    QProcess m_process;
    Terminal* m_terminal = nullptr;
    QList<int> m_ignoredAtStart;
    QStringDecoder m_terminalText{QStringDecoder::Utf8};
    qint64 m_group = 0;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_next = 0;
    QString m_errors;
};

} // namespace apptest
