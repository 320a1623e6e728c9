#include "viewmodel/restartwatch.h"

#include "logging/applogcategories.h"
#include "textescape.h"

#include <norvamd/devicecontroller.h>

#include <QDebug>

RestartWatch::RestartWatch(DeviceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
}

void RestartWatch::begin(const deviceplace::DeviceTrace& trace)
{
    m_trace = trace;
    // Each part's own serial number, from the bus while the device is still on it (the listing gives one of them).
    deviceplace::readParts(*m_trace, usb::os::readBus(m_sysfsRoot));
    m_cause = deviceplace::RestartCause::Setting;
    setWords({});
}

void RestartWatch::end()
{
    if (!m_trace)
        return;
    const deviceplace::DeviceTrace trace = *std::exchange(m_trace, std::nullopt);
    const QStringList lines =
        deviceplace::restartEndLines(trace, deviceplace::locateDevice(m_sysfsRoot, m_controller, trace), m_cause);
    if (lines.isEmpty()) {
        qCInfo(dvm_) << "The restart of" << utils::oneLine(trace.name) << "is complete: it is back";
        return;
    }
    qCWarning(dvm_).noquote() << "The restart of" << utils::oneLine(trace.name) << "ended without it back:"
                              << lines.join(QLatin1Char(' '));
    setWords(lines.join(QLatin1Char('\n')));
}

void RestartWatch::dismiss()
{
    setWords({});
}

void RestartWatch::setWords(const QString& words)
{
    if (words == m_words)
        return;
    m_words = words;
    emit wordsChanged();
}
