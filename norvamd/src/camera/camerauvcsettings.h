// The camera's UVC image controls under thirteen fixed names, read and written
// as one JSON object: each name holds the control's current value, and
// "<name>_range" an object with "min", "max" and "step" for the ten controls
// whose range is kept. Ranges are read once per camera object; values afresh.
#pragma once

#include "usb/uvccontroller.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>

class CameraUvcSettings
{
public:
    // Hands out the camera's video-control interface (a null transport when
    // the camera has none); asked anew for every control.
    using InterfaceSource = std::function<usb::uvc::InterfaceDesc()>;

    CameraUvcSettings(usb::uvc::Controller* controller, InterfaceSource interfaceSource);

    // The settings object. Ranges are filled first while none is stored; a
    // control that cannot be read, or reads outside its range, is left out.
    QJsonObject read();
    // Writes the given controls. Every key and value is checked first (a known
    // name, a whole 32-bit number, within the stored range); when one is
    // refused nothing is written. True when every control was written, and for
    // an empty object.
    bool write(const QJsonObject& settings);
    void fillRangeCache();
    bool setAutoWhiteBalance(qint32 value);
    // The white-balance-temperature range as the camera reports it, or an empty map.
    QVariantMap whiteBalanceRange();
    // Sets brightness, contrast, hue, saturation, sharpness, gamma, white
    // balance and its automatic mode back to the camera's defaults.
    void resetToDefaults();

    QJsonObject rangeCache() const;

    static const QHash<QString, usb::uvc::ControlProp>& stringToControlPropMap();
    static const QHash<usb::uvc::ControlProp, QString>& controlPropToStringMap();

private:
    struct Write
    {
        QString key;
        usb::uvc::ControlProp prop;
        qint32 value;
    };

    bool check(const QString& key, const QJsonValue& value, Write& write) const;
    void storeRange(usb::uvc::ControlProp prop);

    usb::uvc::Controller* m_controller;
    InterfaceSource m_interfaceSource;
    mutable QMutex m_rangeMutex;
    QJsonObject m_rangeCache;
};
