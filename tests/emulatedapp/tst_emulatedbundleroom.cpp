// A camera's and a bar's update from the command line with a temporary folder short of room: told as room, with how
// much to free; that much freed, the same update runs to its end. The folder's room is the scenario's "tempRoom",
// TMPDIR the run's own folder.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"

#include <sys/statvfs.h>

using namespace apptest;

namespace {

// A camera of its own (7c1a:4079), whose model's image a bundle holds, on root port 1.
QJsonObject qtx2800Camera()
{
    return scenario({device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("4079"),
                            QStringLiteral("KT280A1"), QStringLiteral("1"))},
                    {});
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root port 2.
QJsonObject roomPairedBar()
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    return scenario({}, {bar});
}

// Images of 64, 200 and 200 KiB: with the manifest and the metadata, 118 blocks of 4 KiB.
QByteArray roomBundle()
{
    QByteArray bar = QByteArray("bar image 7.5 ").repeated(4682);
    bar.resize(64 * 1024);
    QByteArray standard = QByteArray("camera image 4.4, standard lens ").repeated(6400);
    QByteArray wide = QByteArray("camera image 4.4, wide lens ").repeated(7315);
    wide.resize(200 * 1024);
    return testkit::PfaBuilder()
        .member("bar-7.5.img", bar)
        .member("camera-std.bin", standard)
        .member("camera-wide.bin", wide)
        .metadata("BUILD_ID=7.5.0\nIMAGE=bar-7.5.img\nCAMERAIMAGE=camera-std.bin\n"
                  "CAMERAIMAGE_QTX2800=camera-wide.bin\n")
        .archive();
}

const QString kRoomFailure = QStringLiteral("Not enough room to unpack the firmware bundle");

} // namespace

class TestEmulatedBundleRoom : public QObject
{
    Q_OBJECT

private slots:
    void freedAsTold_data();
    void freedAsTold();
};

void TestEmulatedBundleRoom::freedAsTold_data()
{
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QString>("failure"); // the error line
    QTest::addColumn<QString>("figures"); // with 4 KiB blocks: what is needed, what is free, what to free
    QTest::addColumn<QString>("complete");

    const QString cameraFailure = QStringLiteral("Error: ") + kRoomFailure;
    const QString barFailure = QStringLiteral("Error: Camera update failed: ") + kRoomFailure;
    const QString cameraComplete = QStringLiteral("=== Camera Firmware Update Complete ===");
    const QString barComplete = QStringLiteral("=== Bar Firmware Update Complete ===");
    // 118 blocks: 484 KB; 8 KB free, 476 KB to free.
    QTest::newRow("camera, 8 KB free") << qtx2800Camera() << "camera" << qint64(8192) << cameraFailure << "484 8 476"
                                       << cameraComplete;
    QTest::newRow("bar, 8 KB free") << roomPairedBar() << "bar" << qint64(8192) << barFailure << "484 8 476"
                                    << barComplete;
    // No free block: no extraction folder can be made, whose own block is asked too.
    QTest::newRow("camera, a full file system")
        << qtx2800Camera() << "camera" << qint64(0) << cameraFailure << "488 0 488" << cameraComplete;
    QTest::newRow("bar, a full file system") << roomPairedBar() << "bar" << qint64(0) << barFailure << "488 0 488"
                                             << barComplete;
}

void TestEmulatedBundleRoom::freedAsTold()
{
    QFETCH(QJsonObject, machine);
    QFETCH(QString, type);
    QFETCH(qint64, room);
    QFETCH(QString, failure);
    QFETCH(QString, figures);
    QFETCH(QString, complete);

    const QByteArray bundle = roomBundle();
    const auto update = [&](qint64 bytes, int* exitCode) {
        QJsonObject withRoom = machine;
        withRoom.insert(QStringLiteral("tempRoom"), bytes);
        App app(withRoom);
        const QString temporary = app.path(QStringLiteral("tmp"));
        QDir().mkpath(temporary);
        app.setEnvironment(QStringLiteral("TMPDIR"), temporary);
        QFile firmware(app.path(QStringLiteral("firmware.pfa")));
        if (!firmware.open(QIODevice::WriteOnly) || firmware.write(bundle) != bundle.size())
            return QStringList();
        firmware.close();
        app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"), type});
        *exitCode = app.finish();
        // The text shows the folder where the run's tmp is: one pattern for every run.
        return messages(app.errors()).replaceInStrings(QDir(temporary).canonicalPath(), QStringLiteral("%TMP%"));
    };

    int exitCode = -1;
    const QStringList refused = update(room, &exitCode);
    QCOMPARE(exitCode, 1);
    const QString told =
        QStringLiteral(R"(~The bundle needs at least (\d+) KB in "%TMP%", which has (\d+) KB free: free (\d+) KB )"
                       R"(there, or start Norva Camera Controller with TMPDIR set to a folder with room; then start )"
                       R"(the update again\.)");
    QCOMPARE(firstMissing(refused, {QStringLiteral("=== %1 Firmware Update Failed ===").arg(type == u"bar" ? "Bar"
                                                                                                          : "Camera"),
                                    failure, told}),
             QString());
    QVERIFY2(!refused.join(u'\n').contains(QStringLiteral("Invalid PFA file")), qPrintable(refused.join(u'\n')));
    QRegularExpressionMatch match;
    for (const QString& line : refused) {
        match = QRegularExpression(QRegularExpression::anchoredPattern(told.mid(1))).match(line);
        if (match.hasMatch())
            break;
    }
    QVERIFY(match.hasMatch());

    // Freed as told, once: the update runs to its end.
    const QStringList passed = update(room + match.captured(3).toLongLong() * 1000, &exitCode);
    QVERIFY2(exitCode == 0 && passed.contains(complete), qPrintable(passed.join(u'\n').right(2500)));

    // The figures told, where blocks are of 4 KiB.
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(QDir::tempPath()).constData(), &status) == 0 && status.f_frsize == 4096)
        QCOMPARE(QStringList({match.captured(1), match.captured(2), match.captured(3)}).join(u' '), figures);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBundleRoom)
#include "tst_emulatedbundleroom.moc"
