// What the camera tests share: an emulated machine with one emulated camera,
// the application's two transports over it, and a camera object on the
// camera's interfaces, with short time-outs and a thumbnail cache of its own.
#pragma once

#include "camera/emulatedcamera.h"
#include "eventwait.h"
#include "camera/cameradevice.h"
#include "machine.h"
#include "camera/thumbnailreader.h"
#include "uvcadapters.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace rig {

constexpr ushort kVendor = 0x2e7e;
constexpr ushort kProduct = 0x4079;
constexpr int kAckTimeoutMs = 20;
// Longer than the camera's pause before it streams a thumbnail (10 ms), so
// that a download's first read does not time out and reopen the interface
// while the stream begins.
constexpr int kReadTimeoutMs = 25;

// The camera's waits, cut short.
inline CameraDevice::Timing fastTiming()
{
    CameraDevice::Timing timing;
    timing.ackTimeoutMs = kAckTimeoutMs;
    timing.slowAckTimeoutMs = kAckTimeoutMs;
    timing.firmwareAckTimeoutMs = kAckTimeoutMs;
    timing.reader.readTimeoutMs = kReadTimeoutMs;
    timing.fencing.stateAckTimeoutMs = kAckTimeoutMs;
    timing.fencing.queryAckTimeoutMs = kAckTimeoutMs;
    timing.fencing.faceAckTimeoutMs = kAckTimeoutMs;
    // Face polling runs an iteration as it starts; the ones its timer adds come only where a test asks for them.
    timing.fencing.pollIntervalMs = 24 * 3600 * 1000;
    return timing;
}

struct Options
{
    ushort productId = kProduct;
    QString serialNumber = QStringLiteral("CAM0001");
    bool withUvc = true;
    // Off: the camera applies a request that restarts it and stays attached.
    bool restartsOnRequest = true;
    CameraDevice::Timing timing = fastTiming();
};

// A camera that applies the requests that restart it and stays attached.
inline Options withoutRestarts()
{
    Options options;
    options.restartsOnRequest = false;
    return options;
}

// One data row per case of a table, named by the case and carrying its index.
template <typename Case, size_t N>
void addRows(const Case (&cases)[N])
{
    QTest::addColumn<int>("row");
    for (size_t row = 0; row < N; ++row)
        QTest::newRow(cases[row].name) << int(row);
}

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A whole report as the camera sees it: the bytes given, zero-filled to 64.
inline QByteArray report(const char* text)
{
    QByteArray bytes = hex(text);
    if (bytes.size() < 64)
        bytes.append(QByteArray(64 - bytes.size(), '\0'));
    return bytes;
}

// A test firmware image: byte i is (31 i + 7) mod 256.
inline QByteArray image(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

// A small JPEG picture of one colour.
inline QByteArray jpeg(Qt::GlobalColor colour = Qt::red, int size = 16)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

struct CameraRig
{
    explicit CameraRig(const Options& options = {})
        : uvc(nullptr, usb::uvc::Environment{machine.sysfsRoot(), emu::transportFactoryFor(uvcStore)})
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(kVendor, options.productId, QStringLiteral("1"));
        spec.serialNumber = options.serialNumber;
        emulated = std::make_unique<emu::EmulatedCamera>(machine, spec);
        emulated->setRestartsOnRequest(options.restartsOnRequest);
        emu::EmulatedCamera::installImageControls(*uvcStore);
        hid.enumerate();
        camera = std::make_unique<CameraDevice>(emulated->deviceId(), &hid, &uvc, nullptr, options.timing);
        reader()->cache().setRoot(cacheDir.path());
        camera->addInterface(usb::InterfaceType::HID, emulated->hidRecord(0));
        camera->addInterface(usb::InterfaceType::HID, emulated->hidRecord(1));
        if (options.withUvc)
            camera->addInterface(usb::InterfaceType::UVC, emulated->uvcRecord());
        // The details (which the thumbnail cache asks for the serial number)
        // read the firmware on the HID pool until they hold it. Read it now, so
        // that no job of the pool talks to the camera while a test does.
        QSignalSpy details(camera.get(), &CompositeDevice::detailsChanged);
        camera->get_fwInfo();
        QTRY_VERIFY(details.size() > 0);
        takeWritten();
    }

    ~CameraRig()
    {
        camera.reset();
        emulated.reset();
    }

    emu::CameraCommands& commands() { return emulated->commands(); }
    ThumbnailReader* reader() const { return camera->getThumbnailReader(); }
    std::shared_ptr<emu::HidInterface> command() const { return emulated->commandInterface(); }

    // What was written to the command interface since the last call.
    QList<QByteArray> takeWritten()
    {
        const QList<QByteArray> written = command()->written();
        command()->clearWritten();
        return written;
    }

    // The camera does not answer (group, code).
    void silence(quint8 group, quint8 code)
    {
        commands().setFault(group, code, {emu::CameraCommands::Fault::Silent, 0});
    }

    emu::Machine machine;
    std::shared_ptr<emu::UvcControlStore> uvcStore = std::make_shared<emu::UvcControlStore>();
    usb::hid::Controller hid;
    usb::uvc::Controller uvc;
    std::unique_ptr<emu::EmulatedCamera> emulated;
    QTemporaryDir cacheDir;
    std::unique_ptr<CameraDevice> camera;
};

} // namespace rig
