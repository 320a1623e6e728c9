// Writes pictures of the shell's views for a person to look at: `shellscreenshots <folder>`, run under an X server.
// Fails on a QML warning, a view that cannot be pictured or a blank picture. The settings pane is pictured page by
// page, from its top to its end; the configuration window on each of its pages.
#include "standinshell.h"
#include "app/appfunctions.h"
#include "firmware/updateending.h"
#include "viewmodel/deviceplace.h"
#include "../usbdebug/usbtestmachine.h"
#include "../viewmodel/roompicture.h"
#include "usbdebug/usbdebugmanager.h"
#include "eventwait.h"

#include <QApplication>
#include <QQuickItem>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void showCamera(StandInViewModel& viewModel, StandInDeviceList& deviceList, AppSettingsManager& settings)
{
    deviceList.recordedAppend(QStringLiteral("03142000"), QStringLiteral("Norva Cam 2800"), QStringLiteral("CAM0001"));
    const QVariantMap state{
        {"id", "03142000"}, {"usbDeviceId", "2e7e:4079-03142000"}, {"type", int(nmd::DeviceType::Camera)},
        {"friendlyName", "Norva Cam 2800"}, {"serialNumber", "CAM0001"},
        {"caps", QStringList{"hid", "uvc", "fw_upgrade"}}, {"cameraState", int(StandInViewModel::Rendering)},
        {"ePtzAutoFraming", 0}, {"ePtzTiling", 1}, {"supportsTiling", true}, {"ePtzMaxZoom", 4}, {"maxMaxZoom", 8},
        {"ePtzHMirroring", 0}, {"ePtzRotate180", 0}, {"microphoneActive", 1}, {"ucProfile", 2}, {"fwAutoUpdate", 0},
        {"ucProfileCanToggleAutoUpdate", 1}, {"usbStandard", 0}, {"lensOptions", 7}, {"lensPosition", 4},
        {"peopleCount", 2}, {"supportsPeopleCount", true}, {"showPeopleCountOverlay", true},
        {"faceOverlayVisible", true},
        {"info", QVariantMap{{"name", "Norva Cam 2800"}, {"fwv1", "1.2.3"}, {"git_sha", "abc1234"}}},
        {"detectedFaces",
         QVariantList{QVariantMap{{"index", 0}, {"insideFence", true},
                                  {"bbox", QVariantMap{{"x", 0.18}, {"y", 0.3}, {"width", 0.14}, {"height", 0.3}}},
                                  {"overhead", QVariantMap{{"x", 30}, {"y", 180}}}},
                      QVariantMap{{"index", 1}, {"insideFence", false},
                                  {"bbox", QVariantMap{{"x", 0.66}, {"y", 0.25}, {"width", 0.12}, {"height", 0.26}}},
                                  {"overhead", QVariantMap{{"x", -150}, {"y", 420}}}}}},
    };
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        viewModel.setProperty(it.key().toLatin1().constData(), it.value());
    viewModel.recordedFillUvc({{"zoom_abs", 200}, {"zoom_abs_range__min", 100}, {"zoom_abs_range__max", 500},
                               {"zoom_abs_range__step", 1}, {"pan_abs", 0}, {"pan_abs_range__min", -36000},
                               {"pan_abs_range__max", 36000}, {"pan_abs_range__step", 3600}, {"tilt_abs", 0},
                               {"tilt_abs_range__min", -36000}, {"tilt_abs_range__max", 36000},
                               {"tilt_abs_range__step", 3600}, {"brightness", 60}, {"brightness_range__min", 0},
                               {"brightness_range__max", 100}, {"brightness_range__step", 1}, {"contrast", 40},
                               {"contrast_range__min", 0}, {"contrast_range__max", 100}, {"contrast_range__step", 1},
                               {"white_balance_temperature", 4600}, {"white_balance_temperature_range__min", 2800},
                               {"white_balance_temperature_range__max", 6500},
                               {"white_balance_temperature_range__step", 10}, {"white_balance_temperature_auto", true},
                               {"backlight_compensation", 0}, {"power_line_frequency", 1}});
    settings.setShowFaceLabels(true);
    settings.setShowDistance(true);
}

// The camera's picture in the video view, handed to the view's sink as the preview hands it.
void showPicture(QObject& videoOutput)
{
    const QImage picture = testpicture::meetingRoom(QSize(1280, 720));
    QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    for (int row = 0; row < picture.height(); ++row) // RGB32 lies in memory as B, G, R, X
        std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), picture.constScanLine(row), picture.width() * 4);
    frame.unmap();
    if (auto* sink = videoOutput.property("videoSink").value<QVideoSink*>())
        sink->setVideoFrame(frame);
}

// A bar: its own id is its audio part's, its camera part comes with its UVC path.
void showBar(StandInViewModel& viewModel)
{
    viewModel.setProperty("type", int(nmd::DeviceType::Bar));
    viewModel.setProperty("friendlyName", QStringLiteral("Norva Bar 2800"));
    viewModel.setProperty("usbDeviceId", QStringLiteral("2e7e:4074-03100000"));
    viewModel.setProperty("uvcPath", QStringLiteral("0x031200002e7e4079"));
    viewModel.setProperty("supports802_1x", true);
    viewModel.recordedFillHid({{"supports_audio_settings", true}, {"audio__an_in_m", 2}, {"audio__als_m", 1},
                               {"supports_network_settings", true}, {"network__enabled", true},
                               {"network__auth_mode", "EAP-TLS"}, {"network__auth_identity", "bar-2800@example.org"}});
}

// The main menu with its Devices submenu open, as a click on "Devices" opens it.
bool openDevicesMenu(StandInShell& shell)
{
    QObject* mainMenu = shell.find(QStringLiteral("mainMenu"));
    QObject* devicesMenu = shell.find(QStringLiteral("devicesMenu"));
    if (!mainMenu || !devicesMenu)
        return false;
    // Clicked once it has opened, its opening transition ended.
    QMetaObject::invokeMethod(mainMenu, "open");
    if (!norvatest::waitFor([mainMenu] { return mainMenu->property("opened").toBool(); }))
        return false;
    shell.settle();
    for (int index = 0; index < mainMenu->property("count").toInt(); ++index) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(mainMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        if (entry && entry->property("subMenu").value<QObject*>() == devicesMenu) {
            const QPointF centre(entry->width() / 2, entry->height() / 2);
            QTest::mouseClick(shell.window(), Qt::LeftButton, {}, entry->mapToScene(centre).toPoint());
        }
    }
    const bool opened =
        norvatest::waitFor([devicesMenu] { return devicesMenu->property("opened").toBool(); });
    shell.settle();
    return opened;
}

// The settings pane scrolled page by page from its top: `stem`-1.png, `stem`-2.png, ..., the last one at its end.
void pictureSettingsPages(StandInShell& shell, const char* stem)
{
    QObject* list = shell.find(QStringLiteral("settingsList"));
    if (!list)
        return;
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    shell.settle();
    const qreal page = list->property("height").toReal() - 120;
    for (int number = 1; number <= 12; ++number) {
        const QByteArray file = QByteArray(stem) + '-' + QByteArray::number(number) + ".png";
        shell.picture(file.constData(), "");
        if (list->property("atYEnd").toBool())
            return;
        const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal()
                          - list->property("height").toReal();
        list->setProperty("contentY", qMin(end, list->property("contentY").toReal() + page));
        shell.settle();
    }
    shell.fail(QStringLiteral("%1: the settings pane did not end within 12 pages").arg(QLatin1String(stem)));
}

// The configuration window on its page `index`, pictured into `file`; the window stays open.
void pictureConfigurationPage(StandInShell& shell, int index, const char* file)
{
    QObject* configuration = shell.find(QStringLiteral("configurationDialog"));
    if (!configuration)
        return;
    configuration->findChild<QObject*>(QStringLiteral("configurationTabBar"))->setProperty("currentIndex", index);
    shell.settle();
    shell.picture(file, "configurationDialog", false);
}

// The configuration window's pages, each as it opens; the Logging page scrolled to its end, then the USB page, which
// opens at its top all the same.
void pictureConfigurationPages(StandInShell& shell)
{
    pictureConfigurationPage(shell, 0, "configuration-window.png");
    pictureConfigurationPage(shell, 1, "configuration-logging.png");
    QObject* configuration = shell.find(QStringLiteral("configurationDialog"));
    auto* logging = configuration->findChild<QQuickItem*>(QStringLiteral("loggingPageView"));
    auto* flickable = logging ? logging->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!flickable) {
        shell.fail(QStringLiteral("the configuration window has no Logging page view"));
        return;
    }
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
    shell.settle();
    shell.picture("configuration-logging-end.png", "configurationDialog", false);
    pictureConfigurationPage(shell, 3, "configuration-usb.png");
    pictureConfigurationPage(shell, 2, "configuration-firmware.png");
    pictureConfigurationPage(shell, 0, "configuration-window.png");
    QMetaObject::invokeMethod(configuration, "close");
    shell.settle();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shellscreenshots <folder>\n");
        return 2;
    }
    QCoreApplication::setApplicationVersion(QStringLiteral("v0.1.0"));
    // The configuration window's USB page reads an emulated machine.
    UsbTestMachine usbMachine;
    USBDebugManager usbDebugManager(usbMachine.lookup(), nullptr, usbMachine.enumeration());
    StandInShell shell(QString::fromLocal8Bit(argv[1]));
    // The licence texts the program carries.
    shell.application.setProperty("licenses", utils::licenseFileNames());
    if (!shell.load(&usbDebugManager))
        return 1;

    struct Shot {
        const char* file;
        const char* dialog;
    };
    const Shot shots[] = {
        {"main-window.png", ""},
        {"main-menu.png", "mainMenu"},
        {"about-dialog.png", "aboutDialog"},
        {"advanced-logging-dialog.png", "advancedLoggingDialog"},
        {"legal-notices-dialog.png", "licensesDialog"},
    };
    for (const Shot& shot : shots)
        shell.picture(shot.file, shot.dialog);
    pictureConfigurationPages(shell);

    // A file the program keeps for the user that it may not use, as the window tells it at its start.
    shell.settings.showFileProblem(QStringLiteral(
        "Settings cannot be read or saved: the settings file /home/ada/.config/norva/Norva Camera Controller.conf: it "
        "is a FIFO, not a regular file. Replace it with a file or folder of your own."));
    shell.picture("file-problem-dialog.png", "fileProblemDialog");

    // The question before Exit while a bar's update runs, in the program's own words for each stage of it.
    const struct {
        const char* file;
        firmware::UpdateStage stage;
    } questions[] = {
        {"quit-question-updating.png", firmware::UpdateStage::Stoppable},
        {"quit-question-bootloader.png", firmware::UpdateStage::InBootloader},
        {"quit-question-applying.png", firmware::UpdateStage::ImageOnDevice},
        {"quit-question-camera-applying.png", firmware::UpdateStage::CameraImageOnDevice},
    };
    for (const auto& question : questions) {
        const firmware::QuitQuestion asked = firmware::quitQuestion(
            {FirmwareUpdateGuard::Update{{QStringLiteral("01210000"), question.stage, QStringLiteral("1-2.1"), {}},
                                         QStringLiteral("Sorel QTX 2800"),
                                         QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)")}});
        shell.application.setProperty("quitQuestion", QVariant::fromValue(asked));
        shell.picture(question.file, "quitDuringUpdateDialog");
    }

    // No device yet: the Devices submenu says so, the settings pane shows what there is to set, inert and empty.
    shell.check(openDevicesMenu(shell), "the Devices submenu did not open");
    shell.picture("no-device-devices-menu.png", "");
    if (QObject* mainMenu = shell.find(QStringLiteral("mainMenu")))
        QMetaObject::invokeMethod(mainMenu, "close");
    shell.settle();
    shell.find(QStringLiteral("tabBar"))->setProperty("currentIndex", 1);
    // The window widens for the pane, and the tab's underline slides again.
    shell.settle();
    shell.settle();
    pictureSettingsPages(shell, "no-device-settings");
    shell.find(QStringLiteral("tabBar"))->setProperty("currentIndex", 0);
    shell.settle();

    // No device to list, a bar waiting in its DFU bootloader: where it is and how to update it, in the program's words,
    // one button a bar; then two bars, each with its own button.
    const auto showBootloader = [&shell](const QStringList& ports) {
        QVariantList targets;
        for (const QString& port : ports)
            targets.append(QVariantMap{{"deviceId", QStringLiteral("7c1a:4061-01%110000").arg(targets.size() + 2)},
                                       {"name", deviceplace::bootloaderName(port)},
                                       {"button", firmware::updateBarButton(port)}});
        shell.updaterManager.setProperty("bootloaderNotice", firmware::bootloaderNotice(ports, firmware::FrontEnd()));
        shell.updaterManager.setProperty("bootloaderTargets", targets);
        shell.settle();
    };
    showBootloader({QStringLiteral("1-2.1")});
    shell.picture("no-device-bar-in-bootloader.png", "");
    showBootloader({QStringLiteral("1-2.1"), QStringLiteral("1-3.1")});
    shell.picture("no-device-two-bars-in-bootloader.png", "");
    // A bar's update in its DFU stage: the bar is on the bus as its bootloader, nothing is listed, and the update
    // writes it: the video area tells the update, the notice waits for its end.
    showBootloader({QStringLiteral("1-2.1")});
    shell.application.setProperty("firmwareUpdateRunning", true);
    shell.settle();
    shell.picture("no-device-bar-update-dfu-stage.png", "");
    shell.application.setProperty("firmwareUpdateRunning", false);
    showBootloader({});

    // A restart that is no update, with the camera that did not come back: the words the window shows.
    deviceplace::DeviceTrace kato;
    kato.name = QStringLiteral("Kato 280");
    shell.viewModel.setProperty(
        "restartEnding", deviceplace::restartEndLines(kato, {}, deviceplace::RestartCause::FactoryReset).join(u'\n'));
    shell.settle();
    shell.picture("restart-not-back.png", "restartEndingDialog");
    shell.viewModel.setProperty("restartEnding", QString());
    shell.settle();

    // The camera back from its factory reset in its recovery mode: the words first, alone; read, the recovery dialog.
    deviceplace::DevicePlace inRecovery;
    inRecovery.where = deviceplace::DevicePlace::Where::Recovery;
    inRecovery.listedName = QStringLiteral("Kato 280 (Recovery)");
    shell.viewModel.setProperty(
        "restartEnding",
        deviceplace::restartEndLines(kato, inRecovery, deviceplace::RestartCause::FactoryReset).join(u'\n'));
    const QString recoveryName = QStringLiteral("Kato 280 (Recovery)");
    shell.deviceList.recordedAppend(QStringLiteral("01100000"), recoveryName, QStringLiteral("KT280A1"));
    const QVariantMap recoveryState{{"id", "01100000"}, {"type", int(nmd::DeviceType::Camera)},
                                    {"friendlyName", recoveryName}, {"serialNumber", "KT280A1"},
                                    {"caps", QStringList{"hid", "fw_upgrade"}},
                                    {"info", QVariantMap{{"name", recoveryName}, {"fwv1", "1.2.3"}}}};
    for (auto it = recoveryState.cbegin(); it != recoveryState.cend(); ++it)
        shell.viewModel.setProperty(it.key().toLatin1().constData(), it.value());
    shell.viewModel.setProperty("isRecovery", true);
    shell.settle();
    QObject* recovery = shell.find(QStringLiteral("fwUpgradeDialog"));
    shell.check(recovery && !recovery->property("visible").toBool(), "the recovery dialog opened over the restart's words");
    shell.picture("restart-back-in-recovery.png", "", false);
    if (QObject* words = shell.find(QStringLiteral("restartEndingDialog")))
        QMetaObject::invokeMethod(words, "accept");
    shell.settle();
    shell.check(recovery && recovery->property("visible").toBool(), "the recovery dialog did not open after the words");
    shell.picture("restart-back-in-recovery-read.png", "", false);
    // The camera unplugged with its recovery dialog open: the dialog says so and offers nothing to start.
    if (StandInDeviceHandle* held = shell.viewModel.recordedHeld())
        held->recordedSetState(false, false, nullptr);
    shell.deviceList.recordedRemove(QStringLiteral("01100000"));
    shell.viewModel.setProperty("id", QString());
    shell.settle();
    shell.picture("recovery-dialog-device-gone.png", "", false);
    if (recovery)
        QMetaObject::invokeMethod(recovery, "close");
    shell.viewModel.setProperty("isRecovery", false);
    shell.settle();

    // The device views: a camera selected, with two faces over its picture and the people count.
    showCamera(shell.viewModel, shell.deviceList, shell.settings);
    if (QObject* output = shell.find(QStringLiteral("videoOutput")))
        showPicture(*output);
    shell.settle();
    shell.picture("device-main-window.png", "");
    // The camera listed, a bar in its DFU bootloader beside it: the notice over the picture.
    showBootloader({QStringLiteral("1-2.1")});
    shell.picture("device-bar-in-bootloader.png", "");
    showBootloader({});
    shell.find(QStringLiteral("tabBar"))->setProperty("currentIndex", 1);
    shell.settle();
    pictureSettingsPages(shell, "device-settings");
    // A bar's settings, then its 802.1X form, opened from its button in the settings pane.
    showBar(shell.viewModel);
    shell.settle();
    pictureSettingsPages(shell, "device-bar-settings");
    // The bar's settings pane replaces the camera's as the view model's change reaches it, which a busy machine
    // may take a while to do: the button pressed is the bar pane's, once it is in the main window. The form opens
    // over the button's window, made at once from its component: a picture without it says which of the two was
    // missing.
    QQuickItem* button = nullptr;
    const bool placed = norvatest::waitFor([&] {
        const QList<QQuickItem*> buttons =
            shell.window()->findChildren<QQuickItem*>(QStringLiteral("authConfigurationButton"));
        const auto inWindow = std::find_if(buttons.cbegin(), buttons.cend(), [&shell](const QQuickItem* item) {
            return item->window() == shell.window() && item->isEnabled();
        });
        button = inWindow == buttons.cend() ? nullptr : *inWindow;
        return button != nullptr;
    });
    shell.check(placed, "the bar's 802.1X button is not in the main window");
    if (button) {
        QMetaObject::invokeMethod(button, "clicked");
        shell.check(shell.window()->findChild<QObject*>(QStringLiteral("settings802_1xForm")) != nullptr,
                    "the 802.1X button made no form at once");
    }
    shell.picture("device-8021x-form.png", "settings802_1xForm");
    return shell.result();
}
