#include "firmware/pfafile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype kBlockSize = qsizetype(1) << 20;

// A file descriptor closed when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes the descriptor; false when closing reported an error.
    bool reset()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct ArchiveFree
{
    void operator()(archive* reader) const { archive_read_free(reader); }
};

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool unreadable(archive* reader)
{
    const char* error = archive_error_string(reader);
    qWarning() << "Archive unreadable:" << QString::fromUtf8(error ? error : "unknown error");
    return false;
}

// Unpacks the entries of one archive into a folder, refusing the archive at
// the first entry that must not be written, and removing what it wrote then.
class Unpacker
{
public:
    Unpacker(const ArchiveLimits& limits, int folder) : m_limits(limits), m_folder(folder) {}

    bool run(archive* reader)
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF)
                return true;
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
                return unreadable(reader);
            if (!unpackEntry(reader, entry))
                return false;
        }
    }

    // Removes every file written so far.
    void removeWritten()
    {
        for (const QByteArray& name : std::as_const(m_written))
            ::unlinkat(m_folder, name.constData(), 0);
        m_written.clear();
    }

private:
    bool unpackEntry(archive* reader, archive_entry* entry)
    {
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName)
            return unreadable(reader);
        QByteArray name(rawName);
        const QString shownName = QFile::decodeName(name);

        if (++m_entries > m_limits.maxEntries)
            return refuse(shownName, "too many entries");
        if (name.startsWith('/'))
            return refuse(shownName, "absolute name");
        if (name.split('/').contains(".."))
            return refuse(shownName, "name leads out of the folder");
        if (archive_entry_hardlink(entry))
            return refuse(shownName, "hard link");

        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK)
            return refuse(shownName, "symbolic link");
        if (type != AE_IFREG && type != AE_IFDIR)
            return refuse(shownName, "not a regular file");

        while (name.startsWith("./"))
            name.remove(0, 2);
        const bool member = type == AE_IFREG && !name.isEmpty() && !name.startsWith('.') && !name.contains('/');
        const QString memberName = QFile::decodeName(name);
        const qint64 cap = member ? std::min(m_limits.memberCaps.value(memberName, m_limits.maxEntrySize),
                                             m_limits.maxEntrySize)
                                  : m_limits.maxEntrySize;
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared < 0 || declared > cap)
            return refuse(shownName, "larger than its limit");
        m_declaredTotal += declared;
        if (m_declaredTotal > m_limits.maxTotalSize)
            return refuse(shownName, "archive larger than its limit");

        if (!member) {
            // Folders, what is inside them and hidden files are no members.
            if (archive_read_data_skip(reader) != ARCHIVE_OK)
                return unreadable(reader);
            return true;
        }
        return writeMember(reader, name, memberName, cap);
    }

    bool writeMember(archive* reader, const QByteArray& name, const QString& shownName, qint64 cap)
    {
        // A new file in our own folder: never through a link, never over another entry.
        Fd file(::openat(m_folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen())
            return refuse(shownName, errno == EEXIST ? "name given twice" : "can't be written");
        m_written.append(name);

        if (m_buffer.isEmpty())
            m_buffer.resize(kBlockSize);
        qint64 written = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(reader, m_buffer.data(), static_cast<size_t>(m_buffer.size()));
            if (n == 0)
                break;
            if (n < 0)
                return unreadable(reader);
            written += n;
            m_writtenTotal += n;
            if (written > cap || m_writtenTotal > m_limits.maxTotalSize)
                return refuse(shownName, "larger than its limit");
            if (!writeAll(file.get(), m_buffer.constData(), n))
                return refuse(shownName, "can't be written");
        }
        if (!file.reset())
            return refuse(shownName, "can't be written");
        return true;
    }

    static bool refuse(const QString& name, const char* reason)
    {
        qWarning() << "Archive entry" << name << "refused:" << reason;
        return false;
    }

    const ArchiveLimits& m_limits;
    const int m_folder;
    QList<QByteArray> m_written;
    QByteArray m_buffer;
    int m_entries = 0;
    qint64 m_declaredTotal = 0;
    qint64 m_writtenTotal = 0;
};

} // namespace

TarFile::TarFile(const QString& archivePath, const ArchiveLimits& limits)
    : m_tempDir(limits.temporaryFolder.isEmpty()
                    ? std::make_unique<QTemporaryDir>()
                    : std::make_unique<QTemporaryDir>(limits.temporaryFolder + QStringLiteral("/pfa-XXXXXX")))
{
    if (!m_tempDir->isValid()) {
        qWarning() << "Can't get a valid temporary directory.";
        return;
    }
    if (unpack(archivePath, limits))
        qInfo().noquote() << "extracted" << files() << "to" << m_tempDir->path();
    else
        qWarning() << "Couldn't extract files.";
}

TarFile::~TarFile() = default;

bool TarFile::unpack(const QString& archivePath, const ArchiveLimits& limits)
{
    // Not blocking in open(), and only a regular file is read.
    Fd input(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!input.isOpen() || ::fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        qWarning() << "Archive can't be read:" << archivePath;
        return false;
    }
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) & ~O_NONBLOCK);

    Fd folder(::open(QFile::encodeName(m_tempDir->path()).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!folder.isOpen() || !reader) {
        qWarning() << "No way to untar the archive.";
        return false;
    }
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    if (archive_read_open_fd(reader.get(), input.get(), static_cast<size_t>(kBlockSize)) != ARCHIVE_OK)
        return unreadable(reader.get());

    Unpacker unpacker(limits, folder.get());
    if (unpacker.run(reader.get()))
        return true;
    unpacker.removeWritten();
    return false;
}

QString TarFile::filePath(const QString& name) const
{
    if (!m_tempDir->isValid())
        return {};
    return m_tempDir->path() + QLatin1Char('/') + name;
}

QStringList TarFile::files() const
{
    if (!m_tempDir->isValid())
        return {};
    return QDir(m_tempDir->path()).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
}

bool TarFile::isValid()
{
    return !files().isEmpty();
}

ArchiveLimits PfaFile::defaultLimits()
{
    ArchiveLimits limits;
    limits.memberCaps.insert(kManifest, kTextMemberCap);
    limits.memberCaps.insert(kMetadata, kTextMemberCap);
    return limits;
}

namespace {

// The manifest and the metadata never take more than their own cap, whatever the caller gave.
ArchiveLimits withTextCaps(ArchiveLimits limits)
{
    for (const QString& name : {PfaFile::kManifest, PfaFile::kMetadata})
        limits.memberCaps.insert(name, std::min(limits.memberCaps.value(name, PfaFile::kTextMemberCap),
                                                PfaFile::kTextMemberCap));
    return limits;
}

} // namespace

PfaFile::PfaFile(const QString& bundlePath, const ArchiveLimits& limits)
    : TarFile(bundlePath, withTextCaps(limits))
{
    m_metadata = readKeyValueFile(kMetadata, QStringLiteral("="));
    m_manifest = readKeyValueFile(kManifest, QStringLiteral(" "));
}

QMap<QString, QVariant> PfaFile::readKeyValueFile(const QString& name, const QString& separator) const
{
    QMap<QString, QVariant> values;
    if (!files().contains(name))
        return values;
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QString text = QString::fromUtf8(file.read(kTextMemberCap));
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        // Blanks collapse, so "<digest>  <name>" splits like "KEY=VALUE"; a
        // carriage return before the line feed goes with them.
        const QStringList parts = rawLine.simplified().split(separator);
        if (parts.size() < 2)
            continue; // no separator: nothing to take
        QString value = parts.at(1);
        value.remove(QLatin1Char('"'));
        values.insert(parts.at(0), value);
    }
    return values;
}

bool PfaFile::isValid()
{
    barImage.clear();
    m_verified.clear();

    const QStringList members = files();
    if (members.isEmpty()) {
        qWarning() << "Empty firmware bundle";
        return false;
    }
    if (m_manifest.size() != members.size() - 1) {
        qWarning() << "Firmware bundle contents do not match the manifest.";
        return false;
    }

    QSet<QString> verified;
    for (auto it = m_manifest.cbegin(); it != m_manifest.cend(); ++it) {
        const QString name = it.value().toString();
        qDebug() << QStringLiteral("Verifying checksum for %1...").arg(name);
        // Only a member is hashed: a listed name that is no member (a path
        // out of the folder, a hidden or skipped entry, the manifest itself)
        // matches no digest.
        const bool member = name != kManifest && members.contains(name);
        const QString checksum = member ? fileChecksum(filePath(name)) : QString();
        if (checksum != it.key()) {
            qWarning() << "Checksum failure for" << name << it.key() << checksum;
            return false;
        }
        verified.insert(name);
    }
    qInfo() << "All checksums are valid.";

    const auto usable = [&](const QString& name) { return name != kManifest && verified.contains(name); };
    const QString image = m_metadata.value(QStringLiteral("IMAGE")).toString();
    const QString buildId = m_metadata.value(QStringLiteral("BUILD_ID")).toString();
    if (usable(image))
        barImage = image;
    else if (usable(buildId))
        barImage = buildId;
    if (barImage.isEmpty()) {
        qWarning() << "No bar firmware image found";
        return false;
    }
    m_verified = verified;
    qInfo() << "Bar firmware image found:" << barImage;
    return true;
}

QString PfaFile::cameraImagePath(const QString& model) const
{
    const QString key = model == QLatin1String("QTX2800") ? QStringLiteral("CAMERAIMAGE_QTX2800")
                                                          : QStringLiteral("CAMERAIMAGE");
    if (!m_metadata.contains(key))
        return {};
    const QString name = m_metadata.value(key).toString();
    if (!isUsableMember(name)) {
        qWarning() << "Camera image" << name << "is no verified member of the bundle";
        return {};
    }
    return filePath(name);
}

bool PfaFile::isUsableMember(const QString& name) const
{
    return name != kManifest && m_verified.contains(name);
}

QString PfaFile::fileChecksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}
