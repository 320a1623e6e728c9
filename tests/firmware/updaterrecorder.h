// Records what a firmware updater says, in order: its log lines as
// "LEVEL message", its progress, and its phases and ends as events
// ("phase 3 Transferring...", "complete", "failed <message> <phase>").
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace testkit {

template <typename Updater>
struct UpdaterRecorder
{
    using Phase = typename Updater::Phase;

    explicit UpdaterRecorder(Updater& updater)
    {
        QObject::connect(&updater, &Updater::logMessage,
                         [this](const QString&, const QString& level, const QString& message) {
                             lines.append(level + QLatin1Char(' ') + message);
                         });
        QObject::connect(&updater, &Updater::progressChanged, [this](int percent) { progress.append(percent); });
        QObject::connect(&updater, &Updater::phaseChanged, [this](Phase phase, const QString& status) {
            phases.append(phase);
            events.append(QStringLiteral("phase %1 %2").arg(int(phase)).arg(status));
        });
        QObject::connect(&updater, &Updater::updateComplete, [this](int) {
            ++ends;
            events.append(QStringLiteral("complete"));
        });
        QObject::connect(&updater, &Updater::updateFailed, [this](const QString& message, Phase phase) {
            ++ends;
            events.append(QStringLiteral("failed %1 %2").arg(message).arg(int(phase)));
        });
    }

    // Also the ends of phases, as "completed <phase>" events.
    void recordPhaseCompletions(Updater& updater)
    {
        QObject::connect(&updater, &Updater::phaseCompleted, [this](Phase phase, int) {
            events.append(QStringLiteral("completed %1").arg(int(phase)));
        });
    }

    bool stopped() const { return events.contains(QStringLiteral("phase 0 Stopped")); }

    QStringList lines;
    QList<int> progress;
    QList<Phase> phases;
    QStringList events;
    int ends = 0;
};

} // namespace testkit
