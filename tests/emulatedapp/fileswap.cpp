#include "fileswap.h"

#include "emulatedv4l2.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class SwapAction { Fifo, Shorter, Hang, Hold };

struct SwapPlan
{
    std::string name;
    int afterOpen = 0;
    SwapAction action = SwapAction::Fifo;
    std::atomic<int> opens{0};
};

// Set once, before the application starts; read by the hook on any thread.
SwapPlan* swapPlan = nullptr;

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string baseNameOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The first half of the file at `path`, written beside it as `replacement`.
bool writeShorterCopy(const std::string& path, const std::string& replacement)
{
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    struct stat status {};
    std::vector<char> bytes;
    if (::fstat(source, &status) == 0) {
        bytes.resize(size_t(status.st_size / 2));
        if (::pread(source, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
            bytes.clear();
    }
    ::close(source);
    const int target = ::open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0)
        return false;
    const bool written = ::write(target, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(target);
    return written;
}

void tell(const std::string& line)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// How a thread waits in the kernel as one whose open() or read() a network mount that stopped answering holds: a
// sleep that no handled signal interrupts (SIGKILL does), so that a signal the kernel hands to that thread stays
// pending there and its handler never runs. Such a sleep is a vfork's: the thread makes a child that shares its
// memory (clone with CLONE_VM | CLONE_VFORK) and waits, killable only, until the child ends or runs a program. The
// child waits in the kernel (for good, or for a writer of `fifo`), then ends; it dies with the thread that made it.
struct KernelWait
{
    long parent = 0;             // the process that made the child
    const char* fifo = nullptr;  // null: for good
};

// The child, on a stack of its own in the parent's memory: bare system calls through an entry bound before (see
// staysInKernel()), uninstrumented, so that it touches nothing of the parent's but its own stack and `argument`.
__attribute__((no_sanitize("address", "thread", "undefined"))) int waitAsChild(void* argument)
{
    const auto* wait = static_cast<const KernelWait*>(argument);
    // A copy of the program's descriptors is the child's: it lets them go, as a thread stuck in the kernel holds none
    // beyond the program's (a login manager's inhibitor, the program's output pipes).
    ::syscall(SYS_close_range, 0U, ~0U, 0U);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // The thread that made it may have gone before the line above: then nothing waits for it.
    if (::syscall(SYS_getppid) != wait->parent)
        ::syscall(SYS_exit, 0);
    if (wait->fifo)
        ::syscall(SYS_openat, AT_FDCWD, wait->fifo, O_RDONLY | O_CLOEXEC);
    else
        for (;;)
            ::syscall(SYS_pause);
    ::syscall(SYS_exit, 0);
    return 0;
}

// The children that keep a thread in the kernel, and whether the process has begun its exit. The sanitized builds'
// leak checker stops every thread at the exit (ptrace), and a thread in a killable sleep never stops: at the exit's
// start (an exit handler registered after the sanitizer's, so run before it) the children go, and their threads wait
// on, never coming back to the program, in a sleep that can be stopped. A process that ends without its exit
// handlers (the program's bound, a signal) keeps them in the kernel to its end.
constexpr int kMostWaits = 4;
std::atomic<int> waitingChildren[kMostWaits];
std::atomic<bool> exiting{false};

void releaseWaitsAtExit()
{
    exiting.store(true);
    for (std::atomic<int>& child : waitingChildren) {
        if (const int pid = child.load(); pid > 0)
            ::kill(pid, SIGKILL);
    }
}

// Keeps the calling thread in the kernel, for good (no `fifo`) or until a writer opens `fifo`.
void staysInKernel(const char* fifo)
{
    static const long bound = ::syscall(SYS_getpid); // the child's entry, bound before it runs
    static std::atomic<int> waitsMade{0};
    const int slot = waitsMade.fetch_add(1);
    constexpr size_t kStackSize = 64 * 1024;
    // Kept for good where the wait is: a child that the process's end kills may still be on it.
    auto* stack = static_cast<char*>(std::aligned_alloc(64, kStackSize));
    KernelWait wait;
    wait.parent = bound;
    wait.fifo = fifo;
    // No exit signal: the program's own child handling never sees it. The kernel writes the child's id into its slot
    // before the thread starts to wait (CLONE_PARENT_SETTID), where the exit handler finds it.
    std::atomic<int> spare{0};
    std::atomic<int>& recorded = slot < kMostWaits ? waitingChildren[slot] : spare;
    const int child = ::clone(waitAsChild, stack + kStackSize, CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID, &wait,
                              reinterpret_cast<int*>(&recorded));
    if (child > 0) {
        ::waitpid(child, nullptr, __WCLONE);
        recorded.store(0);
        std::free(stack);
    }
    if (exiting.load()) {
        for (;;)
            ::pause();
    }
}

void swapAfterOpen(const char* path, int result)
{
    SwapPlan* const plan = swapPlan;
    // Relative to a folder's descriptor (openat): the bundle's extraction writing its members, not an open of a file
    // by its path.
    if (!plan || !path || path[0] != '/' || result < 0 || baseNameOf(path) != plan->name)
        return;
    if (plan->opens.fetch_add(1) + 1 != plan->afterOpen)
        return;
    const std::string folder = folderOf(path);
    if (plan->action == SwapAction::Hang) {
        tell("fileSwap: a thread stays in the kernel, opening " + std::string(path) + "\n");
        staysInKernel(nullptr);
        return;
    }
    if (plan->action == SwapAction::Hold) {
        // Made before it is told: the test's writer may open it as soon as it reads the line.
        const std::string fifo = std::string(path) + ".hold";
        ::mkfifo(fifo.c_str(), 0600);
        tell("fileSwap: a thread waits in the kernel, opening " + std::string(path) + ", for a writer of " + fifo
             + "\n");
        staysInKernel(fifo.c_str());
        return;
    }
    const std::string replacement = folder + "/.swapped-" + plan->name;
    const bool made = plan->action == SwapAction::Fifo ? ::mkfifo(replacement.c_str(), 0600) == 0
                                                       : writeShorterCopy(path, replacement);
    if (!made || ::rename(replacement.c_str(), path) != 0) {
        tell("fileSwap: could not swap " + std::string(path) + ": " + std::strerror(errno) + "\n");
    }
}

} // namespace

bool installFileSwap(const QString& scenarioPath, QString* error)
{
    QFile file(scenarioPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(scenarioPath);
        return false;
    }
    const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("fileSwap")).toObject();
    if (entry.isEmpty())
        return true;
    const QString name = entry.value(QStringLiteral("name")).toString();
    const int afterOpen = entry.value(QStringLiteral("afterOpen")).toInt();
    const QString becomes = entry.value(QStringLiteral("becomes")).toString();
    const bool known = becomes == QLatin1String("fifo") || becomes == QLatin1String("shorter")
                       || becomes == QLatin1String("hang") || becomes == QLatin1String("hold");
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || afterOpen < 1 || !known) {
        *error = QStringLiteral("fileSwap needs a file name, an open from 1 on, and fifo, shorter, hang or hold");
        return false;
    }
    auto* plan = new SwapPlan; // lives as long as the process: the hook may run until its very end
    plan->name = QFile::encodeName(name).toStdString();
    plan->afterOpen = afterOpen;
    plan->action = becomes == QLatin1String("fifo")      ? SwapAction::Fifo
                   : becomes == QLatin1String("shorter") ? SwapAction::Shorter
                   : becomes == QLatin1String("hang")    ? SwapAction::Hang
                                                         : SwapAction::Hold;
    swapPlan = plan;
    std::atexit(releaseWaitsAtExit);
    emu::v4l2::setOpenHook(swapAfterOpen);
    return true;
}
