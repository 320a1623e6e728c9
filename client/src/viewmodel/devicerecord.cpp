#include "viewmodel/devicerecord.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/productrules.h"
#include "settings/flatsettings.h"
#include "textescape.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/featuresupport.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QHash>
#include <QQmlPropertyMap>

namespace {

bool isBar(nmd::DeviceType type)
{
    return type == nmd::DeviceType::Bar;
}

} // namespace

DeviceRecord::DeviceRecord(const Environment& environment, const QString& id, deviceplace::DeviceTrace trace,
                       const QString& serialNumber, bool locked, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_trace(std::move(trace))
    , m_id(id)
    , m_serialNumber(serialNumber)
    , m_locked(locked)
    , m_settings(new BarSettingsMap(environment.controller, environment.settings, this))
{
    m_recovery = !m_trace.parts.isEmpty()
                 && ProductRules::shipped().table().recoveryPids.contains(m_trace.parts.constFirst().productId);
    m_settings->setDelays(m_environment.delays);
    m_settings->setDeviceId(m_id);
    if (DeviceController* controller = m_environment.controller.data()) {
        m_details = controller->getVolatileDetails(m_id);
        if (!m_details.contains(QStringLiteral("id")))
            m_details.clear();
    }
    connectController();
    look();
}

DeviceRecord::~DeviceRecord() = default;

void DeviceRecord::connectController()
{
    DeviceController* controller = m_environment.controller.data();
    if (!controller)
        return;
    using DC = DeviceController;
    // A change of the list may be this device leaving, coming back (at its port or another) or turning into another
    // device at its port (mayConcern).
    connect(controller, &DC::deviceAdded, this, [this](const QString& id) {
        if (mayConcern(id, Change::Added))
            look();
    });
    connect(controller, &DC::deviceRemoved, this, [this](const QString& id) {
        if (mayConcern(id, Change::Removed))
            look();
    });
    connect(controller, &DC::deviceDetailsChanged, this, [this](const QString& id) {
        // Its own details told again with the same parts, kinds and names (its firmware read, a setting): where it
        // is stays as it was, and the bus is not read again; only the details are taken.
        if (id == m_id && m_state == State::Here && m_lookedOnce) {
            DeviceController* listing = m_environment.controller.data();
            const QVariantMap details = listing ? listing->getVolatileDetails(id) : QVariantMap();
            if (sameListing(details, m_details)) {
                takeDetails(details);
                return;
            }
        }
        if (mayConcern(id, Change::Details))
            look();
        if (id == m_id && m_state == State::Here)
            takeDetails();
    });
    connect(controller, &DC::deviceLockChanged, this, [this](const QString& id, bool locked) {
        if (id != m_id)
            return;
        m_locked = locked;
        look();
    });
    connect(controller, &DC::saveToEPtzPositionChanged, this, [this](const QString& id, int location) {
        if (id == m_id && m_state == State::Here)
            emit presetSaved(location);
    });
}

// A look reads the whole bus and the list: done for every change of every device, plugging many devices at once
// would cost the square of their number. While this device is here or restarting, a change of another device leaves
// it listed as its id: a device that went takes nothing of it, one added or changed elsewhere is told apart from it by
// its port, and a restart ends with its own lock. Only one added that may report its serial number is looked at,
// while this device is here beside it (deviceplace::learnSharedSerials). Gone, it comes back as a listed device that
// has one of its parts (deviceplace::mayList: read from that device's details, or any while details are held back),
// or as one that another device with its serial number no longer hides (any removal).
bool DeviceRecord::mayConcern(const QString& id, Change change) const
{
    if (!m_lookedOnce || id == m_id)
        return true;
    DeviceController* controller = m_environment.controller.data();
    if (m_state != State::Gone) {
        return change == Change::Added && m_state == State::Here && controller
               && deviceplace::mayShareSerial(controller->getVolatileDetails(id), m_trace);
    }
    if (change == Change::Removed)
        return true;
    return !controller || deviceplace::mayList(controller->getVolatileDetails(id), m_trace);
}

QString DeviceRecord::stateText() const
{
    const QString name = utils::oneLine(m_trace.name);
    switch (m_state) {
    case State::Here:
        return {};
    case State::Restarting:
        return QStringLiteral("%1 is restarting.").arg(name);
    case State::Gone:
        break;
    }
    return QStringLiteral("%1 is no longer connected.").arg(name);
}

QStringList DeviceRecord::caps() const
{
    return m_details.value(QStringLiteral("caps")).toStringList();
}

QVariantMap DeviceRecord::info() const
{
    const QQmlPropertyMap* settings = m_settings->map();
    QVariantMap info =
        featuresupport::infoOfDetails(m_details, [settings](const QString& key) { return settings->value(key); });
    if (m_versionsDropped) {
        for (const char* key : {"fwv_hid", "fwv_info_hid", "fwv1", "fwv1_minor", "fwv2", "fwv2_minor", "git_sha"})
            info.remove(QLatin1String(key));
    }
    return info;
}

void DeviceRecord::setDelays(const ViewModelDelays& delays)
{
    m_environment.delays = delays;
    m_settings->setDelays(delays);
}

void DeviceRecord::look()
{
    DeviceController* controller = m_environment.controller.data();
    State state = State::Gone;
    QString id = m_id;
    if (controller) {
        const bool listed = controller->getDeviceList().contains(m_id);
        if (m_locked && listed) {
            // Its details are held back while it restarts: it is the device listed there until the lock ends.
            state = State::Restarting;
        } else {
            m_locked = false;
            const usb::os::Bus bus = m_environment.bus->read(m_environment.sysfsRoot);
            const QString found = deviceplace::listedAs(bus, controller, m_trace);
            if (!found.isEmpty()) {
                id = found;
                state = State::Here;
                // Another device that reports its serial number beside it now: once this device leaves, that one
                // is told apart from it by its port, not taken for it.
                deviceplace::learnSharedSerials(m_trace, bus);
            }
        }
    }
    const bool idChanged = id != m_id;
    const bool back = state == State::Here && m_state != State::Here;
    if (state == m_state && !idChanged) {
        m_lookedOnce = true;
        return;
    }
    if (idChanged)
        qCInfo(dvm_) << "The record of" << utils::oneLine(m_trace.name) << "is listed as" << id << "(was" << m_id << ")";
    else if (state != m_state)
        qCInfo(dvm_) << "The record of" << utils::oneLine(m_trace.name) << "at" << m_id
                     << (state == State::Here ? "is here" : state == State::Restarting ? "restarts" : "has left");
    // Back after it was away (not as it is first held): its values are read again.
    const bool wasAway = m_state == State::Gone && m_lookedOnce;
    m_lookedOnce = true;
    m_id = id;
    m_state = state;
    m_settings->setDeviceId(m_id);
    if (back) {
        takeDetails();
        // What a bar holds is read again as it comes back: the views show it, and its writes carry its password.
        if (wasAway && isBar(m_trace.type)) {
            m_settings->forgetPendingExchanges();
            m_settings->requestSettings();
        }
    }
    setFencing(state == State::Here && controller ? controller->getCameraFencing(m_id) : nullptr);
    if (idChanged)
        emit this->idChanged();
    emit stateChanged();
}

void DeviceRecord::takeDetails()
{
    DeviceController* controller = m_environment.controller.data();
    if (!controller)
        return;
    takeDetails(controller->getVolatileDetails(m_id));
}

bool DeviceRecord::sameListing(const QVariantMap& details, const QVariantMap& last)
{
    if (details.isEmpty() || last.isEmpty())
        return false;
    for (const char* key : {"id", "attached_id", "name", "caps", "is_recovery", "uvc_path"}) {
        if (details.value(QLatin1String(key)) != last.value(QLatin1String(key)))
            return false;
    }
    return true;
}

void DeviceRecord::takeDetails(const QVariantMap& details)
{
    DeviceController* controller = m_environment.controller.data();
    if (!controller)
        return;
    // Held back (it restarts, or upgrades): the last ones stay.
    if (!details.contains(QStringLiteral("id")))
        return;
    // Held while its details were held back, it was known by its port alone: now by what it is.
    if (m_trace.parts.isEmpty() || m_trace.parts.constFirst().productId.isEmpty()) {
        const usb::os::Bus bus = m_environment.bus->read(m_environment.sysfsRoot);
        const QString name = m_trace.name;
        m_trace = deviceplace::traceOfDetails(details, controller->getDeviceType(m_id), name, {}, &bus);
        if (!name.isEmpty())
            m_trace.name = name;
        m_serialNumber = details.value(QStringLiteral("serial_number")).toString();
        m_recovery = ProductRules::shipped().table().recoveryPids.contains(m_trace.parts.value(0).productId);
    }
    if (details != m_details) {
        m_details = details;
        m_versionsDropped = false;
        emit detailsChanged();
    }
    // A fencing object comes with the camera's details.
    setFencing(m_state == State::Here ? controller->getCameraFencing(m_id) : nullptr);
}

bool DeviceRecord::hereToWrite()
{
    // The list may have lost the device while its removal is still being told: a view whose edit that ends (the
    // window turning away from the device) writes before this record has heard of it. Looked at again, it is gone,
    // and the view says so.
    DeviceController* controller = m_environment.controller.data();
    if (!m_stateGiven && m_state == State::Here && controller && !controller->getDeviceList().contains(m_id))
        look();
    return here();
}

DeviceController* DeviceRecord::writer()
{
    DeviceController* controller = m_environment.controller.data();
    return controller && hereToWrite() ? controller : nullptr;
}

bool DeviceRecord::writeSettings(const QVariantMap& values)
{
    if (!hereToWrite())
        return false;
    m_settings->setHidSettingsValues(values);
    emit wrote(QStringLiteral("settings"), values);
    return true;
}

bool DeviceRecord::writeSetting(const QString& key, const QVariant& value)
{
    if (!hereToWrite())
        return false;
    m_settings->setHidSettingsValue(key, value);
    emit wrote(QStringLiteral("setting"), QVariantMap{{key, value}});
    return true;
}

bool DeviceRecord::writeImageSetting(const QString& key, const QVariant& value)
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->setUvcSettings(m_id, imageSettingWrite(key, value));
    emit wrote(QStringLiteral("imageSetting"), QVariantMap{{key, value}});
    return true;
}

bool DeviceRecord::writeImageSettingsToDefault()
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->setUvcImageSettingsToDefault(m_id);
    emit wrote(QStringLiteral("imageSettingsToDefault"), {});
    return true;
}

bool DeviceRecord::writeValue(const QString& name, int value)
{
    using Write = void (DeviceController::*)(const QString&, int);
    static const QHash<QString, Write> kWrites = {
        {QStringLiteral("ePtzAutoFraming"), &DeviceController::setEPtzAutoFraming},
        {QStringLiteral("ePtzTiling"), &DeviceController::setEPtzTiling},
        {QStringLiteral("ePtzMaxZoom"), &DeviceController::setEPtzMaxZoom},
        {QStringLiteral("ePtzHMirroring"), &DeviceController::setEPtzHMirroring},
        {QStringLiteral("ePtzRotate180"), &DeviceController::setEPtzRotate180},
        {QStringLiteral("microphoneActive"), &DeviceController::setMicrophoneActive},
        {QStringLiteral("ucProfile"), &DeviceController::setUcProfile},
        {QStringLiteral("fwAutoUpdate"), &DeviceController::setFwAutoUpdate},
        {QStringLiteral("lensPosition"), &DeviceController::setLensPosition},
    };
    DeviceController* controller = m_environment.controller.data();
    const Write write = kWrites.value(name);
    if (!write) {
        qCWarning(dvm_) << "No device value" << name << "to write";
        return false;
    }
    if (!hereToWrite() || !controller)
        return false;
    (controller->*write)(m_id, value);
    emit wrote(name, value);
    return true;
}

bool DeviceRecord::resetFactoryParameters()
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->resetFactoryParameters(m_id);
    emit wrote(QStringLiteral("resetFactoryParameters"), {});
    return true;
}

bool DeviceRecord::savePreset(int location)
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->saveToEPtzPosition(m_id, location);
    emit wrote(QStringLiteral("savePreset"), location);
    return true;
}

bool DeviceRecord::recallPreset(int location)
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->goToEPtzPosition(m_id, location);
    emit wrote(QStringLiteral("recallPreset"), location);
    return true;
}

bool DeviceRecord::loadPresetThumbnail(int location)
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->loadEPtzThumbnail(m_id, location);
    emit wrote(QStringLiteral("loadPresetThumbnail"), location);
    return true;
}

bool DeviceRecord::startFwUpgrade(const QString& path)
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    // The versions shown are let go of before the upgrade's first state arrives.
    if (!m_versionsDropped) {
        m_versionsDropped = true;
        emit infoChanged();
    }
    emit wrote(QStringLiteral("startFwUpgrade"), path);
    controller->startFwUpgrade(m_id, path);
    return true;
}

bool DeviceRecord::sendFwUpgrade()
{
    DeviceController* controller = writer();
    if (!controller)
        return false;
    controller->sendFwUpgrade(m_id);
    emit wrote(QStringLiteral("sendFwUpgrade"), {});
    return true;
}

bool DeviceRecord::ucProfileChangeNeedsRestart(int index) const
{
    DeviceController* controller = m_environment.controller.data();
    return here() && controller && controller->ucProfileChangeNeedsRestart(m_id, index);
}

void DeviceRecord::apply(State state, CameraFencing* fencing)
{
    m_stateGiven = true;
    if (state != m_state) {
        m_state = state;
        emit stateChanged();
    }
    setFencing(fencing);
}

void DeviceRecord::setFencing(CameraFencing* fencing)
{
    if (fencing == m_fencing.data() && (fencing != nullptr) == m_fencingAnnounced)
        return;
    m_fencing = fencing;
    m_fencingAnnounced = fencing != nullptr;
    // The device library destroys the object with its camera: the views let go of it at once.
    if (fencing)
        whenDestroyed(fencing, this, [this] { setFencing(nullptr); });
    emit fencingChanged();
}

QJsonObject imageSettingWrite(const QString& key, const QVariant& value)
{
    // UVC controls are whole numbers: a switch sends 1 or 0, a slider its value rounded to a whole number.
    QVariant number = value;
    if (value.typeId() == QMetaType::Bool)
        number = value.toBool() ? 1 : 0;
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        number = qRound(value.toDouble());
    return utils::unflattenedJsonObject({{key, number}});
}

void whenDestroyed(QObject* object, QObject* context, std::function<void()> gone)
{
    auto* watch = new QObject;
    watch->moveToThread(object->thread());
    watch->setParent(object);
    QObject::connect(watch, &QObject::destroyed, context, [gone = std::move(gone)] { gone(); });
}
