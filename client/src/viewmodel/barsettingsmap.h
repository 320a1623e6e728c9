// The selected bar's settings as one flat map the views read and write ("network__ip"; utils::flattenJsonObject):
// the bar's reports go into it, and every entry a view writes goes to the bar at once, as the nested object of the
// changed keys only. While a write waits for its confirmation the polls do not ask for the settings; a report that
// answers the write ends the wait and is not applied, and a write that nobody confirms ends after its time.
//
// The 802.1X password the bar reports never enters the map (the views do not show it) nor the log; it is kept here
// and sent back by an 802.1X write that brings none of its own.
//
// Part of the view model (DeviceViewModel's hidSettings and the flags beside it); everything runs on the GUI thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class AppSettingsManager;
class DeviceController;
class QQmlPropertyMap;
class QTimer;
struct ViewModelDelays;

class BarSettingsMap : public QObject
{
    Q_OBJECT

public:
    // `settings` null: reports are logged compact.
    BarSettingsMap(DeviceController* controller, AppSettingsManager* settings, QObject* parent = nullptr);

    // settingsWriteMs.
    void setDelays(const ViewModelDelays& delays);
    // The device the map belongs to: its reports are taken, its writes and requests go to it.
    void setDeviceId(const QString& id) { m_id = id; }

    QQmlPropertyMap* map() const { return m_map; }
    bool updateInProgress() const { return m_updateInProgress; }
    bool initialized() const { return m_initialized; }
    bool writePending() const { return m_writePending; }
    // The bar has reported its 802.1X settings. A key emptied by the last selection stays in the map with no
    // value: only a reported one counts.
    bool reportsIeee8021x() const;

    // Plain properties: a changed value is stored and announced.
    void setInitialized(bool initialized);
    void setWritePending(bool pending);

    // A new selection: every key emptied, the 802.1X password forgotten; announced.
    void clear();
    // The previous device's request and write no longer hold the polls back; nothing announced.
    void forgetPendingExchanges();
    // The next report is the selection's first again; nothing announced.
    void forgetFirstReport() { m_initialized = false; }

    // Asks the bar for its settings, unless a request or a write is pending: whether it asked.
    bool requestSettings();
    // Several entries (flattened keys) in one write. The 802.1X settings (with "network__auth_mode") without
    // "network__auth_password" carry the password the bar reported.
    void setHidSettingsValues(const QVariantMap& values);
    // One entry, as a view's change of it: stored and written at once (switching off the last of SSH and Telnet
    // switches control off in the same write).
    void setHidSettingsValue(const QString& key, const QVariant& value);

signals:
    void mapChanged();
    void updateInProgressChanged();
    void initializedChanged();
    void writePendingChanged();
    // The selection's first report went into the map.
    void firstReportApplied();

private:
    void onHidSettingsReported(const QString& id, const QJsonObject& settings);
    void onHidSettingsValueChanged(const QString& key, const QVariant& value);
    void onHidSettingsWriteComplete();
    void beginHidSettingsWrite();

    QPointer<DeviceController> m_controller;
    QPointer<AppSettingsManager> m_settings;
    QString m_id;
    QQmlPropertyMap* m_map = nullptr;
    QString m_ieee8021xPassword;
    bool m_updateInProgress = false;
    bool m_initialized = false;
    bool m_writePending = false;
    bool m_requestPending = false;
    int m_writeTimeoutMs = 0;
    QTimer* m_writeTimer = nullptr;
};
