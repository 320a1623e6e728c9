// A firmware image file, opened once and read through that one descriptor.
//
// An update checks an image and then sends it, often seconds later; a path
// that is looked up again at each step may meanwhile name another file (a
// download that finished, a sync tool, a FIFO renamed over it). The image is
// therefore opened once, without blocking (a FIFO or a device never holds the
// caller in open()), checked on its descriptor, and every later read of the
// update goes through that descriptor: what is sent is what was checked.
#pragma once

#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <memory>

class FirmwareImage
{
public:
    enum class Failure {
        None,
        Missing,    // nothing at the path
        NotRegular, // a folder, a FIFO, a device, a socket
        Unreadable, // there, but cannot be opened for reading (errno in Opened::error)
    };

    struct Opened
    {
        std::shared_ptr<const FirmwareImage> image; // null unless failure is None
        Failure failure = Failure::None;
        int error = 0;
    };

    // Opens the regular file at `path` for reading. Something other than a
    // regular file is refused before it is opened, and again on the
    // descriptor when it took the path's place in between.
    static Opened open(const QString& path);

    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // The path it was opened by, for the log.
    const QString& path() const { return m_path; }
    // Its size when it was opened.
    qint64 size() const { return m_size; }
    // Its size now, from the descriptor: a file written over in place may
    // have changed since; -1 when the descriptor cannot tell.
    qint64 currentSize() const;
    // A reader from the image's first byte. Readers are independent of each
    // other and may be used from any one thread each.
    std::unique_ptr<QIODevice> reader() const;

private:
    FirmwareImage(QString path, int fd, qint64 size);

    const QString m_path;
    const int m_fd;
    const qint64 m_size;
};
