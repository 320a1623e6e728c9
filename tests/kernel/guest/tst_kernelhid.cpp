// HID on the real kernel: the device library's exchanges with the emulated
// cameras and bar through hidraw and usbhid, compared byte for byte with what
// the device received; a bar's settings in 1024-byte reports; collections on
// one interface; unplugs in the middle of exchanges; and a command's round
// trip through the program against a bare hidraw write and read.
#include "lab.h"

#include "device/compositedevice.h"
#include "norvamd/devicecontroller.h"
#include "usb/hidcontroller.h"
#include "usb/os/linux/hidrawnode.h"
#include "usb/uvccontroller.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kFoundMs = 30000;
constexpr ushort kCommandPage = 0xFF00;
constexpr ushort kAuxiliaryPage = 0xFF02;

// A report as the device receives it: the bytes, zero-filled to the report's 64 bytes.
QByteArray report(const char* hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    return bytes + QByteArray(64 - bytes.size(), '\0');
}

// Whether a report the camera sent is its answer to the read of the maximum zoom ("aabbcc20ad0000").
bool isMaxZoomAnswer(const uint8_t* data)
{
    return data[0] == 0xAA && data[3] == 0x20 && data[4] == 0xAF;
}

// Whether `expected` came in that order among `written` (other exchanges of the device's services may come between).
bool inOrder(const QList<QByteArray>& written, const QList<QByteArray>& expected)
{
    qsizetype at = 0;
    for (const QByteArray& report : written) {
        if (at < expected.size() && report == expected.at(at))
            ++at;
    }
    return at == expected.size();
}

QString logicalIdAt(DeviceController& controller, const QString& port)
{
    const std::optional<lab::SysfsDevice> device = lab::deviceAt(port);
    if (!device)
        return {};
    const QString deviceId = QStringLiteral("%1:%2-%3").arg(device->vendorId, device->productId, lab::locationIdOf(*device));
    for (const QString& id : controller.getDeviceList()) {
        const QVariantMap details = controller.getVolatileDetails(id);
        if (details.value(QStringLiteral("id")).toString() == deviceId
            || details.value(QStringLiteral("attached_id")).toString() == deviceId)
            return id;
    }
    return {};
}

using Operation = std::function<void(DeviceController&, const QString&, int)>;

// The operations of the tables, by name.
const std::map<QString, Operation>& operations()
{
    static const std::map<QString, Operation> table{
        {QStringLiteral("getEPtzMaxZoom"), [](DeviceController& c, const QString& id, int) { c.getEPtzMaxZoom(id); }},
        {QStringLiteral("getMaxMaxZoom"), [](DeviceController& c, const QString& id, int) { c.getMaxMaxZoom(id); }},
        {QStringLiteral("getEPtzMirroring"), [](DeviceController& c, const QString& id, int) { c.getEPtzMirroring(id); }},
        {QStringLiteral("getLensOptions"), [](DeviceController& c, const QString& id, int) { c.getLensOptions(id); }},
        {QStringLiteral("goToEPtzPosition"),
         [](DeviceController& c, const QString& id, int value) { c.goToEPtzPosition(id, value); }},
        {QStringLiteral("saveToEPtzPosition"),
         [](DeviceController& c, const QString& id, int value) { c.saveToEPtzPosition(id, value); }},
        {QStringLiteral("setEPtzTiling"), [](DeviceController& c, const QString& id, int value) { c.setEPtzTiling(id, value); }},
        {QStringLiteral("getFwAutoUpdate"), [](DeviceController& c, const QString& id, int) { c.getFwAutoUpdate(id); }},
        {QStringLiteral("getUcProfile"), [](DeviceController& c, const QString& id, int) { c.getUcProfile(id); }},
    };
    return table;
}

// A composite device with the camera's two roles over the real HID library, and nothing of a camera's own.
class SharedNodeDevice : public CompositeDevice
{
public:
    SharedNodeDevice(const QString& id, usb::hid::Controller* hid, usb::uvc::Controller* uvc)
        : CompositeDevice(id, hid, uvc)
    {
        m_usageTypePages = {{usb::hid::Command, {0xFF00}}, {usb::hid::Auxiliary, {0xFF01}}};
    }

    void startFwUpgrade(const QString&) override {}
    void sendFwUpgrade() override {}
    bool ucProfileChangeNeedsRestart(int) override { return false; }
    bool supportsPeopleCount() const override { return false; }
    QString getFirmwareVersion() override { return {}; }
    CameraFencing* getCameraFencing() const override { return nullptr; }
    QVariantMap get_fwInfo_() override { return {}; }
    qint32 get_ucProfile_() override { return 0; }
    bool set_ucProfile_(const qint32&) override { return false; }
    qint32 get_fwAutoUpdate_() override { return 0; }
    bool set_fwAutoUpdate_(const qint32&) override { return false; }
};

} // namespace

class KernelHid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::serialiseTestLog();
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("c1"), QStringLiteral("1"));
        server.plugBar(QStringLiteral("b1"), QStringLiteral("9"));
        m_controller = std::make_unique<DeviceController>();
        m_controller->enumerateDevices();
        QVERIFY(lab::waitFor(
            [&] {
                m_camera = logicalIdAt(*m_controller, QStringLiteral("1"));
                m_bar = logicalIdAt(*m_controller, QStringLiteral("9.1"));
                return !m_camera.isEmpty() && !m_bar.isEmpty()
                       && m_bar == logicalIdAt(*m_controller, QStringLiteral("9.2"));
            },
            kFoundMs));
        // Listed is not yet answering: each HID interface opens once its node is the user's.
        QVERIFY(lab::waitFor([&] { return answers(m_camera); }, kFoundMs));
        QVERIFY(lab::waitFor([&] { return barAnswers(m_bar); }, kFoundMs));
        QVERIFY(lab::waitFor([&] { return lab::settingsReadReachesBar(*m_controller, m_bar, QStringLiteral("b1")); },
                             kFoundMs));
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        lab::Server::instance().unplug({QStringLiteral("c1"), QStringLiteral("b1")});
    }

    // Each operation's request reaches the camera byte for byte, and its answer comes back as the operation's value.
    void cameraCommandsRoundTrip_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<QByteArray>>("wire");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("value");
        // The camera's values are those it starts with.
        QTest::newRow("maximum zoom read") << "getEPtzMaxZoom" << QList<QByteArray>{report("aabbcc20ad0000")}
                                           << "ePtzMaxZoomChanged" << 4;
        QTest::newRow("largest zoom read") << "getMaxMaxZoom" << QList<QByteArray>{report("aabbcc20560000")}
                                           << "maxMaxZoomChanged" << 8;
        QTest::newRow("orientation read") << "getEPtzMirroring" << QList<QByteArray>{report("aabbcc20a40000")}
                                          << "ePtzMirroringChanged" << 3;
        QTest::newRow("lens options read") << "getLensOptions" << QList<QByteArray>{report("aabbcc31c60000")}
                                           << "lensOptionsChanged" << 7;
        QTest::newRow("go to preset 2") << "goToEPtzPosition 2" << QList<QByteArray>{report("aabbcc209e010002")}
                                        << "goToEPtzPositionChanged" << 2;
        QTest::newRow("save preset 1") << "saveToEPtzPosition 1" << QList<QByteArray>{report("aabbcc209c010001")}
                                       << "saveToEPtzPositionChanged" << 1;
        QTest::newRow("tiling on with 7") << "setEPtzTiling 7"
                                          << QList<QByteArray>{report("aabbcc20b00000"), report("aabbcc2096010008")}
                                          << "ePtzTilingChanged" << 7;
    }

    void cameraCommandsRoundTrip()
    {
        QFETCH(QString, operation);
        QFETCH(QList<QByteArray>, wire);
        QFETCH(QString, signal);
        QFETCH(int, value);
        roundTrip(m_camera, QStringLiteral("c1"), kCommandPage, operation, wire, signal, {value});
    }

    // The bar's fixed commands on its auxiliary interface.
    void barFixedCommandsRoundTrip_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<QByteArray>>("wire");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QList<int>>("values");
        // Written as they stand: two bytes on the wire, not a whole report.
        QTest::newRow("auto-update read") << "getFwAutoUpdate" << QList<QByteArray>{QByteArray::fromHex("2301")}
                                          << "fwAutoUpdateChanged" << QList<int>{1};
        QTest::newRow("profile read") << "getUcProfile" << QList<QByteArray>{QByteArray::fromHex("2001")}
                                      << "ucProfileChanged" << QList<int>{0};
    }

    void barFixedCommandsRoundTrip()
    {
        QFETCH(QString, operation);
        QFETCH(QList<QByteArray>, wire);
        QFETCH(QString, signal);
        QFETCH(QList<int>, values);
        roundTrip(m_bar, QStringLiteral("b1"), kAuxiliaryPage, operation, wire, signal, values);
    }

    // A settings write too large for one report goes as packets in 1024-byte reports, and reads back whole.
    void barSettingsInLargeReports()
    {
        QJsonArray numbers;
        for (int i = 0; i < 64; ++i)
            numbers.append(i * 1001);
        const QJsonObject settings{{QStringLiteral("lane"),
                                    QJsonObject{{QStringLiteral("text"), QString(1500, QLatin1Char('n'))},
                                                {QStringLiteral("numbers"), numbers}}}};
        QVERIFY(QJsonDocument(settings).toJson(QJsonDocument::Compact).size() > 1024);

        QSignalSpy changed(m_controller.get(), &DeviceController::hidSettingsChanged);
        m_controller->setHidSettings(m_bar, settings);
        QVERIFY(lab::waitFor([&] { return !changed.isEmpty(); }, kFoundMs));
        const std::optional<QString> stored = lab::Server::instance().command(QStringLiteral("settings b1"));
        QVERIFY(stored);
        QCOMPARE(QJsonDocument::fromJson(stored->toUtf8()).object().value(QStringLiteral("lane")),
                 settings.value(QStringLiteral("lane")));

        changed.clear();
        m_controller->getHidSettings(m_bar);
        QVERIFY(lab::waitFor([&] { return !changed.isEmpty(); }, kFoundMs));
        QCOMPARE(changed.first().at(1).toJsonObject().value(QStringLiteral("lane")),
                 settings.value(QStringLiteral("lane")));
    }

    // The command and thumbnail collections of one interface share its hidraw stream; with report ids, the
    // thumbnail reports before the acknowledgement do not use up the command's three reads.
    void collectionsSharingOneInterface()
    {
        lab::Server& server = lab::Server::instance();
        QVERIFY(server.command(QStringLiteral("plug shared-node s1 3")));
        const lab::Unplugged unplug({QStringLiteral("s1")});
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("3"), 1); }));
        const lab::SysfsDevice kernel = *lab::deviceAt(QStringLiteral("3"));
        usb::hid::Controller hid(nullptr, QStringLiteral("/sys"));
        usb::uvc::Controller uvc;
        hid.enumerate();
        SharedNodeDevice device(QStringLiteral("7c1a:407b-") + lab::locationIdOf(kernel), &hid, &uvc);
        QVERIFY(device.addInterface(usb::InterfaceType::HID,
                                    QJsonObject{{QStringLiteral("path"), lab::hidrawNodes(kernel).first()},
                                                {QStringLiteral("entry_id"), QStringLiteral("3001")}}));
        {
            usb::hid::HIDDevice handle(device.getHidInterface(usb::hid::Command));
            const QByteArray request = QByteArray::fromHex("01aabbcc20ad0000") + QByteArray(56, '\0');
            QVERIFY(device.hidWrite(handle, reinterpret_cast<const uint8_t*>(request.constData()), request.size()));
            QCOMPARE(device.hidWaitForAck(handle, {0x01, 0x5A, 0xA5, 0x20, 0x23}, 1000),
                     QByteArray::fromHex("015aa52023") + QByteArray(59, '\x11'));
            QCOMPARE(server.written(QStringLiteral("s1"), kCommandPage), QList<QByteArray>{request});
        }
    }

    // A camera unplugged while its answer is held back: the exchange ends, the device goes, nothing hangs.
    void unplugInTheMiddleOfAnExchange()
    {
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("c4"), QStringLiteral("4"), QStringLiteral("KT280D4"));
        lab::Unplugged unplug({QStringLiteral("c4")});
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("4"), 2); }));
        // Listed is not yet answering: the command interface opens once its node is the user's, at the next look
        // for interfaces that could not be added.
        QVERIFY(lab::waitFor([&] { return answers(QStringLiteral("01400000")); }, kFoundMs));
        QSignalSpy answered(m_controller.get(), &DeviceController::ePtzMaxZoomChanged);
        QSignalSpy removed(m_controller.get(), &DeviceController::deviceRemoved);
        server.hold(QStringLiteral("c4"), kCommandPage, true);
        server.written(QStringLiteral("c4"), kCommandPage);
        m_controller->getEPtzMaxZoom(QStringLiteral("01400000"));
        QVERIFY(lab::waitFor([&] {
            return inOrder(server.written(QStringLiteral("c4"), kCommandPage), {report("aabbcc20ad0000")});
        }));
        server.unplug({QStringLiteral("c4")});
        QVERIFY(lab::waitFor([&] { return !removed.isEmpty(); }, kFoundMs));
        QTest::qWait(500);
        for (const QList<QVariant>& arguments : std::as_const(answered)) {
            if (arguments.at(0).toString() == QLatin1String("01400000"))
                QCOMPARE(arguments.at(1).toInt(), -1); // the failure value, never an answer
        }
        // The library goes on: the other camera still answers.
        QSignalSpy other(m_controller.get(), &DeviceController::ePtzMaxZoomChanged);
        m_controller->getEPtzMaxZoom(m_camera);
        QVERIFY(lab::waitFor([&] { return !other.isEmpty(); }, kFoundMs));
        QCOMPARE(other.first().at(1).toInt(), 4);
    }

    // A device that answers and leaves at once (a camera that reports its install done and restarts): the kernel keeps
    // the answer readable after the device has gone, and the program's node gives it before it tells the hang-up.
    void answerReadAfterTheDeviceLeft()
    {
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("c5"), QStringLiteral("5"), QStringLiteral("KT280D5"));
        lab::Unplugged unplug({QStringLiteral("c5")});
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("5"), 2); }));
        const QString path = lab::hidrawNodes(*lab::deviceAt(QStringLiteral("5"))).first();
        const int node = usb::hid::node::open(qPrintable(path));
        QVERIFY2(node != usb::hid::node::kNone, qPrintable(path));
        const auto closeNode = qScopeGuard([node] { usb::hid::node::close(node); });
        // Every open file of a hidraw node gets each report: a second one, read here, tells when the answer is in
        // the kernel and when the device has gone, and leaves the program's copies alone.
        const int watcher = ::open(qPrintable(path), O_RDONLY | O_CLOEXEC);
        QVERIFY2(watcher >= 0, qPrintable(path));
        const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });

        const QByteArray request = report("aabbcc20ad0000");
        QCOMPARE(usb::hid::node::write(node, reinterpret_cast<const uint8_t*>(request.constData()),
                                       size_t(request.size())),
                 request.size());
        for (bool seen = false; !seen;) {
            pollfd entry{watcher, POLLIN, 0};
            QVERIFY(::poll(&entry, 1, kFoundMs) == 1 && (entry.revents & POLLIN));
            uint8_t data[64];
            seen = ::read(watcher, data, sizeof data) > 5 && isMaxZoomAnswer(data);
        }
        server.unplug({QStringLiteral("c5")});
        pollfd gone{watcher, 0, 0}; // an error and a hang-up are told whatever events were asked for
        QVERIFY(::poll(&gone, 1, kFoundMs) == 1 && (gone.revents & POLLHUP));

        // What the node held when the device went (the answer, and whatever the program's own reads of the
        // camera brought), then the hang-up.
        bool answered = false;
        int reports = 0;
        for (;;) {
            uint8_t data[64];
            const int length = usb::hid::node::read(node, data, sizeof data, 0);
            QVERIFY2(length != 0, "a hidraw node whose device went neither gives a report nor fails");
            if (length < 0)
                break;
            QVERIFY(++reports <= 64);
            answered = answered || (length > 5 && isMaxZoomAnswer(data));
        }
        QVERIFY(answered);
        QCOMPARE(usb::hid::node::wait(node, 0), -1);
    }

    // A camera command through the program against a bare write and read on the same hidraw node.
    void commandRoundTripAgainstBareHidraw()
    {
        constexpr int kRounds = 40;
        QSignalSpy answered(m_controller.get(), &DeviceController::ePtzMaxZoomChanged);
        QElapsedTimer timer;
        timer.start();
        // Woken by the answer's signal itself: a polling wait would add its own period to every round.
        for (int i = 0; i < kRounds; ++i) {
            m_controller->getEPtzMaxZoom(m_camera);
            QVERIFY(answered.size() == i + 1 || answered.wait(kFoundMs));
        }
        const double program = double(timer.nsecsElapsed()) / kRounds / 1e6;

        const QString node = lab::hidrawNodes(*lab::deviceAt(QStringLiteral("1"))).first();
        const int fd = ::open(qPrintable(node), O_RDWR | O_CLOEXEC);
        QVERIFY2(fd >= 0, qPrintable(node));
        const QByteArray request = report("aabbcc20ad0000");
        timer.restart();
        for (int i = 0; i < kRounds; ++i) {
            QCOMPARE(::write(fd, request.constData(), size_t(request.size())), request.size());
            unsigned char reply[64];
            bool answeredHere = false;
            while (!answeredHere) {
                pollfd wait{fd, POLLIN, 0};
                QVERIFY(::poll(&wait, 1, 5000) == 1);
                const ssize_t got = ::read(fd, reply, sizeof reply);
                QVERIFY(got > 5);
                answeredHere = isMaxZoomAnswer(reply);
            }
        }
        const double bare = double(timer.nsecsElapsed()) / kRounds / 1e6;
        ::close(fd);
        lab::measure(QStringLiteral("command-round-trip-program-ms"), QString::number(program, 'f', 2));
        lab::measure(QStringLiteral("command-round-trip-bare-hidraw-ms"), QString::number(bare, 'f', 2));
        lab::measure(QStringLiteral("command-round-trip-ratio"), QString::number(program / bare, 'f', 2));
    }

    // Eight cameras unplugged at once while the library polls them.
    void eightUnpluggedAtOnceWhilePolled()
    {
        lab::Server& server = lab::Server::instance();
        QStringList names;
        QStringList ids;
        for (int port = 2; port <= 8; ++port) {
            names.append(QStringLiteral("e%1").arg(port));
            ids.append(QStringLiteral("01%1").arg(port) + QStringLiteral("00000"));
            server.plugCamera(names.last(), QString::number(port), QStringLiteral("KT280E%1").arg(port));
        }
        const lab::Unplugged unplug(names);
        names.append(QStringLiteral("c1"));
        ids.append(m_camera);
        QElapsedTimer plugged;
        plugged.start();
        const bool listed = lab::waitFor(
            [&] {
                const QStringList list = m_controller->getDeviceList();
                return std::all_of(ids.cbegin(), ids.cend(), [&list](const QString& id) { return list.contains(id); });
            },
            120000);
        lab::measure(QStringLiteral("seven-plugged-to-listed-ms"), QString::number(plugged.elapsed()));
        QVERIFY2(listed, qPrintable(m_controller->getDeviceList().join(QLatin1Char(' '))));
        QSignalSpy removed(m_controller.get(), &DeviceController::deviceRemoved);
        for (int round = 0; round < 3; ++round) {
            for (const QString& id : std::as_const(ids))
                m_controller->getEPtzMaxZoom(id);
        }
        QTest::qWait(50);
        server.unplug(names);
        for (int round = 0; round < 3; ++round) {
            for (const QString& id : std::as_const(ids))
                m_controller->getEPtzMaxZoom(id);
            QTest::qWait(20);
        }
        QVERIFY(lab::waitFor([&] { return removed.size() >= ids.size(); }, 60000));
        QVERIFY(lab::waitFor([&] { return m_controller->getDeviceList() == QStringList{m_bar}; }, kFoundMs));
        // Back for the checks after this one.
        server.plugCamera(QStringLiteral("c1"), QStringLiteral("1"));
        QVERIFY(lab::waitFor([&] { return m_controller->getDeviceList().contains(m_camera); }, kFoundMs));
        QVERIFY(lab::waitFor([&] { return answers(m_camera); }, kFoundMs));
    }

private:
    // Whether the camera answers a command within a moment (its value, not the failure value -1).
    bool answers(const QString& id)
    {
        const std::optional<int> value =
            lab::answer(*m_controller, id, &DeviceController::getEPtzMaxZoom, &DeviceController::ePtzMaxZoomChanged);
        return value && *value >= 0;
    }

    // Whether the bar's auxiliary role answers within a moment (its value, not the failure value INT_MIN).
    bool barAnswers(const QString& id)
    {
        const std::optional<int> value =
            lab::answer(*m_controller, id, &DeviceController::getFwAutoUpdate, &DeviceController::fwAutoUpdateChanged);
        return value && *value >= 0;
    }

    void roundTrip(const QString& id, const QString& name, ushort page, const QString& operation,
                   const QList<QByteArray>& wire, const QString& signal, const QList<int>& values)
    {
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString method = words.first();
        const int argument = words.value(1).toInt();
        QSignalSpy spy(m_controller.get(), ("2" + signal.toLatin1() + "(QString,int)").constData());
        QVERIFY(spy.isValid());
        lab::Server::instance().written(name, page);
        operations().at(method)(*m_controller, id, argument);
        QVERIFY(lab::waitFor([&] { return spy.size() >= values.size(); }, kFoundMs));
        QList<int> received;
        for (const QList<QVariant>& arguments : std::as_const(spy))
            received.append(arguments.at(1).toInt());
        QCOMPARE(received, values);
        const QList<QByteArray> written = lab::Server::instance().written(name, page);
        QVERIFY2(inOrder(written, wire), qPrintable(QString::fromLatin1(written.isEmpty() ? "nothing" : written.first().toHex())));
    }

    std::unique_ptr<DeviceController> m_controller;
    QString m_camera;
    QString m_bar;
};

QTEST_GUILESS_MAIN(KernelHid)
#include "tst_kernelhid.moc"
