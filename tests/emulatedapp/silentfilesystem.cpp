/*
 * Speaks the kernel's FUSE protocol directly over /dev/fuse, without libfuse. The constructor
 * opens the device, mounts with that descriptor and then starts a thread in serve(), which reads
 * one request at a time and answers it from fixed data. An eventfd, m_stop, wakes that thread to
 * end it. letGo() joins the thread before closing either descriptor, so serve() never polls a
 * closed one.
 */
#include "silentfilesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kRoot = FUSE_ROOT_ID;
constexpr uint64_t kFile = 2;

fuse_attr attributes(uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == kRoot ? (S_IFDIR | 0700) : (S_IFREG | 0600);
    attr.nlink = node == kRoot ? 2 : 1;
    attr.uid = ::geteuid();
    attr.gid = ::getegid();
    attr.blksize = 4096;
    return attr;
}

} // namespace

SilentFileSystem::SilentFileSystem(const std::string& folder, const std::string& name)
    : m_folder(folder)
    , m_name(name)
{
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_error = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    // The kernel reads rootmode as octal: 40000 is S_IFDIR, the type attributes() gives the root.
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id="
                                + std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
    if (::mount("norva-silent", folder.c_str(), "fuse.norva-silent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // Built before close(), which may change errno. m_fuse stays -1, so mounted() is false and
        // letGo() does nothing.
        m_error = "mount " + folder + ": " + std::strerror(errno);
        ::close(fuse);
        return;
    }
    m_fuse = fuse;
    m_mountedHere = true;
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    // Started last: serve() uses m_fuse and m_stop without a lock.
    m_server = std::thread([this] { serve(); });
}

SilentFileSystem::~SilentFileSystem()
{
    letGo();
    // Still true after letGo(), when m_fuse is already -1, so the mount is removed either way.
    // MNT_DETACH works even while something uses it.
    if (m_mountedHere && ::umount2(m_folder.c_str(), MNT_DETACH) != 0)
        perror("umount2");
}

void SilentFileSystem::letGo()
{
    if (m_fuse < 0)
        return;
    // An eventfd takes exactly eight bytes. Nothing reads the counter back, so it stays readable
    // until serve() sees it.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
    m_server.join();
    // The last descriptor of the connection: the kernel ends it, and every request that waits in it.
    ::close(m_fuse);
    ::close(m_stop);
    m_fuse = -1;
    m_stop = -1;
}

void SilentFileSystem::serve()
{
    // The kernel refuses a read whose buffer is smaller than FUSE_MIN_READ_BUFFER.
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
        pollfd waits[2] = {{m_fuse, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        const ssize_t got = ::read(m_fuse, request.data(), request.size());
        if (got < ssize_t(sizeof(fuse_in_header))) {
            // ENOENT means the request was withdrawn before it was read; the connection still
            // stands.
            if (got < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN))
                continue;
            return;
        }
        fuse_in_header in;
        std::memcpy(&in, request.data(), sizeof in);
        const char* body = request.data() + sizeof in;
        // `error` is a positive errno, negated for the wire; `unique` ties the reply to its
        // request. Without a payload the reply is the 16-byte header alone.
        const auto answer = [this, &in](int error, const void* payload, size_t size) {
            std::vector<char> reply(sizeof(fuse_out_header) + size);
            fuse_out_header out{uint32_t(reply.size()), -error, in.unique};
            std::memcpy(reply.data(), &out, sizeof out);
            if (size)
                std::memcpy(reply.data() + sizeof out, payload, size);
            [[maybe_unused]] const ssize_t written = ::write(m_fuse, reply.data(), reply.size());
        };
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init;
            // The struct's length varies with the protocol version, so no more is copied than
            // arrived.
            std::memcpy(&init, body, std::min(sizeof init, size_t(got) - sizeof in));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            // Both sides speak the lower minor: a kernel at 31 with headers at 38 gives 31.
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            answer(0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP:
            if (in.nodeid == kRoot && m_name == body) {
                // The validity times stay zero, so the kernel caches neither name nor attributes
                // and asks again.
                fuse_entry_out entry{};
                entry.nodeid = kFile;
                entry.generation = 1;
                entry.attr = attributes(kFile);
                answer(0, &entry, sizeof entry);
            } else {
                answer(ENOENT, nullptr, 0);
            }
            break;
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributes(in.nodeid);
            answer(0, &out, sizeof out);
            break;
        }
        // The loop goes on, so a stat() of the file still returns while an open waits.
        case FUSE_OPEN:
            // Taken, and never answered.
            m_opens.fetch_add(1);
            break;
        // The protocol expects no reply to either forget.
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            break;
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            answer(0, &out, sizeof out);
            break;
        }
        // An empty READDIR reply means the end of the directory: a listing shows no file, though a
        // lookup by name finds it.
        case FUSE_READDIR:
        case FUSE_RELEASEDIR:
        case FUSE_RELEASE:
        case FUSE_FLUSH:
        case FUSE_ACCESS:
            answer(0, nullptr, 0);
            break;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            answer(0, &out, sizeof out);
            break;
        }
        default:
            answer(ENOSYS, nullptr, 0);
            break;
        }
    }
}
