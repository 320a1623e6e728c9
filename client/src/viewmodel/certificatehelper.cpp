#include "viewmodel/certificatehelper.h"

#include "userfiles.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QStringList>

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

} // namespace

CertificateHelper::CertificateHelper(QObject* parent)
    : QObject(parent)
{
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
    qDebug() << "Certificate file size:" << info.size() << "bytes, max allowed:" << m_maxCertificateSize << "bytes";
    return info.size() <= m_maxCertificateSize;
}

QString CertificateHelper::readAndEncodeCertificate(const QUrl& fileUrl) const
{
    const QString path = fileUrl.toLocalFile();
    if (!checkCertificateSize(fileUrl)) {
        const QFileInfo info(path);
        if (info.isFile())
            qWarning() << "Certificate file too large:" << path << "Size:" << info.size()
                       << "bytes, max allowed:" << m_maxCertificateSize << "bytes";
        return {};
    }
    // The file may have been swapped or grown since the check: read one byte more than allowed to see it.
    const RegularFile file = readRegularFile(path, qint64(m_maxCertificateSize) + 1);
    if (!file.regular) {
        qWarning() << "Failed to open certificate file:" << path;
        return {};
    }
    if (file.bytes.size() > m_maxCertificateSize) {
        qWarning() << "Certificate file too large:" << path << "Size:" << file.size
                   << "bytes, max allowed:" << m_maxCertificateSize << "bytes";
        return {};
    }
    return QString::fromLatin1(file.bytes.toBase64());
}

QString CertificateHelper::getCertificateInfo(const QUrl& fileUrl) const
{
    const QString path = fileUrl.toLocalFile();
    const RegularFile file = readRegularFile(path, qint64(m_maxCertificateSize) + 1);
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
