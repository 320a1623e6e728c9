// The update manager end to end on the emulated machine, with dfu-util's stand-in: an audio update, and the
// combined bar update (the camera image, the bar's restart and return at another port, the audio image). The
// manager drives its real updaters over the real device controller; the emulated bar enters its bootloader on the
// DFU-mode report and takes the image that dfu-util's stand-in downloads.
#include "flowrig.h"
#include "pfawriter.h"

#include <QtTest>

using flowrig::FlowRig;
using flowrig::collapseRepeats;

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

const QByteArray kAudioImage = pattern(1536, 'a');
const QByteArray kCameraImage = pattern(1500, 'c');

QByteArray bundle()
{
    return testkit::PfaBuilder()
        .member("audio-7.4.img", kAudioImage)
        .member("camera-wide.bin", kCameraImage)
        .metadata("BUILD_ID=7.4.0-12\nIMAGE=audio-7.4.img\nCAMERAIMAGE_QTX2800=camera-wide.bin\n")
        .archive();
}

const QStringList kPlainFamily{"isRunningChanged", "currentPhaseChanged", "progressChanged", "statusMessageChanged",
                               "phaseStatusChanged", "phaseTimeUpdated", "updateCompleted", "updateErrorOccurred"};
const QStringList kBarFamily{"isBarUpdateRunningChanged", "barCameraStatusChanged", "barCameraTimeUpdated",
                             "barCameraPhaseStatusChanged", "barPhaseStatusChanged", "barPhaseTimeUpdated",
                             "barAudioProgressChanged", "barUpdateCompleted", "barUpdateErrorOccurred",
                             "barUpdateStatusChanged"};

// What dfu-util's stand-in was given: the DFU device, alternate 0, the image, reset.
void checkDownload(const testkit::FakeDfuUtil& dfuUtil)
{
    const QStringList arguments = dfuUtil.recordedArguments();
    QCOMPARE(arguments.size(), 7);
    QCOMPARE(arguments.mid(0, 5), (QStringList{"-d", "7c1a:4061", "-a", "0", "-D"}));
    QCOMPARE(QFileInfo(arguments.at(5)).fileName(), QStringLiteral("audio-7.4.img"));
    QCOMPARE(arguments.at(6), QStringLiteral("-R"));
    QCOMPARE(dfuUtil.receivedImage(), kAudioImage);
}

} // namespace

class ManagerDfuFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void audioUpdate()
    {
        FlowRig flow;
        emu::UsbDeviceSpec spec = registryrig::barSpec(QStringLiteral("3"));
        spec.productId = 0x4060;
        emu::EmulatedBar& bar = flow.rig.plugBar(spec);
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        bar.setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.dfuDeviceFolder();
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        QCOMPARE(id, QStringLiteral("01300000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());
        const std::shared_ptr<emu::HidInterface> command = bar.interfaceFor(emu::EmulatedBar::CommandPage);
        command->clearWritten();

        flow.manager->startUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }, 20000));

        QCOMPARE(command->written(), QList<QByteArray>{QByteArray::fromHex("0301")});
        checkDownload(flow.dfuUtil);
        QCOMPARE(bar.returnCount(), 1);
        QCOMPARE(flow.manager->statusMessage(), QStringLiteral("Update completed successfully!"));
        const QStringList family = collapseRepeats(flow.family(kPlainFamily), QRegularExpression("^phaseStatusChanged\\((\\d), [^()]* \\(\\d+s\\)\\)$"));
        qDebug().noquote() << family.join('\n');
        // The bar is back in the registry once it returned under its own id.
        QVERIFY(flow.waitForDevices(1, {"uac"}));
    }

    void barUpdate()
    {
        FlowRig flow;
        emu::RestartingBar& bar = flow.rig.plugRestartingBar(QStringLiteral("2"));
        emu::BarRestart restart;
        restart.awayMs = -1;
        restart.returnHubPath = QStringLiteral("4");
        bar.setRestart(restart);
        bar.camera().upload().setInstall({{0, 50, 100}, 1, false, true, 5});
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        bar.audio().setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.audio().dfuDeviceFolder(bar.audioPath(QStringLiteral("4")));
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        QCOMPARE(id, QStringLiteral("01210000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());
        // The bar stays away until the manager waits for its return.
        connect(flow.manager.get(), &DiagnosticUpdaterManager::barUpdateStatusChanged, this, [&](const QString& status) {
            if (status.startsWith(QLatin1String("Waiting for device to reconnect")))
                bar.comeBack();
        });

        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }, 30000));

        QCOMPARE(bar.camera().upload().image(), kCameraImage);
        QCOMPARE(bar.departures(), 1);
        QCOMPARE(bar.returns(), 1);
        QCOMPARE(bar.hubPath(), QStringLiteral("4"));
        QCOMPARE(bar.audio().returnCount(), 1);
        checkDownload(flow.dfuUtil);
        const QStringList family = collapseRepeats(flow.family(kBarFamily), QRegularExpression("^bar(?:PhaseTimeUpdated\\((\\d), 0, 0\\)|UpdateStatusChanged\\((Waiting for device to reconnect)\\.\\.\\. \\(\\d+s\\)\\))$"));
        qDebug().noquote() << family.join('\n');
        qDebug().noquote() << flow.log->of("logMessageReceived").filter("Target device").join('\n');
    }
};

QTEST_GUILESS_MAIN(ManagerDfuFlowsTest)
#include "tst_managerdfuflows.moc"
