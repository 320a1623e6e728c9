#include "firmware/firmwareimage.h"

#include "userfiles.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the image's copy by offset (pread), so that readers share the
// descriptor and never its position.
class ImageReader : public QIODevice
{
public:
    explicit ImageReader(int fd)
        : m_imageFd(fd)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        for (;;) {
            const ssize_t count = ::pread(m_imageFd, data, size_t(maxSize), off_t(m_offset));
            if (count >= 0) {
                m_offset += count;
                return count;
            }
            if (errno != EINTR) {
                setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
                return -1;
            }
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const int m_imageFd;
    qint64 m_offset = 0;
};

// The bytes of the file open at `source`, read once into anonymous memory of
// the process's own (-1 with errno set when that fails), sealed so that nothing
// writes, grows or shrinks it any more. At most `limit` bytes: a file longer by
// now than it was when it was opened is read as far as it then was.
int copyImage(int source, qint64 limit, qint64* size)
{
    const int copy = ::memfd_create("norva-firmware-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return -1;
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    qint64 total = 0;
    while (total < limit) {
        const ssize_t count = ::read(source, buffer.data(), size_t(std::min<qint64>(buffer.size(), limit - total)));
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
        } else if (userfiles::writeAll(copy, buffer.constData(), count)) {
            total += count;
            continue;
        }
        const int error = errno;
        ::close(copy);
        errno = error;
        return -1;
    }
    if (::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return -1;
    }
    *size = total;
    return copy;
}

} // namespace

FirmwareImage::FirmwareImage(QString path, int fd, qint64 size)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_size(size)
{
}

FirmwareImage::~FirmwareImage()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FirmwareImage::Opened FirmwareImage::open(const QString& path)
{
    Opened opened;
    // The files' rule, for a file of whoever's: what is plainly no regular file is not opened at all (opening a
    // device may do something), and whatever took the path's place since is refused on the descriptor.
    const userfiles::OpenedFile file = userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    switch (file.refusal) {
    case userfiles::Refusal::None: {
        // No image is this large: its size is all that is told of it.
        if (file.size > kReadLimit) {
            ::close(file.fd);
            opened.image.reset(new FirmwareImage(path, -1, file.size));
            return opened;
        }
        // Read now, once: the checks and the transfer see these bytes, whatever is written to the file later.
        qint64 size = 0;
        const int copy = copyImage(file.fd, file.size, &size);
        const int error = errno;
        ::close(file.fd);
        if (copy < 0) {
            opened.failure = Failure::Unreadable;
            opened.error = error;
            return opened;
        }
        opened.image.reset(new FirmwareImage(path, copy, size));
        return opened;
    }
    case userfiles::Refusal::Missing:
    case userfiles::Refusal::LeadsNowhere:
        opened.failure = Failure::Missing;
        break;
    case userfiles::Refusal::Folder:
    case userfiles::Refusal::NotRegular:
        opened.failure = Failure::NotRegular;
        break;
    case userfiles::Refusal::OthersFile:
    case userfiles::Refusal::Failed:
        opened.failure = Failure::Unreadable;
        break;
    }
    opened.error = file.error;
    return opened;
}

qint64 FirmwareImage::currentSize() const
{
    struct stat status {};
    return m_fd >= 0 && ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
}

std::unique_ptr<QIODevice> FirmwareImage::reader() const
{
    return std::make_unique<ImageReader>(m_fd);
}
