#include "firmware/firmwareimage.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the image by offset (pread), so that readers share the descriptor and
// never its position.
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

} // namespace

FirmwareImage::FirmwareImage(QString path, int fd, qint64 size)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_size(size)
{
}

FirmwareImage::~FirmwareImage()
{
    ::close(m_fd);
}

FirmwareImage::Opened FirmwareImage::open(const QString& path)
{
    Opened opened;
    const QByteArray name = QFile::encodeName(path);
    const auto failed = [&opened](Failure failure, int error) {
        opened.failure = failure;
        opened.error = error;
        return opened;
    };
    // What is no regular file is not opened at all: opening a device may do
    // something.
    struct stat status {};
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0)
        return failed(errno == ENOENT || name.isEmpty() ? Failure::Missing : Failure::Unreadable, errno);
    if (!S_ISREG(status.st_mode))
        return failed(Failure::NotRegular, 0);
    // Whatever has taken the path's place since, open() returns at once.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno == ENOENT ? Failure::Missing : Failure::Unreadable, errno);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        return failed(S_ISREG(status.st_mode) ? Failure::Unreadable : Failure::NotRegular, error);
    }
    opened.image.reset(new FirmwareImage(path, fd, qint64(status.st_size)));
    return opened;
}

qint64 FirmwareImage::currentSize() const
{
    struct stat status {};
    return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
}

std::unique_ptr<QIODevice> FirmwareImage::reader() const
{
    return std::make_unique<ImageReader>(m_fd);
}
