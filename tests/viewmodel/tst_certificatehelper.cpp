// The certificate helper's read, off the caller's thread: the size limit, Base64 of the file as it is, the
// description of a PEM certificate or of any other file, and files that are not regular files.
#include "eventwait.h"
#include "testmain.h"
#include "viewmodel/certificatehelper.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// "CN=Norva Test Client, O=Norva", self-signed, 2026 to 2036.
const QByteArray kClientPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmTCCAUCgAwIBAgIBATAKBggqhkjOPQQDAjAsMRowGAYDVQQDDBFOb3J2YSBU\n"
    "ZXN0IENsaWVudDEOMAwGA1UECgwFTm9ydmEwHhcNMjYxMjEyMTg0ODMyWhcNMzYx\n"
    "MjA5MTg0ODMyWjAsMRowGAYDVQQDDBFOb3J2YSBUZXN0IENsaWVudDEOMAwGA1UE\n"
    "CgwFTm9ydmEwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQZJU7NK9PZGCA3xUZT\n"
    "XzAlyF/6VVNVuBA+iEq+DoV0xHfjYBvamQQYzUoAhiVfSWzfv6yeI6B7gGbd0JdO\n"
    "IYToo1MwUTAdBgNVHQ4EFgQUwwOCUvxDYMSsUwbf6rbT3/BpKigwHwYDVR0jBBgw\n"
    "FoAUwwOCUvxDYMSsUwbf6rbT3/BpKigwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjO\n"
    "PQQDAgNHADBEAiBLENJ4zTNXatGmhcD4dnSuWDUIM+R7DP9WEaAwi9vmMwIgBIR1\n"
    "QMme2LHjWNkwSJD4UntVG4AIeg3QICCANCdSpJc=\n"
    "-----END CERTIFICATE-----\n";
// "O=No Common Name": no common name at all.
const QByteArray kNoNamePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBdTCCARqgAwIBAgIBAjAKBggqhkjOPQQDAjAZMRcwFQYDVQQKDA5ObyBDb21t\n"
    "b24gTmFtZTAeFw0yNjEyMTIxODQ4MzJaFw0zNjEyMDkxODQ4MzJaMBkxFzAVBgNV\n"
    "BAoMDk5vIENvbW1vbiBOYW1lMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEfWYv\n"
    "qjCTZ+Sxd4uBTvrBdMETx5irLTSeB0fKAyASTa5N2rkOyo7xK7pHuWJBPO347PIT\n"
    "V4SB1Ug6Nzqrht56raNTMFEwHQYDVR0OBBYEFH44gixA5vJrT6fHcvlWBKGtYlQP\n"
    "MB8GA1UdIwQYMBaAFH44gixA5vJrT6fHcvlWBKGtYlQPMA8GA1UdEwEB/wQFMAMB\n"
    "Af8wCgYIKoZIzj0EAwIDSQAwRgIhANt74ImLnbJfSxm+YtX65+55r7tij2MNEfCj\n"
    "UeOeMG8aAiEAyPtI/ASh9JwIRdodKp2ubiPSOTnxNr6qh8tYoElmxFY=\n"
    "-----END CERTIFICATE-----\n";

} // namespace

// Writes files into a temporary folder, has a CertificateHelper read them, and compares the
// outcome, the Base64 data and the description carried by its certificateRead signal. Most cases
// go through write(), which turns bytes into a file URL, and readThrough(), which starts one read
// and waits for its report. The last two cases listen to the signal themselves, because they check
// read numbers, timing and the helper's lifetime. The folder is shared by all cases, while each
// case makes its own helper, so the size limit starts at its default and the read numbers at 1.
class TestCertificateHelper : public QObject
{
    Q_OBJECT

private:
    // QTest runs all the functions on one object, so files written by one case or data row are
    // still there for the next.
    QTemporaryDir m_dir;

    // The file is closed when `file` goes out of scope, so the caller gets the URL of a complete
    // file.
    QUrl write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(name));
        // A short write counts as a failure too. The whole run stops here, since QVERIFY cannot
        // return from a function that has a result.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return QUrl::fromLocalFile(file.fileName());
    }

    // What the helper's read of `url` reported; an empty list when it reported nothing in time.
    struct Report {
        // The default matters when no report came: readThrough() then returns an empty Report, and
        // a case that expects Read or TooLarge fails on it.
        CertificateHelper::Outcome outcome = CertificateHelper::Unreadable;
        QString data;
        QString info;
    };

    // Waiting runs the caller's event loop, which is what delivers a report posted from another
    // thread.
    static Report readThrough(CertificateHelper& helper, const QUrl& url)
    {
        // The spy has to be connected before the read starts, or an early report could be missed.
        QSignalSpy read(&helper, &CertificateHelper::certificateRead);
        const int number = helper.readCertificate(url);
        // wait() returns after the first emission or on the timeout; the size check also rejects
        // two reports that arrive together.
        if (!read.wait(norvatest::kEventWaitMs) || read.size() != 1) {
            qWarning("the read of %s reported nothing", qPrintable(url.toString()));
            return {};
        }
        // The signal's arguments are, in order, the read's number, its URL, the outcome, the
        // Base64 data and the description.
        const QList<QVariant> outcome = read.takeFirst();
        if (outcome.at(0).toInt() != number || outcome.at(1).toUrl() != url)
            qWarning("the read of %s reported another read", qPrintable(url.toString()));
        return {outcome.at(2).value<CertificateHelper::Outcome>(), outcome.at(3).toString(), outcome.at(4).toString()};
    }

private slots:
    void sizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");

        // The limit is inclusive. No limit is set in this case, so the two rows also pin the
        // default at 10240 bytes.
        QTest::newRow("at the limit") << 10240 << true;
        QTest::newRow("one byte over") << 10241 << false;
    }

    void sizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);

        CertificateHelper helper;
        // The limit counts the bytes of the file, not of its encoding: 10240 bytes become 13656
        // Base64 characters and are still accepted.
        const QByteArray bytes(size, '\x5a');
        const Report report = readThrough(helper, write(QStringLiteral("sized.bin"), bytes));
        QCOMPARE(report.outcome, accepted ? CertificateHelper::Read : CertificateHelper::TooLarge);
        // A file over the limit reports no data at all, not the encoding of its first 10240 bytes.
        QCOMPARE(report.data, accepted ? QString::fromLatin1(bytes.toBase64()) : QString());
    }

    void limitProperty()
    {
        CertificateHelper helper;
        QSignalSpy changed(&helper, &CertificateHelper::maxCertificateSizeChanged);
        // Setting the value already in force must not signal a change; the next call, with a new
        // value, signals once.
        helper.setMaxCertificateSize(10240);
        QCOMPARE(changed.count(), 0);
        helper.setMaxCertificateSize(4);
        QCOMPARE(changed.count(), 1);
        // Five bytes against a limit of 4: the new limit holds for reads started after the setter.
        QCOMPARE(readThrough(helper, write(QStringLiteral("five.bin"), "12345")).outcome, CertificateHelper::TooLarge);
    }

    void pemDescribedByItsFirstCertificateAndEncodedWhole()
    {
        CertificateHelper helper;
        // The order decides the description: with kNoNamePem first, the subject line would be
        // empty.
        const QByteArray both = kClientPem + kNoNamePem;
        const Report report = readThrough(helper, write(QStringLiteral("chain.pem"), both));
        QCOMPARE(report.outcome, CertificateHelper::Read);
        // The expected data is the Base64 of the PEM text itself, with its header lines and line
        // breaks and with both certificates, not of the DER inside it.
        QCOMPARE(report.data, QString::fromLatin1(both.toBase64()));
        const QStringList lines = report.info.split(QLatin1Char('\n'));
        // Exactly four lines also means no line break at the end, which would make split() return
        // a fifth, empty entry.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("Subject: Norva Test Client"));
        QCOMPARE(lines.at(1), QStringLiteral("Issuer: Norva Test Client"));
        // Only the label and the year are compared, so the format of the date and the time zone do
        // not affect the result.
        QVERIFY(lines.at(2).startsWith(QStringLiteral("Valid from: ")) && lines.at(2).contains(QStringLiteral("2026")));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("Valid until: ")) && lines.at(3).contains(QStringLiteral("2036")));

        const QUrl unnamed = write(QStringLiteral("unnamed.pem"), kNoNamePem);
        // A missing common name leaves the label with an empty value; the line is not dropped, and
        // the organization does not take its place.
        QVERIFY(readThrough(helper, unnamed).info.startsWith(QStringLiteral("Subject: \nIssuer: \nValid from: ")));
    }

    void derDescribedAsAFile()
    {
        CertificateHelper helper;
        // The same certificate in its binary form: the helper still reads and encodes it, but
        // describes it by file name and size as it would any other file.
        const QByteArray der = QSslCertificate(kClientPem, QSsl::Pem).toDer();
        // toDer() of a certificate that did not parse is empty, and the rest of the case would
        // then test an empty file.
        QVERIFY(!der.isEmpty());
        const Report report = readThrough(helper, write(QStringLiteral("client.der"), der));
        QCOMPARE(report.outcome, CertificateHelper::Read);
        QCOMPARE(report.data, QString::fromLatin1(der.toBase64()));
        // The name stands without its folder, and the size is that of the file, not of its Base64.
        // The time after the last label is not compared.
        QVERIFY2(report.info.startsWith(QStringLiteral("File: client.der\nSize: %1 bytes\nLast Modified: ").arg(der.size())),
                 qPrintable(report.info));
    }

    // A certificate the user may read and does not own, as a CA's file of the system's (root's) is, is read and
    // described as any other: the files the user names are opened under the rule without the owner's check.
    void certificateOfAnotherUser()
    {
        const QUrl url = write(QStringLiteral("ca.pem"), kClientPem);
        const QByteArray path = QFile::encodeName(url.toLocalFile());
        // Root gives the file to an unprivileged id, anyone else tries to give it to root. The
        // second normally fails, and the case is then skipped.
        const uid_t other = ::geteuid() == 0 ? uid_t(65534) : uid_t(0);
        // The group stays as it is (-1). Mode 0644 keeps the file readable for this process once
        // it no longer owns it.
        if (::chown(path.constData(), other, gid_t(-1)) != 0 || ::chmod(path.constData(), 0644) != 0)
            QSKIP("this user cannot give a file to another user");
        struct stat info {};
        // Confirms the premise: if the file still belonged to this user, the read below would show
        // nothing about other owners.
        QCOMPARE(::stat(path.constData(), &info), 0);
        QCOMPARE(info.st_uid, other);
        CertificateHelper helper;
        const Report report = readThrough(helper, url);
        QCOMPARE(report.outcome, CertificateHelper::Read);
        QCOMPARE(report.data, QString::fromLatin1(kClientPem.toBase64()));
        QVERIFY(report.info.startsWith(QStringLiteral("Subject: Norva Test Client\nIssuer: ")));
    }

    // Nothing to read: a missing file; a FIFO would block the reader until someone writes to it; a device node
    // would never end.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << QStringLiteral("absent.pem");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("device node") << QStringLiteral("/dev/zero");
        QTest::newRow("folder") << QStringLiteral(".");
    }

    void notARegularFile()
    {
        QFETCH(QString, path);
        QString target = path;
        // "fifo" and "." are only markers for targets in the temporary folder; an absolute path
        // such as /dev/zero is used as it stands.
        if (path == QLatin1String("fifo")) {
            target = m_dir.filePath(QStringLiteral("fifo"));
            // mkfifo() fails if the name already exists.
            QFile::remove(target);
            // Mode 0600 lets this user open the FIFO, so Unreadable comes from the kind of file
            // and not from its permissions. Nobody ever opens it for writing.
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        } else if (path == QLatin1String(".")) {
            target = m_dir.path();
        } else if (!path.startsWith(u'/')) {
            target = m_dir.filePath(path);
        }
        CertificateHelper helper;
        const Report report = readThrough(helper, QUrl::fromLocalFile(target));
        QCOMPARE(report.outcome, CertificateHelper::Unreadable);
        QCOMPARE(report.data, QString());
        QCOMPARE(report.info, QString());
    }

    // The read's report comes later, on the helper's thread, with the limit of the call and the read's number.
    void readOffTheCallersThread_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("infoStart");
        QTest::newRow("PEM") << kClientPem << 10240 << int(CertificateHelper::Read)
                             << QStringLiteral("Subject: Norva Test Client\nIssuer: ");
        QTest::newRow("at the limit") << QByteArray(10240, 'x') << 10240 << int(CertificateHelper::Read)
                                      << QStringLiteral("File: read.pem\n");
        QTest::newRow("over the limit") << QByteArray(10241, 'x') << 10240 << int(CertificateHelper::TooLarge)
                                        << QString();
        QTest::newRow("over a limit set before") << QByteArray(5, 'x') << 4 << int(CertificateHelper::TooLarge)
                                                 << QString();
        QTest::newRow("missing") << QByteArray() << 10240 << int(CertificateHelper::Unreadable) << QString();
    }

    // The limit is raised to 20000 right after the call, which would admit the rows of 10241 and 5
    // bytes. That they still report TooLarge shows that the read uses the limit in force when it
    // was started.
    void readOffTheCallersThread()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limit);
        QFETCH(int, outcome);
        QFETCH(QString, infoStart);

        // Every row uses the same name, so the file of the row before has to go, or "missing"
        // would find it.
        QFile::remove(m_dir.filePath(QStringLiteral("read.pem")));
        const QUrl url = bytes.isEmpty() ? QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("read.pem")))
                                         : write(QStringLiteral("read.pem"), bytes);
        CertificateHelper helper;
        helper.setMaxCertificateSize(limit);
        QSignalSpy read(&helper, &CertificateHelper::certificateRead);
        QCOMPARE(helper.readCertificate(url), 1);
        // The limit of the call holds, whatever comes after it.
        helper.setMaxCertificateSize(20000);
        // No event loop has run since the call, so a report here would mean that the signal was
        // emitted inside readCertificate() itself.
        QCOMPARE(read.size(), 0);
        QVERIFY(read.wait(norvatest::kEventWaitMs));
        const QList<QVariant> report = read.takeFirst();
        const bool isRead = outcome == CertificateHelper::Read;
        QCOMPARE(report.at(0).toInt(), 1);
        QCOMPARE(report.at(1).toUrl(), url);
        QCOMPARE(int(report.at(2).value<CertificateHelper::Outcome>()), outcome);
        QCOMPARE(report.at(3).toString(), isRead ? QString::fromLatin1(bytes.toBase64()) : QString());
        QVERIFY2(isRead ? report.at(4).toString().startsWith(infoStart) : report.at(4).toString().isEmpty(),
                 qPrintable(report.at(4).toString()));
        // Runs the event loop a little longer, so that a second report of the same read would show
        // up.
        QTest::qWait(20);
        QCOMPARE(read.size(), 0);
        // The next read of the same helper has the next number.
        QCOMPARE(helper.readCertificate(url), 2);
        // This read runs under the limit of 20000, so its outcome can differ from the first one's;
        // only its number is compared.
        QVERIFY(read.wait(norvatest::kEventWaitMs));
        QCOMPARE(read.takeFirst().at(0).toInt(), 2);
    }

    // Helpers that go while their reads run (the form closed): what a read finds after that reaches nobody (in the
    // sanitized build a post to the helper that went would be a use after free), and a later helper hears its own.
    void helperGoneBeforeItsReads()
    {
        const QUrl url = write(QStringLiteral("gone.pem"), kClientPem);
        // Two reads per helper and twenty rounds give the destruction many chances to fall at
        // different moments of a read.
        for (int round = 0; round < 20; ++round) {
            auto helper = std::make_unique<CertificateHelper>();
            helper->readCertificate(url);
            helper->readCertificate(url);
            helper.reset();
        }
        CertificateHelper later;
        QSignalSpy read(&later, &CertificateHelper::certificateRead);
        later.readCertificate(url);
        QVERIFY(read.wait(norvatest::kEventWaitMs));
        // One report for one call, although forty earlier reads of the same URL were started by
        // other helpers.
        QCOMPARE(read.size(), 1);
    }
};

NORVA_TEST_MAIN(TestCertificateHelper)
#include "tst_certificatehelper.moc"
