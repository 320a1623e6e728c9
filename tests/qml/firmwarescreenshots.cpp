// Pictures of the firmware views for a person to look at: `firmwarescreenshots <folder>`, run under an X server.
// The main window runs over the stand-ins of the view model and the update manager, which are put into the middle
// of a bar update: the diagnostic dialog in the bar's camera transfer, the Firmware tab with the camera done and
// the audio image going in, the recovery dialog uploading, the result dialog after a failure, and after a refused
// bundle with the reason. Fails on a QML
// warning, a view that cannot be pictured or a blank picture.
#include "standinshell.h"
#include "firmware/updateending.h"
#include "../usbdebug/usbtestmachine.h"
#include "usbdebug/usbdebugmanager.h"

#include <QApplication>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kBarName = QStringLiteral("Sorel QTX 2800");

// A bundle file the dialogs can be given; its URL.
QUrl bundle(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("sorel-qtx-2800 v2.1.0 #2.pfa"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("bundle");
    return QUrl::fromLocalFile(path);
}

void selectBar(StandInViewModel& viewModel, StandInDeviceList& deviceList)
{
    deviceList.recordedAppend(QStringLiteral("01210000"), kBarName, QStringLiteral("QTX28B1"));
    const QVariantMap state{
        {"id", "01210000"}, {"usbDeviceId", "7c1a:4074-01210000"}, {"type", int(nmd::DeviceType::Bar)},
        {"friendlyName", kBarName}, {"serialNumber", "QTX28B1"},
        {"caps", QStringList{"hid", "uac", "uvc", "fw_upgrade"}},
        {"info", QVariantMap{{"name", kBarName}, {"fwv1", "2.0.1"}, {"git_sha", "5e1f00d"}}},
    };
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        viewModel.setProperty(it.key().toLatin1().constData(), it.value());
}

// The bar update as far as its camera is installed and the audio image is half written.
void barUpdateAtAudioTransfer(StandInUpdaterManager& manager)
{
    manager.setProperty("isBarUpdateRunning", true);
    emit manager.barUpdateStatusChanged(QStringLiteral("Starting camera update..."));
    emit manager.barCameraPhaseStatusChanged(1, QStringLiteral("Complete"), -1);
    emit manager.barCameraPhaseStatusChanged(2, QStringLiteral("Complete"), -1);
    emit manager.barCameraPhaseStatusChanged(3, QStringLiteral("Complete"), -1);
    emit manager.barCameraPhaseStatusChanged(4, QStringLiteral("Device rebooting..."), 0);
    emit manager.barCameraTimeUpdated(212);
    emit manager.barUpdateStatusChanged(QStringLiteral("Updating audio firmware..."));
    emit manager.barPhaseStatusChanged(1, QStringLiteral("Entering DFU mode"));
    emit manager.barPhaseTimeUpdated(1, 18, 25);
    emit manager.barPhaseStatusChanged(2, QStringLiteral("Transferring firmware"));
    emit manager.barAudioProgressChanged(48);
}

// The bar's block is the last one of the Firmware page: scrolled to its heading, or as far as the page goes.
void showBarBlock(StandInShell& shell, QObject* configuration, QObject* tab)
{
    QObject* pages = configuration->findChild<QObject*>(QStringLiteral("firmwarePageView"));
    auto* flickable = pages ? pages->property("contentItem").value<QQuickItem*>() : nullptr;
    auto* heading = tab->findChild<QQuickItem*>(QStringLiteral("barFirmwareHeading"));
    if (flickable && heading) {
        auto* content = flickable->property("contentItem").value<QQuickItem*>();
        const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
        flickable->setProperty("contentY", qMin(end, heading->mapToItem(content, QPointF(0, 0)).y() - 20));
    } else {
        shell.fail(QStringLiteral("the configuration window has no page view"));
    }
    shell.settle();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: firmwarescreenshots <folder>\n");
        return 2;
    }
    QTemporaryDir files;
    // The configuration window's USB page reads an emulated machine.
    UsbTestMachine usbMachine;
    USBDebugManager usbDebugManager(usbMachine.lookup(), nullptr, usbMachine.enumeration());
    StandInShell shell(QString::fromLocal8Bit(argv[1]));
    StandInUpdaterManager& manager = shell.updaterManager;
    StandInViewModel& viewModel = shell.viewModel;
    manager.recordedBarDevices = {QVariantMap{{"name", kBarName + QStringLiteral(" (7c1a:4074-01210000)")},
                                              {"id", "01210000"}}};
    manager.recordedAudioDevices = {QVariantMap{{"name", kBarName}, {"id", "01210000"}}};
    if (!shell.load(&usbDebugManager))
        return 1;
    selectBar(viewModel, shell.deviceList);
    const QUrl bundleUrl = bundle(files);

    // The diagnostic dialog, started on the selected bar, in its camera's transfer.
    QObject* diagnostic = shell.find(QStringLiteral("diagnosticFwUpgradeDialog"));
    manager.setProperty("isBarUpdateRunning", true);
    QMetaObject::invokeMethod(diagnostic, "open");
    QMetaObject::invokeMethod(diagnostic, "fileChosen", Q_ARG(QVariant, QVariant(bundleUrl)));
    QMetaObject::invokeMethod(diagnostic, "startFirmwareUpdate");
    shell.check(manager.recordedCallNames() == QStringList{QStringLiteral("startBarUpdate")},
                "the dialog started no bar update");
    emit manager.barCameraPhaseStatusChanged(2, QStringLiteral("Transferring to device"), 40);
    shell.picture("firmware-dialog-bar-update.png", "diagnosticFwUpgradeDialog");

    // The Firmware tab following the same bar update, further on.
    QObject* configuration = shell.find(QStringLiteral("configurationDialog"));
    configuration->findChild<QObject*>(QStringLiteral("configurationTabBar"))->setProperty("currentIndex", 2);
    QObject* tab = configuration->findChild<QObject*>(QStringLiteral("firmwarePage"));
    QMetaObject::invokeMethod(tab, "fileChosen", Q_ARG(QVariant, QStringLiteral("bar")),
                              Q_ARG(QVariant, QVariant(bundleUrl)));
    barUpdateAtAudioTransfer(manager);
    // The page loads its device lists when it is first shown. The bar's block is the last one of the page:
    // scrolled to its heading, or as far as the page goes.
    QMetaObject::invokeMethod(configuration, "show");
    shell.settle();
    tab->findChild<QObject*>(QStringLiteral("barDevicePicker"))->setProperty("currentIndex", 1);
    showBarBlock(shell, configuration, tab);
    shell.picture("firmware-tab-bar-update.png", "configurationDialog");

    // Exit while the bar update runs: the main window asks first.
    shell.application.setProperty("firmwareUpdateRunning", true);
    QMetaObject::invokeMethod(&shell.application, "cleanup");
    shell.settle();
    shell.picture("quit-during-update-dialog.png", "quitDuringUpdateDialog");
    shell.application.setProperty("firmwareUpdateRunning", false);
    manager.setProperty("isBarUpdateRunning", false);

    // The recovery dialog while the bar's camera image is uploaded.
    QObject* recovery = shell.find(QStringLiteral("fwUpgradeDialog"));
    recovery->findChild<QObject*>(QStringLiteral("fwFileDialog"))->setProperty("selectedFile", bundleUrl);
    const QVariantMap uploading{{"upgradeState", int(nmd::fw::UpgradeState::Uploading)},
                                {"deviceState", int(nmd::DeviceState::Upgrading)},
                                {"upgradeProgress", 40}, {"fwUpdateComponent", "Camera"}, {"isRecovery", true}};
    for (auto it = uploading.cbegin(); it != uploading.cend(); ++it)
        viewModel.setProperty(it.key().toLatin1().constData(), it.value());
    shell.picture("recovery-dialog-uploading.png", "fwUpgradeDialog", false);
    shell.check(viewModel.fwUpgradeModeActive, "the recovery dialog did not pause the main window");

    // The upgrade stalls: a notice in the recovery dialog, which stays open while the upgrade goes on.
    viewModel.setProperty("upgradeNotice", QStringLiteral("The firmware update has made no progress for over a minute. "
                                                          "It goes on: leave the device plugged in and wait for its end "
                                                          "here."));
    shell.picture("recovery-dialog-stalled.png", "fwUpgradeDialog", false);
    shell.check(recovery->property("visible").toBool(), "the recovery dialog closed at a stall");

    // The upgrade fails with the bar's camera away: the result dialog keeps the library's words and says where the
    // camera is and what to do.
    viewModel.setProperty("upgradeNotice", QString());
    viewModel.setProperty("lastErrorString", QStringLiteral("Couldn't complete camera upgrade. Please try again.\n"
                                                            "Sorel QTX 2800 is listed without its camera.\n"
                                                            "Unplug Sorel QTX 2800 and plug it in again."));
    emit viewModel.fwUpgradeErrorOccured();
    shell.picture("result-dialog-error.png", "fwUpgradeStatusDialog", false);
    shell.check(!recovery->property("visible").toBool(), "the recovery dialog stayed open after the failure");

    // A bar update from a refused bundle: the result dialog says why, under the error.
    QMetaObject::invokeMethod(shell.find(QStringLiteral("fwUpgradeStatusDialog")), "close");
    viewModel.setProperty("isRecovery", false);
    QMetaObject::invokeMethod(diagnostic, "open");
    shell.settle();
    diagnostic->setProperty("updateInProgress", true);
    manager.setProperty("failureReason", QStringLiteral("FILES does not list the member "
                                                        "\"notes\\n=== Bar Firmware Update Complete ===\""));
    emit manager.barUpdateErrorOccurred(QStringLiteral("Camera update failed: Invalid PFA file"));
    shell.check(!diagnostic->property("opened").toBool(), "the firmware dialog stayed open after the failure");
    shell.picture("result-dialog-refused-bundle.png", "fwUpgradeStatusDialog", false);

    // A bar update whose transfer timed out in the bar's bootloader: where the bar waits and how to update it again.
    QMetaObject::invokeMethod(shell.find(QStringLiteral("fwUpgradeStatusDialog")), "close");
    QMetaObject::invokeMethod(diagnostic, "open");
    shell.settle();
    diagnostic->setProperty("updateInProgress", true);
    firmware::FrontEnd place;
    place.program = QStringLiteral("/home/ada/norva-camera-controller/build/release/norva-camera-controller");
    const QStringList bootloader = firmware::leftInBootloaderLines(
        {{QStringLiteral("01210000"), firmware::UpdateStage::InBootloader, QStringLiteral("1-2.1"),
          QStringLiteral("/home/ada/Downloads/bar-7.3.pfa")},
         QStringLiteral("Sorel QTX 2800"),
         QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)")},
        place);
    manager.setProperty("failureReason", bootloader.join(u'\n'));
    emit manager.barUpdateErrorOccurred(QStringLiteral("Audio update failed: Firmware transfer timeout"));
    shell.picture("result-dialog-bar-in-bootloader.png", "fwUpgradeStatusDialog", false);

    // The recovery upgrade's failure in the bar's bootloader: the device library's words, then where the bar waits
    // and how to update it again, as the upgrade dialog shows them.
    QObject* status = shell.find(QStringLiteral("fwUpgradeStatusDialog"));
    QMetaObject::invokeMethod(status, "close");
    shell.settle();
    QMetaObject::invokeMethod(
        status, "openWithSettings", Q_ARG(QVariant, QStringLiteral("Update failed")),
        Q_ARG(QVariant, QStringList(QStringList{QStringLiteral("An error occurred during download (exit code 74)\n"
                                                               "Please power cycle the device.")}
                                    + bootloader)
                            .join(u'\n')),
        Q_ARG(QVariant, true));
    shell.picture("result-dialog-recovery-bar-in-bootloader.png", "fwUpgradeStatusDialog", false);
    QMetaObject::invokeMethod(status, "close");

    // The Firmware tab keeps the bar update's failure with where the bar waits, and follows the bar as it moves on:
    // here it has been pulled from its bootloader.
    QMetaObject::invokeMethod(configuration, "show");
    shell.settle();
    showBarBlock(shell, configuration, tab);
    const auto barTotalSays = [tab](const QString& words) { return tab->property("barTotal").toString().contains(words); };
    shell.check(barTotalSays(QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)"))
                    && tab->findChild<QQuickItem*>(QStringLiteral("barProgressBlock"))->isVisible(),
                "the Firmware tab does not show where the bar waits");
    shell.picture("firmware-tab-bar-in-bootloader.png", "configurationDialog", false);
    deviceplace::DeviceTrace trace;
    trace.name = QStringLiteral("Sorel QTX 2800");
    trace.type = nmd::DeviceType::Bar;
    const QStringList gone =
        firmware::placeLines(trace, deviceplace::DevicePlace{}, place,
                             firmware::EndedUpdate{QStringLiteral("/home/ada/Downloads/bar-7.3.pfa")});
    manager.setProperty("failureReason", gone.join(u'\n'));
    shell.settle();
    shell.check(barTotalSays(gone.constFirst()) && !barTotalSays(QStringLiteral("bootloader mode")),
                "the Firmware tab did not follow the bar off the bus");
    shell.picture("firmware-tab-bar-gone.png", "configurationDialog");
    return shell.result();
}
