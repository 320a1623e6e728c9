// What the views need of the application object, without the device library: the real application functions where
// they need nothing else, recorded calls where they would reach further. Registered as "MainApplication" by the
// view tests and the screenshot program.
#pragma once

#include "app/appfunctions.h"
#include "buildinfo/buildinfo.h"
#include "firmware/updateending.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

// Stands between QML views and a test: a view's calls come back out as signals the test can watch,
// and the test sets the state the views read. Properties bound with MEMBER have no setter here, so
// a write through Qt's property system stores the value and emits the notify signal only when it
// changed. Nothing here quits the program, enumerates devices or touches thumbnails. The quit path
// joins several parts: the running flag decides whether cleanup also asks for confirmation, and
// the quit question holds the words to show.
class FakeApplication : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startMinimized MEMBER m_startMinimized NOTIFY startMinimizedChanged)
    Q_PROPERTY(bool debugMode MEMBER m_debugMode NOTIFY debugModeChanged)
    Q_PROPERTY(bool testmode MEMBER m_testmode NOTIFY testmodeChanged)
    Q_PROPERTY(QStringList licenses MEMBER m_licenses NOTIFY licensesChanged)
    Q_PROPERTY(QVariantMap appInfo READ getAppInfo CONSTANT)
    Q_PROPERTY(QObject* rootWindow READ rootWindow NOTIFY rootWindowChanged)
    Q_PROPERTY(bool firmwareUpdateRunning MEMBER m_firmwareUpdateRunning NOTIFY firmwareUpdateRunningChanged)
    Q_PROPERTY(QStringList firmwareUpdateDevices MEMBER m_firmwareUpdateDevices NOTIFY firmwareUpdateDevicesChanged)
    // The quit question, as a test sets it.
    Q_PROPERTY(firmware::QuitQuestion quitQuestion READ quitQuestion WRITE setQuitQuestion NOTIFY quitQuestionChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE QVariantMap getAppInfo() const { return utils::getAppInfo(); }
    Q_INVOKABLE QString getFullVersionString() const { return fullVersionString(); }
    // A name with no text set gives an empty string; m_licenses is not consulted, so listing a
    // licence and giving it a text are separate steps.
    Q_INVOKABLE QString getLicenseText(const QString& fileName) const { return m_licenseTexts.value(fileName); }
    Q_INVOKABLE void copyLicenseToClipboard(const QString& fileName) { emit licenseCopied(fileName); }
    Q_INVOKABLE void updateLogFile() { emit logFileUpdated(); }
    Q_INVOKABLE void updateLoggingRules() { emit loggingRulesUpdated(); }
    Q_INVOKABLE void setRootWindow(QObject* window)
    {
        // Emits even when the same window is set again, after the store, so handlers already read
        // the new window.
        m_rootWindow = window;
        emit rootWindowChanged();
    }
    Q_INVOKABLE void enumerateDevices() { emit devicesEnumerated(); }
    Q_INVOKABLE void removeDeviceThumbnails(const QString& serialNumber) { emit thumbnailsRemoved(serialNumber); }
    // As the application: asks while an update runs, else quits (here: quitRequested only).
    Q_INVOKABLE void cleanup()
    {
        // Comes first and in both cases, so quitRequested alone does not tell whether an update
        // was running: with the flag set, quitConfirmationRequested follows it.
        emit quitRequested();
        if (m_firmwareUpdateRunning)
            emit quitConfirmationRequested();
    }
    // Leaves m_firmwareUpdateRunning as it was, so a later cleanup still asks until the test
    // resets the flag.
    Q_INVOKABLE void quitStoppingUpdates() { emit quitStoppingUpdatesCalled(); }
    Q_INVOKABLE bool mainWindowCloseQuits() const { return m_mainWindowCloseQuits; }

    QObject* rootWindow() const { return m_rootWindow; }
    firmware::QuitQuestion quitQuestion() const { return m_quitQuestion; }
    void setQuitQuestion(const firmware::QuitQuestion& question)
    {
        m_quitQuestion = question;
        emit quitQuestionChanged();
    }

    // Test controls.
    Q_INVOKABLE void setApplicationVersion(const QString& version) { QCoreApplication::setApplicationVersion(version); }
    Q_INVOKABLE void setLicenseText(const QString& fileName, const QString& text) { m_licenseTexts[fileName] = text; }
    // A default-constructed QSettings takes its place from the application's organization and
    // application names, so those decide which stored settings are erased.
    Q_INVOKABLE void clearStoredSettings() { QSettings().clear(); }
    Q_INVOKABLE void requestAbout() { emit aboutRequested(); }
    Q_INVOKABLE void requestRestore() { emit restoreRequested(); }
    // Emits nothing: a view sees the new answer at its next call of mainWindowCloseQuits.
    Q_INVOKABLE void setMainWindowCloseQuits(bool quits) { m_mainWindowCloseQuits = quits; }
    Q_INVOKABLE void setQuitQuestionWords(const QString& title, const QString& text, const QString& accept,
                                          const QString& reject)
    {
        // The braces fill the fields by position, and four strings in the wrong order would still
        // compile.
        setQuitQuestion({title, text, accept, reject});
    }

signals:
    void aboutRequested();
    void restoreRequested();
    void startMinimizedChanged();
    void debugModeChanged();
    void testmodeChanged();
    void licensesChanged();
    void rootWindowChanged();
    void licenseCopied(const QString& fileName);
    void logFileUpdated();
    void loggingRulesUpdated();
    void devicesEnumerated();
    void thumbnailsRemoved(const QString& serialNumber);
    void firmwareUpdateRunningChanged();
    void firmwareUpdateDevicesChanged();
    void quitQuestionChanged();
    void quitConfirmationRequested();
    void quitRequested();
    void quitStoppingUpdatesCalled();

private:
    bool m_startMinimized = false;
    bool m_debugMode = false;
    bool m_testmode = false;
    QStringList m_licenses;
    QHash<QString, QString> m_licenseTexts;
    // Turns null by itself when the window is destroyed, without rootWindowChanged being emitted.
    QPointer<QObject> m_rootWindow;
    bool m_firmwareUpdateRunning = false;
    QStringList m_firmwareUpdateDevices;
    firmware::QuitQuestion m_quitQuestion{QStringLiteral("Firmware Update in Progress"),
                                          QStringLiteral("A firmware update is running."),
                                          QStringLiteral("Stop Update and Quit"), QStringLiteral("Keep Updating")};
    bool m_mainWindowCloseQuits = false;
};
