// Until the client's certificate helper is registered with the module: the same invokables over plain files.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

// Checks a local file against a size limit and gives QML its bytes as Base64, the read passing the
// same check first.
class StandInCertificateHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int maxCertificateSize MEMBER maxCertificateSize NOTIFY maxCertificateSizeChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE bool checkCertificateSize(const QUrl& fileUrl) const
    {
        // A missing file or a folder fails; the limit is inclusive: by default 10240 bytes pass,
        // 10241 do not.
        const QFileInfo info(fileUrl.toLocalFile());
        return info.isFile() && info.size() <= maxCertificateSize;
    }
    Q_INVOKABLE QString readAndEncodeCertificate(const QUrl& fileUrl) const
    {
        QFile file(fileUrl.toLocalFile());
        if (!checkCertificateSize(fileUrl) || !file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.read(maxCertificateSize + 1).toBase64());
    }
    Q_INVOKABLE QString getCertificateInfo(const QUrl& fileUrl) const
    {
        // Taken from the path alone, so a missing file still gets its name.
        return QStringLiteral("File: ") + QFileInfo(fileUrl.toLocalFile()).fileName();
    }

    // Writing the property emits the change signal; assigning the field from C++ does not.
    int maxCertificateSize = 10240;

signals:
    void maxCertificateSizeChanged();
};
