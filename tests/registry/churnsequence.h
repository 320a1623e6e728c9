// A seeded random sequence of plugs and unplugs, as a user with a desk full of
// devices makes them: in rounds, each a burst of steps a few milliseconds
// apart, after which the program's device list must settle to what is
// plugged. The same seed and device list give the same steps wherever they
// are played: over the emulated machine (tst_churn) or over a real kernel's
// USB devices. The sequence knows nothing of how a device is plugged.
#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>

namespace churn {

enum class Kind {
    Camera,        // a camera alone
    BarWithCamera, // a bar's audio part and its camera part behind the bar's own hub
    AudioBar,      // a bar's audio part alone
    Recovery,      // a camera in its boot loader: one HID interface
};

struct Device
{
    Kind kind = Kind::Camera;
    QString name; // unique; names the device in the steps' text
};

// How late the drivers of a plugged device bind, and udev gives access to
// its hidraw nodes, in ms after the USB device; 0: at once. Played where the
// machine can be told (the emulated one).
struct Late
{
    int videoMs = 0;
    int hidrawMs = 0;
    int accessMs = 0;
};

// A camera's restart, as the program asks it for (a setting the camera takes by restarting): it leaves the bus
// so long after the request and comes back so long after it left.
struct Restart
{
    int leaveMs = 0;
    int backMs = 0;
};

struct Step
{
    enum class Action { Plug, Unplug, Restart };
    Action action = Action::Plug;
    int device = 0;  // index into the device list
    int pauseMs = 0; // before the step
    Late late;       // of a plug
    Restart restart; // of a restart: of the device's camera (a bar's camera part)
};

struct Options
{
    int stepsPerRound = 12;
    int maxPauseMs = 4;
    // Of the plugs, so many percent have a driver or udev late, each by up to maxLateMs.
    int latePercent = 30;
    int maxLateMs = 30;
    // Of the steps that would unplug a device with a camera, so many percent restart its camera instead, leaving
    // after up to maxRestartLeaveMs and back after up to maxRestartBackMs. 0: none (and no draws for them, so that
    // the sequences of a seed stay those it always gave).
    int restartPercent = 0;
    int maxRestartLeaveMs = 5;
    int maxRestartBackMs = 40;
};

class Sequence
{
public:
    Sequence(quint32 seed, QList<Device> devices, Options options = {});

    quint32 seed() const { return m_seed; }
    const QList<Device>& devices() const { return m_devices; }
    // The steps of the next round: each picks a device and plugs it when it
    // is out, unplugs it (or restarts its camera) when it is in (a device may
    // come and go several times in one round).
    QList<Step> nextRound();
    // Whether each device is plugged after the steps handed out so far.
    const QList<bool>& plugged() const { return m_plugged; }
    // "plug camera2, video 12 ms late", "restart bar1's camera, leaves after 2 ms, back after 30 ms", for a failure's
    // report.
    QString describe(const Step& step) const;

private:
    quint32 m_seed;
    QList<Device> m_devices;
    Options m_options;
    QRandomGenerator m_random;
    QList<bool> m_plugged;
};

// A desk of devices: so many of each kind, named "camera1", "bar1", "audio1", "recovery1"...
QList<Device> desk(int cameras, int barsWithCameras, int audioBars, int recoveries);

} // namespace churn
