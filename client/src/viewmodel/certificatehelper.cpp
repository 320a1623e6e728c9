#include "viewmodel/certificatehelper.h"

#include "userfiles.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSslCertificate>
#include <QStringList>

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

bool fitsLimit(const QUrl& fileUrl, int limit)
{
    const QString path = fileUrl.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists()) {
        qWarning() << "Certificate file does not exist:" << path;
        return false;
    }
    if (!info.isFile()) {
        qWarning() << "Certificate file is not a regular file:" << path;
        return false;
    }
    qDebug() << "Certificate file size:" << info.size() << "bytes, max allowed:" << limit << "bytes";
    return info.size() <= limit;
}

QString encodedCertificate(const QUrl& fileUrl, int limit)
{
    const QString path = fileUrl.toLocalFile();
    if (!fitsLimit(fileUrl, limit)) {
        const QFileInfo info(path);
        if (info.isFile())
            qWarning() << "Certificate file too large:" << path << "Size:" << info.size()
                       << "bytes, max allowed:" << limit << "bytes";
        return {};
    }
    // The file may have been swapped or grown since the check: read one byte more than allowed to see it.
    const RegularFile file = readRegularFile(path, qint64(limit) + 1);
    if (!file.regular) {
        qWarning() << "Failed to open certificate file:" << path;
        return {};
    }
    if (file.bytes.size() > limit) {
        qWarning() << "Certificate file too large:" << path << "Size:" << file.size
                   << "bytes, max allowed:" << limit << "bytes";
        return {};
    }
    return QString::fromLatin1(file.bytes.toBase64());
}

QString certificateInfo(const QUrl& fileUrl, int limit)
{
    const QString path = fileUrl.toLocalFile();
    const RegularFile file = readRegularFile(path, qint64(limit) + 1);
    if (!file.regular)
        return QStringLiteral("Error: Could not open file");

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

} // namespace

// Where a read's outcome goes: the helper while it lives. A read looks under the lock, so the helper cannot go
// between its look and its post; the helper's end clears it, and takes what was posted to it along.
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

bool CertificateHelper::checkCertificateSize(const QUrl& fileUrl) const
{
    return fitsLimit(fileUrl, m_maxCertificateSize);
}

QString CertificateHelper::readAndEncodeCertificate(const QUrl& fileUrl) const
{
    return encodedCertificate(fileUrl, m_maxCertificateSize);
}

QString CertificateHelper::getCertificateInfo(const QUrl& fileUrl) const
{
    return certificateInfo(fileUrl, m_maxCertificateSize);
}

void CertificateHelper::readCertificate(const QUrl& fileUrl)
{
    std::thread([fileUrl, limit = m_maxCertificateSize, delivery = m_delivery] {
        const bool fits = fitsLimit(fileUrl, limit);
        const QString data = fits ? encodedCertificate(fileUrl, limit) : QString();
        const QString info = fits ? certificateInfo(fileUrl, limit) : QString();
        const QMutexLocker locker(&delivery->lock);
        if (CertificateHelper* helper = delivery->helper) {
            QMetaObject::invokeMethod(
                helper, [helper, fileUrl, fits, data, info] { emit helper->certificateRead(fileUrl, fits, data, info); },
                Qt::QueuedConnection);
        }
    }).detach();
}
