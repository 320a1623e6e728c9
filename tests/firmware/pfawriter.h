// Writes firmware bundles for tests: ustar archives built header by header
// (any type, name and declared size), a SHA-256 manifest of the listed
// members, and gzip compression; lists what a reader left behind.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace testkit {

// One tar entry. Type flags of ustar: '0' file, '1' hard link, '2' symbolic
// link, '3' character device, '4' block device, '5' folder, '6' FIFO.
struct TarEntry
{
    QByteArray name;
    QByteArray data;
    char type = '0';
    qint64 declaredSize = -1; // -1: the size of data
    QByteArray linkName;

    static TarEntry file(const QByteArray& name, const QByteArray& data) { return {name, data, '0', -1, {}}; }
    static TarEntry special(const QByteArray& name, char type, const QByteArray& linkName = {})
    {
        return {name, {}, type, 0, linkName};
    }
};

// The 512-byte ustar header of an entry.
QByteArray ustarHeader(const TarEntry& entry);
// Header and data of each entry, each padded to 512 bytes, and the two
// empty blocks that end an archive.
QByteArray tarArchive(const QList<TarEntry>& entries);
QByteArray gzip(const QByteArray& data);
// Compression bombs, without compressing what they unpack to: `head`, then
// `zeros` zero bytes. zstd: one frame, `head` in raw blocks, the zeros in
// run-length blocks of 128 KiB (4 bytes each). gzip: `head` as one member,
// then `runs` members of 16 MiB of zeros each.
QByteArray zstdWithZeros(const QByteArray& head, qint64 zeros);
QByteArray gzipWithZeroRuns(const QByteArray& head, int runs);
QByteArray sha256Hex(const QByteArray& data);

// What a bundle's reader left in a folder: every path below it, relative and
// sorted; folders end in "/". Links are not followed.
QStringList folderTree(const QString& folder);

// A bundle: members listed in FILES with their digests, the metadata member
// (listed too), and entries outside the manifest.
class PfaBuilder
{
public:
    // A member that FILES lists.
    PfaBuilder& member(const QByteArray& name, const QByteArray& data);
    // The firmware_metadata member, listed in FILES.
    PfaBuilder& metadata(const QByteArray& text);
    // An entry FILES does not list, written after the members.
    PfaBuilder& extra(const TarEntry& entry);
    // Replaces the manifest FILES would have.
    PfaBuilder& manifest(const QByteArray& text);

    // "<digest>  <name>\n" for every listed member, in the order added.
    QByteArray manifestText() const;
    // FILES first, then the members, then the extra entries.
    QList<TarEntry> entries() const;
    QByteArray archive() const { return tarArchive(entries()); }

private:
    QList<TarEntry> m_members;
    QList<TarEntry> m_extras;
    QByteArray m_manifest;
    bool m_manifestGiven = false;
};

// The example bundle: bar-7.3.img, camera-std.bin, camera-wide.bin and a
// firmware_metadata that names them all.
inline const QByteArray kExampleMetadata = "BUILD_ID=7.3.0-118\nIMAGE=bar-7.3.img\nCAMERAIMAGE=camera-std.bin\n"
                                           "CAMERAIMAGE_QTX2800=camera-wide.bin\n";
PfaBuilder exampleBundle(const QByteArray& metadata = kExampleMetadata);

} // namespace testkit

Q_DECLARE_METATYPE(testkit::TarEntry)
