// A camera's image controls on the real kernel: the device library's writes
// go through V4L2 and uvcvideo to the camera's control requests, which reach
// the emulated UVC control store at the right unit and selector with the
// right bytes, and read back.
#include "lab.h"

#include "norvamd/devicecontroller.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kFoundMs = 30000;

} // namespace

class KernelUvc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::Server::instance().plugCamera(QStringLiteral("v1"), QStringLiteral("1"));
        QVERIFY(lab::waitFor([] { return lab::nodesAccessible(QStringLiteral("1"), 2); }));
        m_controller = std::make_unique<DeviceController>();
        m_controller->enumerateDevices();
        QVERIFY(lab::waitFor([&] { return m_controller->getDeviceList().contains(QStringLiteral("01100000")); },
                             kFoundMs));
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        lab::Server::instance().unplug({QStringLiteral("v1")});
    }

    void imageControlRoundTrip_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("request"); // unit:selector:bytes of the SET_CUR the camera takes
        // Camera terminal 1, processing unit 2, selectors and lengths of the USB Video Class.
        QTest::newRow("brightness") << "brightness" << -10 << "2:2:f6ff";
        QTest::newRow("contrast") << "contrast" << 50 << "2:3:3200";
        QTest::newRow("hue") << "hue" << 7 << "2:6:0700";
        QTest::newRow("saturation") << "saturation" << 80 << "2:7:5000";
        QTest::newRow("sharpness") << "sharpness" << 5 << "2:8:0500";
        QTest::newRow("gamma") << "gamma" << 220 << "2:9:dc00";
        QTest::newRow("power line frequency") << "power_line_frequency" << 2 << "2:5:02";
        QTest::newRow("zoom") << "zoom_abs" << 250 << "1:11:fa00";
    }

    void imageControlRoundTrip()
    {
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QString, request);
        lab::Server& server = lab::Server::instance();
        server.command(QStringLiteral("uvc-set 1"));
        QSignalSpy settings(m_controller.get(), &DeviceController::uvcSettingsChanged);
        m_controller->setUvcSettings(QStringLiteral("01100000"), QJsonObject{{control, value}});
        QVERIFY(lab::waitFor([&] { return !settings.isEmpty(); }, kFoundMs));
        const std::optional<QString> taken = server.command(QStringLiteral("uvc-set 1"));
        QVERIFY(taken);
        QVERIFY2(taken->split(QLatin1Char(' ')).contains(request), qPrintable(*taken));

        settings.clear();
        m_controller->getUvcSettings(QStringLiteral("01100000"));
        QVERIFY(lab::waitFor([&] { return !settings.isEmpty(); }, kFoundMs));
        QCOMPARE(settings.first().at(1).toJsonObject().value(control).toInt(), value);
    }

private:
    std::unique_ptr<DeviceController> m_controller;
};

QTEST_GUILESS_MAIN(KernelUvc)
#include "tst_kerneluvc.moc"
