// Where an update's device is when the update ends, read from the USB bus at that moment (a sysfs tree of the test's
// own), never from the registry's view of it nor from how far the update had come: each flow's failure tells it below
// its own words (the failure's reason, and the log), a camera update that completes on a camera back in its recovery
// mode fails, and a device found again by its serial number at another port is itself.
#include "managerrig.h"
#include "testmain.h"

#include <QSignalSpy>

namespace {

namespace shipped = emu::shipped;

const QString kKato = QStringLiteral("7c1a:407b-01100000");

QVariantMap kato(const QString& usbId = kKato, const QString& name = QStringLiteral("Kato 280"))
{
    QVariantMap details = device(usbId, QStringLiteral("KT280A1"),
                                 {QStringLiteral("hid"), QStringLiteral("uvc"), QStringLiteral("fw_upgrade")}, {}, name);
    details.insert(QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), QStringLiteral("1.4.2")}});
    return details;
}

QVariantMap katoInRecovery()
{
    QVariantMap details = device(QStringLiteral("7c1a:407d-01100000"), QString(), {QStringLiteral("hid")}, {},
                                 QStringLiteral("Kato 280 (Recovery)"));
    details.insert(QStringLiteral("is_recovery"), true);
    return details;
}

// A bar of two parts: its audio part at 1-2.1, its camera part at 1-2.2, both with the bar's serial number.
QVariantMap twoPartBar()
{
    return device(QStringLiteral("7c1a:4074-01210000"), kSerial, barCaps(), QStringLiteral("7c1a:407a-01220000"));
}

const QStringList kInRecovery{
    QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                   "start."),
    QStringLiteral("To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the dialog that "
                   "opens."),
};

// Starts `flow`'s update of the device `scene` lists, and lets it send something to the device: the camera image's
// transfer, or the DFU command.
void startAndSend(Rig& rig, const QString& flow, const QString& id)
{
    if (flow == QLatin1String("camera"))
        rig.manager->startCameraUpdate(rig.bundle, id);
    else if (flow == QLatin1String("audio"))
        rig.manager->startUpdate(rig.bundle, id);
    else
        rig.manager->startBarUpdate(rig.bundle, id);
    Rig::settle();
    if (flow == QLatin1String("audio"))
        emit rig.audio->phaseChanged(DiagnosticFirmwareUpdater::Phase::EnteringDFU, QStringLiteral("Entering DFU"));
    else
        emit rig.camera->phaseChanged(CameraFirmwareUpdater::Phase::Transferring, QStringLiteral("Transferring"));
    Rig::settle();
}

// `spec` reporting the serial number `serial` ("" none).
emu::UsbDeviceSpec reporting(emu::UsbDeviceSpec spec, const QString& serial)
{
    spec.serialNumber = serial;
    return spec;
}

// A bar whose parts report serial numbers of their own: its audio part at 1-2.1, its camera part at 1-2.2.
const QString kBarOwn = QStringLiteral("QTX28A7");
const QString kBarCamera = QStringLiteral("QTX28C9");
emu::UsbDeviceSpec barPart(const QString& port = QStringLiteral("2.1"))
{
    return shipped::barSpec(port, kBarOwn);
}
emu::UsbDeviceSpec barCameraPart(const QString& port = QStringLiteral("2.2"), const QString& serial = kBarCamera)
{
    return shipped::barCameraSpec(port, serial);
}
// As the registry lists that bar: the details' serial number is its second member's, its camera part's.
QVariantMap twoSerialBar(const QString& cameraSerial = kBarCamera)
{
    return device(QStringLiteral("7c1a:4074-01210000"), cameraSerial, barCaps(), QStringLiteral("7c1a:407a-01220000"));
}

// A QTX 2500's part, which has the bars' bootloader's ids outside DFU mode.
emu::UsbDeviceSpec qtx2500Part(const QString& port)
{
    emu::UsbDeviceSpec spec = shipped::barSpec(port, QStringLiteral("QSX25B1"));
    spec.productId = shipped::kBootloaderProduct;
    return spec;
}

void fail(Rig& rig, const QString& flow)
{
    if (flow == QLatin1String("audio"))
        emit rig.audio->updateFailed(QStringLiteral("DFU mode entry timeout"), DiagnosticFirmwareUpdater::Phase::Failed);
    else
        emit rig.camera->updateFailed(QStringLiteral("Firmware transfer failed"), CameraFirmwareUpdater::Phase::Failed);
    Rig::settle();
}

} // namespace

class TestEndingPlace : public QObject
{
    Q_OBJECT

private slots:
    // Each flow fails with its device somewhere on the bus: the lines below its words.
    void failureTellsWhereTheDeviceIs_data()
    {
        using Scene = SceneController::Scene;
        using Specs = QList<emu::UsbDeviceSpec>;
        QTest::addColumn<QString>("flow");
        QTest::addColumn<Specs>("onTheBus");   // what the bus holds as the failure is told
        QTest::addColumn<Scene>("listedAs");   // what the registry lists then
        QTest::addColumn<QStringList>("lines"); // the lines of where it is; a line ending in "…" a prefix

        const QStringList katoGone{QStringLiteral("Kato 280 is not on the USB bus."),
                                   QStringLiteral("Plug Kato 280 in again."),
                                   QStringLiteral("Then start the update again.")};
        const QStringList katoNotUpdated{QStringLiteral("Kato 280 is listed as itself, with firmware 1.4.2."),
                                         QStringLiteral("Its firmware is not updated: start the update again.")};
        QTest::newRow("camera as itself") << "camera" << Specs{shipped::cameraSpec("1")} << Scene{{kCamera, kato()}}
                                          << katoNotUpdated;
        // The registry holds the details of a device that restarts back: the bus tells.
        QTest::newRow("camera as itself, its details held back")
            << "camera" << Specs{shipped::cameraSpec("1")} << Scene{{kCamera, kNoDevices}}
            << QStringList{QStringLiteral("Kato 280 is listed as itself."), katoNotUpdated.at(1)};
        QTest::newRow("camera gone, its place still kept") << "camera" << Specs{} << Scene{{kCamera, kNoDevices}}
                                                           << katoGone;
        QTest::newRow("camera gone, still listed") << "camera" << Specs{} << Scene{{kCamera, kato()}} << katoGone;
        QTest::newRow("camera in recovery at its port")
            << "camera" << Specs{shipped::recoverySpec("1")} << Scene{{kCamera, katoInRecovery()}} << kInRecovery;
        // Not listed (yet, or its nodes refused to this user): the table names it.
        QTest::newRow("camera in recovery at its port, not listed")
            << "camera" << Specs{shipped::recoverySpec("1")} << Scene{} << kInRecovery;
        // Its serial number finds it at another port; another camera at its port is not it.
        QTest::newRow("camera at another port")
            << "camera" << Specs{shipped::cameraSpec("3")}
            << Scene{{QStringLiteral("01300000"), kato(QStringLiteral("7c1a:407b-01300000"))}} << katoNotUpdated;
        QTest::newRow("another camera at its port")
            << "camera" << Specs{shipped::cameraSpec("1", QStringLiteral("KT250Z9"))}
            << Scene{{kCamera, kato(kKato, QStringLiteral("Kato 250"))}} << katoGone;
        // Back at its port without its video interfaces, not listed: not itself, and a way forward.
        emu::UsbDeviceSpec withoutVideo = shipped::cameraSpec("1");
        withoutVideo.interfaces.removeIf([](const emu::UsbInterfaceSpec& iface) { return iface.interfaceClass == 0x0E; });
        const QStringList katoWithoutVideo{
            QStringLiteral("Kato 280 is on the USB bus without its video interfaces: its firmware did not start whole."),
            QStringLiteral("Unplug Kato 280 and plug it in again."), QStringLiteral("Then start the update again.")};
        QTest::newRow("camera without its video interfaces, not listed")
            << "camera" << Specs{withoutVideo} << Scene{} << katoWithoutVideo;
        QTest::newRow("camera without its video interfaces, listed")
            << "camera" << Specs{withoutVideo} << Scene{{kCamera, kato()}} << katoWithoutVideo;
        // A bar's bootloader at a camera's port is no camera.
        QTest::newRow("a bootloader at the camera's port")
            << "camera" << Specs{shipped::bootloaderSpec("1")} << Scene{} << katoGone;
        // A camera that reports no serial number is known by its port alone: away from it, while a camera of its
        // product is at another, it is told as not at its port, never as off the bus.
        QVariantMap katoWithoutSerial = kato(QStringLiteral("7c1a:407b-01400000"));
        katoWithoutSerial.insert(QStringLiteral("serial_number"), QString());
        QTest::newRow("camera without a serial number, one of its product at another port")
            << "camera, no serial" << Specs{reporting(shipped::cameraSpec("4"), QString())}
            << Scene{{QStringLiteral("01400000"), katoWithoutSerial}}
            << QStringList{QStringLiteral("Kato 280 is not at USB port 1-1, and it reports no serial number: whether "
                                          "the device of its product at USB port 1-4 is Kato 280 cannot be told."),
                           QStringLiteral("Plug Kato 280 in again at USB port 1-1."),
                           QStringLiteral("Then start the update again.")};
        QTest::newRow("camera without a serial number, none of its product on the bus")
            << "camera, no serial" << Specs{shipped::barSpec("2.1")} << Scene{} << katoGone;
        QVariantMap atItsPort = kato();
        atItsPort.insert(QStringLiteral("serial_number"), QString());
        QTest::newRow("camera without a serial number, back at its port")
            << "camera, no serial" << Specs{reporting(shipped::cameraSpec("1"), QString())}
            << Scene{{kCamera, atItsPort}} << katoNotUpdated;

        const QString bar = QStringLiteral("Sorel QTX 2800");
        const Specs wholeBar{shipped::barSpec("2.1"), shipped::barCameraSpec("2.2")};
        QTest::newRow("bar in its bootloader at its port")
            << "audio" << Specs{shipped::bootloaderSpec("2.1")} << Scene{}
            << QStringList{bar + QStringLiteral(" now waits in its DFU bootloader (listed as \"Bar in DFU bootloader "
                                                "mode (USB port 1-2.1)\") until it is updated again."),
                           QStringLiteral("To update it again: …")};
        // The bar took the DFU command and stayed in its own firmware: whatever stage the update had reached, it is
        // not in a bootloader, and a bootloader of another bar is not its.
        QTest::newRow("bar stayed itself, another bar's bootloader")
            << "audio" << (wholeBar + Specs{shipped::bootloaderSpec("4")}) << Scene{{kBar, twoPartBar()}}
            << QStringList{bar + QStringLiteral(" is listed as itself."),
                           QStringLiteral("Its own firmware is not updated: start the update again.")};
        QTest::newRow("bar gone") << "audio" << Specs{} << Scene{}
                                  << QStringList{bar + QStringLiteral(" is not on the USB bus."),
                                                 QStringLiteral("Plug ") + bar + QStringLiteral(" in again."),
                                                 QStringLiteral("Then start the update again.")};
        const QStringList withoutCamera{bar + QStringLiteral(" is listed without its camera."),
                                        QStringLiteral("Unplug ") + bar + QStringLiteral(" and plug it in again."),
                                        QStringLiteral("Then start the update again.")};
        // Its camera part stays away after the camera stage: the bar is on the bus, whatever the registry shows.
        QTest::newRow("bar without its camera, details held back")
            << "bar" << Specs{shipped::barSpec("2.1")} << Scene{{kBar, kNoDevices}} << withoutCamera;
        QTest::newRow("bar without its camera, listed whole")
            << "bar" << Specs{shipped::barSpec("2.1")} << Scene{{kBar, twoPartBar()}} << withoutCamera;
        // Its camera part back in its recovery mode is not its camera back.
        QTest::newRow("bar with its camera in recovery")
            << "bar" << Specs{shipped::barSpec("2.1"), shipped::recoverySpec("2.2")} << Scene{} << withoutCamera;
        QTest::newRow("bar whole") << "bar" << wholeBar << Scene{{kBar, twoPartBar()}}
                                   << QStringList{bar + QStringLiteral(" is listed as itself."),
                                                  QStringLiteral("Its own firmware is not updated: start the update "
                                                                 "again.")};
    }

    void failureTellsWhereTheDeviceIs()
    {
        using Scene = SceneController::Scene;
        using Specs = QList<emu::UsbDeviceSpec>;
        QFETCH(QString, flow);
        QFETCH(Specs, onTheBus);
        QFETCH(Scene, listedAs);
        QFETCH(QStringList, lines);

        Rig rig;
        using M = DiagnosticUpdaterManager;
        void (M::*error)(const QString&) = &M::updateErrorOccurred;
        const bool withoutSerial = flow == QLatin1String("camera, no serial");
        if (withoutSerial)
            flow = QStringLiteral("camera");
        if (flow == QLatin1String("camera")) {
            QVariantMap details = kato();
            if (withoutSerial)
                details.insert(QStringLiteral("serial_number"), QString());
            rig.bus.plug(reporting(shipped::cameraSpec("1"), withoutSerial ? QString() : QStringLiteral("KT280A1")));
            rig.controller.setScene({{kCamera, details}});
            error = &M::cameraUpdateErrorOccurred;
        } else {
            rig.bus.plug(shipped::barSpec("2.1"));
            rig.bus.plug(shipped::barCameraSpec("2.2"));
            rig.controller.setScene({{kBar, twoPartBar()}});
            if (flow == QLatin1String("bar"))
                error = &M::barUpdateErrorOccurred;
        }
        startAndSend(rig, flow, flow == QLatin1String("camera") ? kCamera : kBar);
        QString atTheError = QStringLiteral("(no error)");
        connect(rig.manager.get(), error, this, [&] { atTheError = rig.manager->failureReason(); });

        rig.bus.clear();
        for (const emu::UsbDeviceSpec& spec : onTheBus)
            rig.bus.plug(spec);
        rig.controller.setScene(listedAs);
        fail(rig, flow);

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

    // Each part found again by its own serial number, else at its port, traced as the listing and the bus gave it
    // when its update started; the bus now, read by the real reader. The words below a failure, without the update's.
    void eachPartFoundByItsOwnSerial_data()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QTest::addColumn<QVariantMap>("listed"); // the device's details as the update started
        QTest::addColumn<Specs>("atStart");
        QTest::addColumn<Specs>("now");
        QTest::addColumn<QStringList>("lines");

        const QString bar = QStringLiteral("Sorel QTX 2800");
        const Specs wholeBar{barPart(), barCameraPart()};
        const QStringList barItself{bar + QStringLiteral(" is listed as itself.")};
        const QStringList withoutCamera{bar + QStringLiteral(" is listed without its camera."),
                                        QStringLiteral("Unplug ") + bar + QStringLiteral(" and plug it in again.")};
        const QStringList barGone{bar + QStringLiteral(" is not on the USB bus."),
                                  QStringLiteral("Plug ") + bar + QStringLiteral(" in again.")};
        QTest::newRow("bar of two serials, whole") << twoSerialBar() << wholeBar << wholeBar << barItself;
        QTest::newRow("bar of two serials, back at other ports")
            << twoSerialBar() << wholeBar << Specs{barPart("3.1"), barCameraPart("3.2")} << barItself;
        QTest::newRow("bar of two serials, its camera part away")
            << twoSerialBar() << wholeBar << Specs{barPart()} << withoutCamera;
        QTest::newRow("bar of two serials, its camera part in recovery with a serial of its own")
            << twoSerialBar() << wholeBar << Specs{barPart(), reporting(shipped::recoverySpec("2.2"), "RCV0042")}
            << withoutCamera;
        QTest::newRow("bar of two serials, in its bootloader that reports a serial of its own")
            << twoSerialBar() << wholeBar << Specs{reporting(shipped::bootloaderSpec("2.1"), "DFU0001")}
            << QStringList{bar + QStringLiteral(" now waits in its DFU bootloader (listed as \"Bar in DFU bootloader "
                                                "mode (USB port 1-2.1)\") until it is updated again."),
                           QStringLiteral("To update it again: choose Update Bar (USB port 1-2.1) on the notice at "
                                          "the top of the window, then Browse for the bundle, and Start Upgrade.")};
        // Another bar of the model at its ports is not it.
        QTest::newRow("bar of two serials, another bar at its ports")
            << twoSerialBar() << wholeBar
            << Specs{shipped::barSpec("2.1", "QTX28Z1"), shipped::barCameraSpec("2.2", "QTX28Z2")} << barGone;
        QTest::newRow("bar whose camera part reports none, whole")
            << twoSerialBar(QString()) << Specs{barPart(), barCameraPart("2.2", QString())}
            << Specs{barPart(), barCameraPart("2.2", QString())} << barItself;
        QTest::newRow("bar whose camera part reports none, its camera part away")
            << twoSerialBar(QString()) << Specs{barPart(), barCameraPart("2.2", QString())} << Specs{barPart()}
            << withoutCamera;
        // A QTX 2500 part has the bootloader's ids outside DFU mode: never a bar in its bootloader.
        const QVariantMap qtx2500 = device(QStringLiteral("7c1a:4061-01210000"), QStringLiteral("QSX25B1"),
                                           {QStringLiteral("hid"), QStringLiteral("uac")}, {},
                                           QStringLiteral("Sorel QTX 2500"));
        QTest::newRow("a QTX 2500 beside a bootloader")
            << qtx2500 << Specs{qtx2500Part("2.1")} << Specs{qtx2500Part("2.1"), shipped::bootloaderSpec("4")}
            << QStringList{QStringLiteral("Sorel QTX 2500 is listed as itself.")};
        QTest::newRow("a QTX 2500 at a bar's port") << twoSerialBar() << wholeBar << Specs{qtx2500Part("2.1")}
                                                    << barGone;

        const QVariantMap camera = kato();
        QTest::newRow("camera in recovery that reports a serial of its own")
            << camera << Specs{shipped::cameraSpec("1")} << Specs{reporting(shipped::recoverySpec("1"), "RCV0001")}
            << kInRecovery;
        // Two cameras report one serial number: the port tells, and where it cannot, the words say so.
        const Specs twoOfOneSerial{shipped::cameraSpec("1"), shipped::cameraSpec("3")};
        QTest::newRow("two cameras of one serial, both there")
            << camera << twoOfOneSerial << twoOfOneSerial << QStringList{QStringLiteral("Kato 280 is listed as itself.")};
        QTest::newRow("two cameras of one serial, the updated one away")
            << camera << twoOfOneSerial << Specs{shipped::cameraSpec("3")}
            << QStringList{QStringLiteral("Kato 280 is not at USB port 1-1, and another device reports its serial "
                                          "number: which one is Kato 280 cannot be told."),
                           QStringLiteral("Plug Kato 280 in again at USB port 1-1.")};
        // The other one stays where it was: the one past it that reports the serial number is the camera, back at
        // another port; unless the other one has gone meanwhile, or a third one reports it too.
        QTest::newRow("two cameras of one serial, the updated one back at another port")
            << camera << twoOfOneSerial << Specs{shipped::cameraSpec("3"), shipped::cameraSpec("4")}
            << QStringList{QStringLiteral("Kato 280 is listed as itself.")};
        const QStringList untold{QStringLiteral("Kato 280 is not at USB port 1-1, and another device reports its "
                                                "serial number: which one is Kato 280 cannot be told."),
                                 QStringLiteral("Plug Kato 280 in again at USB port 1-1.")};
        QTest::newRow("two cameras of one serial, both at other ports")
            << camera << twoOfOneSerial << Specs{shipped::cameraSpec("4"), shipped::cameraSpec("5")} << untold;
        QTest::newRow("two cameras of one serial, a third one beside them")
            << camera << twoOfOneSerial
            << Specs{shipped::cameraSpec("3"), shipped::cameraSpec("4"), shipped::cameraSpec("5")} << untold;
        // Only one reported it as the update started, another one now.
        QTest::newRow("one serial twice once the camera is away")
            << camera << Specs{shipped::cameraSpec("1")} << Specs{shipped::cameraSpec("3"), shipped::cameraSpec("4")}
            << QStringList{QStringLiteral("Kato 280 is not at USB port 1-1, and another device reports its serial "
                                          "number: which one is Kato 280 cannot be told."),
                           QStringLiteral("Plug Kato 280 in again at USB port 1-1.")};
    }

    void eachPartFoundByItsOwnSerial()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QFETCH(QVariantMap, listed);
        QFETCH(Specs, atStart);
        QFETCH(Specs, now);
        QFETCH(QStringList, lines);

        fwrig::Bus bus;
        for (const emu::UsbDeviceSpec& spec : atStart)
            bus.plug(spec);
        const bool isBar = listed.value(QStringLiteral("caps")).toStringList().contains(QStringLiteral("uac"));
        const usb::os::Bus read = usb::os::readBus(bus.root());
        const deviceplace::DeviceTrace trace = deviceplace::traceOfDetails(
            listed, isBar ? nmd::DeviceType::Bar : nmd::DeviceType::Camera, {}, {}, &read);
        bus.clear();
        for (const emu::UsbDeviceSpec& spec : now)
            bus.plug(spec);
        const deviceplace::DevicePlace place = deviceplace::locateDevice(bus.root(), nullptr, trace);
        QCOMPARE(firmware::placeLines(trace, place, firmware::FrontEnd()), lines);
    }

    // A bar's own update started on its bootloader, which it does not leave: named once, as the list names it.
    void aBootloaderThatStaysIsNamedOnce()
    {
        Rig rig;
        const QString bootloader = QStringLiteral("7c1a:4061-01210000");
        rig.bus.plug(shipped::bootloaderSpec("2.1"));
        usb::os::DfuDevice listed;
        listed.port = QStringLiteral("1-2.1");
        listed.location = QStringLiteral("01210000");
        listed.deviceId = bootloader;
        rig.audio->waitingBootloaders = {listed};
        startAndSend(rig, QStringLiteral("audio"), bootloader);
        fail(rig, QStringLiteral("audio"));
        const QStringList told = rig.manager->failureReason().split(u'\n');
        QCOMPARE(told.constFirst(), QStringLiteral("\"Bar in DFU bootloader mode (USB port 1-2.1)\" stays in its DFU "
                                                   "bootloader until it is updated again."));
        QVERIFY2(told.size() == 2 && told.at(1).startsWith(QLatin1String("To update it again: ")), qPrintable(told.join(u'|')));
    }

    // Nothing of the update reached the device (a file refused before the transfer): the refusal is told alone,
    // wherever the device is, and so is a start refused before anything was sent.
    void nothingSentLeavesTheDeviceAsItWas_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("onTheBus");
        QTest::newRow("camera there") << "camera" << true;
        QTest::newRow("camera gone") << "camera" << false;
        QTest::newRow("bar of two serials there") << "bar" << true;
        QTest::newRow("bar of two serials gone") << "bar" << false;
    }

    void nothingSentLeavesTheDeviceAsItWas()
    {
        QFETCH(QString, flow);
        QFETCH(bool, onTheBus);
        {
            Rig rig;
            const bool camera = flow == QLatin1String("camera");
            if (camera) {
                rig.bus.plug(shipped::cameraSpec("1"));
                rig.controller.setScene({{kCamera, kato()}});
                rig.manager->startCameraUpdate(rig.bundle, kCamera);
            } else {
                rig.bus.plug(barPart());
                rig.bus.plug(barCameraPart());
                rig.controller.setScene({{kBar, twoSerialBar()}});
                rig.manager->startBarUpdate(rig.bundle, kBar);
            }
            Rig::settle();
            if (!onTheBus)
                rig.bus.clear();
            rig.camera->reason = QStringLiteral("FILES does not list the member \"notes.txt\"");
            emit rig.camera->updateFailed(QStringLiteral("Invalid PFA file"), CameraFirmwareUpdater::Phase::Failed);
            Rig::settle();
            QCOMPARE(rig.manager->failureReason(), rig.camera->reason);
            // Nor does the bus change it after.
            emit rig.controller.usbDevicesChanged();
            Rig::settle();
            QCOMPARE(rig.manager->failureReason(), rig.camera->reason);
        }

        // Refused at its start, while another update holds the DFU updater: the running update's words stay.
        Rig rig;
        rig.controller.setScene({{kBar, twoPartBar()}});
        rig.manager->startUpdate(rig.bundle, kBar);
        Rig::settle();
        QSignalSpy refused(rig.manager.get(), &DiagnosticUpdaterManager::barUpdateErrorOccurred);
        rig.manager->startBarUpdate(rig.bundle, kBar);
        Rig::settle();
        QCOMPARE(refused.size(), 1);
        QCOMPARE(rig.manager->failureReason(), QString());
    }

    // Where a failed update's device is follows the bus as devices come and go, until the next start: a camera
    // pulled as its transfer failed, plugged in again.
    void failurePlaceFollowsTheBus()
    {
        Rig rig;
        rig.bus.plug(shipped::cameraSpec("1"));
        rig.controller.setScene({{kCamera, kato()}});
        startAndSend(rig, QStringLiteral("camera"), kCamera);
        fail(rig, QStringLiteral("camera"));
        const QString itself = QStringLiteral("Kato 280 is listed as itself, with firmware 1.4.2.\nIts firmware is not "
                                              "updated: start the update again.");
        QCOMPARE(rig.manager->failureReason(), itself);

        rig.bus.clear();
        emit rig.controller.usbDevicesChanged();
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QStringLiteral("Kato 280 is not on the USB bus.\nPlug Kato 280 in "
                                                              "again.\nThen start the update again."));
        // Back in its recovery mode, before the registry lists it.
        rig.bus.plug(shipped::recoverySpec("1"));
        emit rig.controller.usbDevicesChanged();
        Rig::settle();
        QCOMPARE(rig.manager->failureReason().split(u'\n'), kInRecovery);
        rig.bus.clear();
        rig.bus.plug(shipped::cameraSpec("1"));
        emit rig.controller.deviceAdded(kCamera);
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), itself);

        // From the next start on, the bus no longer changes what is told.
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        rig.bus.clear();
        emit rig.controller.usbDevicesChanged();
        Rig::settle();
        QCOMPARE(rig.manager->failureReason(), QString());
    }

    // A camera cut off as it installs its image, plugged in again: what it holds tells, and the way forward it was
    // given stays: its version is the one it had, or it is not known yet.
    void aWayForwardStaysWhenFollowed_data()
    {
        QTest::addColumn<QVariantMap>("backAs");
        QTest::addColumn<QStringList>("lines");
        const QString notUpdated = QStringLiteral("Its firmware is not updated: start the update again.");
        QTest::newRow("its old version") << kato()
                                         << QStringList{QStringLiteral("Kato 280 is listed as itself, with firmware "
                                                                       "1.4.2."),
                                                        notUpdated};
        QTest::newRow("its details held back") << kNoDevices
                                               << QStringList{QStringLiteral("Kato 280 is listed as itself."), notUpdated};
        QVariantMap updated = kato();
        updated.insert(QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), QStringLiteral("1.5.0")}});
        QTest::newRow("a new version") << updated
                                       << QStringList{QStringLiteral("Kato 280 is listed as itself, with firmware "
                                                                     "1.5.0.")};
    }

    void aWayForwardStaysWhenFollowed()
    {
        QFETCH(QVariantMap, backAs);
        QFETCH(QStringList, lines);
        Rig rig;
        rig.bus.plug(shipped::cameraSpec("1"));
        rig.controller.setScene({{kCamera, kato()}});
        startAndSend(rig, QStringLiteral("camera"), kCamera);
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Installing);
        Rig::settle();
        rig.bus.clear();
        rig.controller.setScene({{kCamera, kNoDevices}});
        fail(rig, QStringLiteral("camera"));
        QCOMPARE(rig.manager->failureReason(), QStringLiteral("Kato 280 is not on the USB bus.\nPlug Kato 280 in "
                                                              "again.\nThen start the update again."));
        rig.bus.plug(shipped::cameraSpec("1"));
        rig.controller.setScene({{kCamera, backAs}});
        emit rig.controller.deviceAdded(kCamera);
        Rig::settle();
        QCOMPARE(rig.manager->failureReason().split(u'\n'), lines);
    }

    // A camera (or a bar's camera part) cut off in its install held its whole image: back as itself, only its
    // version tells whether it applied it, the version it had when its update took its trace, or that its details
    // gave later, before anything reached it. Without one to compare, it may not be updated: the way forward stays.
    void heldImageTakenByItsVersion_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("atStart"); // its version as the update starts; "" none (details not yet given)
        QTest::addColumn<QString>("late");    // its version given after the start, before the transfer; "" none
        QTest::addColumn<QString>("backAs");  // its version back as itself; "" held back
        QTest::addColumn<QString>("last");    // the last line told; "" the place line alone

        const QString notUpdated = QStringLiteral("Its firmware is not updated: start the update again.");
        const QString mayNot = QStringLiteral("Its firmware may not be updated: start the update again.");
        QTest::newRow("camera, its old version") << "camera" << "1.4.2" << "" << "1.4.2" << notUpdated;
        QTest::newRow("camera, a new version") << "camera" << "1.4.2" << "" << "1.5.0" << "";
        QTest::newRow("camera, its version given late, the old") << "camera" << "" << "1.4.2" << "1.4.2" << notUpdated;
        QTest::newRow("camera, its version given late, a new") << "camera" << "" << "1.4.2" << "1.5.0" << "";
        QTest::newRow("camera, no version before") << "camera" << "" << "" << "1.4.2" << mayNot;
        QTest::newRow("camera, its details held back") << "camera" << "1.4.2" << "" << "" << mayNot;

        const QString neither = QStringLiteral("Neither its camera's firmware nor its own is updated: start the update "
                                               "again.");
        const QString cameraNew = QStringLiteral("Its camera has its new firmware; its own firmware is not updated: "
                                                 "start the update again.");
        const QString cameraMayNot = QStringLiteral("Its own firmware is not updated, and its camera's may not be: "
                                                    "start the update again.");
        QTest::newRow("bar's camera, its old version") << "bar" << "2.0.1" << "" << "2.0.1" << neither;
        QTest::newRow("bar's camera, a new version") << "bar" << "2.0.1" << "" << "2.1.0" << cameraNew;
        QTest::newRow("bar's camera, its version given late") << "bar" << "" << "2.0.1" << "2.0.1" << neither;
        QTest::newRow("bar's camera, no version before") << "bar" << "" << "" << "2.0.1" << cameraMayNot;
        // A bar's camera part updated as a camera (a camera picker's update of the bar): its camera's version tells,
        // whatever the bar's own is.
        const QString cameraNotUpdated = QStringLiteral("Its camera's firmware is not updated: start the update again.");
        QTest::newRow("bar as a camera, its old version") << "bar as a camera" << "2.0.1" << "" << "2.0.1"
                                                          << cameraNotUpdated;
        QTest::newRow("bar as a camera, a new version") << "bar as a camera" << "2.0.1" << "" << "9.3" << "";
        QTest::newRow("bar as a camera, its details held back")
            << "bar as a camera" << "2.0.1" << "" << "" << QStringLiteral("Its camera's firmware may not be updated: "
                                                                          "start the update again.");
    }

    void heldImageTakenByItsVersion()
    {
        QFETCH(QString, flow);
        QFETCH(QString, atStart);
        QFETCH(QString, late);
        QFETCH(QString, backAs);
        QFETCH(QString, last);
        const bool asCamera = flow == QLatin1String("bar as a camera");
        const bool bar = flow == QLatin1String("bar") || asCamera;
        const QString id = bar ? kBar : kCamera;
        const auto listed = [bar](const QString& version) {
            QVariantMap details = bar ? twoPartBar() : kato();
            details.remove(QStringLiteral("fw_info"));
            // The bar's own version stays as it was.
            if (bar)
                details.insert(QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), QStringLiteral("1.2.30")}});
            if (!version.isEmpty())
                details.insert(QString::fromLatin1(bar ? "attached_fw_info" : "fw_info"),
                               QVariantMap{{QStringLiteral("fw_version"), version}});
            return details;
        };
        Rig rig;
        if (bar) {
            rig.bus.plug(shipped::barSpec("2.1"));
            rig.bus.plug(shipped::barCameraSpec("2.2"));
        } else {
            rig.bus.plug(shipped::cameraSpec("1"));
        }
        rig.controller.setScene({{id, listed(atStart)}});
        if (bar && !asCamera)
            rig.manager->startBarUpdate(rig.bundle, id);
        else
            rig.manager->startCameraUpdate(rig.bundle, id);
        Rig::settle();
        if (!late.isEmpty()) {
            rig.controller.setScene({{id, listed(late)}});
            emit rig.controller.deviceDetailsChanged(id);
            Rig::settle();
        }
        emit rig.camera->phaseChanged(CameraFirmwareUpdater::Phase::Transferring, QStringLiteral("Transferring"));
        Rig::settle();
        emit rig.controller.fwUpgradeStateChanged(id, nmd::fw::UpgradeState::Installing);
        Rig::settle();
        // Back as itself, listed with its version, or with its details held back.
        rig.controller.setScene({{id, backAs.isEmpty() ? kNoDevices : listed(backAs)}});
        fail(rig, asCamera ? QStringLiteral("camera") : flow);
        const QStringList told = rig.manager->failureReason().split(u'\n');
        QVERIFY2(told.constFirst().contains(QLatin1String(" is listed as itself")), qPrintable(told.join(u'|')));
        if (asCamera && !backAs.isEmpty())
            QCOMPARE(told.constFirst(), QStringLiteral("Sorel QTX 2800 is listed as itself, its camera with firmware %1.")
                                            .arg(backAs));
        // One place line, then the way forward where there is one: never two contrary lines.
        QCOMPARE(told.size(), last.isEmpty() ? 1 : 2);
        if (!last.isEmpty())
            QCOMPARE(told.constLast(), last);
    }

    // The camera's upgrade session reports its end once the camera is back: back in its recovery mode (its details
    // held back, the bus shows it), the update has failed, and nothing says it completed; back as itself at another
    // port, found by its serial number, it has completed.
    void cameraCompletesOnlyBackAsItself_data()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QTest::addColumn<Specs>("onTheBus");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QStringList>("told"); // below the failure
        QTest::newRow("in recovery at its port") << Specs{shipped::recoverySpec("1")} << false << kInRecovery;
        emu::UsbDeviceSpec withoutVideo = shipped::cameraSpec("1");
        withoutVideo.interfaces.removeIf([](const emu::UsbInterfaceSpec& iface) { return iface.interfaceClass == 0x0E; });
        QTest::newRow("without its video interfaces at its port")
            << Specs{withoutVideo} << false
            << QStringList{QStringLiteral("Kato 280 is on the USB bus without its video interfaces: its firmware did "
                                          "not start whole."),
                           QStringLiteral("Unplug Kato 280 and plug it in again."),
                           QStringLiteral("Then start the update again.")};
        QTest::newRow("itself at its port") << Specs{shipped::cameraSpec("1")} << true << QStringList();
        QTest::newRow("itself at another port") << Specs{shipped::cameraSpec("4.2")} << true << QStringList();
    }

    void cameraCompletesOnlyBackAsItself()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QFETCH(Specs, onTheBus);
        QFETCH(bool, completed);
        QFETCH(QStringList, told);
        Rig rig;
        rig.bus.plug(shipped::cameraSpec("1"));
        rig.controller.setScene({{kCamera, kato()}});
        startAndSend(rig, QStringLiteral("camera"), kCamera);
        QString atTheError;
        connect(rig.manager.get(), &DiagnosticUpdaterManager::cameraUpdateErrorOccurred, this,
                [&] { atTheError = rig.manager->failureReason(); });
        rig.bus.clear();
        for (const emu::UsbDeviceSpec& spec : onTheBus)
            rig.bus.plug(spec);
        rig.controller.setScene({{kCamera, kNoDevices}});
        emit rig.camera->updateComplete(30);
        Rig::settle();
        QCOMPARE(rig.log->of(QStringLiteral("cameraUpdateCompleted")).size(), completed ? 1 : 0);
        if (!completed) {
            QCOMPARE(rig.log->of(QStringLiteral("cameraUpdateErrorOccurred")),
                     QStringList{QStringLiteral("cameraUpdateErrorOccurred(Kato 280 did not restart with its new "
                                                "firmware.)")});
            QCOMPARE(atTheError.split(u'\n'), told);
        }
        QVERIFY(!rig.manager->isCameraUpdateRunning());
    }
};

NORVA_TEST_MAIN(TestEndingPlace)
#include "tst_endingplace.moc"
