/*
 * Hands the public operations on to the private part d or to its registry, after checking that d
 * exists. Camera values share one path, readValue or writeValue, where a write first passes
 * acceptedWrite, which looks up the value's row and may refuse the number or turn it into 1 or 0.
 * A controller made with NoDeviceLibrary has no d: its operations do nothing or return an empty,
 * false, null or Unknown result, while whenAnnouncedTaken and listingOf have fallbacks of their
 * own. Only registry() requires d.
 */
#include "norvamd/devicecontroller.h"

#include "camera/cameradevice.h"
#include "camera/cameravalues.h"
#include "controller/devicecontrollerimpl.h"
#include "core/logging.h"

#include <QDebug>

#include <optional>
#include <utility>

namespace {

// Values the device takes as one byte: one outside 0-255 would reach it cut
// to its low eight bits while the signal announced the value asked for.
bool fitsInByte(const char* operation, const QString& id, int value)
{
    // Both ends are tested: the low eight bits of 256 are 0 and those of -1 are 255, so either
    // would otherwise arrive as a different, valid-looking value.
    if (value >= 0 && value <= 255)
        return true;
    qCWarning(ctrl) << operation << "refused for" << id << "- value out of range 0-255:" << value;
    return false;
}

// Presets are numbered from 0, so 0, 1 and 2 are accepted and 3 is the first one refused.
constexpr int kPresetCount = 3;

// A camera value's write as the controller takes it: refused with a warning
// where the camera takes one byte and the value is not one; a flag made 1 or 0.
std::optional<qint32> acceptedWrite(CameraValue value, const QString& id, int requested)
{
    // The row supplies both the kind of argument, which selects the check, and the operation name
    // that heads the warning.
    const camvalue::Offer& offer = camvalue::row(value).offer;
    switch (offer.argument) {
    case camvalue::Argument::Byte:
    case camvalue::Argument::Preset:
        if (!fitsInByte(offer.set, id, requested))
            return std::nullopt;
        break;
    case camvalue::Argument::Flag:
        // Any number but 0 counts as on: 5 and -3 both become 1, and 0 stays 0.
        return requested != 0 ? 1 : 0;
    case camvalue::Argument::None:
    case camvalue::Argument::Value:
    case camvalue::Argument::Slot:
        // These kinds have no byte limit here, so the requested number goes on unchanged.
        break;
    }
    return requested;
}

void readValue(DeviceController::Impl* registry, const QString& id, CameraValue value)
{
    // The pointer is null for a controller made with NoDeviceLibrary; the read is then dropped
    // without a log line.
    if (registry)
        registry->readCameraValue(id, value);
}

void writeValue(DeviceController::Impl* registry, const QString& id, CameraValue value, int requested)
{
    if (!registry)
        return;
    // The condition asks whether a value is held, not whether it is non-zero: an accepted 0 is
    // still written, and only a refusal, which acceptedWrite has already logged, ends here.
    if (const std::optional<qint32> accepted = acceptedWrite(value, id, requested))
        registry->writeCameraValue(id, value, *accepted);
}

// The types the controller's signals carry through queued connections, the
// client's included.
void registerSignalTypes()
{
    // A static initialiser runs once per process, so further controllers skip the registration.
    // Queued connections need these types known to Qt's meta-type system to copy the arguments
    // into an event.
    static const bool registered = [] {
        qRegisterMetaType<nmd::DeviceState>();
        qRegisterMetaType<nmd::fw::UpgradeState>();
        qRegisterMetaType<nmd::DeviceType>();
        qRegisterMetaType<QJsonObject>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

DeviceController::DeviceController(QObject* parent)
    : DeviceController(Environment(), parent)
{
}

// The QObject base is constructed before d, so the controller can already be the target of the
// connections that Impl makes in its constructor.
DeviceController::DeviceController(const Environment& environment, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(*this, environment))
{
    registerSignalTypes();
}

// Leaves d null, which is what the checks in the operations below test for. The signal types are
// still registered, as a subclass or client may queue the signals without a device library.
DeviceController::DeviceController(NoDeviceLibrary, QObject* parent)
    : QObject(parent)
{
    registerSignalTypes();
}

// Defined here and not in the header, because destroying the unique_ptr needs the complete Impl,
// which the header only declares.
DeviceController::~DeviceController() = default;

DeviceRegistry& DeviceController::registry() const
{
    // Must not be called on a controller made with NoDeviceLibrary: a reference has no null to
    // return, so there is no fallback as in the other operations. Q_ASSERT checks this only in
    // builds with assertions enabled.
    Q_ASSERT(d);
    return d->registry;
}

// ---- Devices ----------------------------------------------------------------

void DeviceController::enumerateDevices()
{
    if (d)
        d->registry.enumerateDevices();
}

void DeviceController::whenAnnouncedTaken(std::function<void()> then)
{
    // With no registry there is nothing to wait for, but the callback still runs. Queueing it
    // means that it runs from the event loop and not inside this call, and that it is dropped if
    // the controller is destroyed first.
    if (d)
        d->registry.whenAnnouncedTaken(std::move(then));
    else
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
}

void DeviceController::appendToVidFilter(const QList<QString>& vids)
{
    if (d)
        d->registry.appendToVidFilter(vids);
}

void DeviceController::reconnectDevice(const QString& id)
{
    if (d)
        d->registry.reconnectDevice(id);
}

void DeviceController::disconnectDevice(const QString& id)
{
    if (d)
        d->registry.disconnectDevice(id);
}

QVariantMap DeviceController::getVolatileDetails(const QString& id)
{
    return d ? d->registry.getVolatileDetails(id) : QVariantMap();
}

QString DeviceController::listingOf(const QString& vidPid, const QString& location)
{
    // The registry answers directly when there is one. The rest of the method finds the same kind
    // of answer through getDeviceList and getVolatileDetails, which are virtual, so a subclass
    // without a registry can supply the data.
    if (d)
        return d->registry.listingOf(DeviceId(vidPid + QLatin1Char('-') + location));
    const DeviceId part(vidPid + QLatin1Char('-') + location);
    for (const QString& id : getDeviceList()) {
        const QVariantMap details = getVolatileDetails(id);
        // A listing matches through either of its two ids; "id" is tried before "attached_id", and
        // the first listing that matches is returned. An absent key reads as an empty string.
        for (const char* key : {"id", "attached_id"}) {
            const DeviceId listed(details.value(QLatin1String(key)).toString());
            // The empty test keeps a listed id without a location from matching a request whose
            // location is empty too. Locations must be equal to the letter, while the vendor and
            // product part may differ in case.
            if (!listed.location.isEmpty() && listed.location == part.location
                && listed.vidPid().compare(part.vidPid(), Qt::CaseInsensitive) == 0)
                return id;
        }
    }
    return {};
}

QString DeviceController::getSerialNumber(const QString& id)
{
    return d ? d->getSerialNumber(id) : QString();
}

bool DeviceController::resetFactoryParameters(const QString& id)
{
    // The && keeps d from being dereferenced when null and makes the answer false, the same as a
    // failed reset.
    return d && d->resetFactoryParameters(id);
}

QStringList DeviceController::getDeviceList()
{
    return d ? d->getDeviceList() : QStringList();
}

nmd::DeviceType DeviceController::getDeviceType(const QString& id)
{
    return d ? d->registry.getDeviceType(id) : nmd::DeviceType::Unknown;
}

// ---- Settings maps ----------------------------------------------------------

void DeviceController::getHidSettings(const QString& id)
{
    if (d)
        d->getHidSettings(id);
}

void DeviceController::setHidSettings(const QString& id, const QJsonObject& settings)
{
    if (d)
        d->setHidSettings(id, settings);
}

void DeviceController::getUvcSettings(const QString& id)
{
    if (d)
        d->getUvcSettings(id);
}

void DeviceController::setUvcSettings(const QString& id, const QJsonObject& settings)
{
    if (d)
        d->setUvcSettings(id, settings);
}

void DeviceController::setUvcImageSettingsToDefault(const QString& id)
{
    if (d)
        d->setUvcImageSettingsToDefault(id);
}

// ---- Camera ePTZ and microphone ---------------------------------------------

void DeviceController::getEPtzAutoFraming(const QString& id)
{
    readValue(d.get(), id, CameraValue::EPtzAutoFraming);
}

void DeviceController::setEPtzAutoFraming(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::EPtzAutoFraming, value);
}

void DeviceController::getEPtzTiling(const QString& id)
{
    readValue(d.get(), id, CameraValue::EPtzTiling);
}

void DeviceController::setEPtzTiling(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::EPtzTiling, value);
}

void DeviceController::getEPtzMaxZoom(const QString& id)
{
    readValue(d.get(), id, CameraValue::EPtzMaxZoom);
}

void DeviceController::setEPtzMaxZoom(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::EPtzMaxZoom, value);
}

void DeviceController::getEPtzMirroring(const QString& id)
{
    readValue(d.get(), id, CameraValue::EPtzMirroring);
}

void DeviceController::setEPtzHMirroring(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::EPtzHMirroring, value);
}

void DeviceController::setEPtzRotate180(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::EPtzRotate180, value);
}

void DeviceController::goToEPtzPosition(const QString& id, int position)
{
    // Moving to a preset is handled as a write whose value is the preset number, so it passes the
    // same acceptedWrite check as a setting.
    writeValue(d.get(), id, CameraValue::GoToEPtzPosition, position);
}

void DeviceController::saveToEPtzPosition(const QString& id, int position)
{
    writeValue(d.get(), id, CameraValue::SaveToEPtzPosition, position);
}

void DeviceController::loadEPtzThumbnail(const QString& id, int value)
{
    if (!d)
        return;
    // Narrower than the byte check: 2 passes, while 3 would fit in a byte but is refused. The test
    // for d comes first, so a controller without a registry logs no refusal.
    if (value < 0 || value >= kPresetCount) {
        qCWarning(ctrl) << "loadEPtzThumbnail refused for" << id << "- preset out of range 0-2:" << value;
        return;
    }
    // Goes straight to d and past acceptedWrite, since a number from 0 to 2 has already met a
    // stricter test.
    d->writeCameraValue(id, CameraValue::ThumbnailDownload, value);
}

void DeviceController::getMicrophoneActive(const QString& id)
{
    readValue(d.get(), id, CameraValue::MicrophoneActive);
}

void DeviceController::setMicrophoneActive(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::MicrophoneActive, value);
}

// ---- Profile, firmware and camera values ------------------------------------

void DeviceController::getUcProfile(const QString& id)
{
    if (d)
        d->getUcProfile(id);
}

void DeviceController::setUcProfile(const QString& id, int value)
{
    // The profile does not go through the camera value table, so the byte check is made here, with
    // the operation name written out. It runs only when d exists, as in writeValue.
    if (d && fitsInByte("setUcProfile", id, value))
        d->setUcProfile(id, value);
}

void DeviceController::getFwAutoUpdate(const QString& id)
{
    if (d)
        d->getFwAutoUpdate(id);
}

void DeviceController::setFwAutoUpdate(const QString& id, int value)
{
    if (d)
        d->setFwAutoUpdate(id, value);
}

void DeviceController::getMaxMaxZoom(const QString& id)
{
    // Read only: the controller offers no setter for this value, nor for LensOptions and
    // PeopleCount.
    readValue(d.get(), id, CameraValue::MaxMaxZoom);
}

void DeviceController::getUsbStandard(const QString&)
{
}

void DeviceController::getLensOptions(const QString& id)
{
    readValue(d.get(), id, CameraValue::LensOptions);
}

void DeviceController::getLensPosition(const QString& id)
{
    readValue(d.get(), id, CameraValue::LensPosition);
}

void DeviceController::setLensPosition(const QString& id, int value)
{
    writeValue(d.get(), id, CameraValue::LensPosition, value);
}

void DeviceController::getPeopleCount(const QString& id)
{
    readValue(d.get(), id, CameraValue::PeopleCount);
}

bool DeviceController::ucProfileChangeNeedsRestart(const QString& id, int profile)
{
    return d && d->ucProfileChangeNeedsRestart(id, profile);
}

bool DeviceController::ucProfileCanToggleAutoUpdate(const QString& id, int profile)
{
    return d && d->ucProfileCanToggleAutoUpdate(id, profile);
}

bool DeviceController::supportsPeopleCount(const QString& id)
{
    return d && d->supportsPeopleCount(id);
}

bool DeviceController::loadThumbnailFromCache(const QString& id, int index)
{
    return d && d->loadThumbnailFromCache(id, index);
}

QImage DeviceController::getThumbnail(const QString& id, int index)
{
    // Without a registry the result is a null QImage, so callers should test isNull() before using
    // it.
    return d ? d->getThumbnail(id, index) : QImage();
}

void DeviceController::startFwUpgrade(const QString& id, const QString& path)
{
    if (d)
        d->startFwUpgrade(id, path);
}

void DeviceController::sendFwUpgrade(const QString& id)
{
    if (d)
        d->sendFwUpgrade(id);
}

void DeviceController::cancelFwUpgrade(const QString& id)
{
    if (d)
        d->cancelFwUpgrade(id);
}

void DeviceController::failFwUpgrade(const QString& id, const QString& error)
{
    if (d)
        d->failFwUpgrade(id, error);
}

// ---- Device objects -----------------------------------------------------------

CameraFencing* DeviceController::getCameraFencing(const QString& id)
{
    return d ? d->getCameraFencing(id) : nullptr;
}

CameraDevice* DeviceController::getCameraDevice(const QString& id)
{
    // Callers must be ready for null, which is the answer whenever there is no registry.
    return d ? d->getCameraDevice(id) : nullptr;
}

BarDevice* DeviceController::getBarDevice(const QString& id)
{
    return d ? d->getBarDevice(id) : nullptr;
}

// Converts to the base class where CameraDevice is a complete type. Code that knows only its
// forward declaration cannot make this conversion itself. Null stays null.
QObject* deviceObject(CameraDevice* camera)
{
    return camera;
}
