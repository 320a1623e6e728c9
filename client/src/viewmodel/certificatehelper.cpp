#include "viewmodel/certificatehelper.h"

#include "userfiles.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSslCertificate>
#include <QStringList>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unistd.h>

namespace {

// A regular file at `path`, opened under the rule of the files the user names (a FIFO, a device or a folder is
// refused without being opened or waited on): its size, and up to `maxBytes` of its bytes.
struct RegularFile
{
    bool regular = false; // false: missing, unreadable or not a regular file
    qint64 size = 0;
    QDateTime modified;
    QByteArray bytes;
};

RegularFile readRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFile file;
    const userfiles::OpenedFile opened = userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    if (opened.fd < 0)
        return file;
    QFile reader;
    if (!reader.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return file;
    }
    file.regular = true;
    file.size = opened.size;
    file.modified = reader.fileTime(QFileDevice::FileModificationTime);
    file.bytes = reader.read(qMax<qint64>(0, maxBytes));
    return file;
}

QString commonNames(const QStringList& names)
{
    return names.join(QStringLiteral(", "));
}

// What a look at the file's path found, before anything is said of it.
struct PathFacts
{
    bool exists = false;
    bool isFile = false;
    qint64 size = 0;

    bool fitsIn(int limit) const { return isFile && size <= limit; }
};

PathFacts factsOf(const QString& path)
{
    const QFileInfo info(path);
    return PathFacts{info.exists(), info.isFile(), info.size()};
}

// The file at `path` when the look found one that fits, else nothing. It may have been swapped or grown since the
// look: one byte more than allowed is read to see it.
RegularFile readIfItFits(const QString& path, const PathFacts& facts, int limit)
{
    return facts.fitsIn(limit) ? readRegularFile(path, qint64(limit) + 1) : RegularFile{};
}

// What the look that found `facts` and the read that gave `file` make of the file at `path`, with the reason logged
// where it cannot be sent.
CertificateHelper::Outcome outcomeOf(const QString& path, const PathFacts& facts, const RegularFile& file, int limit)
{
    if (!facts.exists) {
        qWarning() << "Certificate file does not exist:" << path;
        return CertificateHelper::Unreadable;
    }
    if (!facts.isFile) {
        qWarning() << "Certificate file is not a regular file:" << path;
        return CertificateHelper::Unreadable;
    }
    qDebug() << "Certificate file size:" << facts.size << "bytes, max allowed:" << limit << "bytes";
    if (!facts.fitsIn(limit)) {
        qWarning() << "Certificate file too large:" << path << "Size:" << facts.size << "bytes, max allowed:" << limit
                   << "bytes";
        return CertificateHelper::TooLarge;
    }
    if (!file.regular) {
        qWarning() << "Failed to open certificate file:" << path;
        return CertificateHelper::Unreadable;
    }
    if (file.bytes.size() > limit) {
        qWarning() << "Certificate file too large:" << path << "Size:" << file.size << "bytes, max allowed:" << limit
                   << "bytes";
        return CertificateHelper::TooLarge;
    }
    return CertificateHelper::Read;
}

// What the window shows of the certificate in `file`, read whole from `path`.
QString describedCertificate(const QString& path, const RegularFile& file)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.bytes, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull()) {
        return QStringLiteral("File: %1\nSize: %2 bytes\nLast Modified: %3")
            .arg(QFileInfo(path).fileName())
            .arg(file.size)
            .arg(file.modified.toString(Qt::TextDate));
    }
    const QSslCertificate& certificate = certificates.first();
    return QStringLiteral("Subject: ") + commonNames(certificate.subjectInfo(QSslCertificate::CommonName))
        + QStringLiteral("\nIssuer: ") + commonNames(certificate.issuerInfo(QSslCertificate::CommonName))
        + QStringLiteral("\nValid from: ") + certificate.effectiveDate().toString(Qt::TextDate)
        + QStringLiteral("\nValid until: ") + certificate.expiryDate().toString(Qt::TextDate);
}

// The reads under way and the end of the application. A read looks at the file and reads it (where a mount that
// stopped answering can hold it for good) without the gate; what it then says of the file, the parse of its
// certificate and its report run inside it. The application's end closes the gate before the libraries' exit handlers
// run (the certificate parser's among them): it waits for a read that is past its file, and a read still at its file
// says nothing once it is through. Never destroyed: a read may outlive every static object.
struct ReadGate
{
    std::shared_mutex lock;
    bool closed = false;
};

ReadGate& readGate()
{
    static ReadGate* const gate = new ReadGate;
    return *gate;
}

void closeReadGate()
{
    ReadGate& gate = readGate();
    const std::unique_lock locker(gate.lock);
    gate.closed = true;
}

} // namespace

// Where a read's outcome goes: the helper while it lives. A read tells what it found of the file (its log lines, the
// parse, the post) under the lock, so the helper cannot go meanwhile; the helper's end clears it, and takes what was
// posted to it along.
struct CertificateHelper::Delivery
{
    QMutex lock;
    CertificateHelper* helper = nullptr;
};

CertificateHelper::CertificateHelper(QObject* parent)
    : QObject(parent)
    , m_delivery(std::make_shared<Delivery>())
{
    m_delivery->helper = this;
}

CertificateHelper::~CertificateHelper()
{
    const QMutexLocker locker(&m_delivery->lock);
    m_delivery->helper = nullptr;
}

void CertificateHelper::setMaxCertificateSize(int size)
{
    if (size == m_maxCertificateSize)
        return;
    m_maxCertificateSize = size;
    emit maxCertificateSizeChanged();
}

int CertificateHelper::readCertificate(const QUrl& fileUrl)
{
    static std::once_flag gateClosedAtTheEnd;
    std::call_once(gateClosedAtTheEnd, [] { qAddPostRoutine(closeReadGate); });
    const int read = ++m_reads;
    std::thread([read, fileUrl, limit = m_maxCertificateSize, delivery = m_delivery] {
        const QString path = fileUrl.toLocalFile();
        const PathFacts facts = factsOf(path);
        const RegularFile file = readIfItFits(path, facts, limit);
        ReadGate& gate = readGate();
        const std::shared_lock open(gate.lock);
        if (gate.closed)
            return;
        // A read whose helper has gone (the form closed) says nothing; the helper's end waits for one that is
        // telling, which no longer waits on the file.
        const QMutexLocker locker(&delivery->lock);
        CertificateHelper* const helper = delivery->helper;
        if (!helper)
            return;
        const Outcome outcome = outcomeOf(path, facts, file, limit);
        const QString data = outcome == Read ? QString::fromLatin1(file.bytes.toBase64()) : QString();
        const QString info = outcome == Read ? describedCertificate(path, file) : QString();
        QMetaObject::invokeMethod(
            helper,
            [helper, read, fileUrl, outcome, data, info] {
                emit helper->certificateRead(read, fileUrl, outcome, data, info);
            },
            Qt::QueuedConnection);
    }).detach();
    return read;
}
