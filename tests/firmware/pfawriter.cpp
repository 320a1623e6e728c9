/*
 * Builds tar, gzip and zstd byte streams in memory, and lists what lies below a folder on disk.
 * PfaBuilder collects entries; entries() puts the manifest in front of them, and tarArchive()
 * turns each into a header block from ustarHeader(), its data and padding. Compression is a
 * separate step on the finished bytes. Nothing checks that an archive makes sense, so a test can
 * declare a false size, give a wrong manifest or add unlisted entries.
 */
#include "pfawriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace testkit {

namespace {

constexpr int kBlock = 512;

// Fields of the ustar header: offset and length.
struct Field
{
    int offset;
    int length;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kUname{265, 32};
constexpr Field kGname{297, 32};
constexpr Field kPrefix{345, 155};

// Leaves the rest of the field as it was: zero bytes in a fresh header, which end a short text. A
// value may fill its field completely and then has no NUL.
void put(QByteArray& header, Field field, const QByteArray& value)
{
    Q_ASSERT(value.size() <= field.length);
    std::memcpy(header.data() + field.offset, value.constData(), static_cast<size_t>(value.size()));
}

// A number as octal digits ending in NUL, filling the field; base-256 for
// what octal cannot hold.
void putNumber(QByteArray& header, Field field, qint64 value)
{
    // One byte stays free for the NUL, so the 12-byte size field holds 11 digits: 4000 becomes
    // "00000007640", and 8 GiB is the first size that needs base-256.
    const QByteArray octal = QByteArray::number(value, 8);
    if (octal.size() < field.length) {
        put(header, field, octal.rightJustified(field.length - 1, '0'));
        return;
    }
    // The high bit of the first byte marks base-256; the loop then fills the other bytes from the
    // last one back, most significant first.
    header[field.offset] = char(0x80);
    for (int i = field.length - 1; i > 0; --i, value >>= 8)
        header[field.offset + i] = char(value & 0xff);
}

} // namespace

QByteArray ustarHeader(const TarEntry& entry)
{
    QByteArray header(kBlock, '\0');
    QByteArray name = entry.name;
    if (name.size() > kName.length) {
        // ustar keeps a long name's leading folders in the prefix field.
        const qsizetype slash = name.indexOf('/', std::max<qsizetype>(0, name.size() - kName.length - 1));
        Q_ASSERT(slash > 0 && slash <= kPrefix.length && name.size() - slash - 1 <= kName.length);
        put(header, kPrefix, name.left(slash));
        name = name.mid(slash + 1);
    }
    put(header, kName, name);
    putNumber(header, kMode, entry.type == '5' ? 0755 : 0644);
    putNumber(header, kUid, 1000);
    putNumber(header, kGid, 1000);
    // The declared size goes into the header only; tarArchive() still writes and pads the real
    // data, so the two can disagree.
    putNumber(header, kSize, entry.declaredSize >= 0 ? entry.declaredSize : entry.data.size());
    putNumber(header, kMtime, 1700000000);
    put(header, kType, QByteArray(1, entry.type));
    put(header, kLinkName, entry.linkName);
    // Length 6 takes in the literal's own NUL, which is part of the magic; the version after it
    // has none.
    put(header, kMagic, QByteArray("ustar", 6));
    put(header, kVersion, "00");
    put(header, kUname, "build");
    put(header, kGname, "build");

    // The checksum counts its own field as eight blanks.
    put(header, kChecksum, QByteArray(kChecksum.length, ' '));
    unsigned sum = 0;
    for (const char byte : std::as_const(header))
        sum += static_cast<unsigned char>(byte);
    put(header, kChecksum, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return header;
}

QByteArray tarArchive(const QList<TarEntry>& entries)
{
    QByteArray archive;
    for (const TarEntry& entry : entries) {
        archive += ustarHeader(entry);
        archive += entry.data;
        // 4000 bytes of data leave 416 in their last block and get 96 zeros. The outer remainder
        // turns a full 512 into 0 when the data ends on a block boundary.
        archive += QByteArray((kBlock - entry.data.size() % kBlock) % kBlock, '\0');
    }
    archive += QByteArray(2 * kBlock, '\0');
    return archive;
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // Window bits of 15 give the largest window; the added 16 asks zlib for a gzip header and
    // trailer instead of its own format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // With room for the worst case, a single deflate() call with Z_FINISH can write the whole
    // stream; the buffer is cut to the written length afterwards.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray zstdWithZeros(const QByteArray& head, qint64 zeros)
{
    constexpr qint64 kMaxBlock = 128 * 1024;
    enum BlockType { Raw = 0, RunLength = 1 };
    QByteArray frame = QByteArray::fromHex("28b52ffd"); // magic number 0xFD2FB528, little-endian
    frame += char(0x00); // frame header: no content size, no checksum, no dictionary; a window descriptor follows
    frame += char(0x38); // window: 2^(10 + 7) bytes, 128 KiB
    const auto block = [&frame](bool last, BlockType type, qint64 size) {
        // Bit 0 marks the last block, bits 1 and 2 hold the type, the size starts at bit 3. A last
        // run of 131072 zeros gives 0x100003, written low byte first as 03 00 10.
        const quint32 header = quint32(last) | quint32(type) << 1 | quint32(size) << 3;
        frame += char(header & 0xff);
        frame += char((header >> 8) & 0xff);
        frame += char((header >> 16) & 0xff);
    };
    for (qint64 offset = 0; offset < head.size(); offset += kMaxBlock) {
        const QByteArray part = head.mid(offset, kMaxBlock);
        // A raw block is the last one only when no zeros follow; otherwise the loop below sets the
        // mark.
        block(zeros == 0 && offset + part.size() == head.size(), Raw, part.size());
        frame += part;
    }
    for (qint64 left = zeros; left > 0; left -= kMaxBlock) {
        // The size here is what the block unpacks to; the single byte after it is the one
        // repeated. 300000 zeros become two blocks of 131072 and a last one of 37856.
        block(left <= kMaxBlock, RunLength, std::min(left, kMaxBlock));
        frame += char(0x00);
    }
    return frame;
}

QByteArray gzipWithZeroRuns(const QByteArray& head, int runs)
{
    // Compressed once and appended as often as asked: gzip members set end to end unpack to their
    // joined contents, so 64 runs make 1 GiB.
    const QByteArray run = gzip(QByteArray(16 << 20, '\0'));
    QByteArray stream = gzip(head);
    stream.reserve(stream.size() + run.size() * runs);
    for (int i = 0; i < runs; ++i)
        stream += run;
    return stream;
}

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QStringList folderTree(const QString& folder)
{
    QStringList paths;
    // Hidden and System bring in dot files, broken links and FIFOs, so that unexpected leftovers
    // show up too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() looks through a link, so a link to a folder needs the second check to be listed
        // without the slash.
        paths.append(QDir(folder).relativeFilePath(info.filePath())
                     + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString()));
    }
    paths.sort();
    return paths;
}

PfaBuilder& PfaBuilder::member(const QByteArray& name, const QByteArray& data)
{
    m_members.append(TarEntry::file(name, data));
    return *this;
}

PfaBuilder& PfaBuilder::metadata(const QByteArray& text)
{
    return member("firmware_metadata", text);
}

PfaBuilder& PfaBuilder::extra(const TarEntry& entry)
{
    m_extras.append(entry);
    return *this;
}

PfaBuilder& PfaBuilder::manifest(const QByteArray& text)
{
    m_manifest = text;
    // A flag of its own, because an empty manifest is also one that a test can give.
    m_manifestGiven = true;
    return *this;
}

QByteArray PfaBuilder::manifestText() const
{
    if (m_manifestGiven)
        return m_manifest;
    QByteArray text;
    // Digests are taken at the time of the call, so members added later still get their line.
    // Extras are left out.
    for (const TarEntry& member : m_members)
        text += sha256Hex(member.data) + "  " + member.name + '\n';
    return text;
}

QList<TarEntry> PfaBuilder::entries() const
{
    QList<TarEntry> entries{TarEntry::file("FILES", manifestText())};
    entries += m_members;
    entries += m_extras;
    return entries;
}

PfaBuilder exampleBundle(const QByteArray& metadata)
{
    PfaBuilder bundle;
    // The three images have different contents and sizes (4000, 4200 and 4080 bytes), so a mix-up
    // shows in digest and length. The caller can go on adding to the returned builder.
    bundle.member("bar-7.3.img", QByteArray("bar image 7.3.0-118 ").repeated(200))
        .member("camera-std.bin", QByteArray("camera image, standard lens ").repeated(150))
        .member("camera-wide.bin", QByteArray("camera image, wide lens ").repeated(170))
        .metadata(metadata);
    return bundle;
}

} // namespace testkit
