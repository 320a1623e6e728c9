#include "os/linux/terminationsignals.h"

#include "os/linux/heldprocess.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What the handler touches: lock-free atomics, so that it may read them whatever it interrupted.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
              && std::atomic<unsigned>::is_always_lock_free);
// The pipe's write end, made once and kept for the process's life: a handler that runs while the object goes must
// never write into a descriptor that has been closed and given to another file meanwhile. The read end, and the
// thread that reads it, are kept as long.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_received{false};
std::atomic<int> g_statusIfEndedNow{1};
// What endProcessNow() removes before the process ends.
std::atomic<void (*)()> g_removeOnEndNow{nullptr};
// Which object's time a byte in the pipe is of: the handler writes it into the byte's top bits beside the signal's
// number (below 32), so that a signal an earlier object took and its thread had not read yet is not the next one's.
std::atomic<unsigned> g_generation{0};
constexpr unsigned kSignalBits = 0x1f;
// The kernel's first real-time signal: the C library keeps 32 and 33 for itself, and no child's start touches them.
constexpr int kFirstRealTimeSignal = 32;

unsigned generationBits()
{
    return (g_generation.load() << 5) & 0xe0;
}

constexpr int kSignalCount = int(std::size(TerminationSignals::kSignals));
struct sigaction g_previous[kSignalCount];
bool g_taken[kSignalCount] = {}; // not ignored when the object came
int g_readEnd = -1;

// The object that holds the signals, for the signal thread; null between objects.
std::mutex g_holderLock;
TerminationSignals* g_holder = nullptr;

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (g_received.exchange(true)) {
        // The second: the signal's own default. It is blocked while this handler runs, so it comes right after.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signalNumber, &fallback, nullptr);
        ::raise(signalNumber);
    } else if (const int writeEnd = g_writeEnd.load(); writeEnd >= 0) {
        const unsigned char byte =
            static_cast<unsigned char>(generationBits() | (unsigned(signalNumber) & kSignalBits));
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

bool ignoredDisposition(const struct sigaction& disposition)
{
    return !(disposition.sa_flags & SA_SIGINFO) && disposition.sa_handler == SIG_IGN;
}

// ---- A child's start ----------------------------------------------------------------------------------------------
//
// The signals ignored when the process started (bit n-1 for signal n): a child keeps those, as Unix programs hand
// them on (nohup's SIGHUP), and gets every other signal below the real-time ones back at its default.
unsigned long g_ignoredAtStart = 0;

// The kernel's sigaction, as rt_sigaction takes it (x86-64 and the other 64-bit Linux ports alike): its mask is the
// kernel's 64 bits, not the C library's sigset_t.
struct KernelSigaction
{
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The child of a fork, before it runs anything else (pthread_atfork): whatever a library forks for (GLib's spawn,
// which GStreamer's plugin scanner is started with, a fork and exec of any library), the child starts with no signal
// blocked and the dispositions a program expects, as exec would leave them had the process not blocked its termination
// signals: the termination signals' handler, which writes into this process's pipe, is gone before they open, and a
// signal a library ignored since the start is back at its default. Bare system calls only: the child may be one of
// a process whose other threads held any lock of the C library or of a sanitizer's runtime at the fork.
extern "C" void startChildClean()
{
    for (int signalNumber = 1; signalNumber < kFirstRealTimeSignal; ++signalNumber) {
        if (signalNumber == SIGKILL || signalNumber == SIGSTOP)
            continue;
        KernelSigaction current {};
        if (::syscall(SYS_rt_sigaction, signalNumber, nullptr, &current, sizeof current.mask) != 0)
            continue;
        const bool ignoredNow = current.handler == SIG_IGN && !(current.flags & SA_SIGINFO);
        const bool ignoredAtStart = g_ignoredAtStart & (1UL << (signalNumber - 1));
        const bool ours = current.handler == &onTerminationSignal;
        if (ours || (ignoredNow && !ignoredAtStart)) {
            KernelSigaction fallback {};
            fallback.handler = SIG_DFL;
            ::syscall(SYS_rt_sigaction, signalNumber, &fallback, nullptr, sizeof fallback.mask);
        }
    }
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

// The termination signals, as a set.
sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : TerminationSignals::kSignals)
        sigaddset(&set, signalNumber);
    return set;
}

// The thread waits on the pipe with every other signal blocked and the termination signals open: where every other
// thread blocks them (blockInEveryThread()), the kernel hands a signal sent to the process to this thread alone, the
// handler runs here, and whatever the other threads are stuck in cannot keep it from running.
void readSignals(void (*take)(int))
{
    sigset_t others;
    sigfillset(&others);
    const sigset_t termination = terminationSet();
    for (const int signalNumber : TerminationSignals::kSignals)
        sigdelset(&others, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(g_readEnd, &byte, 1);
        if (got == 1)
            take(byte);
        else if (got == 0 || (got < 0 && errno != EINTR))
            return;
    }
}

// The pipe (its read end blocking, for the thread; its write end not, for the handler), once.
bool makePipe()
{
    static const bool made = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        g_readEnd = ends[0];
        g_writeEnd.store(ends[1]);
        return true;
    }();
    return made;
}

// The thread that reads the pipe, once, started once the handler is in place: a signal that came while the
// termination signals were blocked everywhere waits for it, and is taken by the handler when it opens them.
void startSignalThread(void (*take)(int))
{
    static std::once_flag started;
    std::call_once(started, [take] { std::thread(readSignals, take).detach(); });
}

} // namespace

TerminationSignals::TerminationSignals(Until until, QObject* parent)
    : QObject(parent)
    , m_heard(until == Until::Heard)
{
    {
        std::lock_guard locker(g_holderLock);
        if (g_holder || !makePipe())
            return;
        // A signal of an earlier object's time is not this one's: its byte, still in the pipe, is of another
        // generation by the time this object can be found.
        g_generation.fetch_add(1);
        g_received.store(false);
        g_holder = this;
    }

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kSignals)
        sigaddset(&action.sa_mask, signalNumber);
    // System calls that the signal interrupts in other threads go on.
    action.sa_flags = SA_RESTART;
    for (int index = 0; index < kSignalCount; ++index) {
        ::sigaction(kSignals[index], nullptr, &g_previous[index]);
        g_taken[index] = !ignoredDisposition(g_previous[index]);
        if (g_taken[index])
            ::sigaction(kSignals[index], &action, nullptr);
    }
    startSignalThread(&TerminationSignals::take);
    m_active = true;
}

void TerminationSignals::blockInEveryThread()
{
    // A signal ignored now stays ignored (see the class): blocked, the kernel would keep it pending rather than drop
    // it.
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signalNumber : kSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && !ignoredDisposition(current))
            sigaddset(&taken, signalNumber);
    }
    cleanChildren();
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
}

void TerminationSignals::cleanChildren()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        unsigned long ignored = 0;
        for (int signalNumber = 1; signalNumber < kFirstRealTimeSignal; ++signalNumber) {
            struct sigaction current {};
            if (::sigaction(signalNumber, nullptr, &current) == 0 && ignoredDisposition(current))
                ignored |= 1UL << (signalNumber - 1);
        }
        g_ignoredAtStart = ignored;
        // Bound here, before any child: the child's calls resolve no symbol.
        static const long bound = ::syscall(SYS_getpid);
        Q_UNUSED(bound);
        ::pthread_atfork(nullptr, nullptr, &startChildClean);
    });
}

TerminationSignals::~TerminationSignals()
{
    if (!m_active)
        return;
    for (int index = 0; index < kSignalCount; ++index) {
        if (std::exchange(g_taken[index], false))
            ::sigaction(kSignals[index], &g_previous[index], nullptr);
    }
    std::lock_guard locker(g_holderLock);
    g_holder = nullptr;
}

void TerminationSignals::hear(std::function<void(int)> onSignalThread)
{
    std::lock_guard locker(g_holderLock);
    m_onSignalThread = std::move(onSignalThread);
    m_heard = true;
}

void TerminationSignals::stopHearing()
{
    std::lock_guard locker(g_holderLock);
    m_onSignalThread = {};
    m_heard = false;
}

void TerminationSignals::setStatusIfEndedNow(int status)
{
    g_statusIfEndedNow.store(status);
}

void TerminationSignals::take(int byte)
{
    // Looked at under the lock that publishes a new object with its generation: a byte of an earlier object's time
    // never reaches the next one.
    std::lock_guard locker(g_holderLock);
    TerminationSignals* holder = g_holder;
    if (!holder || (unsigned(byte) & ~kSignalBits) != generationBits())
        return;
    const int signalNumber = int(unsigned(byte) & kSignalBits);
    if (!holder->m_heard) {
        const QString line = name(signalNumber) + QStringLiteral(": ") + meaning(signalNumber);
        endProcessNow(qPrintable(line), g_statusIfEndedNow.load());
    }
    if (holder->m_onSignalThread)
        holder->m_onSignalThread(signalNumber);
    QMetaObject::invokeMethod(
        holder, [holder, signalNumber] { emit holder->received(signalNumber); }, Qt::QueuedConnection);
}

void TerminationSignals::setRemoveOnEndNow(void (*remove)())
{
    g_removeOnEndNow.store(remove);
}

void TerminationSignals::endProcessNow(const char* line, int status, const char* heldLine)
{
    char text[640];
    const bool held = heldprocess::probedHeld(heldprocess::ProcessHandle::own(), ::gettid());
    // A held thread may wait in the very folder of the files: they stay with the process, which stays too.
    if (void (*remove)() = g_removeOnEndNow.load(); remove && !held)
        remove();
    const int length =
        held ? std::snprintf(text, sizeof text,
                             "%s, and it cannot end yet: a thread of it is held in the kernel, waiting for a "
                             "file or a device that does not answer (a network mount that stopped answering, say). It "
                             "ends, with status %d, once that wait ends: bring back what it waits for (the mount's "
                             "server or its network), or restart the computer.\n",
                             heldLine ? heldLine : line, status)
             : std::snprintf(text, sizeof text, "%s\n", line);
    if (length > 0)
        [[maybe_unused]] const ssize_t written =
            ::write(STDERR_FILENO, text, std::min<size_t>(size_t(length), sizeof text - 1));
    ::_exit(status);
}

bool TerminationSignals::takes(int signalNumber) const
{
    for (int index = 0; index < kSignalCount; ++index) {
        if (kSignals[index] == signalNumber)
            return m_active && g_taken[index];
    }
    return false;
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

QString TerminationSignals::meaning(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("the program was asked to end");
    case SIGINT:
        return QStringLiteral("the program was interrupted");
    case SIGHUP:
        return QStringLiteral("the program's terminal or session ended");
    default:
        return QStringLiteral("the program was told to end");
    }
}
