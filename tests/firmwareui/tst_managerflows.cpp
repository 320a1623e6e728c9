// The update manager end to end on the emulated machine, without dfu-util: a camera's update, and the bar updates
// that end before their audio stage because the bar does not restart as it should. The manager drives its real
// camera updater over the real device controller; the emulated devices take the image over their upload.
#include "flowrig.h"

#include <QtTest>

using flowrig::FlowRig;

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

const QStringList kCameraFamily{"isCameraUpdateRunningChanged", "cameraPhaseStatusChanged", "cameraUpdateCompleted",
                                "cameraUpdateErrorOccurred", "cameraUpdateStatusChanged"};
const QStringList kBarFamily{"isBarUpdateRunningChanged", "barCameraStatusChanged", "barCameraTimeUpdated",
                             "barCameraPhaseStatusChanged", "barPhaseStatusChanged", "barPhaseTimeUpdated",
                             "barAudioProgressChanged", "barUpdateCompleted", "barUpdateErrorOccurred",
                             "barUpdateStatusChanged"};

} // namespace

class ManagerFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void cameraUpdate()
    {
        FlowRig flow;
        emu::EmulatedCamera& camera = flow.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        camera.upload().setInstall({{0, 40, 100}, 1, false, true, 20});
        QVERIFY(flow.waitForDevices(1, {"uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QByteArray image = pattern(1500, 'k');
        const QString file = flow.write(QStringLiteral("camera.bin"), image);
        const std::shared_ptr<emu::HidInterface> command = camera.commandInterface();
        command->clearWritten();

        flow.manager->startCameraUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isCameraUpdateRunning(); }, 20000));

        // The image, byte for byte, announced with its size (1500 = 0x5dc, big-endian) and confirmed with its sum.
        QCOMPARE(camera.upload().image(), image);
        QCOMPARE(camera.upload().dataReports(), 3);
        quint8 sum = 0;
        for (const char byte : image)
            sum = quint8(sum + quint8(byte));
        QList<QByteArray> upgrade;
        for (const QByteArray& report : command->written()) {
            if (report.mid(0, 4) == QByteArray::fromHex("aabbcc22"))
                upgrade.append(report.left(11));
        }
        QCOMPARE(upgrade.size(), 2);
        QCOMPARE(upgrade.at(0), QByteArray::fromHex("aabbcc22000400000005dc"));
        QCOMPARE(upgrade.at(1).left(8), QByteArray::fromHex("aabbcc22020100") + char(sum));
        QCOMPARE(camera.upload().installs(), 1);

        const QStringList family = flow.family(kCameraFamily);
        qDebug().noquote() << family.join('\n');
        QCOMPARE(family.last(), QStringLiteral("cameraUpdateStatusChanged(Completed successfully)"));
        QCOMPARE(family.count("cameraUpdateCompleted(0)"), 1);
        QVERIFY(flow.family({"isBarUpdateRunningChanged", "isRunningChanged", "updateCompleted"}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ManagerFlowsTest)
#include "tst_managerflows.moc"
