#include "fileswap.h"

#include "emulatedv4l2.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
        const std::string fifo = folder + "/.hang-fifo";
        ::mkfifo(fifo.c_str(), 0600);
        tell("fileSwap: a thread stays in the kernel, opening " + std::string(path) + "\n");
        // No writer ever comes: open() waits in the kernel.
        ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        return;
    }
    if (plan->action == SwapAction::Hold) {
        // Made before it is told: the test's writer may open it as soon as it reads the line.
        const std::string fifo = std::string(path) + ".hold";
        ::mkfifo(fifo.c_str(), 0600);
        tell("fileSwap: a thread waits in the kernel, opening " + std::string(path) + ", for a writer of " + fifo
             + "\n");
        int held;
        do {
            held = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        } while (held < 0 && errno == EINTR);
        if (held >= 0)
            ::close(held);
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
    emu::v4l2::setOpenHook(swapAfterOpen);
    return true;
}
