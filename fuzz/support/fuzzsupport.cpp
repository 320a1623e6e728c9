/*
 * Cuts an input into fields, provides scratch files for it, and aborts the process when a file
 * cannot be written or a checked property fails. libFuzzer calls LLVMFuzzerInitialize once, before
 * the first input, and from then on Qt's messages are dropped. Failures are therefore printed
 * straight to stderr.
 */
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

namespace fuzz {

QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QList<QByteArray> fields(const uint8_t* data, size_t size, int count)
{
    const QByteArray input = bytes(data, size);
    const qsizetype separatorSize = qsizetype(std::strlen(kFieldSeparator));
    QList<QByteArray> found;
    qsizetype begin = 0;
    // With count 2, the pieces a, b and c joined by separators give two fields: a, then b and c
    // with their separator intact. An empty input still yields one empty field.
    while (found.size() < count - 1) {
        const qsizetype end = input.indexOf(kFieldSeparator, begin);
        if (end < 0)
            break;
        found.append(input.mid(begin, end - begin));
        begin = end + separatorSize;
    }
    found.append(input.mid(begin));
    return found;
}

QString scratchFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/norva-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "No scratch folder: %s\n", qPrintable(folder.errorString()));
        std::abort();
    }
    return folder.path();
}

void writeFile(const QString& path, const QByteArray& data)
{
    // A new file: truncating one makes ext4 flush it when it is closed.
    QFile::remove(path);
    QFile file(path);
    // NewOnly makes the open fail if the old file could not be removed. A short write counts as a
    // failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "Cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        std::abort();
    }
}

void checkFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "Fuzz check failed at %s:%d: %s\n", file, line, condition);
    std::abort();
}

} // namespace fuzz
