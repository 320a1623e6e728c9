/*
 * Converts between a JSON object and the camera's UVC controls, with one name table serving both
 * directions. Reading first fills a cache of ranges, starts the result from that cache and adds
 * each value that could be read and lies within its range. Writing runs in two passes, so a
 * refused entry is found before the camera is touched. The interface is normally fetched again for
 * each control, and a null one means there is nothing to talk to. The mutex covers only the range
 * cache, not the transfers to the camera.
 */
#include "camera/camerauvcsettings.h"

#include "core/logging.h"


#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <cmath>

using usb::uvc::ControlProp;

namespace {

const QString kRangeSuffix = QStringLiteral("_range");
const QString kMin = QStringLiteral("min");
const QString kMax = QStringLiteral("max");
const QString kStep = QStringLiteral("step");

// The single source for both lookup maps. A name is also the stem of its range key: "hue" goes
// with "hue_range".
const QList<QPair<QString, ControlProp>> kNames = {
    {QStringLiteral("zoom_abs"), usb::uvc::ZoomAbs},
    {QStringLiteral("pan_abs"), usb::uvc::PanAbs},
    {QStringLiteral("tilt_abs"), usb::uvc::TiltAbs},
    {QStringLiteral("power_line_frequency"), usb::uvc::PowerLineFrequency},
    {QStringLiteral("white_balance_temperature_auto"), usb::uvc::AutoWhiteBalance},
    {QStringLiteral("white_balance_temperature"), usb::uvc::WhiteBalance},
    {QStringLiteral("backlight_compensation"), usb::uvc::BacklightComp},
    {QStringLiteral("brightness"), usb::uvc::Brightness},
    {QStringLiteral("contrast"), usb::uvc::Contrast},
    {QStringLiteral("hue"), usb::uvc::Hue},
    {QStringLiteral("saturation"), usb::uvc::Saturation},
    {QStringLiteral("sharpness"), usb::uvc::Sharpness},
    {QStringLiteral("gamma"), usb::uvc::Gamma},
};

// The other three named controls get no stored range, so their values are checked only for being
// whole 32-bit numbers.
const QList<ControlProp> kRangedControls = {
    usb::uvc::ZoomAbs, usb::uvc::PanAbs,    usb::uvc::TiltAbs,   usb::uvc::Brightness, usb::uvc::Contrast,
    usb::uvc::Hue,     usb::uvc::Saturation, usb::uvc::Sharpness, usb::uvc::Gamma,      usb::uvc::WhiteBalance,
};

const QList<ControlProp> kReadOrder = kRangedControls + QList<ControlProp>{
    usb::uvc::AutoWhiteBalance, usb::uvc::BacklightComp, usb::uvc::PowerLineFrequency};

// Zoom, pan, tilt, backlight compensation and power line frequency are left out, so a reset does
// not touch them.
const QList<ControlProp> settingsToReset = {
    usb::uvc::Brightness, usb::uvc::Contrast, usb::uvc::Hue,          usb::uvc::Saturation,
    usb::uvc::Sharpness,  usb::uvc::Gamma,    usb::uvc::WhiteBalance, usb::uvc::AutoWhiteBalance,
};

// Gives an empty string for a control missing from kNames. Every control in the lists above
// therefore needs an entry there, or its range would be stored under the bare suffix.
QString nameOf(ControlProp prop)
{
    return CameraUvcSettings::controlPropToStringMap().value(prop);
}

// Both ends belong to the range: with 0 to 255, 255 passes and 256 is outside. The step is not
// considered.
bool outsideRange(const QJsonObject& range, qint64 value)
{
    return value < range.value(kMin).toInteger() || value > range.value(kMax).toInteger();
}

// A JSON number that is a whole number within the signed 32-bit range.
bool toInt32(const QJsonValue& value, qint32& out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined in C++. 3.0 passes, 3.5 does not.
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return false;
    out = static_cast<qint32>(number);
    return true;
}

} // namespace

const QHash<QString, ControlProp>& CameraUvcSettings::stringToControlPropMap()
{
    static const QHash<QString, ControlProp> map = [] {
        QHash<QString, ControlProp> names;
        for (const auto& [name, prop] : kNames)
            names.insert(name, prop);
        return names;
    }();
    return map;
}

const QHash<ControlProp, QString>& CameraUvcSettings::controlPropToStringMap()
{
    static const QHash<ControlProp, QString> map = [] {
        QHash<ControlProp, QString> props;
        for (const auto& [name, prop] : kNames)
            props.insert(prop, name);
        return props;
    }();
    return map;
}

CameraUvcSettings::CameraUvcSettings(usb::uvc::Controller* controller, InterfaceSource interfaceSource)
    : m_controller(controller)
    , m_interfaceSource(std::move(interfaceSource))
{
}

// Returns a copy taken under the lock, so callers can work on it while another thread stores a
// range.
QJsonObject CameraUvcSettings::rangeCache() const
{
    QMutexLocker locker(&m_rangeMutex);
    return m_rangeCache;
}

void CameraUvcSettings::fillRangeCache()
{
    // One stored range is enough to skip the fill, so a range that failed beside others that
    // succeeded is not retried here. If none was stored, the next call tries all ten again.
    if (!rangeCache().isEmpty())
        return;
    for (const ControlProp prop : kRangedControls)
        storeRange(prop);
}

void CameraUvcSettings::storeRange(ControlProp prop)
{
    usb::uvc::InterfaceDesc iface = m_interfaceSource();
    if (!iface.controllerInterface)
        return;
    const QString key = nameOf(prop) + kRangeSuffix;
    usb::uvc::Range range;
    if (!m_controller->getRange(iface, prop, &range)) {
        qCWarning(cameraSettings) << "Couldn't read UVC range for" << key;
        return;
    }
    // A reported step of 0 or less is stored as 1.
    range.step = std::max(range.step, 1);
    // No value could satisfy such a range: with 10 to 5, every number is below 10 or above 5. Left
    // unstored, it does not block the control.
    if (range.min > range.max) {
        qCWarning(cameraSettings) << "Invalid range" << range.min << range.max << range.step << "for" << key;
        return;
    }
    QMutexLocker locker(&m_rangeMutex);
    m_rangeCache.insert(key, QJsonObject{{kMin, range.min}, {kMax, range.max}, {kStep, range.step}});
}

QJsonObject CameraUvcSettings::read()
{
    fillRangeCache();
    const QJsonObject ranges = rangeCache();
    QJsonObject settings = ranges;
    for (const ControlProp prop : kReadOrder) {
        usb::uvc::InterfaceDesc iface = m_interfaceSource();
        if (!iface.controllerInterface)
            continue;
        const QString name = nameOf(prop);
        int value = 0;
        if (!m_controller->getValue(iface, prop, &value)) {
            qCWarning(cameraSettings) << "Couldn't read UVC value for" << name;
            continue;
        }
        // Without a stored range this is undefined rather than an object, and the value is
        // accepted as read.
        const QJsonValue range = ranges.value(name + kRangeSuffix);
        if (range.isObject() && outsideRange(range.toObject(), value)) {
            qCWarning(cameraSettings) << "Invalid value" << value << "for" << name;
            continue;
        }
        settings.insert(name, value);
    }
    return settings;
}

// Fills the output completely only when it returns true; after a refusal it may hold just the
// number, and the caller drops it.
bool CameraUvcSettings::check(const QString& key, const QJsonValue& value, Write& write) const
{
    const auto prop = stringToControlPropMap().constFind(key);
    // Range keys such as "brightness_range" are unknown here too, so the object from read() cannot
    // be written back whole.
    if (prop == stringToControlPropMap().constEnd()) {
        qCWarning(cameraSettings) << "Refusing unknown UVC setting" << key;
        return false;
    }
    if (!toInt32(value, write.value)) {
        qCWarning(cameraSettings) << "Refusing UVC value that is not a whole number for" << key << ":" << value;
        return false;
    }
    const QJsonValue range = rangeCache().value(key + kRangeSuffix);
    if (range.isObject() && outsideRange(range.toObject(), write.value)) {
        qCWarning(cameraSettings) << "Trying to set invalid value" << write.value << "for" << key;
        return false;
    }
    write.key = key;
    write.prop = *prop;
    return true;
}

bool CameraUvcSettings::write(const QJsonObject& settings)
{
    QList<Write> writes;
    bool acceptable = true;
    // The loop goes on after a refusal so that each bad entry gets its own log line.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        Write write;
        if (check(it.key(), it.value(), write))
            writes.append(write);
        else
            acceptable = false;
    }
    if (!acceptable)
        return false;

    bool success = true;
    for (const Write& write : writes) {
        usb::uvc::InterfaceDesc iface = m_interfaceSource();
        // Controls already written keep their new values; nothing is rolled back.
        if (!iface.controllerInterface)
            return false;
        const bool written = write.prop == usb::uvc::AutoWhiteBalance
                                 ? setAutoWhiteBalance(write.value)
                                 : m_controller->setValue(iface, write.prop, write.value);
        // One failed control does not stop the rest, but the result is still false.
        if (!written) {
            qCDebug(cameraSettings) << "Couldn't set UVC value for" << write.key;
            success = false;
        }
    }
    return success;
}

// Passes the value on without a range check and fetches the interface itself, as it can also be
// called directly, outside write().
bool CameraUvcSettings::setAutoWhiteBalance(qint32 value)
{
    qCDebug(cameraSettings) << "Setting auto whitebalance:" << value;
    usb::uvc::InterfaceDesc iface = m_interfaceSource();
    if (!iface.controllerInterface)
        return false;
    if (!m_controller->setValue(iface, usb::uvc::AutoWhiteBalance, value)) {
        qCDebug(cameraSettings) << "Couldn't write UVC autowhitebalance value.";
        return false;
    }
    return true;
}

// Asks the camera on each call and bypasses the cache, so the numbers come back unadjusted: a step
// of 0 stays 0 here.
QVariantMap CameraUvcSettings::whiteBalanceRange()
{
    qCDebug(campoll) << "Getting whitebalance range";
    usb::uvc::InterfaceDesc iface = m_interfaceSource();
    if (!iface.controllerInterface)
        return {};
    usb::uvc::Range range;
    if (!m_controller->getRange(iface, usb::uvc::WhiteBalance, &range)) {
        qCDebug(cameraSettings) << "Couldn't read UVC whitebalance range.";
        return {};
    }
    return {{kMin, range.min}, {kMax, range.max}, {kStep, range.step}};
}

void CameraUvcSettings::resetToDefaults()
{
    usb::uvc::InterfaceDesc iface = m_interfaceSource();
    if (!iface.controllerInterface) {
        qCDebug(cameraSettings) << "No UVC interfaces found.";
        return;
    }
    qCDebug(cameraSettings) << "Setting UVC image settings to default.";
    // Results are not looked at, so a control that fails to reset does not keep the following ones
    // from being tried.
    for (const ControlProp prop : settingsToReset)
        m_controller->resetValue(iface, prop);
}
