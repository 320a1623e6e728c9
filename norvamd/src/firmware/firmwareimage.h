// A firmware image file, read once for its update.
//
// An update checks an image and then sends it, often seconds later; a path
// that is looked up again at each step may meanwhile name another file (a
// download that finished, a sync tool, a FIFO renamed over it), and a file
// read again through its descriptor may meanwhile have been written over in
// place (a copy or a build that writes the same file again). The image is
// therefore opened once, without blocking (a FIFO or a device never holds the
// caller in open()), and its bytes are read there, once, into memory of the
// process's own that nothing can write afterwards: its size is checked on that
// copy, and every later read of the update reads the copy. What is sent is
// what was checked, whatever happens to the file meanwhile.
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
        Unreadable, // there, but cannot be opened or read (errno in Opened::error)
    };

    struct Opened
    {
        std::shared_ptr<const FirmwareImage> image; // null unless failure is None
        Failure failure = Failure::None;
        int error = 0;
    };

    // The most an image is read into memory: what a bundle's member may have
    // (ArchiveLimits::kEntryLimit); the images of these devices are tens of MiB.
    static constexpr qint64 kReadLimit = qint64(512) << 20;

    // Opens the regular file at `path` and reads it whole. Something other
    // than a regular file is refused before it is opened, and again on the
    // descriptor when it took the path's place in between. A file larger than
    // kReadLimit is not read: it keeps its size, is not held() and reads as
    // nothing.
    static Opened open(const QString& path);

    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // The path it was opened by, for the log.
    const QString& path() const { return m_path; }
    // Its size as it was read.
    qint64 size() const { return m_size; }
    // Whether its bytes were read: false for a file larger than kReadLimit.
    bool held() const { return m_fd >= 0; }
    // The size of what readers read: size(), or -1 for a file not held.
    qint64 currentSize() const;
    // A reader from the image's first byte. Readers are independent of each
    // other and may be used from any one thread each.
    std::unique_ptr<QIODevice> reader() const;

private:
    FirmwareImage(QString path, int fd, qint64 size);

    const QString m_path;
    const int m_fd; // the copy, sealed; -1 when none was made
    const qint64 m_size;
};
