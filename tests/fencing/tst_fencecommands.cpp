// The fence on the wire against the emulated camera: the vertex upload and its
// single commands byte for byte, the fence read back, the initialisation and
// refresh from the camera, the slider setters and the settings report.
#include "fencerig.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVector>

#include <cmath>
#include <functional>
#include <limits>

using namespace fencerig;

namespace {

using Points = QList<QPointF>;

// Corners in upload order: near left, near right, far right, far left. X is the width, negative to
// the left, and Y the distance in centimetres. This is the fence the slider values 1, 600, 300 and
// 300 give.
const Points kDefaultFence = {{-300, 1}, {300, 1}, {300, 600}, {-300, 600}};
// The same corner order for near 113, far 482, left 84 and right 61. None of these equals a
// default, so a test can tell values read from the camera from values that merely stayed as they
// were.
const Points kCameraFence = {{-84, 113}, {61, 113}, {61, 482}, {-84, 482}};

// After the four header bytes come the command code, a two-byte length with the low byte first,
// and the payload. 0x76 carries one byte, the vertex count. 0x60 carries nine: the index, then X
// and Y as little-endian floats, so "000096c3" is 0xC3960000, which is -300, and "00001644" is
// 600.
const QStringList kDefaultUpload = {
    "aabbcc2076010004",
    "aabbcc2060090000" "000096c3" "0000803f",
    "aabbcc2060090001" "00009643" "0000803f",
    "aabbcc2060090002" "00009643" "00001644",
    "aabbcc2060090003" "000096c3" "00001644",
};

// The four slider signals in the order they came, as "name value".
struct SliderRecorder
{
    // All five signals append to one list, so a single comparison checks the values, their number
    // and their order across signals.
    explicit SliderRecorder(CameraFencing& fencing)
    {
        QObject::connect(&fencing, &CameraFencing::distanceCurrentMinimumChanged, &context,
                         [this](int v) { events << QStringLiteral("min %1").arg(v); });
        QObject::connect(&fencing, &CameraFencing::distanceCurrentMaximumChanged, &context,
                         [this](int v) { events << QStringLiteral("max %1").arg(v); });
        QObject::connect(&fencing, &CameraFencing::leftWidthCurrentChanged, &context,
                         [this](int v) { events << QStringLiteral("left %1").arg(v); });
        QObject::connect(&fencing, &CameraFencing::rightWidthCurrentChanged, &context,
                         [this](int v) { events << QStringLiteral("right %1").arg(v); });
        // Errors share the list with the slider changes, which lets a test check whether an error
        // came before or after a change. It also means that an expected empty list rules out an
        // error signal.
        QObject::connect(&fencing, &CameraFencing::communicationError, &context,
                         [this](const QString& message) { events << QStringLiteral("error ") + message; });
    }

    // Receiver of the connections above. They end when it is destroyed with the recorder, so the
    // lambdas, which hold this, cannot run on a dead recorder while the fencing object lives on.
    QObject context;
    QStringList events;
};

// Builds the events for a full announcement, in the order near, far, left, right. The
// initialisation and refresh tests compare against it, so a changed emission order fails there.
QStringList slidersAnnounced(int min, int max, int left, int right)
{
    return {QStringLiteral("min %1").arg(min), QStringLiteral("max %1").arg(max), QStringLiteral("left %1").arg(left),
            QStringLiteral("right %1").arg(right)};
}

} // namespace

// Qt Test runs each function once per row of the matching _data slot. The tests act on the fencing
// object, then compare the reports written, the signals received and the state held. takeWritten()
// hands over what was written since its last call, so a bare call to it discards the reports of
// the setup.
class TestFenceCommands : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so a planted fault, a write refusal or
    // changed camera state cannot leak from one row into the next.
    void init() { m_rig = std::make_unique<FencingRig>(); }
    // Runs after the test body has returned, so recorders and spies local to the body are gone
    // before the fencing object they watch.
    void cleanup() { m_rig.reset(); }

    // ---- Upload ----------------------------------------------------------------------

    void uploadWritesTheCountThenEachVertex_data()
    {
        QTest::addColumn<QList<int>>("sliders"); // near, far, left, right
        QTest::addColumn<QStringList>("written");
        QTest::newRow("the default fence") << QList<int>{1, 600, 300, 300} << kDefaultUpload;
        // X of the left corners is the negated left width, and negating a floating-point 0 gives
        // -0, whose bytes are 00 00 00 80. The reports are compared byte for byte, so a plain zero
        // would fail here.
        QTest::newRow("no width to the left")
            << QList<int>{1, 600, 0, 300}
            << QStringList{"aabbcc2076010004", "aabbcc2060090000" "00000080" "0000803f",
                           "aabbcc2060090001" "00009643" "0000803f", "aabbcc2060090002" "00009643" "00001644",
                           "aabbcc2060090003" "00000080" "00001644"};
        QTest::newRow("a fence of the camera")
            << QList<int>{113, 482, 84, 61}
            << QStringList{"aabbcc2076010004", "aabbcc2060090000" "0000a8c2" "0000e242",
                           "aabbcc2060090001" "00007442" "0000e242", "aabbcc2060090002" "00007442" "0000f143",
                           "aabbcc2060090003" "0000a8c2" "0000f143"};
    }

    void uploadWritesTheCountThenEachVertex()
    {
        QFETCH(QList<int>, sliders);
        QFETCH(QStringList, written);
        CameraFencing& fencing = m_rig->fencing();
        fencing.setDistanceCurrentMaximum(sliders[1]);
        fencing.setDistanceCurrentMinimum(sliders[0]);
        fencing.setLeftWidthCurrent(sliders[2]);
        fencing.setRightWidthCurrent(sliders[3]);
        QVERIFY(m_rig->takeWritten().isEmpty()); // the fence is off

        // The upload is called directly and goes out although the fence is off. Only the slider
        // setters hold back in that state.
        QVERIFY(fencing.setDeviceVertices(fencing.calculateVerticesFromSliders()));
        QCOMPARE(m_rig->takeWritten(), reports(written));
        const State held = m_rig->commands().state();
        QCOMPARE(held.fenceVertexCount, quint8(4));
        // The first 16 hex digits are the eight bytes of header, code, length and index. What
        // follows is the X and Y of vertex 3, which the emulated camera must hold unchanged.
        QCOMPARE(held.fenceVertices.at(3), QByteArray::fromHex(written[4].mid(16).toLatin1()));
    }

    void uploadSizes_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("last");
        // An empty list is a valid upload: it sends the count 0 and no vertices, so the first and
        // the last report are the same one.
        QTest::newRow("none") << 0 << true << rig::report("aabbcc2076010000") << rig::report("aabbcc2076010000");
        // The largest fence accepted. The count 32 is 0x20, the last index 31 is 0x1F, and
        // "0000f841" is 31 as a float, since vertex i lies at (i, i).
        QTest::newRow("32") << 32 << true << rig::report("aabbcc2076010020")
                            << rig::report("aabbcc206009001f" "0000f841" "0000f841");
        // One vertex too many is refused as a whole before the count is written, so the camera
        // keeps the fence it had.
        QTest::newRow("33") << 33 << false << QByteArray() << QByteArray();
    }

    void uploadSizes()
    {
        QFETCH(int, count);
        QFETCH(bool, written);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, last);
        QVector<QPointF> vertices;
        for (int i = 0; i < count; ++i)
            vertices.append(QPointF(i, i));
        QCOMPARE(m_rig->fencing().setDeviceVertices(vertices), written);
        const QList<QByteArray> reports = m_rig->takeWritten();
        // One report for the count and one for each vertex: 32 vertices make 33 reports.
        QCOMPARE(reports.size(), written ? count + 1 : 0);
        if (written) {
            QCOMPARE(reports.first(), first);
            QCOMPARE(reports.last(), last);
        }
    }

    // The camera keeps the new count and the vertices before the refused one.
    void aRefusedVertexEndsTheUpload()
    {
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy errors(&fencing, &CameraFencing::communicationError);
        // Vertices 0 and 1 pass and the write of vertex 2 is refused. With the count in front,
        // three reports reach the camera, and vertex 3 is not attempted.
        m_rig->command()->setWriteRefusal(refusing(0x60, 2));
        QVERIFY(!fencing.setDeviceVertices(fencing.calculateVerticesFromSliders()));
        QCOMPARE(m_rig->takeWritten(), reports(kDefaultUpload.mid(0, 3)));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("Camera fencing communication error: Failed to write HID command"));
    }

    // Each row holds the call itself as a function, so one body can check the result, the exact
    // reports and the error signal for calls with different arguments.
    void singleCommands_data()
    {
        using Action = std::function<bool(CameraFencing&)>;
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("written");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("fence on") << Action([](CameraFencing& f) { return f.setDeviceFenceEnabled(true); }) << true
                                  << QStringList{"aabbcc205c010001"};
        QTest::newRow("fence off") << Action([](CameraFencing& f) { return f.setDeviceFenceEnabled(false); }) << true
                                   << QStringList{"aabbcc205c010000"};
        QTest::newRow("measurement mode 2") << Action([](CameraFencing& f) { return f.setDeviceMeasurementMode(2); })
                                            << true << QStringList{"aabbcc2058010002"};
        // Modes outside the accepted range return false and write nothing, as 3 and -1 show.
        QTest::newRow("measurement mode 3") << Action([](CameraFencing& f) { return f.setDeviceMeasurementMode(3); })
                                            << false << QStringList{};
        QTest::newRow("measurement mode -1")
            << Action([](CameraFencing& f) { return f.setDeviceMeasurementMode(-1); }) << false << QStringList{};
        QTest::newRow("vertex count -1") << Action([](CameraFencing& f) { return f.setDeviceVertexCount(-1); }) << false
                                         << QStringList{};
        QTest::newRow("vertex count 33") << Action([](CameraFencing& f) { return f.setDeviceVertexCount(33); }) << false
                                         << QStringList{};
        QTest::newRow("vertex index -1")
            << Action([](CameraFencing& f) { return f.setDeviceVertexPosition(-1, 1, 2); }) << false << QStringList{};
        // Indexes are zero-based, so with at most 32 vertices the index 32 is already out of range
        // and 31, in the next row, is the last one accepted.
        QTest::newRow("vertex index 32")
            << Action([](CameraFencing& f) { return f.setDeviceVertexPosition(32, 1, 2); }) << false << QStringList{};
        QTest::newRow("vertex index 31")
            << Action([](CameraFencing& f) { return f.setDeviceVertexPosition(31, 1, 2); }) << true
            << QStringList{"aabbcc206009001f" "0000803f" "00000040"};
        // A coordinate that is not a number is rejected before it is turned into bytes, so no such
        // float reaches the camera.
        QTest::newRow("a vertex that is not a number")
            << Action([nan](CameraFencing& f) { return f.setDeviceVertexPosition(0, nan, 2); }) << false
            << QStringList{};
        // Five bytes, the header and a code, are the shortest command accepted. The length field
        // is inserted on sending, here as 0000 because no payload follows the code.
        QTest::newRow("a command of five bytes")
            << Action([](CameraFencing& f) { return f.sendHidCommand(QByteArray::fromHex("aabbcc2076")); }) << true
            << QStringList{"aabbcc20760000"};
        QTest::newRow("a command of four bytes")
            << Action([](CameraFencing& f) { return f.sendHidCommand(QByteArray::fromHex("aabbcc20")); }) << false
            << QStringList{};
        // The response is the payload alone, 56 bytes without the seven bytes of header, code and
        // length. A query itself goes out with length 0.
        QTest::newRow("fence state query") << Action([](CameraFencing& f) {
            QByteArray response;
            return f.sendHidQuery(0x35, response) && response.size() == 56;
        }) << true << QStringList{"aabbcc20350000"};
        QTest::newRow("measurement mode query") << Action([](CameraFencing& f) {
            QByteArray response;
            return f.sendHidQuery(0x30, response);
        }) << true << QStringList{"aabbcc20300000"};
    }

    void singleCommands()
    {
        using Action = std::function<bool(CameraFencing&)>;
        QFETCH(Action, action);
        QFETCH(bool, result);
        QFETCH(QStringList, written);
        QSignalSpy errors(&m_rig->fencing(), &CameraFencing::communicationError);
        QCOMPARE(action(m_rig->fencing()), result);
        QCOMPARE(m_rig->takeWritten(), reports(written));
        // Refused arguments are told to the caller only through the return value. The error signal
        // is not raised for them, unlike for a write that fails.
        QCOMPARE(errors.size(), 0);
    }

    void commandsCarryNoLength()
    {
        CameraFencing& fencing = m_rig->fencing();
        // The payload byte follows the code directly. The length is put between them only on
        // sending, so a caller that added its own would send it twice.
        QCOMPARE(fencing.buildHidCommand(0x76, QByteArray(1, '\x05')), QByteArray::fromHex("aabbcc207605"));
        QCOMPARE(fencing.buildHidCommand(0x76, {}), QByteArray::fromHex("aabbcc2076"));
    }

    void queryFailures_data()
    {
        // The value 0 selects the refused write instead of a reply fault, so this column relies on
        // no Fault kind used here being 0.
        QTest::addColumn<int>("fault"); // 0: refused write
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("message");
        QTest::newRow("not written") << 0 << 0 << false
                                     << "Camera fencing communication error: Failed to write HID query command";
        QTest::newRow("silent") << int(Fault::Silent) << 0 << false
                                << "Camera fencing communication error: No ACK response received";
        // Seven bytes are just the header, code and length. A reply that ends there counts as no
        // answer and gives the same message as silence.
        QTest::newRow("an answer without payload") << int(Fault::Short) << 7 << false
                                                   << "Camera fencing communication error: No ACK response received";
        // A report that does not belong to the query is passed over, and the real answer after it
        // is still taken without an error.
        QTest::newRow("an unrelated report first") << int(Fault::UnrelatedFirst) << 0 << true << QString();
    }

    void queryFailures()
    {
        QFETCH(int, fault);
        QFETCH(int, value);
        QFETCH(bool, answered);
        QFETCH(QString, message);
        if (fault == 0)
            m_rig->command()->setWriteRefusal(refusing(0x30));
        else
            m_rig->commands().setFault(0x20, 0x30, {Fault::Kind(fault), value});
        QSignalSpy errors(&m_rig->fencing(), &CameraFencing::communicationError);
        // The starting content shows what a failure does to the caller's buffer: a refused write
        // leaves it alone, while a query that was sent but not answered empties it.
        QByteArray response("kept");
        QCOMPARE(m_rig->fencing().sendHidQuery(0x30, response), answered);
        QCOMPARE(errors.size(), answered ? 0 : 1);
        if (!answered)
            QCOMPARE(errors.first().first().toString(), message);
        if (fault == 0)
            QCOMPARE(response, QByteArray("kept"));
        else if (!answered)
            QVERIFY(response.isEmpty());
    }

    // ---- Reading the fence back ----------------------------------------------------------

    void readBack_data()
    {
        QTest::addColumn<int>("held"); // vertices the camera holds: (i, 10 + i)
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("replyLength"); // 0: a whole report
        QTest::addColumn<int>("points");
        // The count byte is read as unsigned, so 0xFF is 255 and not -1. Each vertex takes nine
        // bytes, an index and two floats, and a whole payload of 56 bytes has room for six, so six
        // points come back.
        QTest::newRow("count FF") << 0 << 0xFF << 0 << 6;
        QTest::newRow("36 bytes") << 4 << 4 << 7 + 36 << 4;
        QTest::newRow("56 bytes") << 4 << 4 << 0 << 4;
        // Only complete vertices are decoded: 30 bytes hold three of nine bytes, and the three
        // bytes left over are dropped. The 8 bytes of the next row hold none.
        QTest::newRow("30 bytes") << 4 << 4 << 7 + 30 << 3;
        QTest::newRow("8 bytes") << 4 << 4 << 7 + 8 << 0;
        // The result is limited by the single reply. The camera announces ten vertices, but only
        // the first six fit and no second query asks for the rest.
        QTest::newRow("count 10") << 10 << 10 << 0 << 6;
        QTest::newRow("count 0") << 0 << 0 << 0 << 0;
    }

    void readBack()
    {
        QFETCH(int, held);
        QFETCH(int, count);
        QFETCH(int, replyLength);
        QFETCH(int, points);
        m_rig->commands().modify([&](State& s) {
            Points vertices;
            for (int i = 0; i < held; ++i)
                vertices.append(QPointF(i, 10 + i));
            plantVertices(s, vertices);
            // Set after plantVertices, which sets the count as well, so that the camera can
            // announce a number other than the vertices it holds.
            s.fenceVertexCount = quint8(count);
        });
        // The reply length includes the seven bytes before the payload, hence the "7 +" in the
        // rows. Only the vertex query is cut short, and the count is answered in full.
        if (replyLength > 0)
            m_rig->commands().setFault(0x20, 0x62, {Fault::Short, replyLength});

        CameraFencing& fencing = m_rig->fencing();
        QCOMPARE(fencing.getDeviceVertexCount(), count);
        const QVector<QPointF> vertices = fencing.queryDeviceVertices();
        QCOMPARE(vertices.size(), points);
        // With the count FF the camera holds no planted vertices, so only the number of points is
        // checked there, not their coordinates.
        for (int i = 0; i < std::min(points, held); ++i)
            QCOMPARE(vertices[i], QPointF(i, 10 + i));
        const QList<QByteArray> written = m_rig->takeWritten();
        // The count is asked twice, once by the direct call and once inside queryDeviceVertices.
        // The positions are asked for only when that count is above 0.
        QCOMPARE(written.mid(0, 2), reports({"aabbcc20780000", "aabbcc20780000"}));
        QCOMPARE(written.mid(2), count > 0 ? reports({"aabbcc20620000"}) : QList<QByteArray>());
    }

    // ---- Initialisation and refresh from the camera -------------------------------------------

    void initializeFromDevice_data()
    {
        QTest::addColumn<int>("held"); // of the camera's fence, from the first
        QTest::addColumn<bool>("vertexQueryAnswered");
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<QList<int>>("exchanges");
        QTest::addColumn<bool>("taken");
        // 0x58 sets the measurement mode, 0x78 asks for the vertex count and 0x62 for the
        // positions. The positions are read twice, each time after a new count.
        const QList<int> full{0x5E, 0x58, 0x78, 0x78, 0x62, 0x78, 0x62};
        // An empty camera fence still announces all four sliders, with their default values, but
        // leaves the internal vertex list empty.
        QTest::newRow("no vertices") << 0 << true << slidersAnnounced(1, 600, 300, 300)
                                     << QList<int>{0x5E, 0x58, 0x78, 0x78} << false;
        // The corners become slider values: near and far are the two Y values, right is the
        // positive X, and left is the negative X without its sign, so -84 gives 84.
        QTest::newRow("four vertices") << 4 << true << slidersAnnounced(113, 482, 84, 61) << full << true;
        // A fence without four corners is not taken over. The sliders keep their defaults and
        // nothing is announced, although the whole exchange has run.
        QTest::newRow("three vertices") << 3 << true << QStringList() << full << false;
        // The empty list covers the error signal too, so a vertex query that fails during
        // initialisation is not announced. The exchange runs to its end all the same.
        QTest::newRow("an unanswered vertex query") << 4 << false << QStringList() << full << false;
    }

    void initializeFromDevice()
    {
        QFETCH(int, held);
        QFETCH(bool, vertexQueryAnswered);
        QFETCH(QStringList, announced);
        QFETCH(QList<int>, exchanges);
        QFETCH(bool, taken);
        m_rig->commands().modify([&](State& s) { plantVertices(s, kCameraFence.mid(0, held)); });
        if (!vertexQueryAnswered)
            m_rig->silence(0x20, 0x62);
        CameraFencing& fencing = m_rig->fencing();
        SliderRecorder recorder(fencing);
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);

        fencing.initializeFromDevice();

        QCOMPARE(recorder.events, announced);
        QCOMPARE(codes(m_rig->takeRequests()), exchanges);
        // The second report of the exchange sets measurement mode 1 on the camera, whatever fence
        // it holds.
        QCOMPARE(m_rig->takeWritten().at(1), rig::report("aabbcc2058010001"));
        QCOMPARE(enabled.size(), 0);
        // When the fence is not taken, the vertex list stays empty and does not fall back to the
        // default corners.
        QCOMPARE(fencing.debugCurrentVertices(), taken ? kCameraFence : Points());
        QCOMPARE(fencing.distanceCurrentMinimum(), taken ? 113 : 1);
        QCOMPARE(fencing.rightWidthCurrent(), taken ? 61 : 300);
    }

    void refreshFromDevice_data()
    {
        QTest::addColumn<int>("modeReply"); // -1: none
        QTest::addColumn<QString>("modeLine");
        QTest::addColumn<int>("errors");
        QTest::newRow("mode 02") << 0x02 << "  Measurement Mode:  2" << 0;
        // Unlike the vertex count, a mode byte of 0xFF ends up as -1 and not 255.
        QTest::newRow("mode FF") << 0xFF << "  Measurement Mode:  -1" << 0;
        // Without an answer the mode remains 0 and one error is signalled. The slider
        // announcements still follow, as the body checks for every row.
        QTest::newRow("no answer") << -1 << "  Measurement Mode:  0" << 1;
    }

    void refreshFromDevice()
    {
        QFETCH(int, modeReply);
        QFETCH(QString, modeLine);
        QFETCH(int, errors);
        if (modeReply < 0)
            m_rig->silence(0x20, 0x30);
        else
            m_rig->commands().modify([&](State& s) { s.measurementMode = quint8(modeReply); });
        CameraFencing& fencing = m_rig->fencing();
        SliderRecorder recorder(fencing);
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);

        fencing.refreshFromDevice();

        // A refresh only asks for the fence state and the measurement mode. It neither writes
        // settings nor reads the vertices.
        QCOMPARE(m_rig->takeWritten(), reports({"aabbcc20350000", "aabbcc20300000"}));
        QCOMPARE(recorder.events.filter(QStringLiteral("error ")).size(), errors);
        QCOMPARE(recorder.events.filter(QRegularExpression(QStringLiteral("^(min|max|left|right) "))),
                 slidersAnnounced(1, 600, 300, 300));
        QCOMPARE(enabled.size(), 0);
        // The capture starts after the refresh, so the mode line must come from
        // updateInternalState, where the stored mode can be seen.
        LogCapture log;
        fencing.updateInternalState();
        QVERIFY(log.lines().contains(modeLine));
    }

    // ---- Slider setters --------------------------------------------------------------------

    void withTheFenceOffOrAnEqualValueNothingIsSent()
    {
        CameraFencing& fencing = m_rig->fencing();
        SliderRecorder recorder(fencing);
        fencing.setRightWidthCurrent(250);
        fencing.setRightWidthCurrent(250);
        // Only the first call announces the value, as the second changes nothing. With the fence
        // off the vertex list is not computed either, though the width limit follows the slider.
        QCOMPARE(recorder.events, QStringList{"right 250"});
        QCOMPARE(fencing.debugCurrentRightWidthMax(), 250.0f);
        QVERIFY(fencing.debugCurrentVertices().isEmpty());
        QVERIFY(m_rig->takeWritten().isEmpty());
    }

    void withTheFenceOnAChangeIsUploaded()
    {
        CameraFencing& fencing = m_rig->fencing();
        fencing.setEnabled(true);
        // Drops the reports that enabling the fence caused, so the comparison below sees only the
        // slider's upload.
        m_rig->takeWritten();
        SliderRecorder recorder(fencing);
        fencing.setRightWidthCurrent(250);
        fencing.setRightWidthCurrent(250);
        // A change to one slider resends the count and all four corners, including the two on the
        // left that did not move. The repeated 250 adds no second upload.
        QCOMPARE(m_rig->takeWritten(),
                 reports({"aabbcc2076010004", "aabbcc2060090000" "000096c3" "0000803f",
                          "aabbcc2060090001" "00007a43" "0000803f", "aabbcc2060090002" "00007a43" "00001644",
                          "aabbcc2060090003" "000096c3" "00001644"}));
        QCOMPARE(recorder.events, QStringList{"right 250"});
        QCOMPARE(fencing.debugCurrentVertices(), (Points{{-300, 1}, {250, 1}, {250, 600}, {-300, 600}}));
    }

    void aFailedUploadIsReportedBeforeTheChange()
    {
        CameraFencing& fencing = m_rig->fencing();
        fencing.setEnabled(true);
        // Set after enabling, so the default fence is already in place and only the upload caused
        // by the slider fails, at its first report.
        m_rig->command()->setWriteRefusal(refusing(0x76));
        SliderRecorder recorder(fencing);
        fencing.setRightWidthCurrent(250);
        QCOMPARE(recorder.events, (QStringList{"error Camera fencing communication error: Failed to write HID command",
                                               "error Failed to update fence vertices", "right 250"}));
        // After a failed upload the slider and the stored vertices differ: the slider keeps 250,
        // while the vertices stay those of the last successful upload, with the right edge at 300.
        QCOMPARE(fencing.rightWidthCurrent(), 250);
        QCOMPARE(fencing.debugCurrentVertices(), kDefaultFence);
    }

    // The dialog's Cancel puts the near edge back first: on the way the fence
    // is inverted, and only the fence it ends with reaches the camera.
    void cancelThroughAnInvertedFenceUploadsOnlyTheFinalOne()
    {
        CameraFencing& fencing = m_rig->fencing();
        // 300 to 500 stands for the fence before the dialog opened and 100 to 200 for the user's
        // edit. Restoring the near edge first gives 300 to 200 for a moment, with near behind far.
        fencing.setDistanceCurrentMinimum(300);
        fencing.setDistanceCurrentMaximum(500);
        fencing.setEnabled(true);
        fencing.setDistanceCurrentMinimum(100);
        fencing.setDistanceCurrentMaximum(200);
        m_rig->takeWritten();
        SliderRecorder recorder(fencing);

        fencing.setDistanceCurrentMinimum(300);
        QVERIFY(m_rig->takeWritten().isEmpty());
        // The inverted fence is neither sent nor stored, so the vertices still describe the last
        // valid one, 100 to 200.
        QCOMPARE(fencing.debugCurrentVertices(), (Points{{-300, 100}, {300, 100}, {300, 200}, {-300, 200}}));
        fencing.setDistanceCurrentMaximum(500);

        QCOMPARE(m_rig->takeWritten(),
                 reports({"aabbcc2076010004", "aabbcc2060090000" "000096c3" "00009643",
                          "aabbcc2060090001" "00009643" "00009643", "aabbcc2060090002" "00009643" "0000fa43",
                          "aabbcc2060090003" "000096c3" "0000fa43"}));
        // Both slider changes are announced, and the skipped upload in between raises no error.
        QCOMPARE(recorder.events, (QStringList{"min 300", "max 500"}));
        QCOMPARE(fencing.debugCurrentVertices(), (Points{{-300, 300}, {300, 300}, {300, 500}, {-300, 500}}));
    }

    // ---- The settings report -----------------------------------------------------------------

    void settingsReport_data()
    {
        QTest::addColumn<QList<QPointF>>("held");
        QTest::addColumn<QStringList>("lines");
        // The lines must appear in this order, but others may lie between them, so the list leaves
        // some corners out. The total width is 300 + 300, and the depth 600 - 1.
        QTest::newRow("synchronised")
            << kDefaultFence
            << QStringList{"=== Camera Fence Settings Summary ===",
                           "Fence Enabled: false",
                           "Fence Dimensions (cm):",
                           "  Depth Range: 1 to 600 cm",
                           "  Left Width: 0 to 300 cm",
                           "  Right Width: 0 to 300 cm",
                           "  Total Width: 600 cm",
                           "  Depth: 599 cm",
                           "Fence Vertices (Camera Coordinate System):",
                           "   \"Near Left\" Corner: X= -300 cm, Y= 1 cm",
                           "    API Data[ 0 ]: Index= 0 , X-bytes= \"00 00 96 c3\" , Y-bytes= \"00 00 80 3f\"",
                           "   \"Near Right\" Corner: X= 300 cm, Y= 1 cm",
                           "    API Data[ 1 ]: Index= 1 , X-bytes= \"00 00 96 43\" , Y-bytes= \"00 00 80 3f\"",
                           "   \"Far Right\" Corner: X= 300 cm, Y= 600 cm",
                           "   \"Far Left\" Corner: X= -300 cm, Y= 600 cm",
                           "    API Data[ 3 ]: Index= 3 , X-bytes= \"00 00 96 c3\" , Y-bytes= \"00 00 16 44\"",
                           "Device Vertices (from GET_FENCE_VERTEX_POSITIONS):",
                           "  Device Vertex 0 : X= -300 cm, Y= 1 cm",
                           "  Device Vertex 3 : X= -300 cm, Y= 600 cm",
                           "Vertex Comparison (Calculated vs Device):",
                           "  Vertex 0 :  MATCH  ΔX= 0 cm ΔY= 0 cm",
                           "  Vertex 3 :  MATCH  ΔX= 0 cm ΔY= 0 cm",
                           "Overall vertex sync: SYNCHRONIZED",
                           "Current Measurement Mode: 0",
                           "Device Fence State: false",
                           "=== End Fence Settings Summary ==="};
        // A difference of 0.5 cm is beyond the tolerance. One differing corner marks the whole
        // fence as out of sync, even though the others match.
        QTest::newRow("a corner half a centimetre off")
            << Points{{-300, 1}, {300, 1}, {300.5, 600}, {-300, 600}}
            << QStringList{"  Vertex 1 :  MATCH  ΔX= 0 cm ΔY= 0 cm", "  Vertex 2 :  DIFFER  ΔX= 0.5 cm ΔY= 0 cm",
                           "Overall vertex sync: OUT OF SYNC"};
        // A difference of 0.005 cm is printed but still counts as a match, so the tolerance
        // absorbs small deviations.
        QTest::newRow("a near edge off by 0.005")
            << Points{{-300, 1.005}, {300, 1}, {300, 600}, {-300, 600}}
            << QStringList{"  Vertex 0 :  MATCH  ΔX= 0 cm ΔY= 0.005 cm", "Overall vertex sync: SYNCHRONIZED"};
        // With unequal counts the report names the mismatch and goes on to its remaining lines, so
        // a partial fence does not cut it short.
        QTest::newRow("three device vertices")
            << kDefaultFence.mid(0, 3)
            << QStringList{"  Device Vertex 2 : X= 300 cm, Y= 600 cm", "Vertex count mismatch: Calculated= 4  Device= 3",
                           "Current Measurement Mode: 0"};
        QTest::newRow("no device vertices")
            << Points() << QStringList{"Could not retrieve device vertices for comparison", "Current Measurement Mode: 0"};
    }

    void settingsReport()
    {
        QFETCH(QList<QPointF>, held);
        QFETCH(QStringList, lines);
        m_rig->commands().modify([&](State& s) { plantVertices(s, held); });
        LogCapture log;
        m_rig->fencing().logCurrentFenceSettings();
        QVERIFY(log.containsInOrder(lines));
        // Only the count and, if there are vertices, the positions are asked for. The measurement
        // mode and the fence state in the report are printed without a query, so they are stored
        // values and not fresh readings.
        QCOMPARE(codes(m_rig->takeRequests()), held.isEmpty() ? QList<int>{0x78} : (QList<int>{0x78, 0x62}));
    }

private:
    std::unique_ptr<FencingRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestFenceCommands)
#include "tst_fencecommands.moc"
