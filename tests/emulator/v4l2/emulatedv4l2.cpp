// The system calls of the capture nodes: the nodes a test plugged by their paths, the handles of their opens by
// descriptor, and the C library's functions the calls fall through to. The node itself is capturenode.cpp.
#include "emulatedv4l2.h"

#include "capturenode.h"

#include <linux/videodev2.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace emu::v4l2 {
namespace {

using internal::Handle;
using internal::library;
using internal::Node;

constexpr int kVideoMajor = 81;

// ---- The nodes by path and the handles by descriptor ---------------------------------------------------------------

// A child of fork() gets a copy of the registry, its lock in whatever state the fork found it: held, when another
// thread of the parent was in a call, by a thread the child does not have. Such a child (GLib's spawn closes every
// descriptor in it before its exec) never takes the lock: it has no capture node (the nodes are the parent's), so
// the registry turns inactive in it before it runs anything else, and every call goes straight to the C library.
class Registry
{
public:
    Registry()
    {
        m_instance = this;
        ::pthread_atfork(nullptr, nullptr, [] {
            if (m_instance) {
                m_instance->m_forkedCopy = true;
                m_instance->m_active.store(false, std::memory_order_release);
            }
        });
    }
    bool forkedCopy() const { return m_forkedCopy; }
    // For a test: runs `whileLocked` with the lock held.
    void withLock(const std::function<void()>& whileLocked)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        whileLocked();
    }

    std::shared_ptr<Node> node(const char* path)
    {
        if (!path || !m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(path);
        return found == m_nodes.end() ? nullptr : found->second;
    }
    std::shared_ptr<Handle> handle(int fd)
    {
        if (!m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(fd);
        return found == m_handles.end() ? nullptr : found->second;
    }
    // Forgets descriptor `fd`; the handle when it was its last descriptor.
    std::shared_ptr<Handle> closeDescriptor(int fd)
    {
        if (!m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(fd);
        if (found == m_handles.end())
            return nullptr;
        std::shared_ptr<Handle> handle = found->second;
        m_handles.erase(found);
        return --handle->descriptors == 0 ? handle : nullptr;
    }
    void addDescriptor(int fd, const std::shared_ptr<Handle>& handle)
    {
        if (m_forkedCopy)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fd != handle->fd)
            ++handle->descriptors;
        m_handles[fd] = handle;
        m_active.store(true, std::memory_order_release);
    }
    void plug(const std::shared_ptr<Node>& node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes[node->path()] = node;
        m_active.store(true, std::memory_order_release);
    }
    std::shared_ptr<Node> unplug(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(path);
        if (found == m_nodes.end())
            return nullptr;
        std::shared_ptr<Node> node = found->second;
        m_nodes.erase(found);
        return node;
    }

private:
    static inline Registry* m_instance = nullptr;
    bool m_forkedCopy = false; // set only in a child of fork(), before it runs anything
    std::mutex m_mutex;
    std::atomic<bool> m_active{false}; // a node was ever plugged: before that, every call goes straight on
    std::map<std::string, std::shared_ptr<Node>, std::less<>> m_nodes;
    std::map<int, std::shared_ptr<Handle>> m_handles;
};

Registry& registry()
{
    // Never destroyed: calls come until the process's very end.
    static Registry* const instance = new Registry;
    return *instance;
}

std::shared_ptr<Node> plugged(const char* path)
{
    return registry().node(path);
}

std::atomic<OpenHook> openHook{nullptr};
thread_local bool inOpenHook = false;

// The result of an open that fell through to the C library, after the test's hook has seen it.
int opened(const char* path, int result)
{
    const OpenHook hook = openHook.load(std::memory_order_acquire);
    // Not in a child of fork(): the hook is the parent's test's, with the parent's locks.
    if (!hook || inOpenHook || registry().forkedCopy())
        return result;
    const int error = errno;
    inOpenHook = true;
    hook(path, result);
    inOpenHook = false;
    errno = error;
    return result;
}

int openNode(const std::shared_ptr<Node>& node, int flags)
{
    std::shared_ptr<Handle> handle = node->open(flags);
    if (!handle) {
        errno = EMFILE;
        return -1;
    }
    registry().addDescriptor(handle->fd, handle);
    return handle->fd;
}

int statNode(const char* path, dev_t* device)
{
    const std::string name(path);
    const size_t digits = name.find_last_not_of("0123456789");
    const unsigned minor = digits + 1 < name.size() ? unsigned(std::stoul(name.substr(digits + 1))) : 0;
    *device = makedev(kVideoMajor, minor);
    return 0;
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

std::vector<Control> uvcControls()
{
    return {
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, {}, 0},
        {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 1, 32, 32, {}, 0},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 1, {}, 0},
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 1,
         {"Disabled", "50 Hz", "60 Hz"}, 0},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10,
         4600, 4600, {}, V4L2_CID_AUTO_WHITE_BALANCE},
        {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1, 1, {}, 0},
    };
}

std::shared_ptr<Camera> plug(const std::string& path, const CameraSpec& spec)
{
    unplug(path);
    auto node = std::make_shared<Node>(path, spec);
    registry().plug(node);
    return node;
}

void withRegistryLocked(const std::function<void()>& whileLocked)
{
    registry().withLock(whileLocked);
}

void setOpenHook(OpenHook hook)
{
    openHook.store(hook, std::memory_order_release);
}

void unplug(const std::string& path)
{
    if (std::shared_ptr<Node> node = registry().unplug(path))
        node->unplug();
}

} // namespace emu::v4l2

// ---- The system calls -------------------------------------------------------------------------------------------

using namespace emu::v4l2;

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (const std::shared_ptr<Node> node = plugged(path))
        return openNode(node, flags);
    return opened(path, library().open(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (const std::shared_ptr<Node> node = plugged(path))
        return openNode(node, flags);
    return opened(path, library().open64(path, flags, mode));
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (path[0] == '/') {
        if (const std::shared_ptr<Node> node = plugged(path))
            return openNode(node, flags);
    }
    return opened(path, library().openat(directory, path, flags, mode));
}

int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (path[0] == '/') {
        if (const std::shared_ptr<Node> node = plugged(path))
            return openNode(node, flags);
    }
    return opened(path, library().openat64(directory, path, flags, mode));
}

int stat(const char* __restrict path, struct stat* __restrict status) __THROW
{
    if (plugged(path)) {
        *status = {};
        status->st_mode = S_IFCHR | 0660;
        return statNode(path, &status->st_rdev);
    }
    return library().stat(path, status);
}

int stat64(const char* __restrict path, struct stat64* __restrict status) __THROW
{
    if (plugged(path)) {
        *status = {};
        status->st_mode = S_IFCHR | 0660;
        return statNode(path, &status->st_rdev);
    }
    return library().stat64(path, status);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const std::shared_ptr<Handle> handle = registry().handle(fd)) {
        const int result = handle->node->ioctl(*handle, request, argument);
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
    return library().ioctl(fd, request, argument);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) __THROW
{
    if (const std::shared_ptr<Handle> handle = registry().handle(fd))
        return handle->node->map(address, length, protection, flags, offset);
    return library().mmap(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) __THROW
{
    if (const std::shared_ptr<Handle> handle = registry().handle(fd))
        return handle->node->map(address, length, protection, flags, offset);
    return library().mmap64(address, length, protection, flags, fd, offset);
}

int dup(int fd) __THROW
{
    const int copy = library().dup(fd);
    if (copy >= 0) {
        if (const std::shared_ptr<Handle> handle = registry().handle(fd))
            registry().addDescriptor(copy, handle);
    }
    return copy;
}

int close(int fd)
{
    // Forgotten before the descriptor is: another open may get its number at once.
    if (const std::shared_ptr<Handle> handle = registry().closeDescriptor(fd))
        handle->node->release(*handle);
    return library().close(fd);
}

} // extern "C"
