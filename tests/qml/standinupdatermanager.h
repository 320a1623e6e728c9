// A stand-in for the firmware update manager that the firmware views bind to, registered in its place by the view
// tests and the screenshot programs. Its properties are writable and its signals are emitted by the test, so that
// a view can be put into any moment of any flow; the starts record their calls; the pickers answer from device
// rows the test sets. The file path conversion is the manager's own. tst_standins compares its names and types with
// the real class.
#pragma once

#include "firmware/diagnosticupdatermanager.h"
#include "recordedcalls.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class StandInUpdaterManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning MEMBER isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int currentPhase MEMBER currentPhase NOTIFY currentPhaseChanged)
    Q_PROPERTY(int progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBarUpdateRunning MEMBER isBarUpdateRunning NOTIFY isBarUpdateRunningChanged)
    Q_PROPERTY(bool isCameraUpdateRunning MEMBER isCameraUpdateRunning NOTIFY isCameraUpdateRunningChanged)
    Q_PROPERTY(QString failureReason MEMBER failureReason NOTIFY failureReasonChanged)
    Q_PROPERTY(QString failureMessage MEMBER failureMessage NOTIFY failureReasonChanged)
    Q_PROPERTY(QString bootloaderNotice MEMBER bootloaderNotice NOTIFY bootloaderNoticeChanged)
    Q_PROPERTY(QVariantList bootloaderTargets MEMBER bootloaderTargets NOTIFY bootloaderNoticeChanged)

    // Test controls; the interface check skips names that start with "recorded".
    Q_PROPERTY(QVariantList recordedCalls MEMBER recordedCalls NOTIFY recordedCallsChanged)
    // The devices behind the pickers, each a map {name, id}; "" for a kind with none.
    Q_PROPERTY(QVariantList recordedAudioDevices MEMBER recordedAudioDevices NOTIFY recordedCallsChanged)
    Q_PROPERTY(QVariantList recordedCameraDevices MEMBER recordedCameraDevices NOTIFY recordedCallsChanged)
    Q_PROPERTY(QVariantList recordedBarDevices MEMBER recordedBarDevices NOTIFY recordedCallsChanged)
    // The device of each flow's last start ("audio", "camera", "bar" to an id), as updatedDeviceId() answers; a
    // start with an id tells updateStarted.
    Q_PROPERTY(QVariantMap recordedUpdated MEMBER recordedUpdated NOTIFY recordedCallsChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE void startUpdate(const QString& pfaFilePath, const QString& deviceId)
    {
        record("startUpdate", {pfaFilePath, deviceId});
        recordedUpdated.insert(QStringLiteral("audio"), deviceId);
        emit updateStarted(QStringLiteral("audio"));
    }
    // As the test set it, else the device the last start of that flow named.
    Q_INVOKABLE QString updatedDeviceId(const QString& flow) const { return recordedUpdated.value(flow).toString(); }
    Q_INVOKABLE void stopUpdate() { record("stopUpdate"); }
    Q_INVOKABLE QStringList getAvailableDevices()
    {
        return pick("getAvailableDevices", recordedAudioDevices, QStringLiteral("No audio devices available"));
    }
    Q_INVOKABLE QString getDeviceIdByIndex(int index) const { return idAt(recordedAudioDevices, index); }
    Q_INVOKABLE QStringList getAvailableCameraDevices()
    {
        return pick("getAvailableCameraDevices", recordedCameraDevices, QStringLiteral("No video devices available"));
    }
    Q_INVOKABLE QString getCameraDeviceIdByIndex(int index) const { return idAt(recordedCameraDevices, index); }
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath, const QString& deviceId)
    {
        record("startCameraUpdate", {firmwarePath, deviceId});
        recordedUpdated.insert(QStringLiteral("camera"), deviceId);
        emit updateStarted(QStringLiteral("camera"));
    }
    Q_INVOKABLE QStringList getAvailableBarDevices()
    {
        return pick("getAvailableBarDevices", recordedBarDevices, QStringLiteral("No bar devices available"));
    }
    Q_INVOKABLE QString getBarDeviceIdByIndex(int index) const { return idAt(recordedBarDevices, index); }
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath, const QString& deviceId)
    {
        record("startBarUpdate", {firmwarePath, deviceId});
        recordedUpdated.insert(QStringLiteral("bar"), deviceId);
        emit updateStarted(QStringLiteral("bar"));
    }
    Q_INVOKABLE void startUpdate(const QString& pfaFilePath) { record("startUpdate", {pfaFilePath}); }
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath) { record("startCameraUpdate", {firmwarePath}); }
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath) { record("startBarUpdate", {firmwarePath}); }
    Q_INVOKABLE QString urlToLocalPath(const QUrl& url) const { return DiagnosticUpdaterManager::localPath(url); }
    Q_INVOKABLE void refreshBootloaders() { record("refreshBootloaders"); }

    // Test controls.
    Q_INVOKABLE void recordedReset()
    {
        recordedCalls.clear();
        recordedAudioDevices.clear();
        recordedCameraDevices.clear();
        recordedBarDevices.clear();
        recordedUpdated.clear();
        emit recordedCallsChanged();
    }
    Q_INVOKABLE QStringList recordedCallNames() const { return recordedcalls::names(recordedCalls); }

signals:
    void logMessageReceived(const QString& timestamp, const QString& level, const QString& message);
    void phaseStatusChanged(int phaseNumber, const QString& phaseStatus);
    void phaseTimeUpdated(int phaseNumber, int actualDuration, int expectedDuration);
    void updateCompleted(int totalSeconds);
    void updateErrorOccurred(const QString& errorMessage);
    void isRunningChanged();
    void currentPhaseChanged();
    void progressChanged();
    void statusMessageChanged();
    void isBarUpdateRunningChanged();
    void barCameraStatusChanged(const QString& status);
    void barCameraTimeUpdated(int duration);
    void barCameraPhaseStatusChanged(int phaseNumber, const QString& phaseStatus, int progressPercent);
    void barPhaseStatusChanged(int phaseNumber, const QString& phaseStatus);
    void barPhaseTimeUpdated(int phaseNumber, int actualDuration, int expectedDuration);
    void barAudioProgressChanged(int percentage);
    void barUpdateCompleted(int totalSeconds);
    void barUpdateErrorOccurred(const QString& errorMessage);
    void barUpdateStatusChanged(const QString& status);
    void isCameraUpdateRunningChanged();
    void cameraPhaseStatusChanged(int phaseNumber, const QString& phaseStatus, int progressPercent);
    void cameraUpdateCompleted(int totalSeconds);
    void cameraUpdateErrorOccurred(const QString& errorMessage);
    void cameraUpdateStatusChanged(const QString& status);
    void failureReasonChanged();
    void bootloaderNoticeChanged();
    void updateStarted(const QString& flow);

    void recordedCallsChanged();

public:
    bool isRunning = false;
    int currentPhase = 0;
    int progress = 0;
    QString statusMessage = QStringLiteral("Ready");
    bool isBarUpdateRunning = false;
    bool isCameraUpdateRunning = false;
    QString failureReason;
    QString failureMessage;
    QString bootloaderNotice;
    QVariantList bootloaderTargets;

    QVariantList recordedCalls;
    QVariantList recordedAudioDevices;
    QVariantList recordedCameraDevices;
    QVariantList recordedBarDevices;
    QVariantMap recordedUpdated;

private:
    void record(const char* name, const QVariantList& arguments = {})
    {
        recordedcalls::append(recordedCalls, name, arguments);
        emit recordedCallsChanged();
    }

    // What a picker of the manager returns: a placeholder and the names, or the one line saying there is none.
    QStringList pick(const char* name, const QVariantList& devices, const QString& none)
    {
        record(name);
        if (devices.isEmpty())
            return {none};
        QStringList shown{QStringLiteral("Select device...")};
        for (const QVariant& device : devices)
            shown.append(device.toMap().value(QStringLiteral("name")).toString());
        return shown;
    }

    static QString idAt(const QVariantList& devices, int index)
    {
        return index >= 1 && index <= devices.size()
                   ? devices.at(index - 1).toMap().value(QStringLiteral("id")).toString()
                   : QString();
    }
};
