// The end of a restart that is no firmware update (a factory reset, a setting that restarts the device), for the
// device the window shows. The device library locks the device for the restart and ends the lock when the device is
// back, or when the restart's bound has passed without it. As the lock ends the watch reads where the device is now on
// the bus (deviceplace::locateDevice: a bar without its camera part, a camera in its recovery mode, a bar in its DFU
// bootloader, gone) and words a device that is not back as itself, whole: named, where it is, what to do. A device
// back as itself ends the restart without a word.
//
// On the GUI thread, driven by the view model's handlers of the controller's signals.
#pragma once

#include "viewmodel/deviceplace.h"

#include <norvamd/common.h>
#include <norvamd/usbsysfs.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class DeviceController;

class RestartWatch : public QObject
{
    Q_OBJECT

public:
    explicit RestartWatch(DeviceController* controller, QObject* parent = nullptr);

    // The sysfs tree the USB bus is read from ("/sys").
    void setSysfsRoot(const QString& root) { m_sysfsRoot = root; }
    // What makes the restart followed (a setting's, unless the device library tells a factory reset).
    void setCause(deviceplace::RestartCause cause)
    {
        if (m_trace)
            m_cause = cause;
    }

    // The device locked for a restart, as the window last listed it. The words of an earlier restart go.
    void begin(const deviceplace::DeviceTrace& trace);
    // The restart's lock ended: where the device is now, and the words for it if it is not back as itself.
    void end();
    // No restart is followed any more (a firmware upgrade took the lock over); its words stay.
    void cancel() { m_trace.reset(); }
    bool following() const { return m_trace.has_value(); }

    // The words of the last restart that ended without the device back as itself; "" otherwise.
    QString words() const { return m_words; }
    // The user has read them.
    void dismiss();

signals:
    void wordsChanged();

private:
    void setWords(const QString& words);

    QPointer<DeviceController> m_controller;
    QString m_sysfsRoot = QString::fromLatin1(usb::sysfs::kDefaultRoot);
    deviceplace::RestartCause m_cause = deviceplace::RestartCause::Setting;
    std::optional<deviceplace::DeviceTrace> m_trace;
    QString m_words;
};
