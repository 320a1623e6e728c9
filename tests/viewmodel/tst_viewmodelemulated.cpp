// The view model over the real device controller on the emulated machine: image controls read from and written to
// the camera's control store, bar settings written as the bar receives them, the face overlay over a camera's real
// fencing object, and no secret in any log line.
#include "logtap.h"
#include "registryrig.h"
#include "settings/appsettingsmanager.h"
#include "testmain.h"
#include "registry/deviceregistry.h"
#include "viewmodel/devicehandle.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"
#include "viewmodeldoubles.h"
#include "../shell/settingsstore.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

using registryrig::Rig;

namespace {

const QString kCameraId = QStringLiteral("01100000");
const QString kBarId = QStringLiteral("01210000");
const QString kControlPassword = QStringLiteral("c0ntrol-Secret");
const QString kAuthPassword = QStringLiteral("eap-Secret-42");

// Every message while the tests run; debug and info lines go no further.
std::optional<norvatest::LogCapture> g_logged;

QStringList loggedLinesHolding(const QString& text)
{
    return g_logged->texts().filter(text);
}

// A client certificate as the 802.1X form sends it: Base64 of a PEM file, long enough to need several packets.
QString clientCertificate()
{
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    for (int line = 0; line < 30; ++line)
        pem += QByteArray(64, char('A' + line % 26)) + '\n';
    pem += "-----END CERTIFICATE-----\n";
    return QString::fromLatin1(pem.toBase64());
}

struct Setup
{
    Setup()
    {
        store.clear();
        auto fake = std::make_unique<FakePreview>();
        model = std::make_unique<DeviceViewModel>(&rig.controller(), &settings, std::move(fake));
        // Where a held device is, is read from the emulated machine's bus.
        model->setSysfsRoot(rig.machine().sysfsRoot());
        DeviceViewModel::Delays delays; // nothing polls by itself: the tests drive the polls
        delays.firstPollMs = delays.pollMs = delays.thumbnailRefreshMs = delays.cameraSearchTickMs = 3600000;
        model->setDelays(delays);
    }

    ~Setup() { model.reset(); }

    TemporarySettingsStore store;
    AppSettingsManager settings;
    Rig rig;
    std::unique_ptr<DeviceViewModel> model;
};

// A camera image to start an upgrade with, in `folder`; empty when it could not be written.
QString writeCameraImage(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("camera.bin"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'k')) > 0 ? path : QString();
}

// A camera held as the recovery dialog holds it, in the firmware-upgrade mode, the window then turned to a bar.
void holdTheCameraShowingABar(Setup& setup, std::unique_ptr<DeviceHandle>& held)
{
    emu::EmulatedCamera& camera = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
    QVERIFY(setup.rig.waitForCamera(camera));
    setup.rig.plugBarPair(QStringLiteral("2"), true);
    QVERIFY(setup.rig.waitFor([&] { return setup.rig.controller().getDeviceType(kBarId) == nmd::DeviceType::Bar; }));
    setup.model->selectDevice(kCameraId, false);
    held.reset(setup.model->holdSelectedDevice());
    QVERIFY(held && held->state() == DeviceHandle::Here);
    setup.model->setFwUpgradeModeActive(true);
    setup.model->selectDevice(kBarId, false);
}

QList<QJsonObject> setMessages(const QList<QJsonObject>& received)
{
    QList<QJsonObject> sets;
    for (const QJsonObject& message : received) {
        if (message.value(QLatin1String("type")).toString() == QLatin1String("set"))
            sets.append(message);
    }
    return sets;
}

} // namespace

class TestViewModelEmulated : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        g_logged.emplace(norvatest::everyMessage, [](QtMsgType type, const QMessageLogContext&, const QString&) {
            return type != QtDebugMsg && type != QtInfoMsg;
        });
    }

    void cleanupTestCase()
    {
        const auto end = qScopeGuard([] { g_logged.reset(); });
        // Whatever the tests wrote, no secret was logged.
        QCOMPARE(loggedLinesHolding(kControlPassword), QStringList());
        QCOMPARE(loggedLinesHolding(kAuthPassword), QStringList());
        QCOMPARE(loggedLinesHolding(clientCertificate().left(40)), QStringList());
    }

    void imageControlsReadAndWritten()
    {
        Setup setup;
        QVERIFY(setup.rig.waitForCamera(setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")))));
        setup.model->selectDevice(kCameraId, false);
        QCOMPARE(setup.model->getType(), nmd::DeviceType::Camera);
        QVERIFY(!setup.model->getUvcPath().isEmpty());

        QQmlPropertyMap& uvc = *setup.model->getUvcSettings();
        QTRY_VERIFY(uvc.contains(QStringLiteral("brightness")));
        QCOMPARE(uvc.value(QStringLiteral("brightness")).toInt(), 0);
        QCOMPARE(uvc.value(QStringLiteral("brightness_range__min")).toInt(), -64);
        QCOMPARE(uvc.value(QStringLiteral("contrast_range__max")).toInt(), 95);

        // A slider between two steps, through the record shown: the camera gets the whole number.
        QVERIFY(setup.model->getSelectedDevice()->setImageSetting(QStringLiteral("brightness"), 12.6));
        QTRY_COMPARE(setup.rig.uvcStore()->control(2, 0x02).cur, QByteArray("\x0d\x00", 2));
        QCOMPARE(setup.rig.uvcStore()->control(2, 0x01).cur.at(0), '\x01');
        QVERIFY(setup.model->getSelectedDevice()->setImageSetting(QStringLiteral("backlight_compensation"), false));
        QTRY_COMPARE(setup.rig.uvcStore()->control(2, 0x01).cur.at(0), '\x00');
    }

    void barSettingsWrites()
    {
        Setup setup;
        const Rig::BarPair pair = setup.rig.plugBarPair(QStringLiteral("2"), true);
        pair.bar->settings().setSettings(QJsonDocument::fromJson(R"({
            "network": {"ssh": true, "telnet": false, "ip": "10.0.0.7", "auth_mode": "none"},
            "control": {"enabled": true, "password": "c0ntrol-Secret"}})").object());
        QVERIFY(setup.rig.waitFor([&] { return setup.rig.controller().getDeviceType(kBarId) == nmd::DeviceType::Bar; }));
        QVERIFY(setup.rig.waitFor([&] {
            return setup.rig.controller().getVolatileDetails(kBarId).value(QStringLiteral("is_pairing")) == false;
        }));
        setup.model->selectDevice(kBarId, false);
        setup.model->updateHidSettings();
        QQmlPropertyMap& hid = *setup.model->getHidSettings();
        QTRY_COMPARE(hid.value(QStringLiteral("network__ssh")), QVariant(true));
        QVERIFY(setup.model->supports802_1x());

        // SSH off while Telnet is off: one write that switches control access off as well.
        qsizetype before = pair.bar->settings().received().size();
        emit hid.valueChanged(QStringLiteral("network__ssh"), false);
        QTRY_VERIFY(!setup.model->getHidSettingsWritePending());
        QList<QJsonObject> sets = setMessages(pair.bar->settings().received().mid(before));
        QCOMPARE(sets.size(), 1);
        QCOMPARE(sets.first().value(QLatin1String("msg")).toObject(),
                 QJsonDocument::fromJson(R"({"network":{"ssh":false},"control":{"enabled":false}})").object());

        // The 802.1X form's save: every key arrives, the certificate whole across its packets.
        const QVariantMap form{
            {QStringLiteral("network__auth_mode"), QStringLiteral("eap-tls")},
            {QStringLiteral("network__auth_identity"), QStringLiteral("room-12")},
            {QStringLiteral("network__auth_password"), kAuthPassword},
            {QStringLiteral("network__auth_client_cert"), clientCertificate()},
        };
        const int writesBefore = pair.bar->settings().completedWrites();
        QVERIFY(setup.model->getSelectedDevice()->setSettings(form));
        QTRY_VERIFY(!setup.model->getHidSettingsWritePending());
        QCOMPARE(pair.bar->settings().completedWrites(), writesBefore + 1);
        const QJsonObject network = pair.bar->settings().settings().value(QLatin1String("network")).toObject();
        for (auto it = form.cbegin(); it != form.cend(); ++it)
            QCOMPARE(network.value(it.key().mid(9)).toString(), it.value().toString());

        // Read back and logged as received: redacted.
        setup.model->updateHidSettings();
        QTRY_COMPARE(hid.value(QStringLiteral("network__auth_identity")), QVariant(QStringLiteral("room-12")));
        QVERIFY(!loggedLinesHolding(QStringLiteral("Updated HID settings")).isEmpty());
    }

    // The bar's 802.1X password never reaches the map the views read; a save of the 802.1X form without a typed
    // password sends it back, and one with a typed password sends that.
    void ieee8021xPasswordGoesBackUnseen()
    {
        Setup setup;
        const Rig::BarPair pair = setup.rig.plugBarPair(QStringLiteral("2"), true);
        pair.bar->settings().setSettings(QJsonObject{
            {QStringLiteral("network"), QJsonObject{{QStringLiteral("auth_mode"), QStringLiteral("EAP-PEAP-MSCHAPV2")},
                                                    {QStringLiteral("auth_identity"), QStringLiteral("alice")},
                                                    {QStringLiteral("auth_password"), kAuthPassword}}}});
        QVERIFY(setup.rig.waitFor([&] { return setup.rig.controller().getDeviceType(kBarId) == nmd::DeviceType::Bar; }));
        QVERIFY(setup.rig.waitFor([&] {
            return setup.rig.controller().getVolatileDetails(kBarId).value(QStringLiteral("is_pairing")) == false;
        }));
        setup.model->selectDevice(kBarId, false);
        setup.model->updateHidSettings();
        QQmlPropertyMap& hid = *setup.model->getHidSettings();
        QTRY_COMPARE(hid.value(QStringLiteral("network__auth_identity")), QVariant(QStringLiteral("alice")));
        for (const QString& key : hid.keys())
            QVERIFY2(hid.value(key).toString() != kAuthPassword, qPrintable(key));

        // The form's values: every key but the password, which was not typed.
        const QVariantMap form{
            {QStringLiteral("network__auth_mode"), QStringLiteral("EAP-PEAP-MSCHAPV2")},
            {QStringLiteral("network__auth_identity"), QStringLiteral("bob")},
            {QStringLiteral("network__auth_anonymous_identity"), QString()},
            {QStringLiteral("network__auth_prov_mode"), false},
            {QStringLiteral("network__auth_root_cert"), QStringLiteral("Uk9PVA==")},
            {QStringLiteral("network__auth_client_cert"), QString()},
        };
        const auto savedPassword = [&](const QVariantMap& values) {
            const qsizetype before = pair.bar->settings().received().size();
            if (!setup.model->getSelectedDevice()->setSettings(values))
                return QJsonValue(QStringLiteral("refused"));
            if (!norvatest::waitFor([&] { return !setup.model->getHidSettingsWritePending(); }))
                return QJsonValue(QStringLiteral("no write"));
            const QList<QJsonObject> sets = setMessages(pair.bar->settings().received().mid(before));
            if (sets.size() != 1)
                return QJsonValue(QStringLiteral("%1 writes").arg(sets.size()));
            const QJsonObject network = sets.first().value(QLatin1String("msg")).toObject().value(QLatin1String("network")).toObject();
            return network.value(QLatin1String("auth_password"));
        };
        QCOMPARE(savedPassword(form), QJsonValue(kAuthPassword));
        QVERIFY(!hid.contains(QStringLiteral("network__auth_password")));

        QVariantMap typed = form;
        typed.insert(QStringLiteral("network__auth_password"), QStringLiteral("n3w-Secret-7"));
        QCOMPARE(savedPassword(typed), QJsonValue(QStringLiteral("n3w-Secret-7")));
        QCOMPARE(savedPassword(form), QJsonValue(QStringLiteral("n3w-Secret-7")));
        for (const QString& key : hid.keys())
            QVERIFY2(!hid.value(key).toString().contains(QStringLiteral("Secret")), qPrintable(key));
        QCOMPARE(loggedLinesHolding(QStringLiteral("n3w-Secret-7")), QStringList());
    }

    void faceOverlayFollowsTheDialogAndTheFence()
    {
        Setup setup;
        emu::EmulatedCamera& camera = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(setup.rig.waitForCamera(camera));
        setup.model->selectDevice(kCameraId, false);
        CameraFencing* fencing = setup.model->getCameraFencing();
        QVERIFY(fencing);

        // Dialog closed: the switch alone shows nothing, and the camera is not even asked.
        camera.commands().clearRequests();
        setup.model->toggleFaceOverlay();
        QVERIFY(!setup.model->getFaceOverlayVisible());
        for (const emu::CameraCommands::Request& request : camera.commands().requests())
            QVERIFY(!(request.group == 0x20 && request.code == 0x35)); // no fence state query
        setup.model->toggleFaceOverlay();

        // Dialog open with the fence on: shown.
        camera.commands().modify([](emu::CameraCommands::State& state) { state.fenceSwitch = 1; });
        setup.model->setFencingDialogOpen(true);
        QVERIFY(setup.model->getFaceOverlayVisible());

        // The fence switched off in the dialog: hidden, faces cleared.
        fencing->setEnabled(false);
        QVERIFY(!setup.model->getFaceOverlayVisible());
        QVERIFY(setup.model->getDetectedFaces().isEmpty());

        // Closing resets the switch.
        setup.model->toggleFaceOverlay();
        QVERIFY(setup.model->getFaceOverlayVisible());
        setup.model->setFencingDialogOpen(false);
        QVERIFY(!setup.model->getFaceOverlayEnabled());
        QVERIFY(!setup.model->getFaceOverlayVisible());
    }

    // The main view's switches and preset recall write to the camera the window shows, through its record: to that
    // camera while it is here, refused (nothing sent) while it is away, and to it again once it is back.
    void theMainViewWritesThroughItsRecord()
    {
        Setup setup;
        emu::EmulatedCamera& camera = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(setup.rig.waitForCamera(camera));
        camera.setRestartsOnRequest(false);
        setup.model->selectDevice(kCameraId, false);
        QPointer<DeviceHandle> shown = setup.model->getSelectedDevice();
        QVERIFY(shown && shown->state() == DeviceHandle::Here);
        // The writes that change the camera, as group, code and payload.
        const auto writes = [&camera] {
            QStringList taken;
            for (const emu::CameraCommands::Request& request : camera.commands().requests()) {
                if (request.group == 0x20 && (request.code == 0x96 || request.code == 0x9E))
                    taken.append(QString::fromLatin1((QByteArray(1, char(request.group)) + char(request.code)).toHex()
                                                     + ' ' + request.payload.toHex()));
            }
            return taken;
        };
        camera.commands().clearRequests();
        QVERIFY(shown->setValue(QStringLiteral("ePtzAutoFraming"), 1));
        QVERIFY(shown->recallPreset(2));
        QTRY_COMPARE(writes(), (QStringList{QStringLiteral("2096 01"), QStringLiteral("209e 02")}));
        // The camera's answer to the values read as it was shown may come in after the write went out: the write's
        // own report, which the camera's queue sends after it, has the last word.
        QTRY_COMPARE(setup.model->getEPtzAutoFraming(), 1);

        camera.leave();
        QTRY_VERIFY(!shown || shown->state() != DeviceHandle::Here);
        camera.commands().clearRequests();
        if (DeviceHandle* now = setup.model->getSelectedDevice()) {
            QVERIFY(!now->setValue(QStringLiteral("ePtzTiling"), 1));
            QVERIFY(!now->recallPreset(1));
        }
        if (shown) {
            QVERIFY(!shown->setValue(QStringLiteral("ePtzTiling"), 1));
            QVERIFY(!shown->recallPreset(1));
        }

        // Back, and chosen again as the device list does.
        camera.arrive();
        QVERIFY(setup.rig.waitForCamera(camera));
        setup.model->selectDevice(kCameraId, false);
        QTRY_VERIFY(setup.model->getSelectedDevice() && setup.model->getSelectedDevice()->state() == DeviceHandle::Here);
        QCOMPARE(writes(), QStringList());
        QVERIFY(setup.model->getSelectedDevice()->recallPreset(3));
        QTRY_COMPARE(writes(), QStringList{QStringLiteral("209e 03")});

        // The recovery dialog's upgrade through the record: the versions shown go until the camera tells its new ones.
        QSignalSpy info(setup.model.get(), &DeviceViewModel::infoChanged);
        QTemporaryDir folder;
        const QString path = writeCameraImage(folder);
        QVERIFY(!path.isEmpty());
        QVERIFY(setup.model->getInfo().contains(QStringLiteral("fwv1")));
        QVERIFY(setup.model->getSelectedDevice()->startFwUpgrade(QUrl::fromLocalFile(path)));
        QVERIFY(!info.isEmpty());
        QVERIFY(!setup.model->getInfo().contains(QStringLiteral("fwv1")));
        QVERIFY(setup.model->getInfo().contains(QStringLiteral("name")));
    }

    // The camera restarts for a setting while a view holds it: the hold counts it as restarting, not gone, and hands
    // out no fencing object while the camera is away; once the camera is back the hold has its new fencing object.
    void aHeldCameraRestarts()
    {
        Setup setup;
        emu::EmulatedCamera& camera = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(setup.rig.waitForCamera(camera));
        camera.setRestartsOnRequest(false); // the test moves it off the bus and back
        setup.model->selectDevice(kCameraId, false);
        // A hold taken while an upgrade waits to be sent (its file chosen, nothing locked) finds the camera here.
        setup.model->setUpgradeState(nmd::fw::UpgradeState::Pending);
        std::unique_ptr<DeviceHandle> held(setup.model->holdSelectedDevice());
        setup.model->setUpgradeState(nmd::fw::UpgradeState::None);
        QVERIFY(held);
        QCOMPARE(held->state(), DeviceHandle::Here);
        QVERIFY(held->cameraFencing());
        QCOMPARE(held->cameraFencing(), setup.model->getCameraFencing());
        QSignalSpy heldFencing(held.get(), &DeviceHandle::cameraFencingChanged);

        QVERIFY(setup.model->getSelectedDevice()->setValue(QStringLiteral("fwAutoUpdate"), 1));
        QTRY_COMPARE(held->state(), DeviceHandle::Restarting);
        camera.leave();
        QTRY_VERIFY(!setup.rig.hasAllHidInterfaces(camera.device()));
        QTRY_COMPARE(held->cameraFencing(), nullptr);
        QVERIFY(!heldFencing.isEmpty());
        QCOMPARE(held->state(), DeviceHandle::Restarting);
        QCOMPARE(held->stateText(), held->name() + QStringLiteral(" is restarting."));
        // Nothing is written to a camera that restarts.
        QVERIFY(!held->setValue(QStringLiteral("microphoneActive"), 0));

        camera.arrive();
        QTRY_VERIFY(held->state() == DeviceHandle::Here && held->cameraFencing());
        QTRY_VERIFY(setup.model->getCameraFencing());
    }

    // The recovery dialog's upgrade is its camera's, whatever the window shows meanwhile: started through the
    // dialog's hold with the window turned to a bar, the camera's progress and end reach the dialog, and the bar's
    // reports do not.
    void anUpgradeIsFollowedForItsDevice()
    {
        Setup setup;
        std::unique_ptr<DeviceHandle> held;
        holdTheCameraShowingABar(setup, held);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy completed(setup.model.get(), &DeviceViewModel::fwUpgradeCompleted);
        QSignalSpy progress(setup.model.get(), &DeviceViewModel::upgradeProgressChanged);

        QTemporaryDir folder;
        const QString path = writeCameraImage(folder);
        QVERIFY(!path.isEmpty());
        QVERIFY(held->startFwUpgrade(QUrl::fromLocalFile(path)));
        // The state the dialog reads is its camera's: the bar shown upgrading is not the dialog's upgrade, the
        // camera's is.
        QList<nmd::DeviceState> followed;
        const QMetaObject::Connection following = connect(setup.model.get(), &DeviceViewModel::upgradeDeviceStateChanged,
                                                          this, [&] { followed.append(setup.model->getUpgradeDeviceState()); });
        const auto stopFollowing = qScopeGuard([&following] { QObject::disconnect(following); });
        emit setup.rig.controller().deviceStateChanged(kBarId, nmd::DeviceState::Upgrading);
        QCOMPARE(setup.model->getDeviceState(), nmd::DeviceState::Upgrading);
        QCOMPARE(setup.model->getUpgradeDeviceState(), nmd::DeviceState::Idle);
        emit setup.rig.controller().deviceStateChanged(kBarId, nmd::DeviceState::Idle);
        QVERIFY(held->sendFwUpgrade());
        emit setup.rig.controller().deviceStateChanged(kCameraId, nmd::DeviceState::Upgrading);
        QVERIFY(followed.contains(nmd::DeviceState::Upgrading));
        emit setup.rig.controller().fwUpgradeStateChanged(kBarId, nmd::fw::UpgradeState::Blackboxed);
        emit setup.rig.controller().fwUpgradeCompleted(kBarId);
        QCOMPARE(completed.count(), 0);
        QVERIFY(setup.model->getUpgradeState() != nmd::fw::UpgradeState::Blackboxed);
        QTRY_COMPARE(completed.count(), 1);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(setup.model->getId(), kBarId);
    }

    // Once the firmware-upgrade mode ends, the reports followed are the shown device's again: the bar's state and
    // progress reach the dialog, the held camera's no longer.
    void theModesEndFollowsTheShownDeviceAgain()
    {
        Setup setup;
        std::unique_ptr<DeviceHandle> held;
        holdTheCameraShowingABar(setup, held);
        if (QTest::currentTestFailed())
            return;

        QTemporaryDir folder;
        const QString path = writeCameraImage(folder);
        QVERIFY(!path.isEmpty());
        QVERIFY(held->startFwUpgrade(QUrl::fromLocalFile(path)));
        DeviceController& controller = setup.rig.controller();
        emit controller.deviceStateChanged(kCameraId, nmd::DeviceState::Upgrading);
        QCOMPARE(setup.model->getUpgradeDeviceState(), nmd::DeviceState::Upgrading);

        setup.model->setFwUpgradeModeActive(false);
        emit controller.deviceStateChanged(kCameraId, nmd::DeviceState::Idle);
        emit controller.fwUpgradeProgressChanged(kCameraId, 40);
        QCOMPARE(setup.model->getUpgradeDeviceState(), nmd::DeviceState::Upgrading);
        QVERIFY(setup.model->getUpgradeProgress() != 40);
        emit controller.deviceStateChanged(kBarId, nmd::DeviceState::Idle);
        emit controller.fwUpgradeProgressChanged(kBarId, 30);
        QCOMPARE(setup.model->getUpgradeDeviceState(), nmd::DeviceState::Idle);
        QCOMPARE(setup.model->getUpgradeProgress(), 30);
    }

    // The held camera leaves and something comes to a port: itself again, at its port or another, is the view's,
    // listed under its new id there; another camera at its port (another serial number), or the camera in its recovery
    // mode, is not, and the view still says its own camera is gone.
    void aHeldCameraIsItselfOrNothing_data()
    {
        QTest::addColumn<QString>("backPath");
        QTest::addColumn<QString>("backSerial");
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<bool>("heldAgain");
        QTest::newRow("itself") << QStringLiteral("1") << QStringLiteral("KT280A1") << false << true;
        QTest::newRow("itself at another port") << QStringLiteral("3") << QStringLiteral("KT280A1") << false << true;
        QTest::newRow("another camera") << QStringLiteral("1") << QStringLiteral("KT280Z9") << false << false;
        QTest::newRow("its recovery mode") << QStringLiteral("1") << QString() << true << false;
    }

    void aHeldCameraIsItselfOrNothing()
    {
        QFETCH(QString, backPath);
        QFETCH(QString, backSerial);
        QFETCH(bool, recovery);
        QFETCH(bool, heldAgain);
        Setup setup;
        emu::EmulatedCamera& camera = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(setup.rig.waitForCamera(camera));
        setup.model->selectDevice(kCameraId, false);
        std::unique_ptr<DeviceHandle> held(setup.model->holdSelectedDevice());
        QVERIFY(held && held->state() == DeviceHandle::Here);
        QSignalSpy moved(held.get(), &DeviceHandle::deviceIdChanged);

        setup.rig.unplugCamera(camera);
        QTRY_COMPARE(held->state(), DeviceHandle::Gone);
        QCOMPARE(held->cameraFencing(), nullptr);
        QCOMPARE(held->stateText(), held->name() + QStringLiteral(" is no longer connected."));
        QVERIFY(!held->name().isEmpty());
        QVERIFY(!held->savePreset(0));

        // What came is listed at its place (its id is its location).
        const QString backId = QStringLiteral("01") + backPath + QStringLiteral("00000");
        if (recovery)
            setup.rig.plug(registryrig::recoverySpec(backPath));
        else
            QVERIFY(setup.rig.waitForCamera(setup.rig.plugCamera(registryrig::cameraSpec(backPath, backSerial))));
        QVERIFY(setup.rig.waitFor([&] {
            const QVariantMap details = setup.rig.controller().getVolatileDetails(backId);
            return details.value(QStringLiteral("is_recovery")).toBool() == recovery
                && (recovery || details.value(QStringLiteral("serial_number")).toString() == backSerial);
        }));
        QCOMPARE(held->state() == DeviceHandle::Here, heldAgain);
        QCOMPARE(held->cameraFencing() != nullptr, heldAgain);
        QCOMPARE(held->stateText().isEmpty(), heldAgain);
        QCOMPARE(held->deviceId(), heldAgain ? backId : kCameraId);
        QCOMPARE(moved.isEmpty(), !heldAgain || backId == kCameraId);
    }

    // The 802.1X form's save for a bar that has left writes nothing to any bar, nor to the bar the window shows then;
    // back as itself, at its port or another, the bar takes the same save, and the other bar nothing.
    void aFormWritesOnlyToItsBar_data()
    {
        QTest::addColumn<QString>("backHub");
        QTest::newRow("back at its port") << QStringLiteral("2");
        QTest::newRow("back at another port") << QStringLiteral("4");
    }

    void aFormWritesOnlyToItsBar()
    {
        QFETCH(QString, backHub);
        Setup setup;
        const Rig::BarPair first = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        const Rig::BarPair second = setup.rig.plugBarPair(QStringLiteral("3"), true, registryrig::kBarCameraProduct, 2);
        const QString secondId = QStringLiteral("01310000");
        const auto ready = [&](const QString& id) {
            return setup.rig.controller().getDeviceType(id) == nmd::DeviceType::Bar
                && setup.rig.controller().getVolatileDetails(id).value(QStringLiteral("is_pairing")) == false;
        };
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId) && ready(secondId); }));
        setup.model->selectDevice(kBarId, false);
        std::unique_ptr<DeviceHandle> held(setup.model->holdSelectedDevice());
        const QVariantMap form{{QStringLiteral("network__auth_mode"), QStringLiteral("EAP-MD5")},
                               {QStringLiteral("network__auth_identity"), QStringLiteral("room-12")},
                               {QStringLiteral("network__auth_password"), kAuthPassword}};

        setup.rig.unplug(first.hub);
        QTRY_COMPARE(held->state(), DeviceHandle::Gone);
        // The window shows what is left.
        setup.model->selectDevice(secondId, false);
        const qsizetype before = second.bar->settings().received().size();
        QVERIFY(!held->setSettings(form));
        QVERIFY(!setup.model->getHidSettingsWritePending());

        const Rig::BarPair back = setup.rig.plugBarPair(backHub, true, registryrig::kBarCameraProduct, 1);
        const QString backId = QStringLiteral("01") + backHub + QStringLiteral("10000");
        QVERIFY(setup.rig.waitFor([&] { return ready(backId); }));
        QTRY_COMPARE(held->state(), DeviceHandle::Here);
        QCOMPARE(held->deviceId(), backId);
        QVERIFY(held->setSettings(form));
        QTRY_COMPARE(setMessages(back.bar->settings().received()).size(), 1);
        QCOMPARE(setMessages(second.bar->settings().received().mid(before)).size(), 0);
        QCOMPARE(setup.model->getId(), secondId);
    }

    // Two bars whose parts all report one serial number, the first held by a view (and shown): the second plugged in
    // beside it after the hold, there before the hold, or listed beside it before (neither shown) and away at the
    // hold, plugged in again once the first has left. The first bar unplugged, the second is no stand-in for it: the hold is gone, and
    // neither the form's save nor a preset's recall reaches the second bar. Back at its port, the first bar takes the
    // save alone.
    void aBarOfASharedSerialNumberHasNoStandIn_data()
    {
        QTest::addColumn<int>("other"); // 0: plugged in afterwards, 1: there before, 2: seen before, back after
        QTest::newRow("the other bar plugged in beside it afterwards") << 0;
        QTest::newRow("the other bar there before the hold") << 1;
        QTest::newRow("the other bar seen beside it before, back once it left") << 2;
    }

    void aBarOfASharedSerialNumberHasNoStandIn()
    {
        QFETCH(int, other);
        Setup setup;
        const QString otherId = QStringLiteral("01310000");
        const auto ready = [&](const QString& id) {
            return setup.rig.controller().getDeviceType(id) == nmd::DeviceType::Bar
                && setup.rig.controller().getVolatileDetails(id).value(QStringLiteral("is_pairing")) == false;
        };
        Rig::BarPair otherBar;
        const auto plugOther = [&] {
            otherBar = setup.rig.plugBarPair(QStringLiteral("3"), true, registryrig::kBarCameraProduct, 1);
            return setup.rig.waitFor([&] { return ready(otherId); });
        };
        if (other > 0)
            QVERIFY(plugOther());
        Rig::BarPair first = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId); }));
        if (other == 2) {
            // Listed beside the first (neither of them shown nor held), then gone.
            setup.rig.unplug(otherBar.hub);
            QVERIFY(setup.rig.waitFor([&] { return !setup.rig.controller().getDeviceList().contains(otherId); }));
        }
        setup.model->selectDevice(kBarId, false);
        std::unique_ptr<DeviceHandle> held(setup.model->holdSelectedDevice());
        QVERIFY(held);
        if (other == 0)
            QVERIFY(plugOther());
        QCOMPARE(held->deviceId(), kBarId);
        QCOMPARE(held->state(), DeviceHandle::Here);
        const QVariantMap form{{QStringLiteral("network__auth_mode"), QStringLiteral("EAP-MD5")},
                               {QStringLiteral("network__auth_identity"), QStringLiteral("room-12")},
                               {QStringLiteral("network__auth_password"), kAuthPassword}};

        // The first change the hold tells after its bar left: gone, not listed as the other bar.
        QSignalSpy changes(held.get(), &DeviceHandle::stateChanged);
        setup.rig.unplug(first.hub);
        QVERIFY(setup.rig.waitFor([&] { return !setup.rig.controller().getDeviceList().contains(kBarId); }));
        QTRY_VERIFY(!changes.isEmpty());
        if (other == 2) {
            // Heard here once the hold has heard of it (connected after the hold's own).
            QObject listener;
            bool heard = false;
            connect(&setup.rig.controller(), &DeviceController::deviceAdded, &listener,
                    [&](const QString& id) { heard = heard || id == otherId; });
            QVERIFY(plugOther());
            QTRY_VERIFY(heard);
        }
        const qsizetype before = otherBar.bar->settings().received().size();
        QCOMPARE(held->state(), DeviceHandle::Gone);
        QCOMPARE(held->deviceId(), kBarId);
        QCOMPARE(held->stateText(), QStringLiteral("Sorel QTX 2800 is no longer connected."));
        QVERIFY(!held->setSettings(form));
        QVERIFY(!held->recallPreset(1));
        DeviceHandle* shown = setup.model->getSelectedDevice();
        QVERIFY(!shown || !shown->recallPreset(1));
        QCOMPARE(setMessages(otherBar.bar->settings().received().mid(before)).size(), 0);

        first = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId); }));
        QTRY_COMPARE(held->state(), DeviceHandle::Here);
        QCOMPARE(held->deviceId(), kBarId);
        QVERIFY(held->setSettings(form));
        QTRY_COMPARE(setMessages(first.bar->settings().received()).size(), 1);
        QCOMPARE(setMessages(otherBar.bar->settings().received().mid(before)).size(), 0);
    }

    // Bar A moves to another port and back while the window shows bar B (a bar without a camera part): whatever
    // order the bars are listed in again, the hold on the device shown is bar B's, and its write reaches bar B alone.
    void theShownBarIsTheBarListedAsItsId_data()
    {
        QTest::addColumn<bool>("heldByAView");
        QTest::newRow("bar A held by a view") << true;
        QTest::newRow("bar A held by nothing") << false;
    }

    void theShownBarIsTheBarListedAsItsId()
    {
        QFETCH(bool, heldByAView);
        Setup setup;
        const QString barBId = QStringLiteral("01400000");
        const QString movedId = QStringLiteral("01710000");
        Rig::BarPair barA = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        emu::EmulatedBar& barB = setup.rig.plugBar(registryrig::barSpec(QStringLiteral("4"), QStringLiteral("QTX28B2")));
        barB.settings().setSettings(QJsonDocument::fromJson(R"({"network":{"hostname":"bob-bar"}})").object());
        const auto ready = [&](const QString& id) {
            return setup.rig.controller().getDeviceType(id) == nmd::DeviceType::Bar
                && setup.rig.controller().getVolatileDetails(id).value(QStringLiteral("is_pairing")) == false;
        };
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId) && ready(barBId); }));
        setup.model->selectDevice(kBarId, false);
        std::unique_ptr<DeviceHandle> heldA(setup.model->holdSelectedDevice());
        if (!heldByAView)
            heldA.reset();

        // Bar A to another port.
        setup.rig.unplug(barA.hub);
        barA = setup.rig.plugBarPair(QStringLiteral("7"), true, registryrig::kBarCameraProduct, 1);
        QVERIFY(setup.rig.waitFor([&] { return ready(movedId); }));
        setup.model->selectDevice(barBId, false);
        // And back to its port.
        setup.rig.unplug(barA.hub);
        barA = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId); }));
        if (heldA)
            QTRY_COMPARE(heldA->deviceId(), kBarId);

        QCOMPARE(setup.model->getId(), barBId);
        std::unique_ptr<DeviceHandle> shown(setup.model->holdSelectedDevice());
        QVERIFY(shown);
        QCOMPARE(shown->deviceId(), barBId);
        QCOMPARE(setup.model->getSelectedDevice()->deviceId(), barBId);
        const qsizetype beforeA = barA.bar->settings().received().size();
        const qsizetype beforeB = barB.settings().received().size();
        QVERIFY(shown->setSetting(QStringLiteral("network__hostname"), QStringLiteral("bob-bar")));
        QTRY_COMPARE(setMessages(barB.settings().received().mid(beforeB)).size(), 1);
        QCOMPARE(setMessages(barA.bar->settings().received().mid(beforeA)).size(), 0);
    }

    // Bar A leaves its port and bar B is plugged in there, listed under the id bar A had; a view still holds bar A.
    // Bar B restarts (its lock), the window turns to it, and bar A comes back at another port before bar B's lock
    // ends. Once the lock ends and bar A's record finds bar A at the other port, the window's record, its hold and its
    // write are bar B's, and bar A receives nothing.
    void theShownRecordIsTheDeviceListedAsTheId()
    {
        Setup setup;
        const QString movedId = QStringLiteral("01710000");
        Rig::BarPair barA = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        const auto ready = [&](const QString& id, const QString& serial) {
            const QVariantMap details = setup.rig.controller().getVolatileDetails(id);
            return setup.rig.controller().getDeviceType(id) == nmd::DeviceType::Bar
                && details.value(QStringLiteral("is_pairing")) == false
                && details.value(QStringLiteral("serial_number")).toString() == serial;
        };
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId, QStringLiteral("QTX28B1")); }));
        setup.model->selectDevice(kBarId, false);
        std::unique_ptr<DeviceHandle> heldA(setup.model->holdSelectedDevice());

        setup.rig.unplug(barA.hub);
        QTRY_COMPARE(heldA->state(), DeviceHandle::Gone);
        QTRY_COMPARE(setup.model->getId(), QString());
        const Rig::BarPair barB = setup.rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 2);
        barB.bar->settings().setSettings(QJsonDocument::fromJson(R"({"network":{"hostname":"bob-bar"}})").object());
        QVERIFY(setup.rig.waitFor([&] { return ready(kBarId, QStringLiteral("QTX28B2")); }));
        // Bar B restarts, and the window turns to it.
        emit setup.rig.controller().deviceLockChanged(kBarId, true);
        setup.model->selectDevice(kBarId, false);
        // Bar A back at another port while bar B restarts; then bar B's lock ends.
        barA = setup.rig.plugBarPair(QStringLiteral("7"), true, registryrig::kBarCameraProduct, 1);
        QVERIFY(setup.rig.waitFor([&] { return ready(movedId, QStringLiteral("QTX28B1")); }));
        emit setup.rig.controller().deviceLockChanged(kBarId, false);
        QCOMPARE(setup.model->getId(), kBarId);
        // The view that holds bar A follows it.
        QTRY_COMPARE(heldA->deviceId(), movedId);
        QCOMPARE(heldA->state(), DeviceHandle::Here);

        QVERIFY(setup.model->getSelectedDevice());
        QCOMPARE(setup.model->getSelectedDevice()->deviceId(), kBarId);
        QVERIFY(!setup.model->getSelectedDevice()->sameDevice(heldA.get()));
        std::unique_ptr<DeviceHandle> shown(setup.model->holdSelectedDevice());
        QVERIFY(shown);
        QCOMPARE(shown->deviceId(), kBarId);
        QTRY_COMPARE(shown->state(), DeviceHandle::Here);
        const qsizetype beforeA = barA.bar->settings().received().size();
        const qsizetype beforeB = barB.bar->settings().received().size();
        QVERIFY(shown->setSetting(QStringLiteral("network__hostname"), QStringLiteral("bob-bar")));
        QTRY_COMPARE(setMessages(barB.bar->settings().received().mid(beforeB)).size(), 1);
        QCOMPARE(setMessages(barB.bar->settings().received().mid(beforeB)).constFirst().value(QLatin1String("msg")),
                 QJsonDocument::fromJson(R"({"network":{"hostname":"bob-bar"}})").object());
        QCOMPARE(setMessages(barA.bar->settings().received().mid(beforeA)).size(), 0);
    }

    // One device's change among many listed reads that device's details, and no other's: the pairing of a bar part
    // that arrives, the window's record of the device it shows (listed last, after all the others) and the device
    // list hear of the change, and the sixteen devices listed before it are not read again.
    // A device the window no longer holds (shown before, no view opened for it) costs nothing when it changes: its
    // record went with the last hold on it. One still held follows it.
    void recordGoesWithItsLastHold_data()
    {
        QTest::addColumn<bool>("heldByAView");
        QTest::newRow("let go") << false;
        QTest::newRow("held by a view") << true;
    }

    void recordGoesWithItsLastHold()
    {
        QFETCH(bool, heldByAView);
        Setup setup;
        const emu::EmulatedCamera& first = setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        const emu::EmulatedCamera& second =
            setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2"), QStringLiteral("KT280B2")));
        QVERIFY(setup.rig.waitForCamera(first));
        QVERIFY(setup.rig.waitForCamera(second));
        // What the cameras tell of themselves at their start has come, and the registry has taken in all it heard:
        // nothing else reads their details from here on.
        QVERIFY(setup.rig.waitFor([&] {
            const auto complete = [&](const QString& id) {
                return setup.rig.controller().getVolatileDetails(id).value(QStringLiteral("caps")).toStringList().contains(
                    QStringLiteral("fw_upgrade"));
            };
            return complete(kCameraId) && complete(QStringLiteral("01200000"));
        }));
        bool taken = false;
        setup.rig.controller().whenAnnouncedTaken([&taken] { taken = true; });
        QVERIFY(setup.rig.waitFor([&taken] { return taken; }));
        setup.model->selectDevice(kCameraId, false);
        std::unique_ptr<DeviceHandle> view(heldByAView ? setup.model->holdSelectedDevice() : nullptr);
        setup.model->selectDevice(QStringLiteral("01200000"), false);
        // The shown device's hold goes from the event loop, and the records nothing holds after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();

        const CompositeDevice* device = setup.rig.registry().findCompositeDevice(DeviceId(first.deviceId()));
        QVERIFY(device);
        const quint64 reads = device->detailsReads();
        emit setup.rig.controller().deviceDetailsChanged(kCameraId);
        QCoreApplication::sendPostedEvents();
        if (heldByAView)
            QVERIFY(device->detailsReads() > reads);
        else
            QCOMPARE(device->detailsReads(), reads);
    }

    void changeOfOneDeviceReadsNoOtherDetails_data()
    {
        QTest::addColumn<bool>("barPlugged"); // else a camera unplugged and plugged in again
        QTest::newRow("a bar plugged in") << true;
        QTest::newRow("a camera replugged") << false;
    }

    void changeOfOneDeviceReadsNoOtherDetails()
    {
        QFETCH(bool, barPlugged);
        Setup setup;
        DeviceRegistry& registry = setup.rig.registry();
        DeviceListModel list(&setup.rig.controller());
        QList<emu::EmulatedCamera*> cameras;
        for (int i = 0; i < 11; ++i) {
            const QString location = QStringLiteral("%1.%2").arg(1 + i / 7).arg(1 + i % 7);
            cameras.append(&setup.rig.plugCamera(registryrig::cameraSpec(location, QStringLiteral("KT280N%1").arg(i))));
        }
        QList<registryrig::Rig::BarPair> bars;
        for (int i = 0; i < 4; ++i)
            bars.append(setup.rig.plugBarPair(QString::number(3 + i), false, emu::shipped::kBarCameraProduct, 1 + i));
        // Shown: the device listed last.
        cameras.append(&setup.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("9"), QStringLiteral("KT280N99"))));
        const QString shownId = QStringLiteral("01900000");

        const auto whole = [&](int devices, int parts) {
            if (int(registry.logicalDevices().size()) != devices || registry.compositeDeviceIds().size() != parts
                || list.rowCount() != devices)
                return false;
            for (const emu::EmulatedCamera* camera : std::as_const(cameras)) {
                if (!setup.rig.hasAllHidInterfaces(camera->device()))
                    return false;
            }
            for (const registryrig::Rig::BarPair& bar : std::as_const(bars)) {
                if (!setup.rig.hasAllHidInterfaces(bar.bar->plugged()) || !setup.rig.hasAllHidInterfaces(bar.camera->device()))
                    return false;
            }
            return true;
        };
        QVERIFY(setup.rig.waitFor([&] { return whole(16, 20); }));
        // Each with its firmware version: what the devices tell of themselves at their start has come.
        const auto complete = [&](const QString& id) {
            return setup.rig.controller().getVolatileDetails(id).value(QStringLiteral("caps")).toStringList().contains(
                QStringLiteral("fw_upgrade"));
        };
        QVERIFY(setup.rig.waitFor([&] {
            const QStringList ids = setup.rig.controller().getDeviceList();
            return std::all_of(ids.cbegin(), ids.cend(), complete);
        }));
        setup.model->selectDevice(shownId, false);
        QCOMPARE(setup.model->getUsbDeviceId(), QStringLiteral("7c1a:407b-01900000"));

        std::map<QString, quint64> before;
        for (const QString& id : registry.compositeDeviceIds())
            before[id] = registry.findCompositeDevice(DeviceId(id))->detailsReads();
        QString changedId;
        if (barPlugged) {
            bars.append(setup.rig.plugBarPair(QStringLiteral("8"), false, emu::shipped::kBarCameraProduct, 5));
            changedId = QStringLiteral("01810000");
            QVERIFY(setup.rig.waitFor([&] { return whole(17, 22); }));
        } else {
            emu::EmulatedCamera* replugged = cameras.takeAt(2);
            const emu::UsbDeviceSpec spec = replugged->device().spec;
            setup.rig.unplugCamera(*replugged);
            QVERIFY(setup.rig.waitFor([&] { return registry.logicalDevices().size() == 15; }));
            cameras.append(&setup.rig.plugCamera(spec));
            changedId = QStringLiteral("01130000");
            QVERIFY(setup.rig.waitFor([&] { return whole(16, 20); }));
        }
        QVERIFY(setup.rig.waitFor([&] { return complete(changedId); }));
        QVERIFY(setup.rig.waitFor([&] { return list.rowOf(changedId) >= 0; }));

        QStringList readAgain;
        for (const auto& [id, reads] : before) {
            if (id.endsWith(QLatin1String("-01900000")) || id.endsWith(QLatin1Char('-') + changedId))
                continue;
            const CompositeDevice* device = registry.findCompositeDevice(DeviceId(id));
            QVERIFY2(device, qPrintable(id));
            if (device->detailsReads() != reads)
                readAgain.append(QStringLiteral("%1 (%2 more)").arg(id).arg(device->detailsReads() - reads));
        }
        QVERIFY2(readAgain.isEmpty(), qPrintable(QStringLiteral("read again: ") + readAgain.join(QStringLiteral(", "))));
        QCOMPARE(setup.model->getUsbDeviceId(), QStringLiteral("7c1a:407b-01900000"));
    }
};

NORVA_TEST_MAIN(TestViewModelEmulated)
#include "tst_viewmodelemulated.moc"
