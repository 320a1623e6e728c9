#include "firmware/firmwareimage.h"

#include "userfiles.h"

#include <cerrno>
#include <cstring>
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
    // The files' rule, for a file of whoever's: what is plainly no regular file is not opened at all (opening a
    // device may do something), and whatever took the path's place since is refused on the descriptor.
    const userfiles::OpenedFile file = userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    switch (file.refusal) {
    case userfiles::Refusal::None:
        opened.image.reset(new FirmwareImage(path, file.fd, file.size));
        return opened;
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
    return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
}

std::unique_ptr<QIODevice> FirmwareImage::reader() const
{
    return std::make_unique<ImageReader>(m_fd);
}
