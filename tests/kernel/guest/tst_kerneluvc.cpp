// Two cameras' image controls on the real kernel, a Kato 280 (camera terminal 1, processing unit 2) and a Kato 250
// (terminal 3, processing unit 5) plugged at once: uvcvideo binds to both; the device library finds each camera's
// capture node, not its metadata node, through the camera's sysfs folder; its writes go through V4L2 and uvcvideo to
// the camera's control requests, which reach the emulated UVC control store at the unit and selector of that camera's
// descriptors with the right bytes, and read back; the driver refuses a white balance temperature while the automatic
// white balance is on. And after a preset recall over HID, which moves the camera's zoom, the library reads the zoom
// the camera has, whether the camera marks its zoom AutoUpdate (the Kato 250 here) or not (the Kato 280), in which
// case uvcvideo serves the value it read first and only the camera's status interrupt tells the change.
#include "lab.h"

#include "norvamd/devicecontroller.h"
#include "usb/os/linux/uvcdevices.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kFoundMs = 30000;
constexpr int kAnswerMs = 20000;

struct Camera
{
    QString name;
    QString port;
    QString model;
    QString id; // the logical device's id: its location
    int terminal;
    int processingUnit;
};

const Camera kCameras[] = {
    {QStringLiteral("k280"), QStringLiteral("1"), QStringLiteral("kato280"), QStringLiteral("01100000"), 1, 2},
    {QStringLiteral("k250"), QStringLiteral("2"), QStringLiteral("kato250"), QStringLiteral("01200000"), 3, 5},
};

const Camera& camera(const QString& name)
{
    for (const Camera& camera : kCameras) {
        if (camera.name == name)
            return camera;
    }
    qFatal("no camera %s", qPrintable(name));
}

// The capabilities of a video node's own device (VIDIOC_QUERYCAP's device_caps); 0 when it cannot be asked.
quint32 deviceCaps(const QString& node)
{
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    v4l2_capability caps{};
    const bool asked = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    return asked ? caps.device_caps : 0;
}

} // namespace

class KernelUvc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::serialiseTestLog();
        lab::Server& server = lab::Server::instance();
        // The Kato 250 marks its zoom and pan/tilt AutoUpdate, the Kato 280 does not.
        QVERIFY(server.command(QStringLiteral("uvc-autoupdate 2 on")));
        for (const Camera& camera : kCameras)
            server.plugCamera(camera.name, camera.port, camera.name.toUpper(), camera.model);
        for (const Camera& camera : kCameras) {
            QVERIFY(lab::waitFor(
                [&] { return lab::nodesAccessible(camera.port, 2) && lab::videoNodesAccessible(camera.port, 2); }));
        }
        m_controller = std::make_unique<DeviceController>();
        m_controller->enumerateDevices();
        QVERIFY(lab::waitFor(
            [&] {
                const QStringList ids = m_controller->getDeviceList();
                return ids.contains(kCameras[0].id) && ids.contains(kCameras[1].id);
            },
            kFoundMs));
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        lab::Server::instance().unplug({kCameras[0].name, kCameras[1].name});
    }

    // Each camera's capture node, found through its sysfs folder: uvcvideo gives each camera a capture node and a
    // metadata node, and only the first carries pictures.
    void captureNodeOfEachCamera()
    {
        QStringList found;
        for (const Camera& camera : kCameras) {
            const QString uvcPath = m_controller->getVolatileDetails(camera.id).value(QStringLiteral("uvc_path")).toString();
            QVERIFY2(!uvcPath.isEmpty(), qPrintable(camera.name));
            const QString node = usb::os::captureNodeForUvcPath(QStringLiteral("/sys"), uvcPath);
            QVERIFY2(!node.isEmpty(), qPrintable(uvcPath));
            QVERIFY2(deviceCaps(node) & V4L2_CAP_VIDEO_CAPTURE, qPrintable(node));
            const QStringList nodes = lab::videoNodes(*lab::deviceAt(camera.port));
            QCOMPARE(nodes.size(), 2);
            for (const QString& other : nodes) {
                if (other != node)
                    QVERIFY2(deviceCaps(other) & V4L2_CAP_META_CAPTURE, qPrintable(other));
            }
            found.append(node);
        }
        QVERIFY(found.at(0) != found.at(1));
    }

    void imageControlRoundTrip_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("unit");     // "terminal" or "processing"
        QTest::addColumn<QString>("request");  // selector:bytes of the SET_CUR the camera takes
        struct Row
        {
            const char* what;
            const char* control;
            int value;
            const char* unit;
            const char* request;
        };
        // Selectors and lengths of the USB Video Class; brightness, hue and pan/tilt signed; uvcvideo sends the
        // backlight compensation in the two bytes of the class, and pan and tilt together, in arc seconds.
        const Row rows[] = {
            {"brightness", "brightness", -10, "processing", "2:f6ff"},
            {"contrast", "contrast", 50, "processing", "3:3200"},
            {"hue", "hue", -7, "processing", "6:f9ff"},
            {"saturation", "saturation", 80, "processing", "7:5000"},
            {"sharpness", "sharpness", 5, "processing", "8:0500"},
            {"gamma", "gamma", 220, "processing", "9:dc00"},
            {"power line frequency", "power_line_frequency", 2, "processing", "5:02"},
            {"backlight compensation", "backlight_compensation", 2, "processing", "1:0200"},
            {"zoom", "zoom_abs", 250, "terminal", "11:fa00"},
            {"pan", "pan_abs", -3600, "terminal", "13:f0f1ffff00000000"},
            {"tilt, the pan kept", "tilt_abs", 7200, "terminal", "13:f0f1ffff201c0000"},
            {"automatic white balance off", "white_balance_temperature_auto", 0, "processing", "11:00"},
            {"white balance temperature", "white_balance_temperature", 5000, "processing", "10:8813"},
        };
        for (const Camera& camera : kCameras) {
            for (const Row& row : rows) {
                QTest::newRow(qPrintable(camera.name + QLatin1Char(' ') + QLatin1String(row.what)))
                    << camera.name << QString::fromLatin1(row.control) << row.value << QString::fromLatin1(row.unit)
                    << QString::fromLatin1(row.request);
            }
        }
    }

    void imageControlRoundTrip()
    {
        QFETCH(QString, camera);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QString, unit);
        QFETCH(QString, request);
        const Camera& device = ::camera(camera);
        const int unitId = unit == QLatin1String("terminal") ? device.terminal : device.processingUnit;
        lab::Server& server = lab::Server::instance();
        server.command(QStringLiteral("uvc-set ") + device.port);
        QJsonObject settings = write({{control, value}}, device);
        QVERIFY(!settings.isEmpty());
        const std::optional<QString> taken = server.command(QStringLiteral("uvc-set ") + device.port);
        QVERIFY(taken);
        QCOMPARE(*taken, QStringLiteral("%1:%2").arg(unitId).arg(request));

        settings = read(device);
        QCOMPARE(settings.value(control).toInt(), value);
    }

    // uvcvideo refuses a white balance temperature while the automatic white balance is on: the write fails and
    // nothing reaches the camera; once the automatic white balance is off it goes through.
    void whiteBalanceTemperatureOnlyWhenManual_data()
    {
        QTest::addColumn<QString>("camera");
        for (const Camera& camera : kCameras)
            QTest::newRow(qPrintable(camera.name)) << camera.name;
    }

    void whiteBalanceTemperatureOnlyWhenManual()
    {
        QFETCH(QString, camera);
        const Camera& device = ::camera(camera);
        lab::Server& server = lab::Server::instance();
        QVERIFY(!write({{QStringLiteral("white_balance_temperature_auto"), 1}}, device).isEmpty());
        server.command(QStringLiteral("uvc-set ") + device.port);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Set failed for WhiteBalance")));
        QVERIFY(write({{QStringLiteral("white_balance_temperature"), 3000}}, device).isEmpty());
        QCOMPARE(server.command(QStringLiteral("uvc-set ") + device.port), QString());
        QCOMPARE(read(device).value(QStringLiteral("white_balance_temperature")).toInt(), 5000);

        QVERIFY(!write({{QStringLiteral("white_balance_temperature_auto"), 0}}, device).isEmpty());
        QVERIFY(!write({{QStringLiteral("white_balance_temperature"), 3000}}, device).isEmpty());
        QCOMPARE(server.command(QStringLiteral("uvc-set ") + device.port),
                 QStringLiteral("%1:11:00 %1:10:b80b").arg(device.processingUnit));
        QCOMPARE(read(device).value(QStringLiteral("white_balance_temperature")).toInt(), 3000);
    }

    // A preset recall over HID moves the camera's zoom (to 300 for preset 1): the library reads that zoom, whether
    // the camera marks its zoom AutoUpdate or not.
    void zoomAfterPresetRecall_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("autoUpdate");
        QTest::newRow("zoom not AutoUpdate") << QStringLiteral("k280") << false;
        QTest::newRow("zoom AutoUpdate") << QStringLiteral("k250") << true;
    }

    void zoomAfterPresetRecall()
    {
        QFETCH(QString, camera);
        QFETCH(bool, autoUpdate);
        const Camera& device = ::camera(camera);
        const int before = read(device).value(QStringLiteral("zoom_abs")).toInt();
        QSignalSpy recalled(m_controller.get(), &DeviceController::goToEPtzPositionChanged);
        m_controller->goToEPtzPosition(device.id, 1);
        QVERIFY(lab::waitFor([&] { return !recalled.isEmpty(); }, kAnswerMs));
        const QString zoomRequest = QStringLiteral("uvc-get %1 %2 11").arg(device.port).arg(device.terminal);
        QVERIFY(lab::waitFor([&] { return lab::Server::instance().command(zoomRequest) == QStringLiteral("2c01"); }));
        // Read as the view model's poll reads, a few times: the camera's change may reach the driver a little later.
        int shown = before;
        lab::waitFor([&] {
            shown = read(device).value(QStringLiteral("zoom_abs")).toInt();
            return shown == 300;
        }, 5000);
        lab::measure(QStringLiteral("zoom after a preset recall, %1: shown %2, camera 300 (was %3)")
                         .arg(autoUpdate ? QStringLiteral("AutoUpdate") : QStringLiteral("not AutoUpdate"))
                         .arg(shown)
                         .arg(before),
                     shown == 300 ? QStringLiteral("right") : QStringLiteral("WRONG"));
        QCOMPARE(shown, 300);
    }

private:
    // Writes settings to the camera and waits for the outcome: the written object, or empty when the write failed.
    // The controller reports a write only when it succeeded, so a read queued behind it on the camera's pool marks
    // the end.
    QJsonObject write(const QJsonObject& settings, const Camera& device)
    {
        QSignalSpy spy(m_controller.get(), &DeviceController::uvcSettingsChanged);
        m_controller->setUvcSettings(device.id, settings);
        m_controller->getUvcSettings(device.id);
        const auto reports = [&] {
            QList<QJsonObject> objects;
            for (const QList<QVariant>& signal : std::as_const(spy)) {
                if (signal.at(0).toString() == device.id)
                    objects.append(signal.at(1).toJsonObject());
            }
            return objects;
        };
        const auto isRead = [](const QJsonObject& object) { return object.contains(QStringLiteral("zoom_abs_range")); };
        const bool ended = lab::waitFor(
            [&] {
                const QList<QJsonObject> objects = reports();
                return !objects.isEmpty() && isRead(objects.constLast());
            },
            kAnswerMs);
        if (!ended)
            return {};
        return reports().contains(settings) ? settings : QJsonObject();
    }

    QJsonObject read(const Camera& device)
    {
        QSignalSpy spy(m_controller.get(), &DeviceController::uvcSettingsChanged);
        m_controller->getUvcSettings(device.id);
        if (!lab::waitFor([&] { return !spy.isEmpty(); }, kAnswerMs))
            return {};
        return spy.first().at(1).toJsonObject();
    }

    std::unique_ptr<DeviceController> m_controller;
};

QTEST_GUILESS_MAIN(KernelUvc)
#include "tst_kerneluvc.moc"
