/*
 * Draws rounds of plug, unplug and restart steps from one seeded generator and words a step for a
 * report. The generator and the plugged flags carry over from round to round, so a round depends
 * on all those drawn before it. The flags follow the steps handed out, whether or not anyone has
 * played them. A separate function builds the device list that the steps index.
 */
#include "churnsequence.h"

#include <QStringList>

namespace churn {

// The flags are sized from the member, since the parameter has been moved from by then; this
// relies on m_devices being declared before m_plugged.
Sequence::Sequence(quint32 seed, QList<Device> devices, Options options)
    : m_seed(seed)
    , m_devices(std::move(devices))
    , m_options(options)
    , m_random(seed)
    , m_plugged(m_devices.size(), false)
{
}

// The order and number of draws are part of the result: one draw added, dropped or moved changes
// the later steps of every seed.
QList<Step> Sequence::nextRound()
{
    QList<Step> steps;
    if (m_devices.isEmpty())
        return steps;
    // Inclusive of `most`; a limit of zero or less gives 0 without a draw.
    const auto upTo = [this](int most) { return most > 0 ? m_random.bounded(most + 1) : 0; };
    for (int index = 0; index < m_options.stepsPerRound; ++index) {
        Step step;
        step.device = m_random.bounded(int(m_devices.size()));
        step.pauseMs = upTo(m_options.maxPauseMs);
        step.action = m_plugged.at(step.device) ? Step::Action::Unplug : Step::Action::Plug;
        const Kind kind = m_devices.at(step.device).kind;
        // The percent draw comes last, so it is made only for a plugged device with a camera and
        // restarts enabled. At 25, draws 0 to 24 restart.
        if (step.action == Step::Action::Unplug && m_options.restartPercent > 0
            && (kind == Kind::Camera || kind == Kind::BarWithCamera)
            && int(m_random.bounded(100)) < m_options.restartPercent) {
            step.action = Step::Action::Restart;
            // Braces evaluate left to right, which fixes the leave draw before the back draw.
            step.restart = {upTo(m_options.maxRestartLeaveMs), upTo(m_options.maxRestartBackMs)};
        }
        // A restarted device still counts as plugged, so its next step is an unplug or another
        // restart.
        m_plugged[step.device] = step.action != Step::Action::Unplug;
        if (step.action == Step::Action::Plug && int(m_random.bounded(100)) < m_options.latePercent) {
            // One of the three is late, or all of them.
            switch (m_random.bounded(4)) {
            case 0:
                // With maxLateMs 30 this is 0 to 29 plus 1, so a chosen delay is never 0, which
                // would mean not late.
                step.late.videoMs = 1 + upTo(m_options.maxLateMs - 1);
                break;
            case 1:
                step.late.hidrawMs = 1 + upTo(m_options.maxLateMs - 1);
                break;
            case 2:
                step.late.accessMs = 1 + upTo(m_options.maxLateMs - 1);
                break;
            default:
                step.late = {1 + upTo(m_options.maxLateMs - 1), 1 + upTo(m_options.maxLateMs - 1),
                             1 + upTo(m_options.maxLateMs - 1)};
                break;
            }
        }
        steps.append(step);
    }
    return steps;
}

QString Sequence::describe(const Step& step) const
{
    if (step.action == Step::Action::Restart) {
        const Device& device = m_devices.at(step.device);
        return QStringLiteral("%1 ms, restart %2, leaves after %3 ms, back after %4 ms")
            .arg(step.pauseMs)
            .arg(device.kind == Kind::Camera ? device.name : device.name + QStringLiteral("'s camera"))
            .arg(step.restart.leaveMs)
            .arg(step.restart.backMs);
    }
    QString text = QStringLiteral("%1 ms, %2 %3")
                       .arg(step.pauseMs)
                       .arg(step.action == Step::Action::Plug ? QStringLiteral("plug") : QStringLiteral("unplug"),
                            m_devices.at(step.device).name);
    QStringList late;
    if (step.late.videoMs)
        late.append(QStringLiteral("video %1 ms").arg(step.late.videoMs));
    if (step.late.hidrawMs)
        late.append(QStringLiteral("hidraw %1 ms").arg(step.late.hidrawMs));
    if (step.late.accessMs)
        late.append(QStringLiteral("access %1 ms").arg(step.late.accessMs));
    if (!late.isEmpty())
        text += QStringLiteral(", late: ") + late.join(QStringLiteral(", "));
    return text;
}

// Kinds are appended in a fixed order, numbered from 1: desk(2, 1, 0, 0) gives camera1, camera2,
// bar1 at indexes 0 to 2.
QList<Device> desk(int cameras, int barsWithCameras, int audioBars, int recoveries)
{
    QList<Device> devices;
    const auto add = [&devices](int count, Kind kind, const QString& prefix) {
        for (int number = 1; number <= count; ++number)
            devices.append(Device{kind, prefix + QString::number(number)});
    };
    add(cameras, Kind::Camera, QStringLiteral("camera"));
    add(barsWithCameras, Kind::BarWithCamera, QStringLiteral("bar"));
    add(audioBars, Kind::AudioBar, QStringLiteral("audio"));
    add(recoveries, Kind::Recovery, QStringLiteral("recovery"));
    return devices;
}

} // namespace churn
