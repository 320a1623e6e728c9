// Firmware bundles (.pfa): a tar archive holding the bar's image, camera
// images, a metadata member (firmware_metadata, KEY=VALUE lines) and a
// manifest (FILES, one "<sha256>  <name>" line for every other member).
//
// The archive is unpacked in the process into a private folder that lives as
// long as the object. Only regular files whose name is a single path
// component are written, each created new; hidden names, folders and what is
// inside them are skipped. A link, device, FIFO, socket, a name that climbs
// out ("..") or starts at the root, an entry or a total above its cap, or too
// many entries refuse the whole archive: nothing that was written stays.
//
// Every name that the metadata gives (bar image, camera images) is usable only
// when it is a member that the manifest lists and whose digest matched.
#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QTemporaryDir;

// What an archive may hold before it is refused whole. Tests make them small.
struct ArchiveLimits
{
    static constexpr qint64 kFileLimit = (qint64(1) << 32) - 1; // below 4 GiB, as any firmware file

    qint64 maxEntrySize = kFileLimit; // declared or written size of any one entry
    qint64 maxTotalSize = kFileLimit; // all entries together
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
    explicit TarFile(const QString& archivePath, const ArchiveLimits& limits = ArchiveLimits());
    virtual ~TarFile();
    TarFile(const TarFile&) = delete;
    TarFile& operator=(const TarFile&) = delete;

    // The extraction folder, "/" and `name`; empty when there is no
    // extraction folder. It does not check that such a member exists.
    QString filePath(const QString& name) const;
    // The members: the regular, non-hidden files of the extraction folder,
    // sorted by name ignoring case.
    QStringList files() const;
    // At least one member.
    virtual bool isValid();

private:
    bool unpack(const QString& archivePath, const ArchiveLimits& limits);

    std::unique_ptr<QTemporaryDir> m_tempDir;
};

class PfaFile : public TarFile
{
public:
    static inline const QString kManifest = QStringLiteral("FILES");
    static inline const QString kMetadata = QStringLiteral("firmware_metadata");
    static constexpr qint64 kTextMemberCap = 64 * 1024;

    // The limits of a bundle: ArchiveLimits' defaults, and 64 KiB for the
    // manifest and the metadata.
    static ArchiveLimits defaultLimits();

    explicit PfaFile(const QString& bundlePath, const ArchiveLimits& limits = defaultLimits());

    // The whole check: the manifest lists every member but itself, every
    // listed digest matches, and a bar image is found. Sets barImage (empty
    // when the check fails). Each call checks everything again.
    bool isValid() override;
    // Path of the camera image for a camera model ("QTX2800" has its own
    // key); empty when the metadata has none or it names no verified member.
    QString cameraImagePath(const QString& model) const;

    // Member name of the bar's firmware image, set by a passing isValid.
    QString barImage;

private:
    QMap<QString, QVariant> readKeyValueFile(const QString& name, const QString& separator) const;
    bool isUsableMember(const QString& name) const;
    static QString fileChecksum(const QString& path);

    QMap<QString, QVariant> m_metadata;
    QMap<QString, QVariant> m_manifest; // digest to member name
    QSet<QString> m_verified;           // members whose digest matched, after a passing check
};
