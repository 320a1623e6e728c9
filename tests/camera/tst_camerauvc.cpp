// The camera's UVC image settings as one JSON object: reading with ranges,
// writing with every key and value checked first, and the reset to defaults,
// against the emulated control store.
#include "camerarig.h"
#include "testmain.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QTest>
#include <QVariantMap>

using Control = emu::UvcControlStore::Control;

namespace {

// Runs the camera's UVC settings calls against an emulated control store and checks both the
// returned JSON and the requests the store logged. Each test gets a new rig, so changed controls,
// injected failures and ranges kept by the camera do not carry over. A test usually plants control
// values or failures, calls the camera, then looks at the result or the log. Order matters: the
// camera keeps ranges after a read that got at least one, so a control's odd range has to be
// planted before the first read.
constexpr int kTerminal = 1;
constexpr int kUnit = 2;
constexpr int kBrightness = 0x02;
constexpr int kContrast = 0x03;
constexpr int kGamma = 0x09;
constexpr int kZoom = 0x0B;

// Two bytes, low byte first, negatives in two's complement: -64 gives C0 FF and 400 gives 90 01.
QByteArray le16(int value)
{
    return QByteArray(1, char(value & 0xFF)) + QByteArray(1, char((value >> 8) & 0xFF));
}

// The initializer fills the fields by position, so current, minimum, maximum, resolution and
// default must stay in this order.
Control control16(int cur, int min, int max, int res, int def)
{
    return {le16(cur), le16(min), le16(max), le16(res), le16(def)};
}

QJsonObject range(int min, int max, int step)
{
    return {{QStringLiteral("min"), min}, {QStringLiteral("max"), max}, {QStringLiteral("step"), step}};
}

// Range reads: each begins with a GET_MIN request.
int rangeReads(const QList<emu::UvcControlStore::LoggedRequest>& requests)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.bRequest == 0x82 /* GET_MIN */; }));
}

using Writes = QList<QPair<int, int>>;

// The SET_CUR requests sent, as (selector, unit) pairs.
Writes writes(const QList<emu::UvcControlStore::LoggedRequest>& requests)
{
    // Keeps the order of sending. The high byte of wValue is the selector and that of wIndex the
    // unit, so a brightness write with wValue 0x0200 and wIndex 0x0200 gives (2, 2).
    Writes result;
    for (const auto& r : requests) {
        if (r.bRequest == 0x01 /* SET_CUR */)
            result.append({r.wValue >> 8, r.wIndex >> 8});
    }
    return result;
}

} // namespace

class TestCameraUvc : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so rows do not
    // affect each other either.
    void init() { m_rig = std::make_unique<rig::CameraRig>(); }
    void cleanup() { m_rig.reset(); }

    void aReadHoldsEveryValueAndTenRanges()
    {
        const QJsonObject settings = m_rig->camera->get_uvcSettings_();
        // 13 values and 10 ranges; the three controls checked below have a value but no range.
        QCOMPARE(settings.size(), 23);
        QCOMPARE(settings.value(QStringLiteral("zoom_abs")).toInt(), 100);
        QCOMPARE(settings.value(QStringLiteral("pan_abs_range")).toObject(), range(-36000, 36000, 3600));
        QCOMPARE(settings.value(QStringLiteral("brightness_range")).toObject(), range(-64, 64, 1));
        QCOMPARE(settings.value(QStringLiteral("white_balance_temperature")).toInt(), 4600);
        QCOMPARE(settings.value(QStringLiteral("power_line_frequency")).toInt(), 1);
        for (const char* unranged : {"white_balance_temperature_auto", "backlight_compensation", "power_line_frequency"})
            QVERIFY(!settings.contains(QLatin1String(unranged) + QStringLiteral("_range")));

        m_rig->uvcStore->clearRequests();
        // The new maximum of 120 must go unnoticed: 350 is judged against the kept 100 to 300.
        m_rig->uvcStore->setControl(kUnit, kGamma, control16(350, 100, 120, 1, 100));
        const QJsonObject again = m_rig->camera->get_uvcSettings_();
        QCOMPARE(rangeReads(m_rig->uvcStore->requests()), 0);
        // Read outside the range kept from the first read: left out, its range kept.
        QVERIFY(!again.contains(QStringLiteral("gamma")));
        QCOMPARE(again.value(QStringLiteral("gamma_range")).toObject(), range(100, 300, 1));
    }

    void rangesAreKeptOnlyOnceOneIsRead()
    {
        // Without a unit and selector the failure applies to every GET_MIN, so all ten range reads
        // fail and only the 13 values are left.
        m_rig->uvcStore->failRequest(0x82 /* GET_MIN */);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't read UVC range for")));
        const QJsonObject first = m_rig->camera->get_uvcSettings_();
        QCOMPARE(first.size(), 13);
        QCOMPARE(rangeReads(m_rig->uvcStore->requests()), 10);

        m_rig->uvcStore->clearFailures();
        // Now a single range fails: 13 values and 9 ranges make 22.
        m_rig->uvcStore->failRequest(0x82 /* GET_MIN */, 5, kUnit, kContrast);
        m_rig->uvcStore->clearRequests();
        const QJsonObject second = m_rig->camera->get_uvcSettings_();
        QCOMPARE(second.size(), 22);
        QVERIFY(!second.contains(QStringLiteral("contrast_range")));

        m_rig->uvcStore->clearFailures();
        m_rig->uvcStore->clearRequests();
        // Nothing fails any more, yet the contrast range stays absent: once some ranges were read,
        // the missing one is not asked for again.
        QCOMPARE(m_rig->camera->get_uvcSettings_().size(), 22);
        QCOMPARE(rangeReads(m_rig->uvcStore->requests()), 0);
    }

    void oddRanges()
    {
        // A resolution of 0 is reported as step 1.
        m_rig->uvcStore->setControl(kUnit, kBrightness, control16(5, -10, 10, 0, 0));
        // Minimum 90 above maximum 10: the range is dropped with a warning, but the value 50 is
        // still reported, with no range to hold it against.
        m_rig->uvcStore->setControl(kUnit, kContrast, control16(50, 90, 10, 1, 50));
        // Minimum equal to maximum is a valid range holding one value.
        m_rig->uvcStore->setControl(kUnit, kGamma, control16(120, 120, 120, 1, 120));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid range")));
        const QJsonObject settings = m_rig->camera->get_uvcSettings_();
        QCOMPARE(settings.value(QStringLiteral("brightness_range")).toObject(), range(-10, 10, 1));
        QVERIFY(!settings.contains(QStringLiteral("contrast_range")));
        QCOMPARE(settings.value(QStringLiteral("contrast")).toInt(), 50);
        QCOMPARE(settings.value(QStringLiteral("gamma_range")).toObject(), range(120, 120, 1));
        QCOMPARE(settings.value(QStringLiteral("gamma")).toInt(), 120);

        m_rig->uvcStore->setControl(kUnit, 0x0A, control16(4600, 2800, 6500, 0, 4600));
        const QVariantMap whiteBalance = m_rig->camera->getWhiteBalanceRange();
        // Unlike the JSON ranges, this map passes a resolution of 0 on as it is.
        QCOMPARE(whiteBalance.value(QStringLiteral("step")).toInt(), 0);
        QCOMPARE(whiteBalance.value(QStringLiteral("max")).toInt(), 6500);
    }

    void writesWithinTheRangeBoundsIncluded_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<Writes>("written");
        QTest::newRow("minimum") << QJsonObject{{QStringLiteral("brightness"), -64}}
                                 << Writes{{kBrightness, kUnit}};
        QTest::newRow("maximum and a control without range")
            << QJsonObject{{QStringLiteral("contrast"), 95}, {QStringLiteral("white_balance_temperature_auto"), 0}}
            << Writes{{kContrast, kUnit}, {0x0B, kUnit}};
        QTest::newRow("zoom") << QJsonObject{{QStringLiteral("zoom_abs"), 400}} << Writes{{kZoom, kTerminal}};
        QTest::newRow("nothing") << QJsonObject() << Writes{};
    }

    void writesWithinTheRangeBoundsIncluded()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(Writes, written);
        // Reads first so that the camera knows the ranges, then clears the log so that it holds
        // just the requests of the write.
        m_rig->camera->get_uvcSettings_();
        m_rig->uvcStore->clearRequests();
        QVERIFY(m_rig->camera->set_uvcSettings_(settings));
        QCOMPARE(writes(m_rig->uvcStore->requests()), written);
    }

    void badKeysAndValuesAreRefusedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("key");
        // One below the minimum of -64; the next row is one above the maximum of 95.
        QTest::newRow("below the range") << QJsonValue(-65) << QStringLiteral("brightness");
        QTest::newRow("above the range") << QJsonValue(96) << QStringLiteral("contrast");
        QTest::newRow("a fraction") << QJsonValue(2.5) << QStringLiteral("sharpness");
        QTest::newRow("text") << QJsonValue(QStringLiteral("5")) << QStringLiteral("sharpness");
        QTest::newRow("a boolean") << QJsonValue(true) << QStringLiteral("backlight_compensation");
        // This is 2 to the power of 32, which would turn into 0 if cut to 32 bits.
        QTest::newRow("beyond 32 bits") << QJsonValue(4294967296.0) << QStringLiteral("power_line_frequency");
        QTest::newRow("an unknown name") << QJsonValue(1) << QStringLiteral("focus_abs");
        // A key that reading returns, but that cannot be written.
        QTest::newRow("a range") << QJsonValue(1) << QStringLiteral("gamma_range");
    }

    void badKeysAndValuesAreRefusedBeforeAnythingIsWritten()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, key);
        m_rig->camera->get_uvcSettings_();
        m_rig->uvcStore->clearRequests();
        // Valid settings go along with the bad one, so a write made before all were checked would
        // show up in the log. In the boolean row, insert replaces the valid backlight value and
        // zoom remains as the valid one.
        QJsonObject settings{{QStringLiteral("backlight_compensation"), 2}, {QStringLiteral("zoom_abs"), 200}};
        settings.insert(key, value);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing|^Trying to set invalid value")));
        QVERIFY(!m_rig->camera->set_uvcSettings_(settings));
        QVERIFY(writes(m_rig->uvcStore->requests()).isEmpty());
    }

    void aRefusedWriteDoesNotStopTheOthers()
    {
        // The values pass the checks and the device refuses one of them: the call returns false,
        // but contrast is still written.
        m_rig->uvcStore->failRequest(0x01 /* SET_CUR */, 5, kUnit, kBrightness);
        const QJsonObject settings{{QStringLiteral("brightness"), 1}, {QStringLiteral("contrast"), 2}};
        QVERIFY(!m_rig->camera->set_uvcSettings_(settings));
        QCOMPARE(m_rig->uvcStore->control(kUnit, kContrast).cur, le16(2));
    }

    void resetSetsTheImageControlsBackToTheirDefaults()
    {
        // The fresh rig's values serve as the expected defaults for brightness and gamma.
        const QJsonObject before = m_rig->camera->get_uvcSettings_();
        const QJsonObject changed{{QStringLiteral("brightness"), 10}, {QStringLiteral("gamma"), 200},
                                  {QStringLiteral("zoom_abs"), 300}, {QStringLiteral("backlight_compensation"), 2},
                                  {QStringLiteral("white_balance_temperature_auto"), 0}};
        QVERIFY(m_rig->camera->set_uvcSettings_(changed));
        m_rig->camera->setUvcImageSettingsToDefault();
        const QJsonObject after = m_rig->camera->get_uvcSettings_();
        QCOMPARE(after.value(QStringLiteral("brightness")), before.value(QStringLiteral("brightness")));
        QCOMPARE(after.value(QStringLiteral("gamma")), before.value(QStringLiteral("gamma")));
        QCOMPARE(after.value(QStringLiteral("white_balance_temperature_auto")).toInt(), 1);
        // Zoom and backlight compensation are not part of the reset and keep the values written
        // above.
        QCOMPARE(after.value(QStringLiteral("zoom_abs")).toInt(), 300);
        QCOMPARE(after.value(QStringLiteral("backlight_compensation")).toInt(), 2);
    }

    void aCameraWithoutVideoControlInterface()
    {
        m_rig.reset();
        rig::Options options;
        options.withUvc = false;
        m_rig = std::make_unique<rig::CameraRig>(options);
        QCOMPARE(m_rig->camera->get_uvcSettings_(), QJsonObject());
        // An empty object succeeds even without the interface, as there is nothing to write; a
        // single key is enough to fail.
        QVERIFY(m_rig->camera->set_uvcSettings_(QJsonObject()));
        QVERIFY(!m_rig->camera->set_uvcSettings_(QJsonObject{{QStringLiteral("brightness"), 1}}));
        // Also an expectation: Qt Test fails the test if this message does not come.
        QTest::ignoreMessage(QtDebugMsg, "No UVC interfaces found.");
        m_rig->camera->setUvcImageSettingsToDefault();
        QVERIFY(m_rig->uvcStore->requests().isEmpty());
    }

private:
    std::unique_ptr<rig::CameraRig> m_rig;
};

// The moc output included below is needed because the Q_OBJECT class is defined in a .cpp file,
// and it must come after the class.
NORVA_TEST_GUILESS_MAIN(TestCameraUvc)
#include "tst_camerauvc.moc"
