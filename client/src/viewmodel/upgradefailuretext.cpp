#include "viewmodel/upgradefailuretext.h"

#include <norvamd/devicecontroller.h>

UpgradeFailureText::UpgradeFailureText(DeviceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
    if (!controller)
        return;
    const auto remake = [this] {
        if (!m_id.isEmpty())
            make();
    };
    connect(controller, &DeviceController::deviceAdded, this, remake);
    connect(controller, &DeviceController::deviceRemoved, this, remake);
    connect(controller, &DeviceController::deviceDetailsChanged, this, remake);
    connect(controller, &DeviceController::deviceLockChanged, this, remake);
    // A bar's bootloader is no device of the registry's: the bus tells it.
    connect(controller, &DeviceController::usbDevicesChanged, this, remake);
    // The device's next upgrade: this failure is over.
    connect(controller, &DeviceController::fwUpgradeStateChanged, this,
            [this](const QString& id, nmd::fw::UpgradeState state) {
                if (id == m_id && state != nmd::fw::UpgradeState::None && state != nmd::fw::UpgradeState::Done)
                    m_id.clear();
            });
}

void UpgradeFailureText::setError(const QString& id, const QString& error)
{
    m_id = error.isEmpty() ? QString() : id;
    m_error = error;
    m_text.clear();
    make();
    // Told again also when its words are the last failure's.
    if (m_text.isEmpty())
        emit textChanged();
}

void UpgradeFailureText::make()
{
    const QStringList lines = m_id.isEmpty() || !m_lines ? QStringList() : m_lines(m_id);
    const QString text = QStringList(QStringList{m_error} + lines).join(QLatin1Char('\n'));
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}
