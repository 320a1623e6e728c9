// A certificate file chosen for the bar's 802.1X settings: its size checked against a limit, its bytes in Base64
// for the device, and a short description for a tool tip. Only regular files are read, never more than the limit
// and one byte.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class CertificateHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int maxCertificateSize READ maxCertificateSize WRITE setMaxCertificateSize
                   NOTIFY maxCertificateSizeChanged)

public:
    explicit CertificateHelper(QObject* parent = nullptr);

    int maxCertificateSize() const { return m_maxCertificateSize; }
    void setMaxCertificateSize(int size);

    // True for a regular file of at most maxCertificateSize bytes.
    Q_INVOKABLE bool checkCertificateSize(const QUrl& fileUrl) const;
    // The file's bytes in Base64; empty when the file fails the check or cannot be read.
    Q_INVOKABLE QString readAndEncodeCertificate(const QUrl& fileUrl) const;
    // Subject, issuer and validity of the first PEM certificate in the file; else its name, size and date.
    Q_INVOKABLE QString getCertificateInfo(const QUrl& fileUrl) const;

signals:
    void maxCertificateSizeChanged();

private:
    int m_maxCertificateSize = 10240;
};
