/*
 * Turns libusb's hot-plug callbacks into handler calls on a thread of its own. The callbacks just
 * set flags and arm the settle deadline; eventLoop delivers what they noted after libusb's event
 * handling has returned, and sends Settled when the deadline passes. The flags and the deadline
 * need no lock because the event thread alone touches them while it runs. The running flag and the
 * settle time are atomic, as other threads use them too.
 */
#include "usb/os/linux/hotplugsource.h"

#include <libusb.h>

#include <system_error>

namespace usb::os {

using Clock = std::chrono::steady_clock;

// The two callbacks. They run on the event thread, inside libusb's event
// handling, and stay registered (they return 0). They note the event; the
// event loop delivers what one pass of libusb's handling noted.
struct HotplugCallbacks
{
    static int LIBUSB_CALL onDeviceArrived(libusb_context*, libusb_device*, libusb_hotplug_event, void* userData)
    {
        auto* source = static_cast<HotplugSource*>(userData);
        // The first arrival sets the deadline and later ones do not push it back: with 1000 ms,
        // arrivals at 0 and 600 ms share one Settled event at 1000 ms.
        if (!source->m_settleDue)
            source->m_settleDue = Clock::now() + source->settleTime();
        source->m_arrived = true;
        return 0;
    }

    static int LIBUSB_CALL onDeviceLeft(libusb_context*, libusb_device*, libusb_hotplug_event, void* userData)
    {
        static_cast<HotplugSource*>(userData)->m_left = true;
        return 0;
    }
};

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it has to be joined first.
HotplugSource::~HotplugSource()
{
    stop();
}

void HotplugSource::setSettleTime(std::chrono::milliseconds time)
{
    // Applies to the next deadline that is armed; one already running keeps its time.
    m_settleMs.store(time.count());
}

std::chrono::milliseconds HotplugSource::settleTime() const
{
    return std::chrono::milliseconds(m_settleMs.load());
}

QString HotplugSource::start(Handler handler)
{
    // A context marks a started source. The handler passed to a second start is dropped and the
    // first stays in use.
    if (m_context)
        return {};
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result < 0)
        return QStringLiteral("failed to initialise libusb: %1").arg(QString::fromUtf8(libusb_error_name(result)));
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_exit(context);
        return QStringLiteral("Hotplug capabilities are not supported");
    }
    constexpr int kAny = LIBUSB_HOTPLUG_MATCH_ANY;
    if (libusb_hotplug_register_callback(context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS, kAny,
                                         kAny, kAny, &HotplugCallbacks::onDeviceArrived, this, &m_plugCallbackHandle)
        != LIBUSB_SUCCESS) {
        libusb_exit(context);
        return QStringLiteral("Error registering plug callback");
    }
    if (libusb_hotplug_register_callback(context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS, kAny, kAny,
                                         kAny, &HotplugCallbacks::onDeviceLeft, this, &m_unplugCallbackHandle)
        != LIBUSB_SUCCESS) {
        libusb_hotplug_deregister_callback(context, m_plugCallbackHandle);
        libusb_exit(context);
        return QStringLiteral("Error registering unplug callback");
    }

    // The handler, the context and the running flag are set before the thread starts, because the
    // loop reads them from its first pass and would end at once if the flag were still false.
    m_handler = std::move(handler);
    m_context = context;
    m_running.store(true);
    try {
        m_eventThread = std::thread([this] { eventLoop(); });
    } catch (const std::system_error& error) {
        // No thread exists yet, so there is nothing to join. Clearing the context lets a later
        // start try again.
        m_running.store(false);
        libusb_hotplug_deregister_callback(m_context, m_plugCallbackHandle);
        libusb_hotplug_deregister_callback(m_context, m_unplugCallbackHandle);
        libusb_exit(m_context);
        m_context = nullptr;
        return QStringLiteral("Failed to start the hot-plug event thread: %1").arg(QString::fromLocal8Bit(error.what()));
    }
    return {};
}

void HotplugSource::stop()
{
    if (!m_context)
        return;
    // Cleared before the callbacks are deregistered: the loop that this wakes tests the flag, and
    // would go back to waiting if it were still true.
    m_running.store(false);
    // Deregistering wakes the event thread's wait, also one it has yet to enter.
    libusb_hotplug_deregister_callback(m_context, m_plugCallbackHandle);
    libusb_hotplug_deregister_callback(m_context, m_unplugCallbackHandle);
    if (m_eventThread.joinable())
        m_eventThread.join();
    // The thread handles events on this context until it ends, so the context is closed after the
    // join.
    libusb_exit(m_context);
    m_context = nullptr;
    m_handler = nullptr;
}

// During a Settled call the deadline has already been reset, so this arms a new one. While a
// deadline is pending it changes nothing.
void HotplugSource::settleAgain()
{
    // The settle time is only ever armed on the event thread, the handler's.
    if (!m_settleDue)
        m_settleDue = Clock::now() + settleTime();
}

bool HotplugSource::isRunning() const
{
    return m_running.load();
}

void HotplugSource::deliver(Event event)
{
    // Once stop() has cleared the flag, events still noted are dropped instead of starting another
    // handler call.
    if (m_running.load())
        m_handler(event);
}

void HotplugSource::deliverNoted()
{
    if (!m_arrived && !m_left)
        return;
    const Event event = m_arrived ? Event::Arrived : Event::Left;
    m_arrived = false;
    m_left = false;
    deliver(event);
}

void HotplugSource::eventLoop()
{
    while (m_running.load()) {
        if (!m_settleDue) {
            libusb_handle_events_completed(m_context, nullptr);
            deliverNoted();
            continue;
        }
        const Clock::duration remaining = *m_settleDue - Clock::now();
        if (remaining > Clock::duration::zero()) {
            // The cast rounds down, so one microsecond is added to keep the wait from ending just
            // short of the deadline and going round again. With 1.5 s left, micros is 1500001,
            // which gives 1 s and 500001 µs.
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count() + 1;
            timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
            libusb_handle_events_timeout_completed(m_context, &timeout, nullptr);
            deliverNoted();
            continue;
        }
        // Arrivals already waiting belong to this settle time: handle them
        // first, then run the one settle event for all of them.
        timeval now{0, 0};
        libusb_handle_events_timeout_completed(m_context, &now, nullptr);
        deliverNoted();
        // Reset after the arrivals above, which therefore do not arm a deadline of their own, and
        // before the handler runs, so that its settleAgain() can arm the next one.
        m_settleDue.reset();
        deliver(Event::Settled);
    }
}

} // namespace usb::os
