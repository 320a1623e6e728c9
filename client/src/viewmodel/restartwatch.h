// The end of a restart that is no firmware update (a factory reset, a setting that restarts the device), for the
// device the window shows. The device library locks the device for the restart and ends the lock when the device is
// back, or when the restart's bound has passed without it. As the lock ends the watch reads where the device is now on
// the bus (deviceplace::locateDevice: a bar without its camera part, a camera in its recovery mode, a bar in its DFU
// bootloader, gone) and words a device that is not back as itself, whole: named, where it is, what to do. A device
// back as itself ends the restart without a word.
//
// The words follow the bus until the user has read them: each change of the registry's device list (a device added,
// removed, its details changed) and of the USB devices has the watch read the bus again. A device that comes back
// as itself after the bound, at its port or another, takes its words away, as one back within the bound never had
// any; one that turns up as something else (in its recovery mode, without its camera part) is told as what it is now.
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
    // No restart is followed any more (a firmware upgrade took the lock over); its words stay, as they are now.
    void cancel()
    {
        m_trace.reset();
        m_told.reset();
    }
    bool following() const { return m_trace.has_value(); }

    // The words of the last restart that ended without the device back as itself; "" otherwise.
    QString words() const { return m_words; }
    // The user has read them: they no longer follow the bus.
    void dismiss();

signals:
    void wordsChanged();

private:
    // The words for the ended restart's device as the bus holds it now; none, and nothing more to follow, once it is
    // back as itself.
    void tell();
    // The bus changed while the words are shown.
    void follow();
    void setWords(const QString& words);

    QPointer<DeviceController> m_controller;
    QString m_sysfsRoot = QString::fromLatin1(usb::sysfs::kDefaultRoot);
    deviceplace::RestartCause m_cause = deviceplace::RestartCause::Setting;
    std::optional<deviceplace::DeviceTrace> m_trace;
    // The device of the ended restart whose words are shown, and what restarted it.
    std::optional<deviceplace::DeviceTrace> m_told;
    deviceplace::RestartCause m_toldCause = deviceplace::RestartCause::Setting;
    QString m_words;
};
