// The V4L2 form of the UVC request transport against a table of controls.
#include "testmain.h"
#include "uvcadapters.h"
#include "usb/os/linux/v4l2transport.h"

#include <QTest>

#include <cerrno>
#include <linux/videodev2.h>

using usb::os::V4l2Transport;
using namespace usb::uvc;

namespace {

// Drives a V4l2Transport with hand-built UVC requests and checks the bytes, the return code and
// the values left in a fake video node. init() gives each test function and data row its own node
// and an open transport, so no state carries over. Requests pass through request(), which points
// at the test's byte array, so a read's answer lands in the array being compared. Tests then
// change the node behind the transport (camera-side moves, failing calls, open errors) and look at
// what comes back.
constexpr int kTerminal = 1;
constexpr int kUnit = 3;
const QByteArray kNode = "/dev/video4";

// The request borrows the bytes of data, so the array must outlive it and must not be resized
// while it is in use. Its size has to be set beforehand, also for a read, because it becomes
// wLength.
Request request(uint8_t bRequest, int unit, int selector, QByteArray& data)
{
    Request r;
    // SET_CUR is the one write used here; any other code gets the read type.
    r.bmRequestType = bRequest == SET_CUR ? kRequestTypeSet : kRequestTypeGet;
    r.bRequest = bRequest;
    // Selector and unit sit in the high bytes: selector 0x0D gives 0x0D00, unit 3 gives 0x0300.
    // The low bytes stay zero.
    r.wValue = uint16_t(selector << 8);
    r.wIndex = uint16_t(unit << 8);
    r.wLength = uint16_t(data.size());
    r.data = reinterpret_cast<uint8_t*>(data.data());
    return r;
}

} // namespace

class TestV4l2Transport : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_node = std::make_shared<emu::FakeVideoNodes>();
        // The numbers are value, minimum, maximum, step and default. The read rows below depend on
        // them, so a change here changes the expected bytes there.
        m_node->setControl(kNode, V4L2_CID_BRIGHTNESS, {-10, -64, 64, 1, 0});
        m_node->setControl(kNode, V4L2_CID_SATURATION, {60000, 0, 65535, 1, 64});
        m_node->setControl(kNode, V4L2_CID_AUTO_WHITE_BALANCE, {1, 0, 1, 1, 1});
        m_node->setControl(kNode, V4L2_CID_ZOOM_ABSOLUTE, {100, 100, 500, 1, 100});
        m_node->setControl(kNode, V4L2_CID_PAN_ABSOLUTE, {3600, -36000, 36000, 3600, 0});
        m_node->setControl(kNode, V4L2_CID_TILT_ABSOLUTE, {-3600, -36000, 36000, 3600, 0});
        int error = 0;
        m_transport = V4l2Transport::open({QStringLiteral("/dev/video4"), kTerminal, kUnit}, error, m_node);
        // A failed check in init() makes Qt Test skip the test function, so the tests can use
        // m_transport without a null check.
        QVERIFY(m_transport);
    }

    void readsBecomeQueriesAndReads_data()
    {
        QTest::addColumn<int>("bRequest");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("reply");

        // Replies are little-endian two's complement: -10 is 0xFFF6, sent as f6 ff, and the
        // minimum -64 is 0xFFC0, sent as c0 ff.
        QTest::newRow("brightness current, signed") << int(GET_CUR) << kUnit << 0x02 << 2 << QByteArray::fromHex("f6ff");
        QTest::newRow("brightness minimum") << int(GET_MIN) << kUnit << 0x02 << 2 << QByteArray::fromHex("c0ff");
        // 60000 is 0xEA60 and lies above the signed 16-bit maximum of 32767, so this row catches a
        // conversion that treats the value as signed.
        QTest::newRow("saturation current, unsigned") << int(GET_CUR) << kUnit << 0x07 << 2 << QByteArray::fromHex("60ea");
        QTest::newRow("saturation default") << int(GET_DEF) << kUnit << 0x07 << 2 << QByteArray::fromHex("4000");
        QTest::newRow("auto white balance, one byte") << int(GET_CUR) << kUnit << 0x0B << 1 << QByteArray::fromHex("01");
        // Selector 0x0B means white balance on the unit and zoom on the terminal, so the lookup
        // has to use both numbers. The maximum 500 is 0x01F4, sent as f4 01.
        QTest::newRow("zoom on the terminal, same selector") << int(GET_MAX) << kTerminal << 0x0B << 2 << QByteArray::fromHex("f401");
        // Two 32-bit values, pan first: 3600 is 0x00000E10 and -3600 is 0xFFFFF1F0. The opposite
        // signs reveal swapped halves.
        QTest::newRow("pan and tilt in one block") << int(GET_CUR) << kTerminal << 0x0D << 8
                                                   << QByteArray::fromHex("100e0000f0f1ffff");
        QTest::newRow("pan/tilt resolution") << int(GET_RES) << kTerminal << 0x0D << 8
                                             << QByteArray::fromHex("100e0000100e0000");
    }

    void readsBecomeQueriesAndReads()
    {
        QFETCH(int, bRequest);
        QFETCH(int, unit);
        QFETCH(int, selector);
        QFETCH(int, length);
        QFETCH(QByteArray, reply);
        // The length is fixed before the request is built, and the zero fill means that a non-zero
        // reply must have been written by the transport.
        QByteArray data(length, '\0');
        Request r = request(uint8_t(bRequest), unit, selector, data);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(data, reply);
    }

    void writesSetTheControl()
    {
        QByteArray brightness = QByteArray::fromHex("c0ff");
        Request r = request(SET_CUR, kUnit, 0x02, brightness);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(m_node->control(kNode, V4L2_CID_BRIGHTNESS).value, -64);

        // Read as signed, ff ff would be -1 and fall outside the control's range of 0 to 65535.
        // The expected 65535 shows that the write path also treats saturation as unsigned.
        QByteArray saturation = QByteArray::fromHex("ffff");
        r = request(SET_CUR, kUnit, 0x07, saturation);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(m_node->control(kNode, V4L2_CID_SATURATION).value, 65535);
    }

    void panAndTiltAreWrittenTogether()
    {
        // Pan -3600 and tilt 3600, the reverse of what init() stored, so both halves have to
        // change.
        QByteArray data = QByteArray::fromHex("f0f1ffff100e0000");
        Request r = request(SET_CUR, kTerminal, 0x0D, data);
        QCOMPARE(m_transport->controlRequest(r), 0);

        const auto calls = m_node->calls();
        // One entry proves that both values went out in a single call, and that opening the
        // transport in init() left nothing in the list.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).request, static_cast<unsigned long>(VIDIOC_S_EXT_CTRLS));
        QCOMPARE(calls.at(0).values, (QList<QPair<uint32_t, int32_t>>{{V4L2_CID_PAN_ABSOLUTE, -3600}, {V4L2_CID_TILT_ABSOLUTE, 3600}}));
    }

    void refusals_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("error");
        // Unit 2 matches neither the terminal (1) nor the unit (3) given to open().
        QTest::newRow("unit the camera lacks") << 2 << 0x02 << 2 << EINVAL;
        QTest::newRow("selector without a control") << kUnit << 0x0C << 2 << EINVAL;
        // The pan/tilt block takes 8 bytes; 4 would hold pan alone.
        QTest::newRow("pan/tilt of the wrong length") << kTerminal << 0x0D << 4 << EINVAL;
        // Unlike the 0x0C row, this one is refused because init() never put the matching control
        // on the node.
        QTest::newRow("control the node lacks") << kUnit << 0x09 << 2 << EINVAL;
    }

    void refusals()
    {
        QFETCH(int, unit);
        QFETCH(int, selector);
        QFETCH(int, length);
        QFETCH(int, error);
        QByteArray data(length, '\0');
        Request r = request(GET_CUR, unit, selector, data);
        QCOMPARE(m_transport->controlRequest(r), error);
    }

    void aFailingCallReportsItsError()
    {
        // A single value is written through VIDIOC_S_CTRL, unlike the pan/tilt pair, which uses
        // VIDIOC_S_EXT_CTRLS. The value 1 is within brightness's range, so the EBUSY can only come
        // from the injected failure.
        m_node->failIoctl(VIDIOC_S_CTRL, EBUSY);
        QByteArray data = QByteArray::fromHex("0100");
        Request r = request(SET_CUR, kUnit, 0x02, data);
        QCOMPARE(m_transport->controlRequest(r), EBUSY);
    }

    // A camera's preset recall moves its zoom: uvcvideo serves the value it read first of a control the camera
    // does not mark AutoUpdate, so the read gives what the camera announced; an AutoUpdate control the driver reads
    // from the camera anyway. A write of the transport's own is read back as written, and so is a control the
    // camera changed without announcing it (the driver's copy: nothing tells otherwise).
    void aZoomTheCameraMovedIsReadAsTheCameraHasIt_data()
    {
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("not AutoUpdate, announced") << false << true << QByteArray::fromHex("2c01");
        QTest::newRow("AutoUpdate, announced") << true << true << QByteArray::fromHex("2c01");
        QTest::newRow("AutoUpdate, not announced") << true << false << QByteArray::fromHex("2c01");
        // The camera is at 300 (2c 01) by then, but the read still gives the first value, 100 (64
        // 00).
        QTest::newRow("not AutoUpdate, not announced: the driver's copy") << false << false
                                                                           << QByteArray::fromHex("6400");
    }

    void aZoomTheCameraMovedIsReadAsTheCameraHasIt()
    {
        QFETCH(bool, autoUpdate);
        QFETCH(bool, announced);
        QFETCH(QByteArray, read);
        // Replaces the zoom control from init() with the same numbers plus the row's AutoUpdate
        // flag.
        m_node->setControl(kNode, V4L2_CID_ZOOM_ABSOLUTE, {100, 100, 500, 1, 100, autoUpdate});
        QByteArray zoom(2, '\0');
        Request r = request(GET_CUR, kTerminal, 0x0B, zoom);
        // This first read has to come before the camera moves: it gives the driver the copy that
        // the last row expects to see again.
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(zoom, QByteArray::fromHex("6400"));

        m_node->changeOnCamera(kNode, V4L2_CID_ZOOM_ABSOLUTE, 300, announced);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(zoom, read);
        // The second read shows that the answer holds and is not used up by the read before it.
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(zoom, read);

        // 200 differs from both the starting 100 and the camera's 300, so a stale value cannot
        // pass for the written one.
        QByteArray written = QByteArray::fromHex("c800");
        Request set = request(SET_CUR, kTerminal, 0x0B, written);
        QCOMPARE(m_transport->controlRequest(set), 0);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(zoom, written);
    }

    // Pan and tilt are one control of the camera, two of the driver: a recall that moves both is read as one.
    void panAndTiltTheCameraMovedAreReadTogether()
    {
        QByteArray panTilt(8, '\0');
        Request r = request(GET_CUR, kTerminal, 0x0D, panTilt);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(panTilt, QByteArray::fromHex("100e0000f0f1ffff"));
        // Both signs flip and both sizes double, so a half left over from the first read would
        // show: -7200 is 0xFFFFE3E0 and 7200 is 0x00001C20.
        m_node->changeOnCamera(kNode, V4L2_CID_PAN_ABSOLUTE, -7200);
        m_node->changeOnCamera(kNode, V4L2_CID_TILT_ABSOLUTE, 7200);
        QCOMPARE(m_transport->controlRequest(r), 0);
        QCOMPARE(panTilt, QByteArray::fromHex("e0e3ffff201c0000"));
    }

    void theNodeIsOpenedOnceAndClosedWithTheTransport()
    {
        // The count is of nodes open at the moment: it falls back to 0 when the transport is
        // released.
        QCOMPARE(m_node->openCount(), 1);
        m_transport.reset();
        QCOMPARE(m_node->openCount(), 0);
        int error = 0;
        // No control was ever set for this path, so the fake has no such node. The open returns
        // null and gives its reason through error.
        QVERIFY(!V4l2Transport::open({QStringLiteral("/dev/video9"), kTerminal, kUnit}, error, m_node));
        QCOMPARE(error, ENOENT);
        m_node->setOpenError(kNode, EACCES);
        QVERIFY(!V4l2Transport::open({QStringLiteral("/dev/video4"), kTerminal, kUnit}, error, m_node));
        QCOMPARE(error, EACCES);
    }

private:
    // Held by the test as well as passed to the transport, so it can still be inspected after the
    // transport is gone.
    std::shared_ptr<emu::FakeVideoNodes> m_node;
    std::shared_ptr<V4l2Transport> m_transport;
};

NORVA_TEST_GUILESS_MAIN(TestV4l2Transport)
#include "tst_v4l2transport.moc"
