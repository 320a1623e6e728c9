// The camera object: its initial state, its properties, and the non-blocking
// twins that run an operation on the device's work pool and publish the
// outcome through a property on the camera's own thread.
#include "camerarig.h"
#include "norvamd/camerafencing.h"
#include "testmain.h"

#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <functional>

using State = emu::CameraCommands::State;

namespace {

// One row of the twin test: prepare sets up the emulator or its faults, call starts the operation,
// and property names where the outcome is expected.
struct TwinCase
{
    const char* name;
    std::function<void(rig::CameraRig&)> prepare;
    std::function<void(CameraDevice&)> call;
    const char* property;
    int published; // -1000: nothing is published
};

// A marker that no row publishes. Neither -1 nor INT32_MIN could serve, as both are failure values
// that getters do publish.
constexpr int kNothing = -1000;

// Getters and setters differ on failure: a getter publishes its failure value, while a setter
// leaves the property as it was. A successful setter publishes the value it was asked for, 258 in
// the position row.
const TwinCase kTwins[] = {
    {"getter", [](rig::CameraRig& r) { r.commands().modify([](State& s) { s.maxZoom = 6; }); },
     [](CameraDevice& c) { c.get_ePtzMaxZoom(); }, "ePtzMaxZoom", 6},
    {"getter publishes its failure value", [](rig::CameraRig& r) { r.silence(0x20, 0x56); },
     [](CameraDevice& c) { c.get_maxMaxZoom(); }, "maxMaxZoom", INT32_MIN},
    {"people count that failed", [](rig::CameraRig& r) { r.silence(0x31, 0x08); },
     [](CameraDevice& c) { c.get_peopleCount(); }, "peopleCount", -1},
    {"orientation that failed", [](rig::CameraRig& r) { r.silence(0x20, 0xA4); },
     [](CameraDevice& c) { c.get_ePtzMirroring(); }, "ePtzMirroring", CameraDevice::kNoOrientation},
    {"setter publishes the requested value", [](rig::CameraRig&) {},
     [](CameraDevice& c) { c.set_goToEPtzPosition(258); }, "goToEPtzPosition", 258},
    {"setter that failed publishes nothing", [](rig::CameraRig& r) { r.silence(0x20, 0x9C); },
     [](CameraDevice& c) { c.set_saveToEPtzPosition(1); }, "saveToEPtzPosition", kNothing},
    {"tiling switch", [](rig::CameraRig&) {}, [](CameraDevice& c) { c.set_ePtzTiling(1); }, "ePtzTiling", 1},
    {"lens options", [](rig::CameraRig&) {}, [](CameraDevice& c) { c.get_lensOptions(); }, "lensOptions", 7},
};

} // namespace

// The calls under test return before their work is done, so the tests wait on change signals with
// QTRY_COMPARE, which runs this thread's events while it polls. Where nothing should be published,
// a later job's signal marks the point at which that can be judged.
class TestCameraProperties : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_rig = std::make_unique<rig::CameraRig>(rig::withoutRestarts()); }
    void cleanup() { m_rig.reset(); }

    void aNewCameraStartsEmpty()
    {
        CameraDevice& camera = *m_rig->camera;
        const QMetaObject* meta = camera.metaObject();
        // Starting at propertyOffset() leaves out inherited properties, so only those that
        // CameraDevice declares are checked. A new int property is covered without any change
        // here.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.typeId() == QMetaType::Int)
                QCOMPARE(property.read(&camera).toInt(), 0);
        }
        // The loop covers int properties only, so the JSON one is compared separately.
        QCOMPARE(camera.property("uvcSettings").toJsonObject(), QJsonObject());
        QVERIFY(camera.getCameraFencing());
        // Being a child of the camera, it is destroyed with it.
        QCOMPARE(camera.getCameraFencing()->parent(), &camera);
        QVERIFY(camera.getThumbnailReader());
        QCOMPARE(camera.getThumbnailReader()->parent(), &camera);
        QVERIFY(camera.getThumbnailReader()->isRunning());
        QVERIFY(camera.getHidInterface(usb::hid::Settings).path.isEmpty());
    }

    void writingAPropertySendsNothing()
    {
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy changed(&camera, &CameraDevice::ePtzTilingChanged);
        // 0 is already the value, so no change may be signalled; only the write of 1 below is a
        // change.
        QVERIFY(camera.setProperty("ePtzTiling", 0));
        QCOMPARE(changed.count(), 0);
        QVERIFY(camera.setProperty("ePtzTiling", 1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(camera.property("ePtzTiling").toInt(), 1);
        // Assigning the property changes the published value and no more. Sending is left to
        // set_ePtzTiling() and its blocking form.
        QVERIFY(m_rig->takeWritten().isEmpty());
    }

    void twinsPublishOnTheCamerasThread_data()
    {
        rig::addRows(kTwins);
    }

    void twinsPublishOnTheCamerasThread()
    {
        QFETCH(int, row);
        const TwinCase& c = kTwins[row];
        CameraDevice& camera = *m_rig->camera;
        c.prepare(*m_rig);
        // The property is looked up by name at run time. A misspelled name gives an invalid
        // property without a notify signal, and the check of the connection below then fails.
        const QMetaProperty property = camera.metaObject()->property(camera.metaObject()->indexOfProperty(c.property));
        QSignalSpy changed(&camera, property.notifySignal());
        // The signal is known only as a QMetaMethod, so the slot must be given as one too.
        // record() takes no arguments and therefore fits a notify signal of any signature.
        const QMetaObject::Connection watch =
            connect(&camera, property.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("record()")));
        QVERIFY(watch);
        // QTest uses one test object for all rows and init() doesn't touch this list, so entries
        // from the previous row would remain.
        m_threads.clear();

        c.call(camera);
        // A job queued behind it has run once the camera answered it.
        QSignalSpy behind(&camera, &CameraDevice::lensPositionChanged);
        // Without this second job, the check that nothing was published could pass simply because
        // the first job hadn't run yet.
        camera.get_lensPosition();
        QTRY_COMPARE(behind.count(), 1);

        if (c.published == kNothing) {
            QCOMPARE(changed.count(), 0);
            // The property still holds its initial 0, so the requested 1 wasn't stored despite the
            // failed write.
            QCOMPARE(property.read(&camera).toInt(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toInt(), c.published);
        QCOMPARE(property.read(&camera).toInt(), c.published);
        // A single entry means that the slot ran once, on the thread the camera lives on.
        QCOMPARE(m_threads, QList<QThread*>{camera.thread()});
    }

    void aRestartIsAnnouncedBeforeTheNewValue()
    {
        CameraDevice& camera = *m_rig->camera;
        QStringList order;
        connect(&camera, &CompositeDevice::deviceWillRestart, this, [&] { order << QStringLiteral("restart"); });
        connect(&camera, &CameraDevice::ePtzMaxZoomChanged, this, [&] { order << QStringLiteral("max zoom"); });
        camera.set_ePtzMaxZoom(5);
        // Comparing the whole list checks the order as well as the number of signals: a second
        // restart notice or a value announced first would fail.
        QTRY_COMPARE(order, (QStringList{QStringLiteral("restart"), QStringLiteral("max zoom")}));
        QCOMPARE(camera.property("ePtzMaxZoom").toInt(), 5);
    }

    void uvcSettingsArePublishedWhole()
    {
        CameraDevice& camera = *m_rig->camera;
        // Brightness -12 on the processing unit: two bytes, little-endian.
        emu::UvcControlStore::Control brightness = m_rig->uvcStore->control(2, 0x02);
        // The bytes F4 FF are 0xFFF4 in little-endian order, and 65524 - 65536 = -12 as a signed
        // 16-bit value.
        brightness.cur = rig::hex("f4ff");
        m_rig->uvcStore->setControl(2, 0x02, brightness);
        QSignalSpy changed(&camera, &CameraDevice::uvcSettingsChanged);
        camera.get_uvcSettings();
        QTRY_COMPARE(changed.count(), 1);
        const QJsonObject read = camera.property("uvcSettings").toJsonObject();
        QVERIFY(read.contains(QStringLiteral("brightness")));
        QCOMPARE(read.value(QStringLiteral("brightness")).toInt(), -12);

        const QJsonObject written{{QStringLiteral("contrast"), 40}};
        camera.set_uvcSettings(written);
        QTRY_COMPARE(changed.count(), 2);
        // The setter publishes the object it was given, not a merge with the earlier reading:
        // brightness is gone and only contrast remains.
        QCOMPARE(camera.property("uvcSettings").toJsonObject(), written);

        // Refused, and so not published; the read queued behind it is.
        camera.set_uvcSettings(QJsonObject{{QStringLiteral("contrast"), 1000}});
        camera.get_uvcSettings();
        QTRY_COMPARE(changed.count(), 3);
        // Brightness tells the two candidates for the third signal apart: the refused object holds
        // contrast alone, while a fresh reading has brightness.
        QVERIFY(changed.last().first().toJsonObject().contains(QStringLiteral("brightness")));
    }

public slots:
    // Kept out of the private slots because QTest would run it there as a test of its own. It must
    // remain a slot, since it is looked up with indexOfSlot().
    void record() { m_threads.append(QThread::currentThread()); }

private:
    std::unique_ptr<rig::CameraRig> m_rig;
    QList<QThread*> m_threads;
};

NORVA_TEST_GUILESS_MAIN(TestCameraProperties)
#include "tst_cameraproperties.moc"
