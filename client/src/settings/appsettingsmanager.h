// The application's one settings object: the persistent logging settings in the user's settings store, four flags
// that live only while the process runs, and launch at login, which belongs to the system. It also holds what the
// user is to be told about the files the program keeps for them (the settings store, the log) when one cannot be
// used.
#pragma once

#include "settings/loggingswitches.h"

#include <QObject>
#include <QString>

class AppSettingsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showFaceLabels READ getShowFaceLabels WRITE setShowFaceLabels NOTIFY showFaceLabelsChanged)
    Q_PROPERTY(bool showDistance READ getShowDistance WRITE setShowDistance NOTIFY showDistanceChanged)
    Q_PROPERTY(bool usePercentageUnits READ getUsePercentageUnits WRITE setUsePercentageUnits
                   NOTIFY usePercentageUnitsChanged)
    // Why a file the program keeps for the user cannot be used, with what to do; empty while all is well.
    Q_PROPERTY(QString fileProblem READ fileProblem NOTIFY fileProblemChanged)

public:
    // A store that cannot be used (a FIFO, a device, a link to another user's file or to nothing) is told at once,
    // as a warning and in fileProblem; it is then neither read (every getter answers its default) nor written.
    explicit AppSettingsManager(QObject* parent = nullptr);

    // The settings store's file: the one the default QSettings of the application's identity reads and writes.
    static QString storeFile();

    QString fileProblem() const { return m_fileProblem; }
    // Tells the user about a file the program keeps for them: one warning, and fileProblem, for each new text.
    void reportFileProblem(const QString& problem);
    // The same for a problem already logged where it arose: fileProblem alone.
    void showFileProblem(const QString& problem);

    // Asks the system on every call; a refused change leaves one warning and nothing else.
    Q_INVOKABLE bool getLaunchOnStart();
    Q_INVOKABLE void setAppLaunchesOnStart(bool start);

    // The setters of these four write on every call and emit nothing: their callers start the follow-up. A write the
    // store refuses is told through fileProblem; a change-only setter then emits nothing.
    Q_INVOKABLE bool getLogDebugToFile();
    Q_INVOKABLE void setLogDebugToFile(bool log);
    Q_INVOKABLE int getLogLevel() const;
    // Writes and emits logLevelChanged only when the level differs from the stored one.
    Q_INVOKABLE void setLogLevel(int level);
    Q_INVOKABLE QString getDebugCategories() const;
    Q_INVOKABLE void setDebugCategories(QString categories);
    Q_INVOKABLE bool getUseCustomCategories() const;
    Q_INVOKABLE void setUseCustomCategories(bool enable);
    Q_INVOKABLE bool getPrettyPrintJson() const;
    Q_INVOKABLE void setPrettyPrintJson(bool prettyPrint);

    Q_INVOKABLE bool getPollingEnabled() const { return pollingEnabled; }
    Q_INVOKABLE void setPollingEnabled(bool enabled);
    Q_INVOKABLE bool getShowFaceLabels() const { return showFaceLabels; }
    Q_INVOKABLE void setShowFaceLabels(bool show);
    Q_INVOKABLE bool getShowDistance() const { return showDistance; }
    Q_INVOKABLE void setShowDistance(bool show);
    Q_INVOKABLE bool getUsePercentageUnits() const { return usePercentageUnits; }
    Q_INVOKABLE void setUsePercentageUnits(bool usePercentage);

    // The logging switches by their row in the table. A setter writes only a changed value and then emits the
    // switch's own signal followed by loggingSettingsChanged, after the store holds the new value.
    static QString loggingSwitchKey(LoggingSwitch which);
    static bool loggingSwitchDefault(LoggingSwitch which);
    bool loggingSwitch(LoggingSwitch which) const;
    void setLoggingSwitch(LoggingSwitch which, bool enable);

#define NORVA_SWITCH_ACCESSORS(key, signalStem, absent)                                         \
    Q_INVOKABLE bool get##key() const { return loggingSwitch(LoggingSwitch::key); }             \
    Q_INVOKABLE void set##key(bool enable) { setLoggingSwitch(LoggingSwitch::key, enable); }
    NORVA_LOGGING_SWITCHES(NORVA_SWITCH_ACCESSORS)
#undef NORVA_SWITCH_ACCESSORS

signals:
    void pollingEnabledChanged();
    void logLevelChanged();
    void showFaceLabelsChanged();
    void showDistanceChanged();
    void usePercentageUnitsChanged();
#define NORVA_SWITCH_SIGNAL(key, signalStem, absent) void signalStem##Changed();
    NORVA_LOGGING_SWITCHES(NORVA_SWITCH_SIGNAL)
#undef NORVA_SWITCH_SIGNAL
    void loggingSettingsChanged();
    void fileProblemChanged();

private:
    bool writeKey(const QString& key, const QVariant& value);

    QString m_fileProblem;
    bool pollingEnabled = true;
    bool showFaceLabels = false;
    bool showDistance = false;
    bool usePercentageUnits = true;
};
