// Device-node access on the real kernel, as the unprivileged user at a seat:
// the device's hidraw nodes exist before udev grants the user access to them
// (the lane's seat grants each one to three seconds later), and a device
// plugged then still gets every HID role once access arrives.
#include "lab.h"

#include "norvamd/devicecontroller.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kFoundMs = 30000;

// True once the device at `port` has `count` hidraw nodes; `accessible` tells whether the user could open them all then.
bool nodesThere(const QString& port, int count, bool* accessible)
{
    const std::optional<lab::SysfsDevice> device = lab::deviceAt(port);
    if (!device)
        return false;
    const QStringList nodes = lab::hidrawNodes(*device);
    if (nodes.size() != count || !std::all_of(nodes.cbegin(), nodes.cend(), [](const QString& node) { return QFileInfo::exists(node); }))
        return false;
    *accessible = std::all_of(nodes.cbegin(), nodes.cend(), [](const QString& node) {
        return QFileInfo(node).isReadable() && QFileInfo(node).isWritable();
    });
    return true;
}

} // namespace

class KernelAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::serialiseTestLog();
        QVERIFY2(getuid() != 0, "the access checks run as the unprivileged user");
        m_controller = std::make_unique<DeviceController>();
        m_controller->enumerateDevices();
    }

    void cleanupTestCase() { m_controller.reset(); }

    void barGetsItsRolesOnceAccessArrives()
    {
        QSignalSpy added(m_controller.get(), &DeviceController::deviceAdded);
        lab::Server::instance().plugBar(QStringLiteral("b2"), QStringLiteral("9"));
        const lab::Unplugged unplug({QStringLiteral("b2")});
        bool accessible = true;
        QVERIFY(lab::waitFor([&] { return nodesThere(QStringLiteral("9.1"), 3, &accessible); }));
        QVERIFY2(!accessible, "the seat granted access with the nodes: nothing here shows a late grant");

        QVERIFY(lab::waitFor([&] { return !added.isEmpty(); }, kFoundMs));
        const QString id = added.first().at(0).toString();
        // Each role opens at its own look once its node is the user's: asked until it answers.
        // The auxiliary role: the bar's auto-update switch.
        QVERIFY(lab::waitFor(
            [&] {
                return lab::answer(*m_controller, id, &DeviceController::getFwAutoUpdate,
                                   &DeviceController::fwAutoUpdateChanged)
                       == 1;
            },
            kFoundMs));
        // The settings role: a read reaches the bar through its settings interface.
        QVERIFY(lab::waitFor([&] { return lab::settingsReadReachesBar(*m_controller, id, QStringLiteral("b2")); },
                             kFoundMs));
        // The camera part's command role.
        QVERIFY(lab::waitFor(
            [&] {
                return lab::answer(*m_controller, id, &DeviceController::getEPtzMaxZoom,
                                   &DeviceController::ePtzMaxZoomChanged)
                       == 4;
            },
            kFoundMs));
        QVERIFY(!m_controller->getVolatileDetails(id).value(QStringLiteral("is_incomplete")).toBool());

        lab::Server::instance().unplug({QStringLiteral("b2")});
        QVERIFY(lab::waitFor([&] { return m_controller->getDeviceList().isEmpty(); }, kFoundMs));
    }

private:
    std::unique_ptr<DeviceController> m_controller;
};

QTEST_GUILESS_MAIN(KernelAccess)
#include "tst_kernelaccess.moc"
