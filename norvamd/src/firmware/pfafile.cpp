#include "firmware/pfafile.h"

#include "core/logging.h"
#include "norvamd/bundlefolders.h"
#include "textescape.h"
#include "userfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
using Reader = std::unique_ptr<archive, ArchiveFree>;

// Why an archive was refused: each reason is logged as it comes, the first is kept for the bundle's verdict.
class Refusal
{
public:
    // Refuses for a reason of the whole archive; false.
    bool because(const QString& reason)
    {
        if (m_reason.isEmpty())
            m_reason = reason;
        return false;
    }
    bool unreadable(archive* reader)
    {
        const char* error = archive_error_string(reader);
        const QString text = QString::fromUtf8(error ? error : "unknown error");
        qCWarning(fwup) << "Archive unreadable:" << text;
        return because(QStringLiteral("The bundle is not a readable archive: %1").arg(utils::oneLine(text)));
    }
    bool refuse(const QString& name, const char* reason)
    {
        qCWarning(fwup) << "Archive entry" << name << "refused:" << reason;
        return because(
            QStringLiteral("The bundle's entry \"%1\" is refused: %2")
                .arg(utils::oneLine(name), QLatin1String(reason)));
    }
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// A reader of the archive from its first byte: tar, plain or compressed.
Reader openReader(int input, Refusal& refusal)
{
    if (::lseek(input, 0, SEEK_SET) != 0)
        return nullptr;
    Reader reader(archive_read_new());
    if (!reader)
        return nullptr;
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    if (archive_read_open_fd(reader.get(), input, static_cast<size_t>(kBlockSize)) != ARCHIVE_OK) {
        refusal.unreadable(reader.get());
        return nullptr;
    }
    return reader;
}

// One reading of an archive from start to end. Every entry is checked, and
// the first that must not be written refuses the archive; what each member's
// data becomes is the caller's business (`takeMember`), everything else is
// skipped. Sizes are judged by the headers, before any data is read.
class Pass
{
public:
    // Reads or skips the data of one member; false refuses the archive.
    using TakeMember = std::function<bool(archive* reader, const QByteArray& name, qint64 cap)>;

    Pass(const ArchiveLimits& limits, Refusal& refusal)
        : m_limits(limits)
        , m_refusal(refusal)
    {
    }

    bool run(archive* reader, const TakeMember& takeMember)
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF)
                return true;
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
                return m_refusal.unreadable(reader);
            if (!checkEntry(reader, entry, takeMember))
                return false;
        }
    }

    // The members in archive order, and the size each declares.
    const QList<QByteArray>& members() const { return m_members; }
    const QList<qint64>& sizes() const { return m_sizes; }

private:
    bool checkEntry(archive* reader, archive_entry* entry, const TakeMember& takeMember)
    {
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName)
            return m_refusal.unreadable(reader);
        QByteArray name(rawName);
        const QString shownName = QFile::decodeName(name);

        if (++m_entries > m_limits.maxEntries)
            return m_refusal.refuse(shownName, "too many entries");
        if (name.startsWith('/'))
            return m_refusal.refuse(shownName, "absolute name");
        if (name.split('/').contains(".."))
            return m_refusal.refuse(shownName, "name leads out of the folder");
        if (archive_entry_hardlink(entry))
            return m_refusal.refuse(shownName, "hard link");

        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK)
            return m_refusal.refuse(shownName, "symbolic link");
        if (type != AE_IFREG && type != AE_IFDIR)
            return m_refusal.refuse(shownName, "not a regular file");

        while (name.startsWith("./"))
            name.remove(0, 2);
        const bool member = type == AE_IFREG && !name.isEmpty() && !name.startsWith('.') && !name.contains('/');
        const qint64 cap = member ? std::min(m_limits.memberCaps.value(QFile::decodeName(name), m_limits.maxEntrySize),
                                             m_limits.maxEntrySize)
                                  : m_limits.maxEntrySize;
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared < 0 || declared > cap)
            return m_refusal.refuse(shownName, "larger than its limit");
        m_declaredTotal += declared;
        if (m_declaredTotal > m_limits.maxTotalSize)
            return m_refusal.refuse(shownName, "archive larger than its limit");

        if (!member) {
            // Folders, what is inside them and hidden files are no members.
            if (archive_read_data_skip(reader) != ARCHIVE_OK)
                return m_refusal.unreadable(reader);
            return true;
        }
        if (m_members.contains(name))
            return m_refusal.refuse(shownName, "name given twice");
        m_members.append(name);
        m_sizes.append(declared);
        return takeMember(reader, name, cap);
    }

    const ArchiveLimits& m_limits;
    Refusal& m_refusal;
    QList<QByteArray> m_members;
    QList<qint64> m_sizes;
    int m_entries = 0;
    qint64 m_declaredTotal = 0;
};

// Reads a member's data in blocks, no more than `cap` bytes; false when it
// is unreadable or larger, or when `consume` refuses a block.
bool readData(archive* reader, const QString& name, qint64 cap, QByteArray& buffer, Refusal& refusal,
              const std::function<bool(const char* data, qsizetype size)>& consume)
{
    if (buffer.isEmpty())
        buffer.resize(kBlockSize);
    qint64 read = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n == 0)
            return true;
        if (n < 0)
            return refusal.unreadable(reader);
        read += n;
        if (read > cap)
            return refusal.refuse(name, "larger than its limit");
        if (!consume(buffer.constData(), n))
            return false;
    }
}

// The space that files written into `folder` may take, and the block its file system gives out space in.
struct Room
{
    qint64 free = 0;
    qint64 block = 1;
};

Room roomIn(int folder)
{
    struct statvfs status {};
    if (::fstatvfs(folder, &status) != 0)
        return {};
    Room room;
    room.free = static_cast<qint64>(std::min<unsigned long long>(
        static_cast<unsigned long long>(status.f_bavail) * status.f_frsize,
        static_cast<unsigned long long>(std::numeric_limits<qint64>::max())));
    room.block = std::clamp<qint64>(static_cast<qint64>(status.f_frsize), 1, qint64(1) << 20);
    return room;
}

// What a file of `size` bytes takes: whole blocks.
qint64 inBlocks(qint64 size, qint64 block)
{
    return (size + block - 1) / block * block;
}

bool isOutOfRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

TarFile::TarFile(const QString& archivePath, const ArchiveLimits& limits)
    : TarFile(archivePath, limits, QString(), Listing())
{
}

TarFile::TarFile(const QString& archivePath, const ArchiveLimits& limits, const QString& index, const Listing& listing)
{
    int error = 0;
    m_folder = bundlefolders::makeFolder(limits.temporaryFolder, &error);
    if (m_folder.isEmpty()) {
        qCWarning(fwup) << "Can't get a valid temporary directory.";
        const QString parent = QFileInfo(bundlefolders::folderTemplate(limits.temporaryFolder)).absolutePath();
        m_refusal = QStringLiteral("No folder to unpack the bundle into could be made in \"%1\"").arg(parent);
        // A full file system or a used-up quota is no fault of the bundle: what it needs there is told as room.
        if (isOutOfRoom(error))
            unpack(archivePath, limits, index, listing, parent);
        return;
    }
    if (unpack(archivePath, limits, index, listing)) {
        QStringList members = files();
        for (QString& member : members)
            member = utils::oneLine(member);
        qCInfo(fwup).noquote() << "extracted" << members << "to" << utils::oneLine(m_folder);
    } else {
        qCWarning(fwup) << "Couldn't extract files.";
    }
}

TarFile::~TarFile()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

bool TarFile::unpack(const QString& archivePath, const ArchiveLimits& limits, const QString& index,
                     const Listing& listing, const QString& parent)
{
    // Under the files' rule, whoever owns it: not blocking in open(), and only a regular file is read.
    const userfiles::OpenedFile opened =
        userfiles::openFile(archivePath, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    Fd input(opened.fd);
    if (!input.isOpen()) {
        const QString reason = opened.reason.isEmpty() ? QStringLiteral("it does not exist") : opened.reason;
        qCWarning(fwup) << "Archive can't be read:" << archivePath << reason;
        m_refusal = QStringLiteral("The bundle cannot be read: %1").arg(reason);
        return false;
    }

    // The extraction folder, never through a link; or without one the folder it was to be made in (TMPDIR as the
    // user gave it, a link or not), whose room is then all that is asked.
    const bool folderMade = parent.isEmpty();
    Fd folder(folderMade ? ::open(QFile::encodeName(m_folder).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        qCWarning(fwup) << "No way to untar the archive.";
        if (folderMade)
            m_refusal = QStringLiteral("The folder to unpack the bundle into can't be opened");
        return false;
    }
    const Room room = roomIn(folder.get());
    QByteArray buffer;
    Refusal refusal;

    // First reading: every entry checked, the index read, nothing written.
    const QByteArray indexName = QFile::encodeName(index);
    QByteArray indexText;
    Pass check(limits, refusal);
    Reader reader = openReader(input.get(), refusal);
    const bool checked = reader && check.run(reader.get(), [&](archive* r, const QByteArray& name, qint64 cap) {
        if (index.isEmpty() || name != indexName)
            return archive_read_data_skip(r) == ARCHIVE_OK || refusal.unreadable(r);
        return readData(r, index, cap, buffer, refusal, [&](const char* data, qsizetype size) {
            indexText.append(data, size);
            return true;
        });
    });
    if (!checked) {
        // A bundle refused whatever the room: that is what is told.
        m_refusal = refusal.reason();
        return false;
    }

    QSet<QByteArray> wanted;
    if (!index.isEmpty()) {
        wanted.insert(indexName);
        for (const QString& name : listing(indexText))
            wanted.insert(QFile::encodeName(name));
    }
    const auto unpacks = [&](const QByteArray& name) { return index.isEmpty() || wanted.contains(name); };

    // What the unpacking takes at its height, which is its end (one reading writes, and nothing written goes before
    // the object does): every member written, in whole blocks, and the extraction folder's block when it is still to
    // be made.
    const QString folderOfFolders = folderMade ? QFileInfo(m_folder).absolutePath() : parent;
    qint64 needed = folderMade ? 0 : room.block;
    QByteArray firstBeyond;
    for (qsizetype i = 0; i < check.members().size(); ++i) {
        if (!unpacks(check.members().at(i)))
            continue;
        needed += inBlocks(check.sizes().at(i), room.block);
        if (needed > room.free && firstBeyond.isNull())
            firstBeyond = check.members().at(i);
    }
    if (!folderMade) {
        qCWarning(fwup) << "No room for the extraction folder in" << parent << "- the bundle needs" << needed
                        << "bytes there, it has" << room.free;
        m_roomShortage = RoomShortage{folderOfFolders, needed, room.free};
        return false;
    }
    if (needed > room.free) {
        refusal.refuse(QFile::decodeName(firstBeyond), "members larger than the free space of the temporary folder");
        m_refusal = refusal.reason();
        m_roomShortage = RoomShortage{folderOfFolders, needed, room.free};
        return false;
    }

    // Second reading: the members wanted, each a new file in our own folder
    // (never through a link, never over another entry), hashed as written.
    QList<QByteArray> written;
    bool ranOutOfRoom = false;
    // The file system ran out of room for what its free space promised (another writer took it).
    const auto outOfRoom = [&](const QString& shownName) {
        ranOutOfRoom = true;
        return refusal.because(QStringLiteral("The temporary folder ran out of room for the bundle's member \"%1\"")
                                   .arg(utils::oneLine(shownName)));
    };
    const auto writeMember = [&](archive* r, const QByteArray& name, qint64 cap) {
        const QString shownName = QFile::decodeName(name);
        if (!unpacks(name)) {
            m_skipped.append(shownName);
            return archive_read_data_skip(r) == ARCHIVE_OK || refusal.unreadable(r);
        }
        Fd file(::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            if (isOutOfRoom(errno))
                return outOfRoom(shownName);
            return refusal.refuse(shownName, errno == EEXIST ? "name given twice" : "can't be written");
        }
        written.append(name);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const bool copied = readData(r, shownName, cap, buffer, refusal, [&](const char* data, qsizetype size) {
            hash.addData(QByteArrayView(data, size));
            if (userfiles::writeAll(file.get(), data, size))
                return true;
            if (isOutOfRoom(errno))
                return outOfRoom(shownName);
            return refusal.refuse(shownName, "can't be written");
        });
        if (!copied)
            return false;
        if (!file.reset())
            return isOutOfRoom(errno) ? outOfRoom(shownName) : refusal.refuse(shownName, "can't be written");
        m_digests.insert(shownName, QString::fromLatin1(hash.result().toHex()));
        return true;
    };
    Pass extraction(limits, refusal);
    reader = openReader(input.get(), refusal);
    if (reader && extraction.run(reader.get(), writeMember))
        return true;

    // Nothing that was written stays.
    for (const QByteArray& name : std::as_const(written))
        ::unlinkat(folder.get(), name.constData(), 0);
    m_digests.clear();
    m_skipped.clear();
    m_refusal = refusal.reason();
    // What is free once they are gone, against what the whole bundle needs.
    if (ranOutOfRoom)
        m_roomShortage = RoomShortage{folderOfFolders, needed, roomIn(folder.get()).free};
    return false;
}

QString TarFile::filePath(const QString& name) const
{
    if (m_folder.isEmpty())
        return {};
    return m_folder + QLatin1Char('/') + name;
}

QStringList TarFile::files() const
{
    if (m_folder.isEmpty())
        return {};
    return QDir(m_folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
}

QString TarFile::extractionRefusal() const
{
    return m_refusal;
}

QStringList TarFile::skippedMembers() const
{
    return m_skipped;
}

QString TarFile::digest(const QString& name) const
{
    return m_digests.value(name);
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
    : TarFile(bundlePath, withTextCaps(limits), kManifest, &PfaFile::manifestNames)
{
    for (const auto& [key, value] : readKeyValueFile(kMetadata, QStringLiteral("="))) {
        if (m_metadata.contains(key) && kReadKeys.contains(key) && m_repeatedKey.isEmpty())
            m_repeatedKey = key;
        m_metadata.insert(key, value);
    }
    // "<digest> <name>": keyed by the name, so that members of the same content keep a line each.
    for (const auto& [digest, name] : readKeyValueFile(kManifest, QStringLiteral(" "))) {
        if (m_manifest.contains(name) && m_repeatedName.isEmpty())
            m_repeatedName = name;
        m_manifest.insert(name, digest);
    }
}

QList<QPair<QString, QString>> PfaFile::parseKeyValueText(const QByteArray& text, const QString& separator)
{
    QList<QPair<QString, QString>> pairs;
    for (const QString& rawLine : QString::fromUtf8(text.left(kTextMemberCap)).split(QLatin1Char('\n'))) {
        // Blanks collapse, so "<digest>  <name>" splits like "KEY=VALUE"; a
        // carriage return before the line feed goes with them.
        const QStringList parts = rawLine.simplified().split(separator);
        if (parts.size() < 2)
            continue; // no separator: nothing to take
        QString value = parts.at(1);
        value.remove(QLatin1Char('"'));
        pairs.append({parts.at(0), value});
    }
    return pairs;
}

QSet<QString> PfaFile::manifestNames(const QByteArray& manifest)
{
    QSet<QString> names;
    for (const auto& [digest, name] : parseKeyValueText(manifest, QStringLiteral(" ")))
        names.insert(name);
    return names;
}

QList<QPair<QString, QString>> PfaFile::readKeyValueFile(const QString& name, const QString& separator) const
{
    if (!files().contains(name))
        return {};
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseKeyValueText(file.read(kTextMemberCap), separator);
}

bool PfaFile::refuse(const QString& reason)
{
    m_checkRefusal = reason;
    return false;
}

bool PfaFile::isValid()
{
    barImage.clear();
    m_verified.clear();
    m_checkRefusal.clear();

    // Every member of the archive counts, also one the manifest does not list.
    const QStringList members = files() + skippedMembers();
    if (members.isEmpty()) {
        qCWarning(fwup) << "Empty firmware bundle";
        const QString unpacking = extractionRefusal();
        return refuse(unpacking.isEmpty() ? QStringLiteral("The bundle holds no member") : unpacking);
    }
    // Which line would count? Neither: a manifest that names a member twice is refused, whatever the digests.
    if (!m_repeatedName.isEmpty()) {
        qCWarning(fwup) << "Firmware bundle manifest lists a member twice:" << m_repeatedName;
        return refuse(QStringLiteral("FILES lists the member \"%1\" twice").arg(utils::oneLine(m_repeatedName)));
    }
    // Which image would the bar or the camera get? Neither: metadata that gives a key it is read for twice is refused.
    if (!m_repeatedKey.isEmpty()) {
        qCWarning(fwup) << "Firmware bundle metadata gives a key twice:" << m_repeatedKey;
        return refuse(
            QStringLiteral("firmware_metadata gives the key \"%1\" twice").arg(utils::oneLine(m_repeatedKey)));
    }
    if (m_manifest.size() != members.size() - 1) {
        qCWarning(fwup) << "Firmware bundle contents do not match the manifest.";
        return refuse(countMismatch(members));
    }

    QSet<QString> verified;
    for (auto it = m_manifest.cbegin(); it != m_manifest.cend(); ++it) {
        const QString& name = it.key();
        qCDebug(fwup) << QStringLiteral("Verifying checksum for %1...").arg(name);
        // Only an unpacked member has a digest: a listed name that is no
        // member (a path out of the folder, a hidden or skipped entry, the
        // manifest itself) matches none.
        const QString checksum = name != kManifest ? digest(name) : QString();
        if (checksum != it.value()) {
            qCWarning(fwup) << "Checksum failure for" << name << it.value() << checksum;
            if (checksum.isEmpty())
                return refuse(
                    QStringLiteral("FILES lists \"%1\", which is no member of the bundle").arg(utils::oneLine(name)));
            return refuse(QStringLiteral("The member \"%1\" does not match its SHA-256 digest in FILES")
                              .arg(utils::oneLine(name)));
        }
        verified.insert(name);
    }
    qCInfo(fwup) << "All checksums are valid.";

    const auto usable = [&](const QString& name) { return name != kManifest && verified.contains(name); };
    const QString image = m_metadata.value(QStringLiteral("IMAGE"));
    const QString buildId = m_metadata.value(QStringLiteral("BUILD_ID"));
    if (usable(image))
        barImage = image;
    else if (usable(buildId))
        barImage = buildId;
    if (barImage.isEmpty()) {
        qCWarning(fwup) << "No bar firmware image found";
        return refuse(QStringLiteral("firmware_metadata names no bar image that FILES lists (IMAGE \"%1\", "
                                     "BUILD_ID \"%2\")")
                          .arg(utils::oneLine(image), utils::oneLine(buildId)));
    }
    m_verified = verified;
    qCInfo(fwup) << "Bar firmware image found:" << barImage;
    return true;
}

QString PfaFile::countMismatch(const QStringList& members) const
{
    QStringList unlisted;
    for (const QString& member : members) {
        if (member != kManifest && !m_manifest.contains(member))
            unlisted.append(member);
    }
    if (!unlisted.isEmpty()) {
        unlisted.sort();
        return QStringLiteral("FILES does not list the member \"%1\"").arg(utils::oneLine(unlisted.constFirst()));
    }
    for (auto it = m_manifest.cbegin(); it != m_manifest.cend(); ++it) {
        if (it.key() == kManifest || !members.contains(it.key()))
            return QStringLiteral("FILES lists \"%1\", which is no member of the bundle").arg(utils::oneLine(it.key()));
    }
    return QStringLiteral("FILES lists %1 members, the bundle holds %2 besides it")
        .arg(m_manifest.size())
        .arg(members.size() - 1);
}

QString PfaFile::refusal() const
{
    return m_checkRefusal;
}

QString PfaFile::cameraImagePath(const QString& model) const
{
    const QString key = model == QLatin1String("QTX2800") ? QStringLiteral("CAMERAIMAGE_QTX2800")
                                                          : QStringLiteral("CAMERAIMAGE");
    if (!m_metadata.contains(key))
        return {};
    const QString name = m_metadata.value(key);
    if (!isUsableMember(name)) {
        qCWarning(fwup) << "Camera image" << name << "is no verified member of the bundle";
        return {};
    }
    return filePath(name);
}

bool PfaFile::isUsableMember(const QString& name) const
{
    return name != kManifest && m_verified.contains(name);
}
