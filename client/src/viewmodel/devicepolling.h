// The selected device's three repeating cycles: the HID poll and the UVC poll (first a short while after the
// selection, then one interval after each tick) and the preset pictures' refresh. Each tick announces itself and
// starts its own next one, whether or not the view model then asks the device for anything. The two polls run
// while the user's polling switch is on and the main window is shown; switched on again, both poll at once. The
// refresh runs from the selection on, whatever the switch and the window, except while a firmware upgrade pauses
// it.
//
// Part of the view model; everything runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

class AppSettingsManager;
class QTimer;
struct ViewModelDelays;

class DevicePolling : public QObject
{
    Q_OBJECT

public:
    // `settings` null: polling is on.
    explicit DevicePolling(AppSettingsManager* settings, QObject* parent = nullptr);

    // firstPollMs, pollMs and thumbnailRefreshMs.
    void setDelays(const ViewModelDelays& delays);

    // The user's polling switch.
    bool pollingEnabled() const;
    // Whether a device is selected: without one the polls stay off.
    void setDeviceSelected(bool selected) { m_deviceSelected = selected; }
    // The main window shown and not minimised; a change starts or stops the polls.
    void setWindowFocused(bool focused);

    // The cycles of a newly selected device: the first polls after firstPollMs, the refresh after its interval.
    void start();
    // Every cycle stops: the selection moves on, or the view model goes.
    void stop();
    // The refresh alone: paused while a firmware upgrade runs, started again after it.
    void startThumbnailRefresh();
    void stopThumbnailRefresh();
    bool thumbnailRefreshActive() const;

public slots:
    // Starts the polls, each polling once at once, when the switch is on, the window shown and a device selected;
    // stops them otherwise.
    void updatePollingTimers();

signals:
    void hidPollDue();
    void uvcPollDue();
    void thumbnailRefreshDue();

private:
    QTimer* makeCycle(void (DevicePolling::*due)(), const int DevicePolling::*intervalMs);

    QPointer<AppSettingsManager> m_settings;
    int m_firstPollMs = 0;
    int m_pollMs = 0;
    int m_thumbnailRefreshMs = 0;
    bool m_deviceSelected = false;
    bool m_windowFocused = true;
    QTimer* m_hidPollTimer = nullptr;
    QTimer* m_uvcPollTimer = nullptr;
    QTimer* m_thumbnailTimer = nullptr;
};
