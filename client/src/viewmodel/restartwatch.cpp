#include "viewmodel/restartwatch.h"

#include "logging/applogcategories.h"
#include "textescape.h"

#include <norvamd/devicecontroller.h>

#include <QDebug>

RestartWatch::RestartWatch(DeviceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
    if (!controller)
        return;
    connect(controller, &DeviceController::deviceAdded, this, &RestartWatch::follow);
    connect(controller, &DeviceController::deviceRemoved, this, &RestartWatch::follow);
    connect(controller, &DeviceController::deviceDetailsChanged, this, &RestartWatch::follow);
    // A bar's bootloader is no device of the registry's: the bus tells it.
    connect(controller, &DeviceController::usbDevicesChanged, this, &RestartWatch::follow);
}

void RestartWatch::begin(const deviceplace::DeviceTrace& trace)
{
    // The trace as the device was listed, its parts read from the bus then: by the time the lock is heard of, the
    // device may have left and come back elsewhere, and a read now would take it for another device of its serial.
    m_trace = trace;
    m_cause = deviceplace::RestartCause::Setting;
    m_told.reset();
    setWords({});
}

void RestartWatch::end()
{
    if (!m_trace)
        return;
    m_told = *std::exchange(m_trace, std::nullopt);
    m_toldCause = m_cause;
    tell();
}

void RestartWatch::tell()
{
    const deviceplace::DeviceTrace& trace = *m_told;
    const QStringList lines =
        deviceplace::restartEndLines(trace, deviceplace::locateDevice(m_sysfsRoot, m_controller, trace), m_toldCause);
    if (lines.isEmpty()) {
        if (m_words.isEmpty())
            qCInfo(dvm_) << "The restart of" << utils::oneLine(trace.name) << "is complete: it is back";
        else
            qCInfo(dvm_) << utils::oneLine(trace.name) << "is back from its restart, past the restart's bound";
        m_told.reset();
        setWords({});
        return;
    }
    const QString words = lines.join(QLatin1Char('\n'));
    if (words == m_words)
        return;
    const QString told = m_words.isEmpty() ? QStringLiteral("The restart of %1 ended without it back:")
                                           : QStringLiteral("Where %1 is now, after its restart:");
    qCWarning(dvm_).noquote() << told.arg(utils::oneLine(trace.name)) << lines.join(QLatin1Char(' '));
    setWords(words);
}

void RestartWatch::follow()
{
    if (m_told)
        tell();
}

void RestartWatch::dismiss()
{
    m_told.reset();
    setWords({});
}

void RestartWatch::setWords(const QString& words)
{
    if (words == m_words)
        return;
    m_words = words;
    emit wordsChanged();
}
