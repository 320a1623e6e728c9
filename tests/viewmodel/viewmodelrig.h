// A view model over the recording controller and the fake preview, with every delay an hour unless a test shortens
// it, and a monotonic clock the test moves.
#pragma once

#include "settings/appsettingsmanager.h"
#include "viewmodel/deviceviewmodel.h"
#include "viewmodeldoubles.h"
#include "../shell/settingsstore.h"
#include "shippeddevices.h"
#include "sysfsfixture.h"

#include <QMetaMethod>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vmrig {

inline const QString kCamera = QStringLiteral("01100000");
inline const QString kBar = QStringLiteral("01210000");
inline const QString kCameraUvcPath = QStringLiteral("0x11000007c1a407b");

inline DeviceViewModel::Delays quietDelays()
{
    constexpr int kHour = 3600000;
    DeviceViewModel::Delays delays;
    delays.firstPollMs = delays.pollMs = delays.thumbnailRefreshMs = delays.thumbnailSpacingMs = kHour;
    delays.settingsWriteMs = delays.noVideoCheckMs = delays.cameraUcProfileMs = delays.otherUcProfileMs = kHour;
    delays.autoFramingRelockMs = delays.presetLockMs = delays.presetLockWidestMs = kHour;
    delays.reselectAfterUpgradeMs = delays.stallCheckMs = delays.cameraSearchTickMs = delays.firstFrameMs = kHour;
    return delays;
}

// The calls of one poll of a camera's changing values, in their order.
inline QStringList volatileQueries(const QString& id)
{
    QStringList calls;
    for (const char* name : {"getEPtzAutoFraming", "getEPtzTiling", "getEPtzMaxZoom", "getEPtzMirroring",
                             "getMicrophoneActive", "getMaxMaxZoom", "getLensOptions", "getLensPosition",
                             "getPeopleCount"})
        calls.append(QLatin1String(name) + QLatin1Char(' ') + id);
    return calls;
}

// A "Kato 280" camera with video and HID.
inline QVariantMap cameraDetails(const QString& firmware = QStringLiteral("1.2.3"))
{
    return {
        {QStringLiteral("id"), QStringLiteral("7c1a:407b-01100000")},
        {QStringLiteral("name"), QStringLiteral("Kato 280")},
        {QStringLiteral("serial_number"), QStringLiteral("KT280A1")},
        {QStringLiteral("caps"), QStringList{QStringLiteral("hid"), QStringLiteral("uvc"), QStringLiteral("fw_upgrade")}},
        {QStringLiteral("uvc_path"), kCameraUvcPath},
        {QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), firmware},
                                                {QStringLiteral("machine_type"), QStringLiteral("K280")}}},
        {QStringLiteral("usb_speed"), 0},
        {QStringLiteral("people_count_model"), true},
        {QStringLiteral("bin_firmware_only"), true},
    };
}

// A "Sorel QTX 2800" bar without video of its own, its camera attached.
inline QVariantMap barDetails(const QString& attachedFirmware = QStringLiteral("1.2.3"))
{
    QVariantMap details{
        {QStringLiteral("id"), QStringLiteral("7c1a:4074-01210000")},
        {QStringLiteral("name"), QStringLiteral("Sorel QTX 2800")},
        {QStringLiteral("serial_number"), QStringLiteral("QTX28B1")},
        {QStringLiteral("caps"), QStringList{QStringLiteral("hid"), QStringLiteral("uac"), QStringLiteral("fw_upgrade")}},
        {QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), QStringLiteral("2.0.1")},
                                                {QStringLiteral("git_sha"), QStringLiteral("a1b2c3")}}},
        {QStringLiteral("usb_speed"), 1},
        {QStringLiteral("people_count_model"), true},
        {QStringLiteral("bar_product"), true},
    };
    if (!attachedFirmware.isNull())
        details.insert(QStringLiteral("attached_fw_info"),
                       QVariantMap{{QStringLiteral("fw_version"), attachedFirmware}});
    return details;
}

// Every signal of an object, by name, in the order emitted.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(QObject* source)
    {
        const int slot = metaObject()->indexOfSlot("record()");
        const QMetaObject* meta = source->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                QMetaObject::connect(source, i, this, slot);
        }
    }

    QStringList names;
    int count(const QString& name) const { return static_cast<int>(names.count(name)); }
    void clear() { names.clear(); }

public slots:
    void record() { names.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name())); }
};

struct Rig
{
    // `backend` null: the fake preview, `preview`.
    explicit Rig(const DeviceViewModel::Delays& delays = quietDelays(), std::unique_ptr<PreviewBackend> backend = {})
    {
        store.clear();
        controller.details.insert(kCamera, cameraDetails());
        controller.types.insert(kCamera, nmd::DeviceType::Camera);
        controller.details.insert(kBar, barDetails());
        controller.types.insert(kBar, nmd::DeviceType::Bar);
        if (!backend) {
            auto fake = std::make_unique<FakePreview>();
            preview = fake.get();
            backend = std::move(fake);
        }
        // Both devices are listed, and on a USB bus of the rig's own as their ids place them: the camera at port 1-1,
        // the bar at 1-2.1.
        controller.listed = {kCamera, kBar};
        bus.addDevice(emu::shipped::cameraSpec(QStringLiteral("1")));
        bus.addDevice(emu::shipped::barSpec(QStringLiteral("2.1")));
        model = std::make_unique<DeviceViewModel>(&controller, &settings, std::move(backend));
        model->setSysfsRoot(sysfs.path());
        model->setDelays(delays);
        model->setMonotonicClock([this] { return now; });
    }

    // Selects `id` and forgets the calls the selection made.
    void select(const QString& id)
    {
        model->selectDevice(id, false);
        controller.clearCalls();
    }

    TemporarySettingsStore store;
    QTemporaryDir sysfs;
    emu::SysfsFixture bus{sysfs.path()};
    RecordingController controller;
    AppSettingsManager settings;
    FakePreview* preview = nullptr; // null with a back end of the test's
    std::unique_ptr<DeviceViewModel> model;
    qint64 now = 1000;
};

} // namespace vmrig
