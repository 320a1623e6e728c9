/*
 * Builds, on first use, one CameraDevice standing on emulated HID and video-control buses, and
 * holds the caller until the camera has read its details. Every later call to instance() returns
 * that same object, so targets share the camera and its command interface from one input to the
 * next. A target scripts the replies with answerWith(), calls the camera, then runs
 * processEvents() to deliver what was queued on this thread.
 */
#include "camerasetup.h"

#include "camera/cameradevice.h"
#include "camera/emulatedcamera.h"
#include "fuzzsupport.h"
#include "machine.h"
#include "usb/hidcontroller.h"
#include "usb/uvccontroller.h"
#include "uvcadapters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <atomic>

namespace fuzz {

namespace {

constexpr int kSetupWaitMs = 10000;

// The camera's waits, as short as the emulated bus allows: a request that is
// not answered costs three reads of a millisecond.
CameraDevice::Timing shortTiming()
{
    CameraDevice::Timing timing;
    timing.ackTimeoutMs = 1;
    timing.slowAckTimeoutMs = 1;
    timing.firmwareAckTimeoutMs = 1;
    timing.reader.readTimeoutMs = 1;
    timing.reader.transferDeadlineMs = 2000;
    timing.reader.stopWaitMs = 2000;
    timing.fencing.stateAckTimeoutMs = 1;
    timing.fencing.queryAckTimeoutMs = 1;
    timing.fencing.faceAckTimeoutMs = 1;
    return timing;
}

// Everything the camera object stands on; it lives as long as the process.
struct Machine
{
    Machine()
        : uvc(nullptr, usb::uvc::Environment{machine.sysfsRoot(), emu::transportFactoryFor(uvcStore)})
    {
    }

    // Members are initialised in the order they are declared, whatever the constructor's list
    // says. The initialiser of uvc uses machine and uvcStore, so both must stay declared above it.
    emu::Machine machine;
    std::shared_ptr<emu::UvcControlStore> uvcStore = std::make_shared<emu::UvcControlStore>();
    usb::hid::Controller hid;
    usb::uvc::Controller uvc;
    std::unique_ptr<emu::EmulatedCamera> emulated;
};

} // namespace

CameraSetup& CameraSetup::instance()
{
    static CameraSetup setup = [] {
        // QCoreApplication keeps references to argc and argv for its whole life, so they need
        // static storage.
        static int argc = 1;
        static char name[] = "norva-fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);

        auto* machine = new Machine;
        machine->emulated = std::make_unique<emu::EmulatedCamera>(
            machine->machine, emu::cameraSpec(0x2e7e, 0x4079, QStringLiteral("1")));
        machine->emulated->setRestartsOnRequest(false);
        emu::EmulatedCamera::installImageControls(*machine->uvcStore);
        machine->hid.enumerate();

        CameraSetup made;
        made.m_command = machine->emulated->commandInterface();
        made.m_thumbnails = machine->emulated->thumbnailInterface();
        made.m_cacheRoot = scratchFolder() + QStringLiteral("/thumbnails");
        FUZZ_CHECK(QDir().mkpath(made.m_cacheRoot));
        made.m_camera = new CameraDevice(machine->emulated->deviceId(), &machine->hid, &machine->uvc, nullptr,
                                         shortTiming());
        // Set before the camera has an interface to talk on, so the cache already points into the
        // scratch folder when the details are requested.
        made.m_camera->getThumbnailReader()->cache().setRoot(made.m_cacheRoot);
        made.m_camera->addInterface(usb::InterfaceType::HID, machine->emulated->hidRecord(0));
        made.m_camera->addInterface(usb::InterfaceType::HID, machine->emulated->hidRecord(1));

        // The details (whose serial number names the thumbnail folder) are read
        // on the camera's pool until it has them: from the emulated camera,
        // before any target answers in its place.
        std::atomic<bool> details{false};
        // Without a receiver object the lambda runs directly in the thread that emits the signal,
        // hence the atomic. It captures a local by reference, so the connection must be cut before
        // this initialiser returns.
        QObject::connect(made.m_camera, &CompositeDevice::detailsChanged, [&details] { details = true; });
        made.m_camera->get_fwInfo();
        const QDeadlineTimer deadline(kSetupWaitMs);
        while (!details && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        FUZZ_CHECK(details);
        QObject::disconnect(made.m_camera, &CompositeDevice::detailsChanged, nullptr, nullptr);
        made.m_serialNumber = made.m_camera->getDetails().value(QStringLiteral("serial_number")).toString();
        FUZZ_CHECK(!made.m_serialNumber.isEmpty());
        return made;
    }();
    return setup;
}

emu::Responder CameraSetup::repliesInOrder(const QList<QByteArray>& replies)
{
    // The position sits behind a shared pointer, so copies of the responder advance together. With
    // replies {A, B}, the first request gets A, the second B and the third an empty list, whatever
    // the requests contain.
    auto next = std::make_shared<qsizetype>(0);
    return [replies, next](const QByteArray&) -> QList<emu::Report> {
        if (*next >= replies.size())
            return {};
        return {emu::Report{replies.at((*next)++), 0}};
    };
}

void CameraSetup::answerWith(emu::Responder responder)
{
    m_command->setResponder(std::move(responder));
    m_command->clearWritten();
}

void CameraSetup::processEvents()
{
    QCoreApplication::processEvents();
    // Plain processEvents() leaves deleteLater() objects alone when no event loop is running, so
    // they would pile up from run to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace fuzz
