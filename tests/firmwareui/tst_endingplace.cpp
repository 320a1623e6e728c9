// Where an update's device is when the update ends, read from the registry and the bus at that moment and never
// from how far the update had come: each flow's failure tells it below its own words (the failure's reason, and the
// log), a camera update that completes on a camera back in its recovery mode fails, and a device found again by
// its serial number at another port is still itself.
#include "managerrig.h"
#include "testmain.h"

#include "viewmodel/deviceplace.h"

namespace {

const QString kKato = QStringLiteral("7c1a:407b-01100000");

QVariantMap kato(const QString& usbId = kKato, const QString& name = QStringLiteral("Kato 280"))
{
    QVariantMap details = device(usbId, QStringLiteral("KT280A1"),
                                 {QStringLiteral("hid"), QStringLiteral("uvc"), QStringLiteral("fw_upgrade")}, {}, name);
    return details;
}

QVariantMap katoInRecovery(const QString& usbId = QStringLiteral("7c1a:4078-01100000"))
{
    QVariantMap details = kato(usbId, QStringLiteral("Kato 280 (Recovery)"));
    details.insert(QStringLiteral("is_recovery"), true);
    return details;
}

usb::os::DfuDevice bootloaderAt(const QString& location, const QString& port)
{
    usb::os::DfuDevice bootloader;
    bootloader.location = location;
    bootloader.port = port;
    bootloader.deviceId = QStringLiteral("7c1a:4061-") + location;
    return bootloader;
}

const QStringList kInRecovery{
    QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                   "start."),
    QStringLiteral("To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the dialog that "
                   "opens."),
};

} // namespace

class TestEndingPlace : public QObject
{
    Q_OBJECT

private slots:
    // Each flow fails with its device somewhere: the lines below its words.
    void failureTellsWhereTheDeviceIs_data()
    {
        using Scene = SceneController::Scene;
        QTest::addColumn<QString>("flow");
        QTest::addColumn<Scene>("atTheEnd");
        QTest::addColumn<QString>("bootloader"); // "<location> <port>" of a bar waiting in its bootloader; "" none
        QTest::addColumn<QStringList>("lines"); // the first lines of where it is; a line ending in "…" a prefix

        const QString none;
        const QStringList gone{QStringLiteral("Kato 280 is not on the USB bus."),
                               QStringLiteral("Unplug Kato 280 and plug it in again."),
                               QStringLiteral("Then start the update again.")};
        QTest::newRow("camera listed as itself") << "camera" << Scene{{kCamera, kato()}} << none << QStringList();
        QTest::newRow("camera gone") << "camera" << Scene{} << none << gone;
        QTest::newRow("camera in recovery at its port") << "camera" << Scene{{kCamera, katoInRecovery()}} << none
                                                        << kInRecovery;
        // Its serial number finds it at another port; a stranger at its port is not it.
        QTest::newRow("camera in recovery at another port")
            << "camera" << Scene{{QStringLiteral("01300000"), katoInRecovery(QStringLiteral("7c1a:4078-01300000"))}}
            << none << kInRecovery;
        QVariantMap stranger = kato(kKato, QStringLiteral("Kato 250"));
        stranger.insert(QStringLiteral("serial_number"), QStringLiteral("KT250Z9"));
        QTest::newRow("another camera at its port") << "camera" << Scene{{kCamera, stranger}} << none << gone;

        const QString bar = QStringLiteral("Sorel QTX 2800");
        QTest::newRow("bar in its bootloader at its port")
            << "audio" << Scene{} << QStringLiteral("01210000 1-2.1")
            << QStringList{bar + QStringLiteral(" now waits in its DFU bootloader (listed as \"Bar in DFU bootloader "
                                                "mode (USB port 1-2.1)\") until it is updated again."),
                           QStringLiteral("To update it again: …")};
        // The bar took the DFU command and stayed in its own firmware: whatever stage the update had reached, it is
        // not in a bootloader, and a bootloader of another bar is not its.
        QTest::newRow("bar stayed itself, another bar's bootloader")
            << "audio" << Scene{{kBar, videoBar()}}
            << QStringLiteral("01400000 1-4") << QStringList();
        QTest::newRow("bar gone")
            << "audio" << Scene{} << none
            << QStringList{bar + QStringLiteral(" is not on the USB bus."),
                           QStringLiteral("Unplug ") + bar + QStringLiteral(" and plug it in again."),
                           QStringLiteral("Then start the update again.")};
        QVariantMap withoutCamera = videoBar();
        withoutCamera.remove(QStringLiteral("attached_id"));
        QTest::newRow("bar back without its camera")
            << "bar" << Scene{{kBar, withoutCamera}} << none
            << QStringList{bar + QStringLiteral(" is listed without its camera."),
                           QStringLiteral("Unplug ") + bar + QStringLiteral(" and plug it in again."),
                           QStringLiteral("Then start the update again.")};
    }

    void failureTellsWhereTheDeviceIs()
    {
        using Scene = SceneController::Scene;
        QFETCH(QString, flow);
        QFETCH(Scene, atTheEnd);
        QFETCH(QString, bootloader);
        QFETCH(QStringList, lines);

        Rig rig;
        using M = DiagnosticUpdaterManager;
        void (M::*error)(const QString&) = &M::updateErrorOccurred;
        if (flow == QLatin1String("camera")) {
            rig.controller.setScene({{kCamera, kato()}});
            rig.manager->startCameraUpdate(rig.bundle, kCamera);
            error = &M::cameraUpdateErrorOccurred;
        } else if (flow == QLatin1String("audio")) {
            rig.controller.setScene({{kBar, videoBar()}});
            rig.manager->startUpdate(rig.bundle, kBar);
        } else {
            rig.controller.setScene({{kBar, videoBar()}});
            rig.manager->startBarUpdate(rig.bundle, kBar);
            error = &M::barUpdateErrorOccurred;
        }
        Rig::settle();
        QString atTheError = QStringLiteral("(no error)");
        connect(rig.manager.get(), error, this, [&] { atTheError = rig.manager->failureReason(); });

        rig.controller.setScene(atTheEnd);
        if (!bootloader.isEmpty())
            rig.audio->waitingBootloaders = {bootloaderAt(bootloader.section(u' ', 0, 0), bootloader.section(u' ', 1))};
        if (flow == QLatin1String("audio"))
            emit rig.audio->updateFailed(QStringLiteral("Device reconnect timeout"),
                                         DiagnosticFirmwareUpdater::Phase::Failed);
        else
            emit rig.camera->updateFailed(QStringLiteral("bad image"), CameraFirmwareUpdater::Phase::Failed);
        Rig::settle();

        // Told with the error, as the firmware views read it.
        const QStringList told = atTheError.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(told.size(), lines.size());
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const QString& line = lines.at(index);
            if (line.endsWith(u'…'))
                QVERIFY2(told.at(index).startsWith(line.chopped(1)), qPrintable(told.at(index)));
            else
                QCOMPARE(told.at(index), line);
        }
    }

    // The registry holds the camera's details back while it upgrades: it counts as itself while the bus shows a
    // device at its port, and as gone once its port is empty (pulled, before the registry has seen it go).
    void heldBackIsItselfWhileItsPortHoldsADevice_data()
    {
        QTest::addColumn<bool>("portEmpty");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a device at its port") << false << QStringList();
        QTest::newRow("its port empty") << true
                                        << QStringList{QStringLiteral("Kato 280 is not on the USB bus."),
                                                       QStringLiteral("Unplug Kato 280 and plug it in again."),
                                                       QStringLiteral("Then start the update again.")};
    }

    void heldBackIsItselfWhileItsPortHoldsADevice()
    {
        QFETCH(bool, portEmpty);
        QFETCH(QStringList, lines);
        Rig rig;
        rig.controller.setScene({{kCamera, kato()}});
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        QString atTheError = QStringLiteral("(no error)");
        connect(rig.manager.get(), &DiagnosticUpdaterManager::cameraUpdateErrorOccurred, this,
                [&] { atTheError = rig.manager->failureReason(); });
        rig.controller.setScene({{kCamera, QVariantMap()}});
        if (portEmpty)
            rig.audio->emptiedPorts = {QStringLiteral("1-1")};
        emit rig.camera->updateFailed(QStringLiteral("bad image"), CameraFirmwareUpdater::Phase::Failed);
        Rig::settle();
        QCOMPARE(atTheError.split(u'\n', Qt::SkipEmptyParts), lines);
    }

    // A camera pulled as its transfer failed may still be listed when the failure is told: where it is follows the
    // bus as devices come and go, until the next start.
    void failurePlaceFollowsTheBus()
    {
        Rig rig;
        rig.controller.setScene({{kCamera, kato()}});
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        emit rig.camera->updateFailed(QStringLiteral("Firmware transfer failed"), CameraFirmwareUpdater::Phase::Failed);
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QString());

        rig.controller.setScene({});
        emit rig.controller.usbDevicesChanged();
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QStringLiteral("Kato 280 is not on the USB bus.\nUnplug Kato 280 and plug "
                                                              "it in again.\nThen start the update again."));
        // Back as itself: nothing more to do there.
        rig.controller.setScene({{kCamera, kato()}});
        emit rig.controller.deviceAdded(kCamera);
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QString());

        // From the next start on, the bus no longer changes what is told.
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        rig.controller.setScene({});
        emit rig.controller.usbDevicesChanged();
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QString());
    }

    // The camera's upgrade session reports its end once the camera is back: back in its recovery mode, the update
    // has failed, and nothing says it completed.
    void cameraBackInRecoveryHasNotCompleted()
    {
        Rig rig;
        rig.controller.setScene({{kCamera, kato()}});
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        QString atTheError;
        connect(rig.manager.get(), &DiagnosticUpdaterManager::cameraUpdateErrorOccurred, this,
                [&] { atTheError = rig.manager->failureReason(); });
        rig.controller.setScene({{kCamera, katoInRecovery()}});
        emit rig.camera->updateComplete(30);
        Rig::settle();
        QCOMPARE(rig.log->of(QStringLiteral("cameraUpdateCompleted")), QStringList());
        QCOMPARE(rig.log->of(QStringLiteral("cameraUpdateErrorOccurred")),
                 QStringList{QStringLiteral("cameraUpdateErrorOccurred(Kato 280 did not restart with its new "
                                            "firmware.)")});
        QCOMPARE(atTheError.split(u'\n'), kInRecovery);
        QVERIFY(!rig.manager->isCameraUpdateRunning());
    }
};

NORVA_TEST_MAIN(TestEndingPlace)
#include "tst_endingplace.moc"
