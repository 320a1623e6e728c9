// A certificate file chosen for the bar's 802.1X settings: its size checked against a limit, its bytes in Base64
// for the device, and a short description for a tool tip. Only regular files are read, never more than the limit
// and one byte.
//
// A file is read with readCertificate(), off the caller's thread, and nothing else here looks at a file: a file on a
// network mount that stopped answering keeps whatever looks at it (a stat, an open, a read) in the kernel for good,
// and on the GUI thread that would freeze the window, and with it every way of quitting it.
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
    // What a read found of the file.
    enum Outcome {
        Read,       // a regular file of at most maxCertificateSize bytes, read whole
        TooLarge,   // larger than maxCertificateSize bytes (when looked at, or by the time it was read)
        Unreadable, // missing, not a regular file, or it could not be opened
    };
    Q_ENUM(Outcome)

    explicit CertificateHelper(QObject* parent = nullptr);
    ~CertificateHelper() override;

    int maxCertificateSize() const { return m_maxCertificateSize; }
    void setMaxCertificateSize(int size);

    // Reads the file on a thread of the read's own, with the limit of now, and reports certificateRead() on this
    // object's thread, unless the object has gone by then; a read the kernel holds for good holds only its own
    // thread. The result numbers the read, 1 for this object's first: the report carries it, so that a caller
    // that chose again meanwhile can tell an earlier read's report from the one it waits for.
    Q_INVOKABLE int readCertificate(const QUrl& fileUrl);

signals:
    void maxCertificateSizeChanged();
    // What the read numbered `read` found: where the outcome is Read, the file's bytes in Base64 and its description
    // (subject, issuer and validity of its first PEM certificate, else its name, size and date); else both empty.
    void certificateRead(int read, const QUrl& fileUrl, CertificateHelper::Outcome outcome, const QString& data,
                         const QString& info);

private:
    struct Delivery;

    int m_maxCertificateSize = 10240;
    int m_reads = 0;
    std::shared_ptr<Delivery> m_delivery; // shared with the reads under way
};
