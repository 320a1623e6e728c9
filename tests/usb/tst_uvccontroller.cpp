// The UVC controller: opening a camera through sysfs, the control table on the
// wire, reads, writes and resets against an emulated control store.
#include "machine.h"
#include "testmain.h"
#include "uvcadapters.h"
#include "usb/os/linux/uvcdevices.h"
#include "usb/uvccontroller.h"

#include <QTest>

#include <cerrno>
#include <linux/videodev2.h>

using namespace usb::uvc;
using emu::UvcControlStore;

namespace {

// These are the unit ids in the descriptors of the camera plugged by init. They are also the ids
// used when a camera's descriptors name no units, so tests that must tell the two apart use other
// numbers.
constexpr int kCameraTerminal = 1;
constexpr int kProcessingUnit = 2;

// Data blocks are written in wire order, low byte first: "2c01" is 0x012c, or 300.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Every test gets a new emulated machine, control store and controller. Opening goes through the
// machine's sysfs tree, while control requests end in the store, which answers them from its
// blocks and records them for checking. Some tests build a second controller with another
// transport factory to watch how nodes are opened.
class TestUvcController : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_machine = std::make_unique<emu::Machine>();
        // There is one store for all cameras, with controls keyed by unit and selector and not by
        // camera. Two cameras with the same unit ids would therefore read the same values.
        m_store = std::make_shared<UvcControlStore>();
        // The environment replaces both ways to real hardware: the sysfs root that is searched and
        // the factory that makes a transport for a capture node.
        m_controller = std::make_unique<Controller>(nullptr, Environment{m_machine->sysfsRoot(), emu::transportFactoryFor(m_store)});
        m_camera = m_machine->plug(emu::cameraSpec(0x7c1a, 0x4074, QStringLiteral("1.4")));
    }

    void cleanup()
    {
        // The controller goes first, while the sysfs tree it was given still exists.
        m_controller.reset();
        m_machine.reset();
    }

    void opensTheCameraOfAUvcPath()
    {
        // Bus 1 and ports 1 and 4 give the location 01140000; with the vendor and product appended
        // and the leading zero dropped, the path is 0x11400007c1a4074.
        QCOMPARE(m_camera.uvcPath, QStringLiteral("0x11400007c1a4074"));
        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);
        QVERIFY(desc.controllerInterface);
        QCOMPARE(desc.path, m_camera.uvcPath);
        QCOMPARE(desc.videoInterfaceIndex, uint8_t(0));
    }

    // Wherever the camera is: at the folder its path's location names, on another bus, and at a place whose location
    // id is a hash of its ports (a port above 15, seven levels of hubs), which names no folder and is found among all.
    void opensTheCameraWhereverItIs_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<QString>("path");
        QTest::newRow("behind a hub") << 1 << "2.3" << "0x12300007c1a4075";
        QTest::newRow("another bus") << 2 << "5" << "0x25000007c1a4075";
        // Hashed locations have the marker bit set in the top byte, so bus 1 shows as 0x81 and no
        // leading zero is dropped. These literals pin the hash itself: a different hash function
        // would change the paths and fail both rows.
        QTest::newRow("port above 15") << 1 << "1.16" << "0x8114c0c97c1a4075";
        QTest::newRow("seven levels") << 1 << "1.1.1.1.1.1.1" << "0x81f0d0287c1a4075";
    }

    void opensTheCameraWhereverItIs()
    {
        QFETCH(int, bus);
        QFETCH(QString, devpath);
        QFETCH(QString, path);
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4075, devpath, 3);
        spec.bus = bus;
        // Terminal 6 and unit 3 differ from the first camera's 1 and 2, so the unit ids in the
        // result show which camera was really opened.
        spec.interfaces[0].classDescriptors = emu::videoControlHeader({emu::cameraTerminal(6), emu::processingUnit(3)});
        // video0 and video1 already belong to the camera from init.
        spec.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        m_machine->plug(spec);
        const InterfaceDesc desc = m_controller->open(path);
        QVERIFY(desc.controllerInterface);
        QCOMPARE(desc.path, path);
        QCOMPARE(desc.unitIds.value(kInputTerminalKey), 6);
        QCOMPARE(desc.unitIds.value(kProcessingUnitKey), 3);
        // The camera plugged first is not taken for it, nor it for that camera.
        QCOMPARE(m_controller->open(m_camera.uvcPath).unitIds.value(kInputTerminalKey), kCameraTerminal);
    }

    void refusesPathsThatDoNotMatchExactly_data()
    {
        QTest::addColumn<QString>("path");
        // The path is compared as text. This row and the next denote the same number as the real
        // path and are refused all the same.
        QTest::newRow("upper-case hex") << QStringLiteral("0x11400007C1A4074");
        QTest::newRow("leading zeros kept") << QStringLiteral("0x011400007c1a4074");
        QTest::newRow("other product") << QStringLiteral("0x11400007c1a4075");
        QTest::newRow("empty") << QString();
    }

    void refusesPathsThatDoNotMatchExactly()
    {
        QFETCH(QString, path);
        const InterfaceDesc desc = m_controller->open(path);
        // A refused open is reported through the result alone: no interface, an empty path and
        // index 0. Callers test controllerInterface.
        QVERIFY(!desc.controllerInterface);
        QVERIFY(desc.path.isEmpty());
        QCOMPARE(desc.videoInterfaceIndex, uint8_t(0));
    }

    void aCameraWithoutAUsableVideoControlInterfaceIsNotOpened()
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4075, QStringLiteral("2"));
        // Only the protocol of the video-control interface is changed; the ids and the path still
        // match, so the device is found and the refusal comes from the interface search.
        spec.interfaces[0].interfaceProtocol = 0x01;
        const emu::PluggedDevice wrongProtocol = m_machine->plug(spec);
        // Expected warnings have to be announced before the call that logs them, and Qt Test fails
        // the test if one of them does not appear.
        QTest::ignoreMessage(QtWarningMsg, "No next interface");
        QTest::ignoreMessage(QtWarningMsg, "Can't get UVC interface.");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Can't find device with path"));
        QVERIFY(!m_controller->open(wrongProtocol.uvcPath).controllerInterface);
    }

    // The capture node is looked up and opened by the first request, not by
    // the open, held for the requests that follow, and closed with the
    // function; a closed function opens no node again.
    void theNodeIsOpenedByARequestAndHeldUntilClosed()
    {
        // Declared before the controller because the factory lambda holds a reference to it and
        // must not outlive it.
        QList<CameraNode> opened;
        Controller controller(nullptr, Environment{m_machine->sysfsRoot(), [&](const CameraNode& node, int&) {
                                                       opened.append(node);
                                                       // Every transport made here leads to the common
                                                       // store, so requests are answered as usual while the
                                                       // list counts the opens.
                                                       return emu::transportFor(m_store);
                                                   }});
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4076, QStringLiteral("3"));
        spec.interfaces[0].classDescriptors = emu::videoControlHeader({emu::cameraTerminal(4), emu::processingUnit(5)});
        InterfaceDesc desc = controller.open(m_machine->plug(spec).uvcPath);
        QVERIFY(desc.controllerInterface);
        QVERIFY(opened.isEmpty());

        // The blocks are given in the order current, minimum, maximum, step, default. Only the
        // current one is needed here: pan 3600 followed by tilt -3600, four bytes each.
        m_store->setControl(4, 0x0D, {hex("100e0000f0f1ffff"), {}, {}, {}, {}});
        QVERIFY(controller.setValue(desc, PanAbs, 0)); // GET_CUR and SET_CUR under one open
        // Setting one axis takes a read and a write; a count of 1 shows that both went through the
        // same transport.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).videoNode, QStringLiteral("/dev/video2")); // the camera plugged first has video0 and video1
        QCOMPARE(opened.at(0).terminalId, 4);
        QCOMPARE(opened.at(0).processingUnitId, 5);
        QVERIFY(desc.controllerInterface->isOpen());
        int pan = 1;
        QVERIFY(controller.getValue(desc, PanAbs, &pan));
        QCOMPARE(pan, 0);
        QCOMPARE(opened.size(), 1);

        controller.close(desc);
        // The descriptor keeps its interface after closing, only in a closed state. That is what
        // lets the next request fail instead of opening the node again.
        QVERIFY(!desc.controllerInterface->isOpen());
        QTest::ignoreMessage(QtWarningMsg, "\"Get failed for PanAbs: No such device\"");
        QVERIFY(!controller.getValue(desc, PanAbs, &pan));
        // The count has not moved, so the failed read did not even try to open the node.
        QCOMPARE(opened.size(), 1);
    }

    // Every camera is addressed through the units of its own descriptors,
    // whichever camera was opened last.
    void eachCameraKeepsItsOwnUnits()
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4074, QStringLiteral("2"), 3);
        spec.interfaces[0].classDescriptors = emu::videoControlHeader({emu::cameraTerminal(6), emu::processingUnit(3)});
        spec.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        InterfaceDesc first = m_controller->open(m_camera.uvcPath);
        InterfaceDesc second = m_controller->open(m_machine->plug(spec).uvcPath);

        // Both controls are set up on all four units, so a request sent to the wrong one would
        // still succeed. Only the recorded wIndex values can reveal it.
        for (int unit : {kCameraTerminal, kProcessingUnit, 3, 6}) {
            m_store->setControl(unit, 0x02, {hex("8000"), {}, {}, {}, {}});
            m_store->setControl(unit, 0x0B, {hex("6400"), {}, {}, {}, {}});
        }
        int value = 0;
        QVERIFY(m_controller->getValue(first, Brightness, &value));
        QVERIFY(m_controller->getValue(first, ZoomAbs, &value));
        QVERIFY(m_controller->getValue(second, Brightness, &value));
        QVERIFY(m_controller->getValue(second, ZoomAbs, &value));
        QList<uint16_t> wIndex;
        for (const auto& request : m_store->requests())
            wIndex.append(request.wIndex);
        // The unit id is in the high byte and the interface number, 0, in the low one. The first
        // camera uses 2 for brightness and 1 for zoom, the second 3 and 6.
        QCOMPARE(wIndex, (QList<uint16_t>{0x0200, 0x0100, 0x0300, 0x0600}));
    }

    // A camera plugged in while the program runs: its USB device is there
    // before the video driver has bound and made the capture node.
    void aLateVideoNodeIsFoundByALaterRequest()
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4077, QStringLiteral("4"));
        // The USB device and its interfaces appear at once, but the capture nodes are held back
        // until addVideoNodes.
        spec.lateVideoNodes = true;
        const emu::PluggedDevice late = m_machine->plug(spec);
        m_store->setControl(kProcessingUnit, 0x02, {hex("f6ff"), {}, {}, {}, {}});

        InterfaceDesc desc = m_controller->open(late.uvcPath);
        // Opening needs only the sysfs entries and descriptors, so it succeeds without a capture
        // node.
        QVERIFY(desc.controllerInterface);
        QCOMPARE(desc.path, late.uvcPath);
        int value = 0;
        QTest::ignoreMessage(QtWarningMsg, "\"Get failed for Brightness: No such device\"");
        QVERIFY(!m_controller->getValue(desc, Brightness, &value));
        // The failure came from the missing node, before anything could be sent.
        QVERIFY(m_store->requests().isEmpty());

        m_machine->addVideoNodes(late);
        // The same descriptor works now without another open: a failed node lookup is not
        // remembered, and the next request searches again.
        QVERIFY(m_controller->getValue(desc, Brightness, &value));
        QCOMPARE(value, -10);
    }

    // Two cameras whose processing units have different ids, through the V4L2
    // transport over a table of controls per video node.
    void twoCamerasThroughTheV4l2Transport()
    {
        const auto nodes = std::make_shared<emu::FakeVideoNodes>();
        // The fake nodes stand below the real V4L2 transport, so this test covers the translation
        // from UVC controls to V4L2 control ids as well.
        Controller controller(nullptr, Environment{m_machine->sysfsRoot(), usb::os::v4l2TransportFactory(nodes)});
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4074, QStringLiteral("2"), 5);
        spec.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        InterfaceDesc first = controller.open(m_camera.uvcPath);
        InterfaceDesc second = controller.open(m_machine->plug(spec).uvcPath);
        // The numbers are value, minimum, maximum, step and default. The two cameras hold
        // different values, so a request that reached the wrong node would show.
        nodes->setControl("/dev/video0", V4L2_CID_BRIGHTNESS, {-10, -64, 64, 1, 0});
        nodes->setControl("/dev/video0", V4L2_CID_GAMMA, {100, 100, 300, 1, 100});
        nodes->setControl("/dev/video2", V4L2_CID_BRIGHTNESS, {20, -64, 64, 1, 0});
        nodes->setControl("/dev/video2", V4L2_CID_GAMMA, {250, 100, 300, 1, 100});

        int value = 0;
        QVERIFY(controller.getValue(first, Brightness, &value));
        QCOMPARE(value, -10);
        QVERIFY(controller.getValue(second, Brightness, &value));
        QCOMPARE(value, 20);
        QVERIFY(controller.setValue(first, Gamma, 150));
        QVERIFY(controller.setValue(second, Gamma, 120));
        QCOMPARE(nodes->control("/dev/video0", V4L2_CID_GAMMA).value, 150);
        QCOMPARE(nodes->control("/dev/video2", V4L2_CID_GAMMA).value, 120);
        // openCount is the number of nodes open at this moment, one per camera, and falls back to
        // 0 once both are closed.
        QCOMPARE(nodes->openCount(), 2);
        controller.close(first);
        controller.close(second);
        QCOMPARE(nodes->openCount(), 0);
    }

    // The node exists but udev has not yet granted access to it.
    void anUnopenableNodeIsTriedAgain()
    {
        const auto nodes = std::make_shared<emu::FakeVideoNodes>();
        Controller controller(nullptr, Environment{m_machine->sysfsRoot(), usb::os::v4l2TransportFactory(nodes)});
        nodes->setControl("/dev/video0", V4L2_CID_BRIGHTNESS, {-10, -64, 64, 1, 0});
        nodes->setOpenError("/dev/video0", EACCES);
        // The open succeeds despite the access error because it does not touch the node; the error
        // shows up at the first request.
        InterfaceDesc desc = controller.open(m_camera.uvcPath);
        QVERIFY(desc.controllerInterface);

        int value = 0;
        QTest::ignoreMessage(QtWarningMsg, "\"Get failed for Brightness: Permission denied\"");
        QVERIFY(!controller.getValue(desc, Brightness, &value));
        // An error of 0 lets the node be opened again, as when access has been granted.
        nodes->setOpenError("/dev/video0", 0);
        QVERIFY(controller.getValue(desc, Brightness, &value));
        QCOMPARE(value, -10);
        // opens counts successful opens in total, so the refused attempt is not included.
        QCOMPARE(nodes->opens(), 1);
        QCOMPARE(nodes->openCount(), 1);
    }

    void controlsOnTheWire_data()
    {
        QTest::addColumn<int>("prop");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("selector");
        QTest::addColumn<QByteArray>("current"); // the whole control's data block
        QTest::addColumn<int>("value");          // this property's value in it
        QTest::addColumn<int>("newValue");
        QTest::addColumn<QByteArray>("written"); // SET_CUR data for newValue

        QTest::newRow("ZoomAbs") << int(ZoomAbs) << kCameraTerminal << 0x0B << hex("6400") << 100 << 300 << hex("2c01");
        // Pan and tilt share one block, pan in bytes 0 to 3 and tilt in bytes 4 to 7. Writing pan
        // -3600 must carry along the tilt already there, also -3600, which gives the same four
        // bytes twice.
        QTest::newRow("PanAbs") << int(PanAbs) << kCameraTerminal << 0x0D << hex("100e0000f0f1ffff") << 3600 << -3600
                                << hex("f0f1fffff0f1ffff");
        QTest::newRow("TiltAbs") << int(TiltAbs) << kCameraTerminal << 0x0D << hex("100e0000f0f1ffff") << -3600 << 3600
                                 << hex("100e0000100e0000");
        // The control is one byte wide, so 511, or 0x1ff, is cut to its low byte ff.
        QTest::newRow("PowerLineFrequency") << int(PowerLineFrequency) << kProcessingUnit << 0x05 << hex("02") << 2 << 511
                                            << hex("ff");
        QTest::newRow("AutoWhiteBalance") << int(AutoWhiteBalance) << kProcessingUnit << 0x0B << hex("01") << 1 << 0 << hex("00");
        QTest::newRow("WhiteBalance") << int(WhiteBalance) << kProcessingUnit << 0x0A << hex("1e11") << 4382 << 6500 << hex("6419");
        QTest::newRow("BacklightComp") << int(BacklightComp) << kProcessingUnit << 0x01 << hex("ff") << 255 << 1 << hex("01");
        // Brightness and hue are signed 16-bit values: f6ff is 0xfff6, read as -10.
        QTest::newRow("Brightness") << int(Brightness) << kProcessingUnit << 0x02 << hex("f6ff") << -10 << -64 << hex("c0ff");
        QTest::newRow("Contrast") << int(Contrast) << kProcessingUnit << 0x03 << hex("8000") << 128 << 95 << hex("5f00");
        QTest::newRow("Hue") << int(Hue) << kProcessingUnit << 0x06 << hex("c0ff") << -64 << 64 << hex("4000");
        // The same bytes f6ff that mean -10 for brightness mean 65526 here, because saturation is
        // unsigned.
        QTest::newRow("Saturation") << int(Saturation) << kProcessingUnit << 0x07 << hex("f6ff") << 65526 << 100 << hex("6400");
        QTest::newRow("Sharpness") << int(Sharpness) << kProcessingUnit << 0x08 << hex("0200") << 2 << 5 << hex("0500");
        QTest::newRow("Gamma") << int(Gamma) << kProcessingUnit << 0x09 << hex("2c01") << 300 << 500 << hex("f401");
    }

    void controlsOnTheWire()
    {
        QFETCH(int, prop);
        QFETCH(int, unit);
        QFETCH(int, selector);
        QFETCH(QByteArray, current);
        QFETCH(int, value);
        QFETCH(int, newValue);
        QFETCH(QByteArray, written);
        const auto control = static_cast<ControlProp>(prop);
        // These two need a read of the current block before each write, which adds a GET_CUR to
        // the expected requests below.
        const bool panTilt = control == PanAbs || control == TiltAbs;
        // The selector is in the high byte of wValue: brightness, selector 2, gives 0x0200.
        const uint16_t wValue = uint16_t(selector << 8);
        const uint16_t wIndex = uint16_t(unit << 8); // video-control interface 0
        // The length is that of the whole block, so a pan or tilt request asks for 8 bytes
        // although the property itself takes 4.
        const uint16_t wLength = uint16_t(current.size());
        // All five blocks are equal, so every field of the range must come out as the same value.
        // Telling the replies apart is left to rangeTakesEachFieldFromItsOwnReply.
        m_store->setControl(unit, selector, {current, current, current, current, current});
        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);

        // Compares everything recorded since the last check and then clears the record, so each
        // step below is judged by its own requests only.
        const auto expectRequests = [&](const QList<uint8_t>& codes) {
            const auto requests = m_store->requests();
            QCOMPARE(requests.size(), codes.size());
            for (int i = 0; i < codes.size(); ++i) {
                QCOMPARE(requests.at(i).bRequest, codes.at(i));
                // 0x01 is SET_CUR, the only request that sends data to the camera; the GET
                // requests use the opposite direction bit.
                QCOMPARE(requests.at(i).bmRequestType, uint8_t(codes.at(i) == 0x01 ? 0x21 : 0xA1));
                QCOMPARE(requests.at(i).wValue, wValue);
                QCOMPARE(requests.at(i).wIndex, wIndex);
                QCOMPARE(requests.at(i).wLength, wLength);
            }
            m_store->clearRequests();
        };

        int read = 0;
        QVERIFY(m_controller->getValue(desc, control, &read));
        QCOMPARE(read, value);
        expectRequests({0x81});

        Range range;
        QVERIFY(m_controller->getRange(desc, control, &range));
        QCOMPARE(range.min, value);
        QCOMPARE(range.max, value);
        QCOMPARE(range.step, value);
        // The order is fixed: maximum, minimum, then step.
        expectRequests({0x83, 0x82, 0x84});

        QVERIFY(m_controller->setValue(desc, control, newValue));
        // This has to come before expectRequests, which empties the record.
        QCOMPARE(m_store->requests().last().data, written);
        expectRequests(panTilt ? QList<uint8_t>{0x81, 0x01} : QList<uint8_t>{0x01});

        // The default is the block set up first; a reset writes it back whole.
        QVERIFY(m_controller->resetValue(desc, control));
        // For pan, the write above left -3600 on both axes. The reset takes 3600 from the default,
        // keeps the current tilt of -3600, and so arrives at the original block.
        QCOMPARE(m_store->control(unit, selector).cur, current);
        expectRequests(panTilt ? QList<uint8_t>{0x87, 0x81, 0x01} : QList<uint8_t>{0x87, 0x01});
    }

    void rangeTakesEachFieldFromItsOwnReply()
    {
        // Five separate blocks, so a mixed-up reply would show: minimum 0xffc0 is -64, maximum
        // 0x0040 is 64 and the step is 1.
        m_store->setControl(kProcessingUnit, 0x02, {hex("0000"), hex("c0ff"), hex("4000"), hex("0100"), hex("0000")});
        // The halves differ, so reading pan by mistake would give -3600, 3600 and 1 instead of
        // tilt's -7392, 7392 and 2.
        m_store->setControl(kCameraTerminal, 0x0D, {{}, hex("f0f1ffff20e3ffff"), hex("100e0000e01c0000"), hex("0100000002000000"), {}});
        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);

        Range brightness;
        QVERIFY(m_controller->getRange(desc, Brightness, &brightness));
        QCOMPARE(brightness.min, -64);
        QCOMPARE(brightness.max, 64);
        QCOMPARE(brightness.step, 1);

        Range tilt;
        QVERIFY(m_controller->getRange(desc, TiltAbs, &tilt));
        QCOMPARE(tilt.min, -7392);
        QCOMPARE(tilt.max, 7392);
        QCOMPARE(tilt.step, 2);
    }

    void aFailedRequestLeavesTheOutputAlone_data()
    {
        QTest::addColumn<int>("failing"); // bRequest
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("requestsSent");
        // A range sends all three requests even when an earlier one fails, hence 3 in each of
        // these rows, including the one where the first request, GET_MAX, is refused.
        QTest::newRow("GET_MIN of a range") << 0x82 << "range" << 3;
        QTest::newRow("GET_MAX of a range") << 0x83 << "range" << 3;
        QTest::newRow("GET_RES of a range") << 0x84 << "range" << 3;
        QTest::newRow("GET_CUR") << 0x81 << "get" << 1;
        QTest::newRow("SET_CUR") << 0x01 << "set" << 1;
        // Without a default there is nothing to write back, so a reset ends after its first
        // request.
        QTest::newRow("GET_DEF of a reset") << 0x87 << "reset" << 1;
    }

    void aFailedRequestLeavesTheOutputAlone()
    {
        QFETCH(int, failing);
        QFETCH(QString, operation);
        QFETCH(int, requestsSent);
        m_store->setControl(kProcessingUnit, 0x08, {hex("0200"), hex("0000"), hex("0a00"), hex("0100"), hex("0300")});
        m_store->failRequest(uint8_t(failing), EIO);
        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);

        // INT32_MIN cannot come from a 16-bit control, so finding it afterwards proves that the
        // output was not written, not even with the fields that were read successfully.
        Range range{INT32_MIN, INT32_MIN, INT32_MIN};
        int value = INT32_MIN;
        bool ok = true;
        if (operation == QLatin1String("range"))
            ok = m_controller->getRange(desc, Sharpness, &range);
        else if (operation == QLatin1String("get"))
            ok = m_controller->getValue(desc, Sharpness, &value);
        else if (operation == QLatin1String("set"))
            ok = m_controller->setValue(desc, Sharpness, 7);
        else
            ok = m_controller->resetValue(desc, Sharpness);

        QVERIFY(!ok);
        QCOMPARE(range.min, INT32_MIN);
        QCOMPARE(range.max, INT32_MIN);
        QCOMPARE(range.step, INT32_MIN);
        QCOMPARE(value, INT32_MIN);
        QCOMPARE(m_store->requests().size(), requestsSent);
        // Still 2: neither the 7 of the write nor the default of 3 has arrived.
        QCOMPARE(m_store->control(kProcessingUnit, 0x08).cur, hex("0200"));
    }

    void aPanOrTiltWriteWithoutTheOtherAxisSendsNothing_data()
    {
        QTest::addColumn<int>("prop");
        QTest::newRow("pan") << int(PanAbs);
        QTest::newRow("tilt") << int(TiltAbs);
    }

    void aPanOrTiltWriteWithoutTheOtherAxisSendsNothing()
    {
        QFETCH(int, prop);
        m_store->setControl(kCameraTerminal, 0x0D, {hex("100e0000f0f1ffff"), {}, {}, {}, {}});
        // With GET_CUR failing, the other axis is unknown. Sending the block anyway would move
        // that axis to an invented position, so both the write and the reset must give up.
        m_store->failRequest(0x81, EIO);
        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);

        QVERIFY(!m_controller->setValue(desc, static_cast<ControlProp>(prop), 0));
        QVERIFY(!m_controller->resetValue(desc, static_cast<ControlProp>(prop)));
        // Other requests are allowed, such as reading the default for a reset; only SET_CUR must
        // be absent.
        for (const auto& request : m_store->requests())
            QVERIFY(request.bRequest != 0x01);
        QCOMPARE(m_store->control(kCameraTerminal, 0x0D).cur, hex("100e0000f0f1ffff"));
    }

    void nothingIsSentWithoutAnOpenedInterfaceOrForAnUnknownControl()
    {
        // A default-made descriptor has no interface behind it. All four operations must refuse it
        // without touching the missing pointer.
        InterfaceDesc closed;
        Range range;
        int value = 7;
        QVERIFY(!m_controller->getRange(closed, Brightness, &range));
        QVERIFY(!m_controller->getValue(closed, Brightness, &value));
        QVERIFY(!m_controller->setValue(closed, Brightness, 1));
        QVERIFY(!m_controller->resetValue(closed, Brightness));

        InterfaceDesc desc = m_controller->open(m_camera.uvcPath);
        // 13 and -1 lie outside the known controls on either side, so the lookup has to check both
        // ends.
        QVERIFY(!m_controller->getValue(desc, static_cast<ControlProp>(13), &value));
        QVERIFY(!m_controller->setValue(desc, static_cast<ControlProp>(-1), 1));
        QCOMPARE(value, 7);
        QVERIFY(m_store->requests().isEmpty());
    }

    void controlNamesAndMessages()
    {
        QCOMPARE(propToString(Gamma), QStringLiteral("Gamma"));
        QCOMPARE(propToString(static_cast<ControlProp>(13)), QStringLiteral("Unknown"));
        QCOMPARE(propToString(static_cast<ControlProp>(-1)), QStringLiteral("Unknown"));
        QCOMPARE(requestFailedMessage(QStringLiteral("GetDef"), Gamma, EIO),
                 QStringLiteral("GetDef failed for Gamma: Input/output error"));
        // An error number without a known text leaves the part after the colon empty, but the
        // colon and space remain.
        QCOMPARE(requestFailedMessage(QStringLiteral("Set"), Brightness, 100000),
                 QStringLiteral("Set failed for Brightness: "));
        QCOMPARE(valueMessage(QStringLiteral("Get"), Brightness, 128), QStringLiteral("Get Brightness: 128"));
    }

    void aCameraWithoutUnitsGetsTheUsualIds()
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4078, QStringLiteral("5"));
        // The header is valid but contains no units, so the open has to fall back to processing
        // unit 2 and terminal 1.
        spec.interfaces[0].classDescriptors = emu::videoControlHeader({});
        const UnitIdMap units = m_controller->open(m_machine->plug(spec).uvcPath).unitIds;
        QCOMPARE(getControlInfo(Brightness, units).unitId, 2);
        QCOMPARE(getControlInfo(PanAbs, units).unitId, 1);
        // Tilt starts after the four bytes of pan in their common block.
        QCOMPARE(getControlInfo(TiltAbs, units).offset, size_t(4));
        QCOMPARE(getControlInfo(BacklightComp, units).wLength, uint16_t(1));
    }

private:
    std::unique_ptr<emu::Machine> m_machine;
    std::shared_ptr<emu::UvcControlStore> m_store;
    // Declared after the machine and the store, so it is also destroyed before them if cleanup has
    // not run.
    std::unique_ptr<Controller> m_controller;
    emu::PluggedDevice m_camera;
};

NORVA_TEST_GUILESS_MAIN(TestUvcController)
#include "tst_uvccontroller.moc"
