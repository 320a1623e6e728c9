#include "viewmodel/restartwatch.h"

#include "logging/applogcategories.h"
#include "textescape.h"

#include <norvamd/devicecontroller.h>

#include <QDebug>

namespace {

// The location part of a USB device's id ("vvvv:pppp-<location>"); "" for another form.
QString restartLocationOf(const QString& usbDeviceId)
{
    const qsizetype dash = usbDeviceId.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : usbDeviceId.mid(dash + 1);
}

} // namespace

RestartWatch::RestartWatch(DeviceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
}

void RestartWatch::begin(const QString& name, const QString& serialNumber, const QString& usbDeviceId,
                         nmd::DeviceType type)
{
    deviceplace::DeviceTrace trace;
    trace.name = name;
    trace.serialNumber = serialNumber;
    const QString location = restartLocationOf(usbDeviceId);
    if (!location.isEmpty())
        trace.locations.append(location);
    trace.type = type;
    m_trace = trace;
    m_cause = deviceplace::RestartCause::Setting;
    m_notBack.clear();
    setWords({});
}

void RestartWatch::notBack(const QString& deviceId)
{
    if (m_trace && !m_notBack.contains(deviceId))
        m_notBack.append(deviceId);
}

void RestartWatch::end()
{
    if (!m_trace)
        return;
    const deviceplace::DeviceTrace trace = *std::exchange(m_trace, std::nullopt);
    const QList<usb::os::DfuDevice> bootloaders = m_bootloaders ? m_bootloaders() : QList<usb::os::DfuDevice>();
    const deviceplace::DevicePlace place = deviceplace::locateDevice(m_controller, bootloaders, trace);
    QStringList lines = deviceplace::restartEndLines(trace, place, m_cause);
    // A part of the device other than the one the window names (a bar's camera): the bar may be back without it.
    for (const QString& deviceId : std::as_const(m_notBack)) {
        const QString location = restartLocationOf(deviceId);
        if (location.isEmpty() || trace.locations.contains(location))
            continue;
        deviceplace::DeviceTrace part;
        part.name = QStringLiteral("The camera of %1").arg(trace.name);
        part.locations = {location};
        part.type = nmd::DeviceType::Camera;
        part.partOf = trace.name;
        lines += deviceplace::restartEndLines(part, deviceplace::locateDevice(m_controller, {}, part), m_cause);
    }
    m_notBack.clear();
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
