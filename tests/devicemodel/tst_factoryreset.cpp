// The factory reset of a logical device against an emulated camera that
// answers the aging-complete and reset commands: the frames on the wire, the
// device state, the restart lock and the camera's return.
#include "fixtures.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameracommands.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace fixtures;
using nmd::DeviceState;
using usb::InterfaceType;

namespace {

QByteArray frame(const char* header)
{
    QByteArray report = QByteArray::fromHex(header);
    report.append(QByteArray(64 - report.size(), '\0'));
    return report;
}

const QByteArray kAgingComplete = frame("aabbcc2498010001");
const QByteArray kResetFactoryParameters = frame("aabbcc20a00000");

QList<int> states(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& arguments : spy)
        result.append(int(arguments.at(0).value<DeviceState>()));
    return result;
}

} // namespace

class TestFactoryReset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void init()
    {
        m_usb = std::make_unique<EmulatedUsb>();
        m_plugged = m_usb->plugCamera();
        m_emulated = std::make_unique<emu::CameraCommands>();
        command()->setResponder(m_emulated->responder());
        m_camera = std::make_unique<CameraDevice>(m_plugged.deviceId(), &m_usb->hid, &m_usb->uvc);
        QVERIFY(m_camera->addInterface(InterfaceType::HID, hidRecord(m_plugged, 0)));
        QVERIFY(m_camera->addInterface(InterfaceType::HID, hidRecord(m_plugged, 1)));
        m_logical = std::make_unique<LogicalDevice>(m_plugged.locationId, QString(), QStringList{});
    }

    void cleanup()
    {
        m_logical.reset();
        m_camera.reset();
        m_usb.reset();
        m_emulated.reset();
    }

    void reset_data()
    {
        QTest::addColumn<int>("agingStatus");
        QTest::addColumn<int>("resetStatus");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("unrelatedFirst");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("accepted") << 0 << 0 << false << false << true;
        QTest::newRow("an unrelated report before each answer") << 0 << 0 << false << true << true;
        QTest::newRow("a refused aging command does not stop the reset") << 1 << 0 << false << false << true;
        QTest::newRow("refused") << 0 << 1 << false << false << false;
        QTest::newRow("no answer") << 0 << 0 << true << false << false;
    }

    void reset()
    {
        QFETCH(int, agingStatus);
        QFETCH(int, resetStatus);
        QFETCH(bool, silent);
        QFETCH(bool, unrelatedFirst);
        QFETCH(bool, accepted);
        m_emulated->setStatus(0x24, 0x98, quint8(agingStatus));
        m_emulated->setStatus(0x20, 0xA0, quint8(resetStatus));
        m_emulated->setUnrelatedReportFirst(unrelatedFirst);
        command()->setSilent(silent);
        QVERIFY(m_logical->addMediaDevice(m_camera.get()));
        QSignalSpy deviceStates(m_logical.get(), &LogicalDevice::deviceStateChanged);
        QSignalSpy restarts(m_camera.get(), &CompositeDevice::deviceWillRestart);

        QCOMPARE(m_logical->resetFactoryParameters(), accepted);
        QCOMPARE(command()->written(), (QList<QByteArray>{kAgingComplete, kResetFactoryParameters}));
        QCOMPARE(restarts.count(), accepted ? 1 : 0);
        QCOMPARE(m_logical->isLocked(), accepted);
        QCOMPARE(states(deviceStates), accepted ? QList<int>{int(DeviceState::FactoryResetting)} : QList<int>{});
        if (!accepted)
            return;

        // The camera restarts and is added again.
        QVERIFY(m_logical->removeMediaDevice(m_camera->id()));
        QVERIFY(m_logical->addMediaDevice(m_camera.get()));
        QVERIFY(!m_logical->isLocked());
        QCOMPARE(states(deviceStates), (QList<int>{int(DeviceState::FactoryResetting), int(DeviceState::Idle)}));
    }

    void theCameraOfAPairIsReset()
    {
        BarDevice bar(QStringLiteral("2e7e:5001-01200000"), &m_usb->hid);
        QVERIFY(m_logical->addMediaDevice(&bar));
        QVERIFY(!m_logical->resetFactoryParameters());
        QVERIFY(command()->written().isEmpty());

        QVERIFY(m_logical->addMediaDevice(m_camera.get()));
        QCOMPARE(m_logical->getSecondaryDevice(), m_camera.get());
        QVERIFY(m_logical->resetFactoryParameters());
        QCOMPARE(m_emulated->requests().size(), 2);
        QCOMPARE(m_emulated->requests().at(0).payload, QByteArray(1, '\x01'));
        QVERIFY(m_logical->isLocked());
        QVERIFY(m_logical->removeMediaDevice(bar.id()));
    }

    // The camera detaches a few milliseconds after it acknowledged the reset. It announces its restart on the thread
    // that ran the reset, and the logical device hears of it queued: the camera's leaving may be seen first. The
    // restart is waited for all the same: the place is kept and locked, the late announcement adds nothing, and the
    // reset ends with the camera back (as itself, or in its recovery mode at its port) or by the restart's bound.
    void aCameraGoneBeforeItsRestartIsHeard_data()
    {
        QTest::addColumn<QString>("back"); // "camera", "recovery", or "" for a camera that does not come back
        QTest::newRow("back as itself") << "camera";
        QTest::newRow("back in its recovery mode at its port") << "recovery";
        QTest::newRow("not back") << "";
    }

    void aCameraGoneBeforeItsRestartIsHeard()
    {
        QFETCH(QString, back);
        const QString recoveryId = QStringLiteral("2e7e:%1-%2").arg(kRecoveryProduct, 4, 16, QLatin1Char('0'))
                                       .arg(m_plugged.locationId);
        CameraDevice recovery(recoveryId, &m_usb->hid, &m_usb->uvc);
        recovery.setIsRecovery(true);
        LogicalDevice::Timing timing;
        timing.restartUnlockMs = back.isEmpty() ? 20 : 600000;
        m_logical = std::make_unique<LogicalDevice>(m_plugged.locationId, QString(), QStringList{}, nullptr, timing);
        // The logical device goes before the recovery camera it may hold.
        const auto release = qScopeGuard([this] { m_logical.reset(); });
        QVERIFY(m_logical->addMediaDevice(m_camera.get()));
        QStringList events;
        connect(m_logical.get(), &LogicalDevice::lockChanged, this,
                [&events](bool locked) { events.append(locked ? QStringLiteral("locked") : QStringLiteral("unlocked")); });
        connect(m_logical.get(), &LogicalDevice::memberNotBack, this,
                [&events](const QString& id) { events.append(QStringLiteral("not back ") + id); });
        connect(m_logical.get(), &LogicalDevice::deviceStateChanged, this,
                [&events](DeviceState state) { events.append(QStringLiteral("state %1").arg(int(state))); });
        QSignalSpy incremented(m_logical.get(), &LogicalDevice::lockIncremented);

        // The reset runs on a thread of its own, as on the camera's pool; the camera leaves before anything that
        // thread queued here is heard.
        bool accepted = false;
        std::thread pool([&] { accepted = m_logical->resetFactoryParameters(); });
        pool.join();
        QVERIFY(accepted);
        QVERIFY(m_logical->removeMediaDevice(m_camera->id()));
        QVERIFY(m_logical->isLocked());
        QVERIFY(m_logical->awaitsMembers());
        QVERIFY(!m_logical->admits(QStringLiteral("2e7e:4079-01300000"), QString()));
        // The announcement is heard now: the camera is gone, and its lock is not taken twice.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(incremented.count(), 1);
        QCOMPARE(events, (QStringList{"locked", QStringLiteral("state %1").arg(int(DeviceState::FactoryResetting))}));

        if (back == QLatin1String("camera"))
            QVERIFY(m_logical->addMediaDevice(m_camera.get()));
        else if (back == QLatin1String("recovery"))
            QVERIFY(m_logical->addMediaDevice(&recovery));
        QTRY_VERIFY(events.contains(QStringLiteral("unlocked")));
        QStringList ending{QStringLiteral("state %1").arg(int(DeviceState::Idle)), "unlocked"};
        if (back.isEmpty())
            ending.prepend(QStringLiteral("not back ") + m_plugged.deviceId());
        QCOMPARE(events.mid(2), ending);
        QVERIFY(!m_logical->isLocked());
        QCOMPARE(m_logical->deviceCount(), back.isEmpty() ? 0 : 1);
        QCOMPARE(m_logical->isLeaving(), back.isEmpty());
    }

private:
    std::shared_ptr<emu::HidInterface> command() const { return m_plugged.hid.at(0); }

    std::unique_ptr<EmulatedUsb> m_usb;
    emu::PluggedDevice m_plugged;
    std::unique_ptr<emu::CameraCommands> m_emulated;
    std::unique_ptr<CameraDevice> m_camera;
    std::unique_ptr<LogicalDevice> m_logical;
};

NORVA_TEST_GUILESS_MAIN(TestFactoryReset)
#include "tst_factoryreset.moc"
