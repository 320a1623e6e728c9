// A certificate file chosen for the bar's 802.1X settings: its size checked against a limit, its bytes in Base64
// for the device, and a short description for a tool tip. Only regular files are read, never more than the limit
// and one byte.
//
// The form reads a file with readCertificate(), off its thread: a file on a network mount that stopped answering
// keeps whatever looks at it (a stat, an open, a read) in the kernel for good, and on the GUI thread that would
// freeze the window, and with it every way of quitting it. The three functions below it stay for callers that may
// wait.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class CertificateHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int maxCertificateSize READ maxCertificateSize WRITE setMaxCertificateSize
                   NOTIFY maxCertificateSizeChanged)

public:
    explicit CertificateHelper(QObject* parent = nullptr);
    ~CertificateHelper() override;

    int maxCertificateSize() const { return m_maxCertificateSize; }
    void setMaxCertificateSize(int size);

    // True for a regular file of at most maxCertificateSize bytes.
    Q_INVOKABLE bool checkCertificateSize(const QUrl& fileUrl) const;
    // The file's bytes in Base64; empty when the file fails the check or cannot be read.
    Q_INVOKABLE QString readAndEncodeCertificate(const QUrl& fileUrl) const;
    // Subject, issuer and validity of the first PEM certificate in the file; else its name, size and date.
    Q_INVOKABLE QString getCertificateInfo(const QUrl& fileUrl) const;

    // Runs the three above on a thread of the read's own, with the limit of now, and reports certificateRead() on
    // this object's thread, unless the object has gone by then; a read the kernel holds for good holds only its own
    // thread.
    Q_INVOKABLE void readCertificate(const QUrl& fileUrl);

signals:
    void maxCertificateSizeChanged();
    // What readCertificate() found: `fits` as checkCertificateSize() answers; where it fits, the Base64 of the file
    // and its description, as readAndEncodeCertificate() and getCertificateInfo() give them.
    void certificateRead(const QUrl& fileUrl, bool fits, const QString& data, const QString& info);

private:
    struct Delivery;

    int m_maxCertificateSize = 10240;
    std::shared_ptr<Delivery> m_delivery; // shared with the reads under way
};
