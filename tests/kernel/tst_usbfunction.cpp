// The emulated devices as USB devices, as the device server puts them on a
// cable: their descriptors byte for byte, the standard and HID class requests,
// the bridge between the interrupt endpoints and the emulated HID bus, the
// bar's DFU bootloader's state machine, and a camera's video: the stream's
// probe and packets, the control information and the status endpoint.
#include "bar/dfubootloader.h"
#include "camera/emulatedcamera.h"
#include "machine.h"
#include "shippeddevices.h"
#include "testmain.h"
#include "testpattern.h"
#include "usbfunction.h"
#include "uvcstore.h"

#include <QSignalSpy>
#include <QTest>

using usbserver::Setup;
using usbserver::Speed;
using usbserver::UsbFunction;
using usbserver::UvcStreaming;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The 25-byte report descriptor of one vendor collection with unnumbered 64-byte reports.
const QByteArray kVendorReportDescriptor = hex("0600ff0901a101150026ff0075089540090181020901910" "2c0");

} // namespace

class TestUsbFunction : public QObject
{
    Q_OBJECT

private slots:
    // A camera's boot loader at full speed: one HID interface that takes its reports by SET_REPORT.
    void bootLoaderDescriptors()
    {
        emu::Machine machine;
        UsbFunction::Options options;
        options.speed = Speed::Full;
        options.hidWithoutOutEndpoint = true;
        UsbFunction function(machine.plug(emu::shipped::recoverySpec(QStringLiteral("2"))), options);
        QCOMPARE(function.layout().device, hex("12010002ef0201401a7c7d400001010200" "01"));
        QCOMPARE(function.layout().configuration,
                 hex("0902220001010080fa") + hex("090400000103000000") + hex("092111010001221900")
                     + hex("0705810340" "0001"));
        QCOMPARE(function.layout().interface(0)->reportDescriptor, kVendorReportDescriptor);
    }

    void standardAndClassRequests_data()
    {
        QTest::addColumn<QByteArray>("setup"); // bmRequestType bRequest wValue wIndex wLength, as on the wire
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("device descriptor, first 8 bytes") << hex("8006000100000800") << QByteArray() << false
                                                          << hex("12010002ef020140");
        QTest::newRow("languages") << hex("800600030000ff00") << QByteArray() << false << hex("04030904");
        QTest::newRow("product string") << hex("8006020309040a00") << QByteArray() << false
                                        << hex("24034e006f0072007600");
        QTest::newRow("no serial string") << hex("800603030904ff00") << QByteArray() << true << QByteArray();
        QTest::newRow("report descriptor") << hex("8106002200004000") << QByteArray() << false
                                           << kVendorReportDescriptor;
        QTest::newRow("device status") << hex("8000000000000200") << QByteArray() << false << hex("0000");
        QTest::newRow("set idle") << hex("210a000000000000") << QByteArray() << false << QByteArray();
        QTest::newRow("get report: reports come on the endpoint only") << hex("a101000100004000") << QByteArray()
                                                                       << true << QByteArray();
        QTest::newRow("an interface it does not have") << hex("8106002201004000") << QByteArray() << true
                                                       << QByteArray();
        QTest::newRow("vendor request") << hex("c001000000000100") << QByteArray() << true << QByteArray();
    }

    void standardAndClassRequests()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, data);
        QFETCH(bool, stalls);
        QFETCH(QByteArray, reply);
        emu::Machine machine;
        UsbFunction function(machine.plug(emu::shipped::recoverySpec(QStringLiteral("2"))), UsbFunction::Options{});
        const std::optional<QByteArray> answer = function.control(toSetup(setup), data);
        QCOMPARE(!answer.has_value(), stalls);
        if (answer)
            QCOMPARE(*answer, reply);
    }

    // A camera's command report reaches its model byte for byte (by interrupt OUT or SET_REPORT); the answer goes
    // to the interrupt IN endpoint while the host polls it, and is lost while it does not.
    void reportsBetweenEndpointsAndModel_data()
    {
        QTest::addColumn<bool>("bySetReport");
        QTest::addColumn<bool>("polled");
        QTest::newRow("interrupt OUT, polled") << false << true;
        QTest::newRow("SET_REPORT, polled") << true << true;
        QTest::newRow("interrupt OUT, not polled") << false << false;
    }

    void reportsBetweenEndpointsAndModel()
    {
        QFETCH(bool, bySetReport);
        QFETCH(bool, polled);
        emu::Machine machine;
        emu::EmulatedCamera camera(machine, emu::shipped::cameraSpec(QStringLiteral("1")));
        UsbFunction function(camera.device(), UsbFunction::Options{});
        // The video endpoint is 0x81; the command interface (4) is the first HID interface: 0x82 and 0x02.
        const usbserver::Interface* command = function.layout().interface(4);
        QVERIFY(command);
        QCOMPARE(command->alternates.first().endpoints.size(), 2);
        QCOMPARE(command->alternates.first().endpoints.at(0).address, quint8(0x82));
        QCOMPARE(command->alternates.first().endpoints.at(1).address, quint8(0x02));
        QSignalSpy in(&function, &UsbFunction::interruptIn);
        function.setReceiving(0x82, polled);
        const QByteArray request = hex("aabbcc20ad0000") + QByteArray(57, '\0');
        if (bySetReport)
            QVERIFY(function.control(toSetup(hex("2109000204004000")), request));
        else
            function.interruptOut(0x02, request);
        QCOMPARE(camera.commandInterface()->written(), QList<QByteArray>{request});
        if (!polled) {
            QVERIFY(!in.wait(300));
            return;
        }
        QVERIFY(in.wait());
        QCOMPARE(in.first().at(0).value<quint8>(), quint8(0x82));
        QCOMPARE(in.first().at(1).toByteArray(), hex("aabbcc20af010004") + QByteArray(56, '\0'));
    }

    // The bootloader's requests in turn: the state and status each GETSTATUS reports, the image it kept, and which
    // USB reset restarts the bar.
    void dfuBootloader_data()
    {
        QTest::addColumn<QStringList>("steps"); // "request wValue data" -> "reply" or "stall"
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("resetStartsImage");
        QTest::newRow("a download of two blocks")
            << QStringList{"3 0 - 000000000200", "1 0 6162 -", "3 0 - 000000000500", "1 1 6364 -",
                           "3 0 - 000000000500", "1 2 - -", "3 0 - 000000000700", "3 0 - 000000000200",
                           "5 0 - 02"}
            << hex("61626364") << true;
        QTest::newRow("a block out of order stalls")
            << QStringList{"1 1 6162 stall", "3 0 - 0f0000000a00", "4 0 - -", "3 0 - 000000000200"} << QByteArray()
            << false;
        QTest::newRow("an end without a download stalls") << QStringList{"1 0 - stall", "5 0 - 0a"} << QByteArray()
                                                          << false;
        QTest::newRow("detach is for run-time mode") << QStringList{"0 0 - stall"} << QByteArray() << false;
        QTest::newRow("an abort in the middle keeps nothing")
            << QStringList{"1 0 6162 -", "3 0 - 000000000500", "6 0 - -", "3 0 - 000000000200"} << QByteArray()
            << false;
    }

    void dfuBootloader()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, image);
        QFETCH(bool, resetStartsImage);
        emu::DfuBootloader bootloader;
        for (const QString& step : std::as_const(steps)) {
            const QStringList parts = step.split(QLatin1Char(' '));
            const quint8 request = quint8(parts.at(0).toUInt());
            const bool in = request == 3 || request == 5;
            const QByteArray data = parts.at(2) == QLatin1String("-") ? QByteArray() : hex(parts.at(2).toLatin1());
            const std::optional<QByteArray> reply =
                bootloader.request(in ? 0xA1 : 0x21, request, quint16(parts.at(1).toUInt()), in ? 6 : quint16(data.size()), data);
            if (parts.at(3) == QLatin1String("stall")) {
                QVERIFY2(!reply, qPrintable(step));
                continue;
            }
            QVERIFY2(reply, qPrintable(step));
            QCOMPARE(*reply, parts.at(3) == QLatin1String("-") ? QByteArray() : hex(parts.at(3).toLatin1()));
        }
        QCOMPARE(bootloader.image(), image);
        QCOMPARE(bootloader.reset(), resetStartsImage);
        QVERIFY(!bootloader.reset()); // a second reset starts nothing more
    }

    // The probe and commit of the one mode, then a picture every 200 packets (a packet a millisecond, five frames a
    // second): 1022 bytes of it behind each packet's 2-byte header, the frame id toggling from picture to picture,
    // end of frame on its last packet, empty packets up to the next.
    void videoStream()
    {
        UvcStreaming stream(Speed::High, 7, 0x81, [](quint32 frame) { return QByteArray(28800, char(frame + 1)); });
        // bmHint, format 1, frame 1, 200 ms, four unused, delay, 28800 bytes a picture, 1024 a packet, 48 MHz,
        // frame id and end of frame in every header.
        const QByteArray probe = hex("01000101" "80841e00" "0000000000000000" "0000" "80700000" "00040000"
                                     "006cdc02" "03" "000000");
        QCOMPARE(stream.request(0xA1, 0x81, 0x0100, 34, {}), probe);
        QVERIFY(!stream.committed());
        QCOMPARE(stream.request(0x21, 0x01, 0x0200, 34, probe), QByteArray());
        QVERIFY(stream.committed());
        QCOMPARE(stream.request(0xA1, 0x81, 0x0300, 34, {}), std::nullopt); // no such control

        stream.startStream();
        QByteArray picture;
        QList<QByteArray> headers;
        for (int packet = 0; packet < 201; ++packet) {
            const QByteArray bytes = stream.nextPacket();
            if (bytes.isEmpty())
                continue;
            QVERIFY(bytes.size() <= 1024);
            headers.append(bytes.left(2));
            if (packet < 200)
                picture += bytes.mid(2);
        }
        QCOMPARE(picture, QByteArray(28800, '\1'));
        QCOMPARE(headers.size(), 29 + 1);
        QCOMPARE(headers.first(), hex("0281"));
        QCOMPARE(headers.at(27), hex("0281"));
        QCOMPARE(headers.at(28), hex("0283"));
        QCOMPARE(headers.last(), hex("0280")); // the next picture
        QCOMPARE(stream.framesSent(), 2u);
    }

    // The pictures' bytes: BT.601 in its video range, each pair of pixels as Y0 U Y1 V.
    void pictureAsYuy2()
    {
        QImage pixels(2, 1, QImage::Format_RGB32);
        pixels.setPixel(0, 0, qRgb(255, 255, 255));
        pixels.setPixel(1, 0, qRgb(0, 0, 0));
        QCOMPARE(usbserver::toYuy2(pixels), hex("eb801080"));
        pixels.setPixel(0, 0, qRgb(255, 0, 0));
        pixels.setPixel(1, 0, qRgb(255, 0, 0));
        QCOMPARE(usbserver::toYuy2(pixels), hex("515a51f0"));
    }

    // GET_INFO of a camera-terminal control tells whether the camera marks it AutoUpdate; a change the camera
    // makes by itself goes out on the status endpoint while the host polls it: video control, its unit, a control
    // change of the value, its selector, the value.
    void controlInfoAndChangesOfTheCamera_data()
    {
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<bool>("polled");
        QTest::addColumn<QByteArray>("info");
        QTest::newRow("AutoUpdate, polled") << true << true << hex("0b");
        QTest::newRow("not AutoUpdate, polled") << false << true << hex("03");
        QTest::newRow("not polled") << false << false << hex("03");
    }

    void controlInfoAndChangesOfTheCamera()
    {
        QFETCH(bool, autoUpdate);
        QFETCH(bool, polled);
        QFETCH(QByteArray, info);
        emu::Machine machine;
        emu::EmulatedCamera camera(machine, emu::shipped::cameraSpec(QStringLiteral("1")));
        UsbFunction::Options options;
        options.uvcControls = std::make_shared<emu::UvcControlStore>();
        emu::EmulatedCamera::installImageControls(*options.uvcControls, 1, 2);
        if (autoUpdate)
            options.uvcControls->setInfo(1, 0x0B, 0x0B);
        UsbFunction function(camera.device(), options);
        // GET_INFO and GET_LEN of the zoom: terminal 1 on interface 0.
        QCOMPARE(function.control(toSetup(hex("a186000b00010100")), {}), info);
        QCOMPARE(function.control(toSetup(hex("a185000b00010200")), {}), hex("0200"));
        QCOMPARE(function.control(toSetup(hex("a186000c00010100")), {}), std::nullopt); // no such control

        QSignalSpy in(&function, &UsbFunction::interruptIn);
        function.setReceiving(UsbFunction::kVideoStatusEndpoint, polled);
        emu::UvcControlStore::Control zoom = options.uvcControls->control(1, 0x0B);
        zoom.cur = hex("2c01");
        options.uvcControls->setControl(1, 0x0B, zoom);
        function.announceControlChange(1, 0x0B);
        if (!polled) {
            QVERIFY(in.isEmpty());
            return;
        }
        QCOMPARE(in.size(), 1);
        QCOMPARE(in.first().at(0).value<quint8>(), UsbFunction::kVideoStatusEndpoint);
        QCOMPARE(in.first().at(1).toByteArray(), hex("010100" "0b00" "2c01"));
    }

private:
    static Setup toSetup(const QByteArray& bytes)
    {
        const auto byte = [&bytes](int at) { return static_cast<quint8>(bytes.at(at)); };
        return Setup{byte(0), byte(1), quint16(byte(2) | byte(3) << 8), quint16(byte(4) | byte(5) << 8),
                     quint16(byte(6) | byte(7) << 8)};
    }
};

NORVA_TEST_MAIN(TestUsbFunction)
#include "tst_usbfunction.moc"
