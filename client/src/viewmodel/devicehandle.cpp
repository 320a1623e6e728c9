#include "viewmodel/devicehandle.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>

DeviceHandle::DeviceHandle(DeviceController* controller, const Identity& identity, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_identity(identity)
{
    if (!m_controller || m_identity.id.isEmpty())
        return;
    using DC = DeviceController;
    const auto ours = [this](const QString& id) { return id == m_identity.id; };
    connect(m_controller, &DC::deviceAdded, this, [this, ours](const QString& id) {
        if (ours(id))
            refresh(m_restarting);
    });
    connect(m_controller, &DC::deviceDetailsChanged, this, [this, ours](const QString& id) {
        if (ours(id))
            refresh(m_restarting);
    });
    connect(m_controller, &DC::deviceRemoved, this, [this, ours](const QString& id, const QString&) {
        if (ours(id))
            apply(false, false, nullptr);
    });
    connect(m_controller, &DC::deviceLockChanged, this, [this, ours](const QString& id, bool locked) {
        if (ours(id))
            refresh(locked);
    });
    refresh(m_identity.restarting);
}

QString DeviceHandle::goneText() const
{
    return m_present || m_restarting ? QString() : QStringLiteral("%1 is no longer connected.").arg(m_identity.name);
}

void DeviceHandle::refresh(bool restarting)
{
    bool present = false;
    if (m_controller && m_controller->getDeviceList().contains(m_identity.id)) {
        // Details are held back while the device restarts or upgrades: then it is still the one listed here.
        const QVariantMap details = m_controller->getVolatileDetails(m_identity.id);
        const QString serial = details.value(QStringLiteral("serial_number")).toString();
        const bool sameSerial = serial.isEmpty() || m_identity.serialNumber.isEmpty()
            || serial == m_identity.serialNumber;
        const bool sameMode = details.isEmpty()
            || details.value(QStringLiteral("is_recovery")).toBool() == m_identity.recovery;
        present = sameSerial && sameMode;
    }
    // The fencing object of the device as it is now: none while it restarts (its camera is dropped), a new one once
    // it is back.
    apply(present, present && restarting,
          present && !restarting && m_controller ? m_controller->getCameraFencing(m_identity.id) : nullptr);
}

void DeviceHandle::apply(bool present, bool restarting, CameraFencing* fencing)
{
    const bool changed = present != m_present || restarting != m_restarting;
    if (present != m_present)
        qCInfo(dvm_) << "A view's device" << m_identity.id << (present ? "is back" : "has left");
    m_present = present;
    m_restarting = restarting;
    setFencing(fencing);
    if (changed)
        emit presenceChanged();
}

void DeviceHandle::setFencing(CameraFencing* fencing)
{
    if (fencing == m_fencing.data() && (fencing != nullptr) == m_fencingAnnounced)
        return;
    m_fencing = fencing;
    m_fencingAnnounced = fencing != nullptr;
    // The device library destroys the object with its camera: the views let go of it at once.
    if (fencing)
        whenDestroyed(fencing, this, [this] { setFencing(nullptr); });
    emit cameraFencingChanged();
}

void whenDestroyed(QObject* object, QObject* context, std::function<void()> gone)
{
    auto* watch = new QObject;
    watch->moveToThread(object->thread());
    watch->setParent(object);
    QObject::connect(watch, &QObject::destroyed, context, [gone = std::move(gone)] { gone(); });
}
