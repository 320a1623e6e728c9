// The legal notices against what the program links: every library the program, and the project's own shared
// libraries it links, name in their dynamic sections has its notice among the licence texts, each compiled in, each
// named by the end-user terms as "listed beside these terms".
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <elf.h>

#include <cstring>

namespace {

const QString kNotices = QStringLiteral(NORVA_NOTICES_SOURCE_DIR "/client/resources/Licenses/");

// Every library the program may link, by the start of its name, with the notice that covers it and the Debian
// package the notice's text comes from; "" for the system's C and C++ run time, part of every Linux system.
struct NoticeRow {
    const char* library;
    const char* notice;
    const char* package;
};

const NoticeRow kNoticeTable[] = {
    {"libQt6", "Qt", "libqt6core6"},
    {"libhidapi-hidraw.so", "HIDAPI", "libhidapi-hidraw0"},
    {"libusb-1.0.so", "libusb", "libusb-1.0-0"},
    {"libarchive.so", "libarchive", "libarchive13"},
    {"libmsgpackc.so", "msgpack-c", "libmsgpackc2"},
    {"libz.so", "zlib", "zlib1g"},
    {"libgstreamer-1.0.so", "GStreamer", "libgstreamer1.0-0"},
    {"libgstbase-1.0.so", "GStreamer", "libgstreamer1.0-0"},
    {"libgstapp-1.0.so", "GStreamer", "libgstreamer-plugins-base1.0-0"},
    {"libgstvideo-1.0.so", "GStreamer", "libgstreamer-plugins-base1.0-0"},
    {"libglib-2.0.so", "GLib", "libglib2.0-0"},
    {"libgobject-2.0.so", "GLib", "libglib2.0-0"},
    // Qt's OpenGL link interface, where the linker keeps what the program does not call.
    {"libGLX.so", "libglvnd", "libglvnd0"},
    {"libOpenGL.so", "libglvnd", "libglvnd0"},
    {"libc.so", "", ""},
    {"libm.so", "", ""},
    {"libpthread.so", "", ""},
    {"libdl.so", "", ""},
    {"librt.so", "", ""},
    {"libstdc++.so", "", ""},
    {"libgcc_s.so", "", ""},
    {"ld-linux", "", ""},
};

// The notices of no library: the program's own terms and the third-party parts of Qt, which come with Qt's.
const QStringList kOtherNotices{QStringLiteral("EULA"), QStringLiteral("Qt_Third_party")};

const NoticeRow* rowFor(const QString& library)
{
    for (const NoticeRow& row : kNoticeTable) {
        if (library.startsWith(QLatin1String(row.library)))
            return &row;
    }
    return nullptr;
}

struct DynamicSection {
    QStringList needed;
    QStringList runPaths;
    QString error;
};

// The libraries an ELF file names (DT_NEEDED) and the folders it looks in first (DT_RUNPATH, DT_RPATH), read from
// its section headers.
DynamicSection readDynamicSection(const QString& path)
{
    DynamicSection found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        found.error = path + QStringLiteral(": ") + file.errorString();
        return found;
    }
    const qint64 size = file.size();
    const uchar* data = file.map(0, size);
    if (!data || size < qint64(sizeof(Elf64_Ehdr))) {
        found.error = path + QStringLiteral(": cannot be read");
        return found;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, data, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr)
        || header.e_shoff + quint64(header.e_shnum) * sizeof(Elf64_Shdr) > quint64(size)) {
        found.error = path + QStringLiteral(": not a 64-bit ELF file");
        return found;
    }
    auto section = [&](quint64 index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, data + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof entry);
        return entry;
    };
    for (quint64 index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr dynamic = section(index);
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header.e_shnum)
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        if (dynamic.sh_offset + dynamic.sh_size > quint64(size) || strings.sh_offset + strings.sh_size > quint64(size)) {
            found.error = path + QStringLiteral(": a section lies outside the file");
            return found;
        }
        auto text = [&](quint64 offset) {
            if (offset >= strings.sh_size)
                return QString();
            const char* start = reinterpret_cast<const char*>(data + strings.sh_offset + offset);
            return QString::fromLocal8Bit(start, qsizetype(::strnlen(start, strings.sh_size - offset)));
        };
        for (quint64 at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, data + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED)
                found.needed << text(entry.d_un.d_val);
            else if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH)
                found.runPaths << text(entry.d_un.d_val).split(u':', Qt::SkipEmptyParts);
        }
    }
    return found;
}

// What `program` links: the libraries it names, and those that the project's own shared libraries it names (found
// in its run path inside the build folder) name in turn.
QStringList linkedLibraries(const QString& program, QStringList* errors)
{
    const QString build = QDir::cleanPath(QStringLiteral(NORVA_NOTICES_BUILD_DIR)) + u'/';
    QStringList pending{program};
    QSet<QString> read;
    QStringList linked;
    while (!pending.isEmpty()) {
        const QString path = pending.takeFirst();
        if (read.contains(path))
            continue;
        read.insert(path);
        const DynamicSection dynamic = readDynamicSection(path);
        if (!dynamic.error.isEmpty())
            *errors << dynamic.error;
        for (const QString& library : dynamic.needed) {
            QString own;
            for (const QString& folder : dynamic.runPaths) {
                const QString candidate = QDir::cleanPath(folder) + u'/' + library;
                if (candidate.startsWith(build) && QFileInfo::exists(candidate))
                    own = candidate;
            }
            if (!own.isEmpty())
                pending << own;
            else if (!linked.contains(library))
                linked << library;
        }
    }
    return linked;
}

QStringList compiledInNotices()
{
    QFile qrc(QStringLiteral(NORVA_NOTICES_SOURCE_DIR "/client/resources/resources.qrc"));
    if (!qrc.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    static const QRegularExpression entry(QStringLiteral("<file>Licenses/([^<]+)</file>"));
    for (auto it = entry.globalMatch(QString::fromUtf8(qrc.readAll())); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

QString noticeText(const QString& name)
{
    QFile file(kNotices + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestNotices : public QObject
{
    Q_OBJECT

private slots:
    // Every library the program links has its notice, taken from its Debian package, compiled in.
    void everyLinkedLibraryHasItsNotice()
    {
        QStringList errors;
        const QStringList linked = linkedLibraries(QStringLiteral(NORVA_NOTICES_PROGRAM), &errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QVERIFY2(linked.contains(QStringLiteral("libc.so.6")), qPrintable(linked.join(u' ')));
        QVERIFY2(linked.contains(QStringLiteral("libarchive.so.13")), qPrintable(linked.join(u' ')));
        const QStringList compiledIn = compiledInNotices();
        for (const QString& library : linked) {
            const NoticeRow* row = rowFor(library);
            QVERIFY2(row, qPrintable(QStringLiteral("the program links %1, which has no notice: add its Debian "
                                                    "package's copyright file to client/resources/Licenses and a "
                                                    "row to this test's table").arg(library)));
            const QString notice = QLatin1String(row->notice);
            if (notice.isEmpty())
                continue;
            QVERIFY2(compiledIn.contains(notice), qPrintable(notice + QStringLiteral(" is not compiled in")));
            const QString text = noticeText(notice);
            QVERIFY2(!text.isEmpty(), qPrintable(notice));
            if (*row->package)
                QVERIFY2(text.contains(QStringLiteral("(%1, from the Debian package's copyright file)")
                                           .arg(QLatin1String(row->package))),
                         qPrintable(notice + QStringLiteral(" does not come from ") + QLatin1String(row->package)));
        }
    }

    // The notices compiled in are the folder's, each of a library of the table or one of the other two.
    void compiledInNoticesAreTheFolders()
    {
        QStringList folder = QDir(kNotices).entryList(QDir::Files, QDir::Name);
        QStringList compiledIn = compiledInNotices();
        folder.sort();
        compiledIn.sort();
        QCOMPARE(compiledIn, folder);
        for (const QString& notice : compiledIn) {
            bool known = kOtherNotices.contains(notice);
            for (const NoticeRow& row : kNoticeTable)
                known = known || notice == QLatin1String(row.notice);
            QVERIFY2(known, qPrintable(notice + QStringLiteral(" is the notice of no library of the table")));
        }
    }

    // The terms name every other notice as the licences view shows it ("_" as a blank).
    void termsNameEveryNotice()
    {
        const QString terms = noticeText(QStringLiteral("EULA")).simplified();
        QVERIFY(terms.contains(QLatin1String("listed beside these terms")));
        for (const QString& notice : compiledInNotices()) {
            if (notice == QLatin1String("EULA"))
                continue;
            const QString shown = QString(notice).replace(u'_', u' ');
            QVERIFY2(terms.contains(QRegularExpression(QStringLiteral("\\b%1\\b")
                                                           .arg(QRegularExpression::escape(shown)))),
                     qPrintable(QStringLiteral("the terms do not name ") + shown));
        }
    }
};

NORVA_TEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
