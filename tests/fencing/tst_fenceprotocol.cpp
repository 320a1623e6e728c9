// The fence and face formats without a camera: the four fence values derived
// from four vertices (rounding, order, refusal of what no room holds) and the
// ranges of the four sliders, the vertex records read back, and face records
// turned into face maps.
#include "camera/camerarig.h"
#include "fencing/fenceprotocol.h"
#include "norvamd/camerafencing.h"
#include "testmain.h"

#include <QTest>
#include <QVariantMap>
#include <QVector>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Points = QList<QPointF>;

// A row for calculateFenceDimensionsFromVertices. Where taken is false, expected stays empty and
// the test compares with the values a new CameraFencing starts with. A false roundTrip only skips
// the comparison of the corners; it does not claim that they would differ.
struct GeometryCase
{
    const char* name;
    Points vertices;
    bool taken;
    fence::Rectangle expected; // when taken
    bool roundTrip;            // the sliders give the same four corners back
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();
// The largest float under 0.5, about 0.49999997. Adding 0.5f in single precision lands halfway
// between two floats and rounds to 1.0f, so rounding by adding a half gives 1 where std::round
// would give 0.
const float kBelowHalf = std::nextafter(0.5f, 0.0f);

// Expected values stand in the order depthMin, depthMax, leftWidth, rightWidth. The left width is
// the smallest x without its sign, the right width the largest x with its sign: x from 50 to 100
// gives 50 and 100, x from -100 to -50 gives 100 and -50. The slider ranges do not apply on this
// path, so 1000000 is kept, while a single coordinate of 1.5e6 refuses the whole set.
const GeometryCase kGeometry[] = {
    {"defaults", {{-300, 1}, {300, 1}, {300, 600}, {-300, 600}}, true, {1, 600, 300, 300}, true},
    {"a fence of the camera", {{-84, 113}, {61, 113}, {61, 482}, {-84, 482}}, true, {113, 482, 84, 61}, true},
    {"any order", {{61, 482}, {-84, 113}, {-84, 482}, {61, 113}}, true, {113, 482, 84, 61}, false},
    {"x all positive", {{50, 10}, {100, 10}, {100, 20}, {50, 20}}, true, {10, 20, 50, 100}, false},
    {"wholly left of the axis", {{-100, 10}, {-50, 10}, {-50, 20}, {-100, 20}}, true, {10, 20, 100, -50}, false},
    {"halves away from zero", {{-0.5, 0.5}, {299.6, 0.5}, {299.6, 599.5}, {-0.5, 599.5}}, true, {1, 600, 1, 300},
     false},
    {"a negative half", {{-10, 1}, {-0.5, 1}, {-0.5, 2}, {-10, 2}}, true, {1, 2, 10, -1}, false},
    {"the float below one half, summed in single precision", {{0, kBelowHalf}, {0, 5}, {1, 5}, {1, kBelowHalf}}, true,
     {1, 5, 0, 1}, false},
    {"at the bound", {{-1e6, 1}, {1e6, 1}, {1e6, 1e6}, {-1e6, 1e6}}, true, {1, 1000000, 1000000, 1000000}, true},
    {"three vertices", {{-84, 113}, {61, 113}, {61, 482}}, false, {}, false},
    {"five vertices", {{-84, 113}, {61, 113}, {61, 482}, {-84, 482}, {0, 0}}, false, {}, false},
    {"not a number", {{-84, 113}, {kNaN, 113}, {61, 482}, {-84, 482}}, false, {}, false},
    {"an infinity", {{-84, 113}, {61, 113}, {61, kInfinity}, {-84, 482}}, false, {}, false},
    {"beyond any room", {{-84, 113}, {61, 113}, {61, 1.5e6}, {-84, 482}}, false, {}, false},
    {"a huge negative", {{-3e9, 113}, {61, 113}, {61, 482}, {-84, 482}}, false, {}, false},
};

// Floats are compared by their bits because == cannot do it here: a NaN never equals itself, and
// -0.0 equals 0.0.
quint32 bitsOf(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// One face record: index, inside flag, box x, y, width, height, overhead x, y.
QByteArray record(const char* hex)
{
    // The hex must decode to 18 bytes: two single bytes, four 16-bit numbers and two 4-byte
    // floats. Where Q_ASSERT is compiled out, a mistyped row goes on to faceMap, which is handed a
    // pointer without a length.
    const QByteArray bytes = QByteArray::fromHex(hex);
    Q_ASSERT(bytes.size() == fence::kFaceRecordSize);
    return bytes;
}

} // namespace

class TestFenceProtocol : public QObject
{
    Q_OBJECT

private slots:
    void fourVerticesGiveTheFourValues_data() { rig::addRows(kGeometry); }

    void fourVerticesGiveTheFourValues()
    {
        QFETCH(int, row);
        const GeometryCase& c = kGeometry[row];
        // Each row gets a new object without a camera, so the four values start at 1, 600, 300 and
        // 300, and a refused set of vertices shows by leaving them there.
        CameraFencing fencing(nullptr);

        QCOMPARE(fencing.calculateFenceDimensionsFromVertices(QVector<QPointF>(c.vertices.cbegin(), c.vertices.cend())),
                 c.taken);
        const fence::Rectangle expected = c.taken ? c.expected : fence::Rectangle{1, 600, 300, 300};
        QCOMPARE(fencing.distanceCurrentMinimum(), expected.depthMin);
        QCOMPARE(fencing.distanceCurrentMaximum(), expected.depthMax);
        QCOMPARE(fencing.leftWidthCurrent(), expected.leftWidth);
        QCOMPARE(fencing.rightWidthCurrent(), expected.rightWidth);
        // The debug floats must agree with the integers. Exact comparison holds because a float
        // stores whole numbers up to 16777216 without loss, and the largest here is 1000000.
        QCOMPARE(fencing.debugCurrentDepthMin(), float(expected.depthMin));
        QCOMPARE(fencing.debugCurrentDepthMax(), float(expected.depthMax));
        QCOMPARE(fencing.debugCurrentLeftWidthMax(), float(expected.leftWidth));
        QCOMPARE(fencing.debugCurrentRightWidthMax(), float(expected.rightWidth));
        // The vectors are compared element by element, so the corners must also return in their
        // order: near left, near right, far right, far left. The row "any order" describes a valid
        // rectangle but starts at the far right, so it cannot ask for this.
        if (c.roundTrip)
            QCOMPARE(fencing.calculateVerticesFromSliders(), QVector<QPointF>(c.vertices.cbegin(), c.vertices.cend()));
    }

    // The four sliders keep to their ranges: both distances 1 to 600, both widths 0 to 300.
    void slidersAreBounded_data()
    {
        using Setter = void (CameraFencing::*)(int);
        using Getter = int (CameraFencing::*)() const;
        QTest::addColumn<Setter>("set");
        QTest::addColumn<Getter>("get");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        // A signal is due only when the bounded value differs from the one held at the start. A
        // near edge of 0 becomes 1, which it already is; 700 becomes 600 and replaces 1.
        QTest::addColumn<bool>("announced");
        const Setter min = &CameraFencing::setDistanceCurrentMinimum;
        const Setter max = &CameraFencing::setDistanceCurrentMaximum;
        const Getter minimum = &CameraFencing::distanceCurrentMinimum;
        const Getter maximum = &CameraFencing::distanceCurrentMaximum;
        QTest::newRow("near edge 0") << min << minimum << 0 << 1 << false;
        QTest::newRow("near edge -5") << min << minimum << -5 << 1 << false;
        // The far edge still holds 600 at this point, so the two edges are allowed to coincide.
        QTest::newRow("near edge 700") << min << minimum << 700 << 600 << true;
        QTest::newRow("far edge 1000") << max << maximum << 1000 << 600 << false;
        QTest::newRow("far edge 0") << max << maximum << 0 << 1 << true;
        QTest::newRow("far edge -5") << max << maximum << -5 << 1 << true;
        QTest::newRow("left width -1") << Setter(&CameraFencing::setLeftWidthCurrent)
                                       << Getter(&CameraFencing::leftWidthCurrent) << -1 << 0 << true;
        QTest::newRow("right width 301") << Setter(&CameraFencing::setRightWidthCurrent)
                                         << Getter(&CameraFencing::rightWidthCurrent) << 301 << 300 << false;
    }

    void slidersAreBounded()
    {
        using Setter = void (CameraFencing::*)(int);
        using Getter = int (CameraFencing::*)() const;
        QFETCH(Setter, set);
        QFETCH(Getter, get);
        QFETCH(int, value);
        QFETCH(int, stored);
        QFETCH(bool, announced);
        CameraFencing fencing(nullptr);
        int announcements = 0;
        // All four signals feed one tally. The expected value adds 1 and any other value adds 100,
        // so a total of 1 means exactly one announcement, carrying the bounded value. A second
        // slider moving along, or a signal sent with the raw value, breaks the sum.
        for (auto signal : {&CameraFencing::distanceCurrentMinimumChanged, &CameraFencing::distanceCurrentMaximumChanged,
                            &CameraFencing::leftWidthCurrentChanged, &CameraFencing::rightWidthCurrentChanged})
            connect(&fencing, signal, this, [&announcements, stored](int v) { announcements += v == stored ? 1 : 100; });
        (fencing.*set)(value);
        QCOMPARE((fencing.*get)(), stored);
        QCOMPARE(announcements, announced ? 1 : 0);
    }

    void aLeftWidthOfZeroIsNegativeZero()
    {
        // Corners 0 and 3 are the left ones, and their x is the negated width, -0.0 here. An
        // equality check would not see the sign, hence signbit. The sign also reaches the record:
        // after the index byte comes 00000080, the little-endian form of -0.0f.
        const QVector<QPointF> corners = fence::rectangleVertices({1, 600, 0, 300});
        QVERIFY(std::signbit(corners[0].x()) && std::signbit(corners[3].x()));
        QCOMPARE(fence::vertexRecord(0, float(corners[0].x()), float(corners[0].y())),
                 QByteArray::fromHex("00000000800000803f"));
    }

    // Records are taken whole, in their order, no more than the count; the
    // index bytes change nothing and coordinates come back as they arrived.
    void vertexRecordsReadBack()
    {
        // A record is nine bytes: the index, then x and y as little-endian floats, so 000096c3 is
        // -300 and 00001644 is 600. These 30 bytes hold three whole records and three bytes of a
        // fourth, which are dropped.
        const QByteArray payload = QByteArray::fromHex("03" "000096c3" "0000803f"
                                                       "02" "0000c07f" "00001644"
                                                       "01" "00000000" "0000807f"
                                                       "00" "0000");
        const QVector<QPointF> all = fence::parseVertices(payload, 10);
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0], QPointF(-300, 1));
        // Reading back does not filter: NaN and infinity pass through here, and it is
        // calculateFenceDimensionsFromVertices that refuses them.
        QVERIFY(std::isnan(all[1].x()));
        QCOMPARE(all[1].y(), 600.0);
        QVERIFY(std::isinf(all[2].y()));
        QCOMPARE(fence::parseVertices(payload, 2).size(), 2);
        QCOMPARE(fence::parseVertices(payload.left(8), 4).size(), 0);
    }

    // Box numbers are little-endian, unsigned and 16 bits wide, divided by a picture of 3840 by
    // 2160: 8007 is 0x0780, or 1920, and 1920 / 3840 is 0.5. Nothing is clamped, so 4000 gives
    // about 1.04, and ffff counts as 65535, not -1, giving about 30.3.
    void faceRecordsBecomeFaceMaps_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QList<double>>("box");
        QTest::addColumn<QList<quint32>>("overheadBits");
        QTest::newRow("inside, the whole picture")
            << record("07" "01" "8007" "3804" "000f" "7008" "0000c842" "000048c3") << true
            << QList<double>{0.5, 0.5, 1.0, 1.0} << QList<quint32>{0x42c80000, 0xc3480000};
        QTest::newRow("outside") << record("00" "00" "0000" "0000" "0000" "0000" "00000000" "00000000") << false
                                 << QList<double>{0, 0, 0, 0} << QList<quint32>{0, 0};
        QTest::newRow("flag 02 is outside, x beyond the picture unclamped")
            << record("00" "02" "a00f" "1c02" "c003" "ffff" "db0f4940" "01000080") << false
            << QList<double>{4000 / 3840.0, 540 / 2160.0, 960 / 3840.0, 65535 / 2160.0}
            << QList<quint32>{0x40490fdb, 0x80000001};
        QTest::newRow("a not-a-number overhead, bit for bit")
            << record("00" "01" "0100" "0100" "0100" "0100" "0100c07f" "0000807f") << true
            << QList<double>{1 / 3840.0, 1 / 2160.0, 1 / 3840.0, 1 / 2160.0} << QList<quint32>{0x7fc00001, 0x7f800000};
    }

    void faceRecordsBecomeFaceMaps()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, inside);
        QFETCH(QList<double>, box);
        QFETCH(QList<quint32>, overheadBits);

        const QVariantMap face = fence::faceMap(record.constData(), 42);
        // QVariantMap keeps its keys sorted, so this list has to be alphabetical. Comparing it
        // whole catches an extra key as well as a missing one.
        QCOMPARE(face.keys(), (QStringList{"bbox", "index", "insideFence", "overhead"}));
        // The index is the one passed in, not the first byte of the record, which is 07 in the
        // first row.
        QCOMPARE(face.value("index").toInt(), 42);
        QCOMPARE(face.value("insideFence").toBool(), inside);
        const QVariantMap bbox = face.value("bbox").toMap();
        QCOMPARE(bbox.value("x").toDouble(), box[0]);
        QCOMPARE(bbox.value("y").toDouble(), box[1]);
        QCOMPARE(bbox.value("width").toDouble(), box[2]);
        QCOMPARE(bbox.value("height").toDouble(), box[3]);
        const QVariantMap overhead = face.value("overhead").toMap();
        // The type is checked on its own because toFloat would also convert a double and so hide a
        // change of type.
        QCOMPARE(overhead.value("x").typeId(), int(QMetaType::Float));
        QCOMPARE(bitsOf(overhead.value("x").toFloat()), overheadBits[0]);
        QCOMPARE(bitsOf(overhead.value("y").toFloat()), overheadBits[1]);
    }

    // With 18 bytes a record, 56 bytes hold three and leave two over. A positive total is an upper
    // limit for the index: from 3 of 5, only 3 and 4 remain. Zero and -1 set no limit. Indexes
    // stay within one byte, so 254 is followed by 255 and then 0.
    void facesOfAPositionAnswer_data()
    {
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("indexes");
        QTest::newRow("56 bytes from 3 of 5") << 56 << 3 << 5 << QList<int>{3, 4};
        QTest::newRow("at the expected total") << 56 << 3 << 3 << QList<int>{};
        QTest::newRow("past the expected total") << 56 << 3 << 2 << QList<int>{};
        QTest::newRow("total unknown") << 56 << 0 << -1 << QList<int>{0, 1, 2};
        QTest::newRow("total zero") << 56 << 0 << 0 << QList<int>{0, 1, 2};
        QTest::newRow("17 bytes") << 17 << 0 << -1 << QList<int>{};
        QTest::newRow("35 bytes") << 35 << 0 << -1 << QList<int>{0};
        QTest::newRow("53 bytes") << 53 << 0 << -1 << QList<int>{0, 1};
        QTest::newRow("start 256") << 56 << 256 << -1 << QList<int>{0, 1, 2};
        QTest::newRow("start 254") << 56 << 254 << -1 << QList<int>{254, 255, 0};
        // The low byte of INT_MAX is 255, then come 0 and 1. Counting on from it in a signed int
        // would overflow, which C++ leaves undefined.
        QTest::newRow("the largest start") << 56 << INT_MAX << -1 << QList<int>{255, 0, 1};
    }

    void facesOfAPositionAnswer()
    {
        QFETCH(int, payloadSize);
        QFETCH(int, start);
        QFETCH(int, total);
        QFETCH(QList<int>, indexes);
        QList<int> got;
        // Every byte of the payload is 1, so the expected indexes can only come from the start
        // argument, not from the records.
        for (const QVariant& face : fence::parseFaces(QByteArray(payloadSize, '\x01'), start, total))
            got.append(face.toMap().value("index").toInt());
        QCOMPARE(got, indexes);
    }

    // The count is byte 0 unless the payload opens with aabbcc206d and goes on after it; then it
    // is byte 5, which is 4 in the second row. Those five bytes alone are read in the first form,
    // so 0xaa gives 170.
    void faceCountInBothForms_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("repeatsAcknowledgement");
        QTest::newRow("byte 0") << QByteArray::fromHex("0600000000000000") << 6 << false;
        QTest::newRow("after the acknowledgement") << QByteArray::fromHex("aabbcc206d04") << 4 << true;
        QTest::newRow("the acknowledgement alone") << QByteArray::fromHex("aabbcc206d") << 170 << false;
        QTest::newRow("unsigned") << QByteArray::fromHex("ff") << 255 << false;
    }

    void faceCountInBothForms()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, count);
        QFETCH(bool, repeatsAcknowledgement);
        const fence::FaceCount got = fence::faceCount(payload);
        QCOMPARE(got.count, count);
        QCOMPARE(got.repeatsAcknowledgement, repeatsAcknowledgement);
    }
};

NORVA_TEST_GUILESS_MAIN(TestFenceProtocol)
#include "tst_fenceprotocol.moc"
