// Workers that call a logical device or a member of one while the registry's
// thread deletes it: a worker that holds it keeps it until its call is over,
// and a worker that comes later learns that it is gone.
#include "fixtures.h"
#include "testmain.h"

#include "device/logicaldevice.h"

#include <QLoggingCategory>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <thread>

using namespace fixtures;

namespace {

const QString kLiveBarId = QStringLiteral("2e7e:5001-01200000");
const QString kLiveCameraId = QStringLiteral("2e7e:4079-01100000");

} // namespace

class TestLiveness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void init()
    {
        m_usb = std::make_unique<EmulatedUsb>();
        m_bar = std::make_unique<TestDevice>(kLiveBarId, *m_usb);
        m_camera = std::make_unique<TestDevice>(kLiveCameraId, *m_usb);
        m_logical = std::make_unique<LogicalDevice>(QStringLiteral("01200000"), QString(), QStringList{});
        QVERIFY(m_logical->addMediaDevice(m_bar.get()));
        QVERIFY(m_logical->addMediaDevice(m_camera.get()));
    }

    void cleanup()
    {
        m_logical.reset();
        m_camera.reset();
        m_bar.reset();
        m_usb.reset();
    }

    // The worker uses the logical device after its deletion has begun; the
    // deletion waits for the worker's call.
    void aHeldLogicalDeviceStaysForTheCall()
    {
        QSemaphore holding;
        std::atomic<bool> deletionBegun{false};
        QString seenId;
        std::thread worker([&] {
            const Held<LogicalDevice> logical = m_bar->holdLogicalDevice();
            holding.release();
            deletionBegun = waitUntil([&] { return m_bar->getLogicalDevice() == nullptr; });
            seenId = logical->id();
        });
        holding.acquire();
        m_logical.reset();
        worker.join();
        QVERIFY(deletionBegun);
        QCOMPARE(seenId, QStringLiteral("01200000"));

        QVERIFY(!m_bar->holdLogicalDevice());
        QCOMPARE(m_bar->getLogicalDevice(), nullptr);
    }

    // The same for a member that is deleted while still in its logical device.
    void aHeldMemberStaysForTheCall()
    {
        QSemaphore holding;
        std::atomic<bool> destructionBegun{false};
        QString seenId;
        std::thread worker([&] {
            const Held<CompositeDevice> camera = m_logical->holdSecondaryDevice();
            holding.release();
            destructionBegun = waitUntil([&] { return !camera->isAlive(); });
            seenId = camera->id();
        });
        holding.acquire();
        m_camera.reset();
        worker.join();
        QVERIFY(destructionBegun);
        QCOMPARE(seenId, kLiveCameraId);

        // Gone, though nobody took it out of the member list.
        QCOMPARE(m_logical->deviceCount(), 2);
        QVERIFY(!m_logical->holdSecondaryDevice());
        QVERIFY(m_logical->holdPrimaryDevice());
    }

private:
    std::unique_ptr<EmulatedUsb> m_usb;
    std::unique_ptr<TestDevice> m_bar;
    std::unique_ptr<TestDevice> m_camera;
    std::unique_ptr<LogicalDevice> m_logical;
};

NORVA_TEST_GUILESS_MAIN(TestLiveness)
#include "tst_liveness.moc"
