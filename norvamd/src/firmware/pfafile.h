// Firmware bundles (.pfa): a tar archive holding the bar's image, camera
// images, a metadata member (firmware_metadata, KEY=VALUE lines) and a
// manifest (FILES, one "<sha256>  <name>" line for every other member).
//
// The archive is read twice and unpacked in the process into a private folder
// that lives as long as the object. The first reading writes nothing: it
// checks every entry and reads the manifest. A link, device, FIFO, socket, a
// name that climbs out ("..") or starts at the root, a name given twice, an
// entry or a total above its cap, members together larger than the folder's
// free space, or too many entries refuse the whole archive there. The second
// reading writes only the members the manifest lists (and the manifest), each
// created new and hashed as it is written. Only regular files whose name is a
// single path component are members; hidden names, folders and what is inside
// them are skipped.
//
// Every name that the metadata gives (bar image, camera images) is usable only
// when it is a member that the manifest lists and whose digest matched. The
// manifest is read by member name: members of the same content each have their
// line, and a manifest that names a member twice is refused; so is metadata
// that gives a key the program reads (IMAGE, BUILD_ID, CAMERAIMAGE,
// CAMERAIMAGE_QTX2800) twice. The names and values a refusal or a log line
// shows have their control characters and line breaks escaped.
//
// The extraction folder is bundlefolders::folderTemplate()'s, so that one an
// ended run left behind can be told from everything else.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What an archive may hold before it is refused whole. Tests make them small.
struct ArchiveLimits
{
    // Below 4 GiB: the updates of the bars and cameras count a firmware file's size in 32 bits.
    static constexpr qint64 kFileLimit = (qint64(1) << 32) - 1;
    // A firmware image of these devices is tens of MiB, and the bar's transfer estimates reckon with images of a
    // few hundred MiB: an entry may have 512 MiB, a whole bundle (a bar image and two camera images) 1 GiB.
    static constexpr qint64 kEntryLimit = qint64(512) << 20;
    static constexpr qint64 kBundleLimit = qint64(1) << 30;

    qint64 maxEntrySize = kEntryLimit; // declared or written size of any one entry
    qint64 maxTotalSize = kBundleLimit; // all entries together
    int maxEntries = 1024;
    // Members with a cap of their own (below maxEntrySize).
    QHash<QString, qint64> memberCaps;
    // Where the extraction folder is made; empty: the system's temporary folder.
    QString temporaryFolder;
};

// A tar archive unpacked into a private temporary folder, removed with the object.
class TarFile
{
public:
    // Unpacks every member.
    explicit TarFile(const QString& archivePath, const ArchiveLimits& limits = ArchiveLimits());
    virtual ~TarFile();
    TarFile(const TarFile&) = delete;
    TarFile& operator=(const TarFile&) = delete;

    // The extraction folder, "/" and `name`; empty when there is no
    // extraction folder. It does not check that such a member exists.
    QString filePath(const QString& name) const;
    // The members unpacked: the regular, non-hidden files of the extraction
    // folder, sorted by name ignoring case.
    QStringList files() const;
    // The members of the archive that were not unpacked, in archive order.
    QStringList skippedMembers() const;
    // Why the archive was not unpacked (which entry, which rule), as a line of its own; empty when it was.
    QString extractionRefusal() const;
    // The archive's members did not fit the extraction folder's file system: where, what the whole unpacking needs
    // there and what it had free (in bytes). Told when its free space was too small before anything was written, when
    // a write of them ran out of room, and when no extraction folder could be made for want of room (a full file
    // system, a used-up quota). What is needed is every member that is written, each in whole blocks of the file
    // system, and the extraction folder's own block when it could not be made: freeing the difference lets the same
    // bundle unpack.
    struct RoomShortage
    {
        QString folder; // the folder the extraction folder was made in
        qint64 needed = 0;
        qint64 free = 0;
    };
    std::optional<RoomShortage> roomShortage() const { return m_roomShortage; }
    // The SHA-256 digest of an unpacked member, taken as it was written (64
    // lower-case hexadecimal digits); a null string for any other name.
    QString digest(const QString& name) const;
    // At least one member.
    virtual bool isValid();

protected:
    // The names an index member lists, given its text.
    using Listing = std::function<QSet<QString>(const QByteArray& indexText)>;
    // Unpacks the member `index` and the members that `listing` finds in its
    // text; the index is read (within its cap) before anything is written.
    TarFile(const QString& archivePath, const ArchiveLimits& limits, const QString& index, const Listing& listing);

private:
    // Unpacks into the extraction folder. Without one (`parent`: where it could not be made for want of room), the
    // archive is read all the same, writing nothing, to tell what it needs there.
    bool unpack(const QString& archivePath, const ArchiveLimits& limits, const QString& index, const Listing& listing,
                const QString& parent = {});

    QString m_folder; // the extraction folder, removed with the object; empty when none could be made
    QHash<QString, QString> m_digests;
    QStringList m_skipped;
    QString m_refusal;
    std::optional<RoomShortage> m_roomShortage;
};

class PfaFile : public TarFile
{
public:
    static inline const QString kManifest = QStringLiteral("FILES");
    static inline const QString kMetadata = QStringLiteral("firmware_metadata");
    static constexpr qint64 kTextMemberCap = 64 * 1024;
    // The keys of firmware_metadata that choose an image; other keys are kept and unused.
    static inline const QStringList kReadKeys{QStringLiteral("IMAGE"), QStringLiteral("BUILD_ID"),
                                              QStringLiteral("CAMERAIMAGE"), QStringLiteral("CAMERAIMAGE_QTX2800")};

    // The limits of a bundle: ArchiveLimits' defaults, and 64 KiB for the
    // manifest and the metadata.
    static ArchiveLimits defaultLimits();

    explicit PfaFile(const QString& bundlePath, const ArchiveLimits& limits = defaultLimits());

    // The whole check: the manifest lists every member but itself and none
    // twice, the metadata gives no read key twice, every listed digest
    // matches, and a bar image is found. Sets barImage (empty
    // when the check fails). Each call checks everything again.
    bool isValid() override;
    // Path of the camera image for a camera model ("QTX2800" has its own
    // key); empty when the metadata has none or it names no verified member.
    QString cameraImagePath(const QString& model) const;
    // Why the last check refused the bundle, which member and which rule, as a line of its own that a user can
    // read after "Invalid PFA file"; empty after a passing check.
    QString refusal() const;

    // Member name of the bar's firmware image, set by a passing isValid.
    QString barImage;
    const QString& barImageName() const { return barImage; }

private:
    // KEY, separator, VALUE lines, in order: blanks collapse, quotes leave the
    // value, a line without the separator gives nothing.
    static QList<QPair<QString, QString>> parseKeyValueText(const QByteArray& text, const QString& separator);
    // The member names the manifest's text lists.
    static QSet<QString> manifestNames(const QByteArray& manifest);
    QList<QPair<QString, QString>> readKeyValueFile(const QString& name, const QString& separator) const;
    bool isUsableMember(const QString& name) const;
    // Keeps `reason` as the refusal; false.
    bool refuse(const QString& reason);
    // Which member the manifest and the archive disagree on, when their counts differ.
    QString countMismatch(const QStringList& members) const;

    QMap<QString, QString> m_metadata; // key to value
    QString m_repeatedKey;             // the first read key the metadata gives twice
    QMap<QString, QString> m_manifest; // member name to digest
    QString m_repeatedName;            // the first name the manifest lists twice
    QSet<QString> m_verified;          // members whose digest matched, after a passing check
    QString m_checkRefusal;
};
