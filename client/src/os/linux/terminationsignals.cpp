#include "os/linux/terminationsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the handler touches: lock-free atomics, so that it may read them whatever it interrupted.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// The pipe's write end, made once and kept for the process's life: a handler that runs in another thread while the
// object goes must never write into a descriptor that has been closed and given to another file meanwhile.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_received{false};

constexpr int kSignalCount = int(std::size(TerminationSignals::kSignals));
struct sigaction g_previous[kSignalCount];
bool g_taken[kSignalCount] = {}; // not ignored when the object came
int g_readEnd = -1;
bool g_installed = false; // one object at a time (its thread only)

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
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

bool ignoredDisposition(const struct sigaction& disposition)
{
    return !(disposition.sa_flags & SA_SIGINFO) && disposition.sa_handler == SIG_IGN;
}

bool makePipe()
{
    if (g_writeEnd.load() >= 0)
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_readEnd = ends[0];
    g_writeEnd.store(ends[1]);
    return true;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (g_installed || !makePipe())
        return;
    // A signal of an earlier object's time is not this one's.
    unsigned char stale[16];
    while (::read(g_readEnd, stale, sizeof stale) > 0) {
    }
    g_received.store(false);

    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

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
    g_installed = true;
    m_active = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_active)
        return;
    for (int index = 0; index < kSignalCount; ++index) {
        if (std::exchange(g_taken[index], false))
            ::sigaction(kSignals[index], &g_previous[index], nullptr);
    }
    g_installed = false;
}

bool TerminationSignals::takes(int signalNumber) const
{
    for (int index = 0; index < kSignalCount; ++index) {
        if (kSignals[index] == signalNumber)
            return m_active && g_taken[index];
    }
    return false;
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    const ssize_t count = ::read(g_readEnd, bytes, sizeof bytes);
    // The handler writes the first signal only.
    if (count > 0)
        emit received(bytes[0]);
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
