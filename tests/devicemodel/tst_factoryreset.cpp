// The factory reset of a logical device against an emulated camera that
// answers the aging-complete and reset commands: the frames on the wire, the
// device state, the restart lock and the camera's return.
#include "fixtures.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameracommands.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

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
