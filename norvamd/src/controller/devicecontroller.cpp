#include "controller/devicecontroller.h"

#include "registry/devicecontrollerimpl.h"

DeviceController::DeviceController(QObject* parent)
    : DeviceController(Environment(), parent)
{
}

DeviceController::DeviceController(const Environment& environment, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(*this, environment))
{
}

DeviceController::~DeviceController() = default;

DeviceController::Impl& DeviceController::registry() const
{
    return *d;
}

void DeviceController::enumerateDevices()
{
    d->enumerateDevices();
}

void DeviceController::appendToVidFilter(const QList<QString>& vids)
{
    d->appendToVidFilter(vids);
}

void DeviceController::reconnectDevice(const QString& id)
{
    d->reconnectDevice(id);
}

void DeviceController::disconnectDevice(const QString& id)
{
    d->disconnectDevice(id);
}

QVariantMap DeviceController::getVolatileDetails(const QString& id)
{
    return d->getVolatileDetails(id);
}

QString DeviceController::getSerialNumber(const QString& id)
{
    const LogicalDevice* logicalDevice = d->findLogicalDevice(id);
    return logicalDevice ? logicalDevice->serialNumber() : QString();
}

bool DeviceController::resetFactoryParameters(const QString& id)
{
    LogicalDevice* logicalDevice = d->findLogicalDevice(id);
    return logicalDevice && logicalDevice->resetFactoryParameters();
}

QStringList DeviceController::getDeviceList()
{
    QStringList ids;
    for (const auto& entry : d->logicalDevices)
        ids.append(entry.first);
    return ids;
}

nmd::DeviceType DeviceController::getDeviceType(const QString& id)
{
    return d->getDeviceType(id);
}
