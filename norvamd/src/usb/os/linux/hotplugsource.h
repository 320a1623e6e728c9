// USB attach and detach events from libusb's hot-plug callbacks, delivered on
// an event thread of their own.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

struct libusb_context;

namespace usb::os {

class HotplugSource
{
public:
    enum class Event {
        Arrived, // a USB device was attached (any device)
        Left,    // a USB device was detached
        Settled, // the settle time after an arrival has passed
    };
    // Runs on the event thread, one call at a time. The events that one pass
    // of libusb's event handling hands over (all those that came while the
    // handler ran: a hub of devices plugged in at once) take one call: an
    // arrival where any of them is one, else a departure.
    using Handler = std::function<void(Event)>;

    HotplugSource() = default;
    ~HotplugSource(); // stops

    HotplugSource(const HotplugSource&) = delete;
    HotplugSource& operator=(const HotplugSource&) = delete;

    // A device's hidraw and video nodes appear some time after its USB event:
    // after an arrival the handler gets one Settled event once this time has
    // passed, one for all arrivals within it. Default 1000 ms.
    void setSettleTime(std::chrono::milliseconds time);
    std::chrono::milliseconds settleTime() const;
    // From the handler only: one more Settled event once the settle time has
    // passed again (drivers still binding).
    void settleAgain();

    // Opens a libusb context of its own, registers an arrival and a departure
    // callback (any vendor, product and class; devices attached before do not
    // count) and starts the event thread. Returns an empty string when running,
    // otherwise the failure text, with nothing left open:
    // "failed to initialise libusb: <error name>", "Hotplug capabilities are
    // not supported", "Error registering plug callback", "Error registering
    // unplug callback". Starting a running source changes nothing.
    QString start(Handler handler);
    // Deregisters both callbacks (which ends the event thread's wait), joins the
    // thread (a handler call under way completes first) and closes the context.
    // Not to be called from the handler.
    void stop();
    bool isRunning() const;

private:
    friend struct HotplugCallbacks; // the libusb callbacks
    void eventLoop();
    void deliver(Event event);
    // One call for the events the callbacks noted since the last one, if any.
    void deliverNoted();

    Handler m_handler;
    libusb_context* m_context = nullptr;
    int m_plugCallbackHandle = 0;
    int m_unplugCallbackHandle = 0;
    std::atomic<bool> m_running{false};
    std::atomic<std::chrono::milliseconds::rep> m_settleMs{1000};
    std::thread m_eventThread;
    // Event thread only.
    std::optional<std::chrono::steady_clock::time_point> m_settleDue;
    bool m_arrived = false; // noted by the callbacks, not delivered yet
    bool m_left = false;
};

} // namespace usb::os
