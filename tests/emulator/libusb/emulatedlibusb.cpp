/*
 * Serves libusb's hot-plug calls from an in-memory list of devices, so that a test decides when a
 * device comes and goes. An arrival or departure goes through raise(), which queues an event on
 * the open contexts that have a matching callback; handleEvents(), behind the event-handling
 * calls, takes events off its context's queue and runs the callbacks. The shared state sits in one
 * State under one mutex, and one condition variable wakes the waiting handlers. The mutex is
 * released around callbacks, so that these may call the library again.
 */
#include "emulatedlibusb.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using Clock = std::chrono::steady_clock;

// The library's opaque types.
struct libusb_device
{
    // A copy of the test's description, so the caller of deviceArrived() need not keep its own.
    emu::libusb::UsbDevice device;
};

namespace {

// One registered callback with its filter. The fields left at LIBUSB_HOTPLUG_MATCH_ANY accept
// every device.
struct Registration
{
    libusb_hotplug_callback_handle handle = 0;
    int events = 0;
    int vendorId = LIBUSB_HOTPLUG_MATCH_ANY;
    int productId = LIBUSB_HOTPLUG_MATCH_ANY;
    int deviceClass = LIBUSB_HOTPLUG_MATCH_ANY;
    libusb_hotplug_callback_fn callback = nullptr;
    void* userData = nullptr;

    // The event must be in the mask and each of the three filters must fit: with vendorId 0x1234
    // and the rest at MATCH_ANY, any product and class of vendor 0x1234 matches.
    bool matches(libusb_hotplug_event event, const emu::libusb::UsbDevice& device) const
    {
        return (events & event) != 0 && (vendorId == LIBUSB_HOTPLUG_MATCH_ANY || vendorId == device.vendorId)
               && (productId == LIBUSB_HOTPLUG_MATCH_ANY || productId == device.productId)
               && (deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || deviceClass == device.deviceClass);
    }
};

// A raised event waiting in one context's queue. It names its callbacks by handle and not by
// pointer, since a callback may be deregistered before the event is delivered.
struct Event
{
    libusb_hotplug_event kind = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    std::shared_ptr<libusb_device> device;
    // The callbacks registered when the event was raised.
    std::vector<libusb_hotplug_callback_handle> handles;
};

// Everything of the emulated library, behind one lock.
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<libusb_context*> contexts;
    libusb_context* defaultContext = nullptr;
    int defaultReferences = 0;
    // Devices now present, read only by registrations with LIBUSB_HOTPLUG_ENUMERATE. An arrival is
    // appended without a check for duplicates.
    std::vector<emu::libusb::UsbDevice> attached;
    // Counts on over all contexts and is not cleared by reset(), so a late deregistration cannot
    // hit a newer callback.
    libusb_hotplug_callback_handle nextHandle = 0;

    int initResult = 0;
    bool hotplugCapability = true;
    // Result by single event bit; an event without an entry is accepted.
    std::map<int, int> registerResults;

    static State& get()
    {
        // Never destroyed: at exit, an event thread of the program under test
        // may still wait on `changed` (see the HID bus).
        static State* const state = new State;
        return *state;
    }
};

constexpr std::chrono::seconds kDefaultEventWait{60};

} // namespace

// Defined at global scope because libusb.h declares the type there. The fields are read and
// written under State::mutex.
struct libusb_context
{
    std::vector<Registration> callbacks;
    std::deque<Event> events;
    int wakeups = 0;       // deregistrations not yet seen by an event handler
    bool handling = false; // a thread is inside event handling (libusb's event lock)
    bool waiting = false;  // ... and waits for an event
};

namespace {

// Turns the caller's context into a live one, with State::mutex held. A pointer is only looked up
// in the set and not dereferenced, so a closed context gives null; a null argument means the
// default context, which is null too until libusb_init(nullptr).
libusb_context* resolve(State& state, libusb_context* context)
{
    if (context)
        return state.contexts.count(context) ? context : nullptr;
    return state.defaultContext;
}

// Whether the handle was registered.
bool removeRegistration(libusb_context& context, libusb_hotplug_callback_handle handle)
{
    auto& callbacks = context.callbacks;
    // Handles are unique, so at most one entry goes. An unknown handle leaves the list as it is.
    const auto end = std::remove_if(callbacks.begin(), callbacks.end(),
                                    [handle](const Registration& r) { return r.handle == handle; });
    const bool found = end != callbacks.end();
    callbacks.erase(end, callbacks.end());
    return found;
}

// Updates the list of attached devices and queues the event under one lock, so a registration on
// another thread sees either both or neither.
void raise(libusb_hotplug_event kind, const emu::libusb::UsbDevice& device)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (kind == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        state.attached.push_back(device);
    } else {
        auto& attached = state.attached;
        // A departing device is found by bus and device number alone; its vendor, product and
        // class need not be filled in for this, though the callbacks' filters still use them.
        attached.erase(std::remove_if(attached.begin(), attached.end(),
                                      [&](const emu::libusb::UsbDevice& d) {
                                          return d.bus == device.bus && d.devnum == device.devnum;
                                      }),
                       attached.end());
    }
    // One device object serves the events of all contexts and lives until the last of them is
    // delivered.
    const auto shared = std::make_shared<libusb_device>(libusb_device{device});
    for (libusb_context* context : state.contexts) {
        Event event{kind, shared, {}};
        for (const Registration& registration : context->callbacks) {
            if (registration.matches(kind, device))
                event.handles.push_back(registration.handle);
        }
        // An event that no callback wants is not queued, so it does not end a handler's wait.
        if (!event.handles.empty())
            context->events.push_back(std::move(event));
    }
    // All contexts share the condition variable, so every waiter must wake and check its own
    // condition; waking a single one could pick a thread of another context.
    state.changed.notify_all();
}

// Waits for an event, a deregistration, a set *completed or the time-out, then delivers what is
// queued. It returns 0 in each of these cases, so the caller cannot tell a time-out from a
// delivery.
int handleEvents(libusb_context* given, Clock::duration timeout, int* completed)
{
    State& state = State::get();
    std::unique_lock<std::mutex> lock(state.mutex);
    libusb_context* context = resolve(state, given);
    if (!context)
        return LIBUSB_ERROR_INVALID_PARAM;
    // One deadline covers both waits below: with a time-out of 1 s, 400 ms spent waiting for
    // another handler leave 600 ms for an event.
    const Clock::time_point deadline = Clock::now() + timeout;

    // One event handler at a time, as libusb's event lock does.
    while (context->handling) {
        // The flag is checked again after a time-out, so a handler that gets its turn just at the
        // deadline still goes on.
        if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout && context->handling)
            return 0;
    }
    // A flag has to keep other handlers out, because the mutex is released while callbacks run.
    context->handling = true;

    context->waiting = true;
    state.changed.notify_all();
    // The condition is checked before the first wait, so events or deregistrations from before
    // this call end it at once.
    while (context->events.empty() && context->wakeups == 0 && !(completed && *completed)) {
        if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    context->waiting = false;
    // Clears all pending wake-ups together: three deregistrations before a call make one early
    // return, not three.
    context->wakeups = 0;

    // The queue is read afresh each round, so an event raised by or during a callback is delivered
    // in this same call.
    while (!context->events.empty()) {
        Event event = std::move(context->events.front());
        context->events.pop_front();
        for (libusb_hotplug_callback_handle handle : event.handles) {
            // Looked up anew for each handle, since the callback before it may have changed the
            // list while the mutex was free.
            const auto found = std::find_if(context->callbacks.begin(), context->callbacks.end(),
                                            [handle](const Registration& r) { return r.handle == handle; });
            if (found == context->callbacks.end())
                continue; // deregistered meanwhile
            // A copy, because the entry may be moved or erased once the lock is released.
            const Registration registration = *found;
            lock.unlock();
            // Passes the context as the caller gave it, so callbacks on the default context
            // receive null.
            const int finished = registration.callback(given, event.device.get(), event.kind, registration.userData);
            lock.lock();
            if (finished == 1)
                removeRegistration(*context, handle);
        }
    }

    context->handling = false;
    state.changed.notify_all();
    return 0;
}

// Seconds and microseconds add up: {2, 500000} gives 2.5 s. {0, 0} makes the call deliver what is
// queued without waiting.
Clock::duration durationOf(const struct timeval* tv)
{
    if (!tv)
        return kDefaultEventWait;
    return std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
}

} // namespace

namespace emu::libusb {

void deviceArrived(const UsbDevice& device)
{
    raise(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, device);
}

void deviceLeft(const UsbDevice& device)
{
    raise(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, device);
}

void setInitResult(int result)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initResult = result;
}

// Decides on new registrations only; callbacks already registered go on receiving events.
void setHotplugCapability(bool present)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hotplugCapability = present;
}

// `event` must be a single event bit, since registration looks the two bits up one by one.
void setRegisterResult(int event, int result)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.registerResults[event] = result;
}

int openContextCount()
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.contexts.size());
}

// A callback that deregisters itself by returning 1 is no longer counted once its handler has
// removed it.
int registeredCallbackCount()
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    int count = 0;
    for (const libusb_context* context : state.contexts)
        count += static_cast<int>(context->callbacks.size());
    return count;
}

// An event leaves the queue before its callbacks run, so 0 does not mean that they have returned;
// idle() tells that. An event for two callbacks of one context counts once.
int pendingEventCount()
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    int count = 0;
    for (const libusb_context* context : state.contexts)
        count += static_cast<int>(context->events.size());
    return count;
}

bool idle()
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Both conditions are needed: just after raise() the handler is still marked as waiting but
    // the queue is filled, and while a callback runs the queue may be empty but the mark is off.
    // Without open contexts the result is true.
    return std::all_of(state.contexts.begin(), state.contexts.end(),
                       [](const libusb_context* context) { return context->events.empty() && context->waiting; });
}

// Raises no departure for the devices it forgets, and leaves callbacks and queued events in place.
void reset()
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initResult = 0;
    state.hotplugCapability = true;
    state.registerResults.clear();
    state.attached.clear();
}

} // namespace emu::libusb

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initResult < 0)
        return state.initResult;
    // The default context is shared and counted: two libusb_init(nullptr) calls need two
    // libusb_exit(nullptr) calls before it goes.
    if (!context) {
        if (!state.defaultContext) {
            state.defaultContext = new libusb_context;
            state.contexts.insert(state.defaultContext);
        }
        ++state.defaultReferences;
        return LIBUSB_SUCCESS;
    }
    *context = new libusb_context;
    state.contexts.insert(*context);
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* context)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!context) {
        if (!state.defaultContext || --state.defaultReferences > 0)
            return;
        context = state.defaultContext;
        state.defaultContext = nullptr;
    }
    // A context that is not in the set is ignored. Deleting one drops its callbacks and
    // undelivered events, so no thread may still be handling its events.
    if (state.contexts.erase(context))
        delete context;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
        return 1;
    case LIBUSB_CAP_HAS_HOTPLUG:
        return state.hotplugCapability ? 1 : 0;
    default:
        return 0;
    }
}

const char* LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

// Checks the capability first, then the arguments, then the refusals set by the test; nothing is
// registered unless all pass.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* given, int events, int flags, int vendorId,
                                                 int productId, int deviceClass, libusb_hotplug_callback_fn callback,
                                                 void* userData, libusb_hotplug_callback_handle* handle)
{
    State& state = State::get();
    std::unique_lock<std::mutex> lock(state.mutex);
    libusb_context* context = resolve(state, given);
    if (!state.hotplugCapability)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    constexpr int kAllEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    if (!context || events == 0 || (events & ~kAllEvents) != 0 || (flags & ~LIBUSB_HOTPLUG_ENUMERATE) != 0
        || !callback)
        return LIBUSB_ERROR_INVALID_PARAM;
    for (const int event : {LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT}) {
        const auto refused = state.registerResults.find(event);
        // One refused bit refuses the whole registration, also when the other event of the mask
        // would be accepted.
        if ((events & event) != 0 && refused != state.registerResults.end() && refused->second != LIBUSB_SUCCESS)
            return refused->second;
    }

    Registration registration;
    registration.handle = ++state.nextHandle;
    registration.events = events;
    registration.vendorId = vendorId;
    registration.productId = productId;
    registration.deviceClass = deviceClass;
    registration.callback = callback;
    registration.userData = userData;
    // Registered and, below, the attached devices copied under the same lock: a device that
    // arrives meanwhile is either in the copy or raises an event, never both.
    context->callbacks.push_back(registration);
    if (handle)
        *handle = registration.handle;

    if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0) {
        std::vector<emu::libusb::UsbDevice> present;
        for (const emu::libusb::UsbDevice& device : state.attached) {
            if (registration.matches(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, device))
                present.push_back(device);
        }
        // Released so that the callback may call the library; the loop runs over the copy, which
        // other threads cannot change.
        lock.unlock();
        for (const emu::libusb::UsbDevice& device : present) {
            // Lives only for this one call, so the callback must not keep the pointer.
            libusb_device wrapped{device};
            if (callback(given, &wrapped, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData) == 1) {
                lock.lock();
                removeRegistration(*context, registration.handle);
                break;
            }
        }
    }
    return LIBUSB_SUCCESS;
}

// Does not wait for a running callback: one that a handler has already picked may still run after
// this returns, so its user data must live on until then.
void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* given, libusb_hotplug_callback_handle handle)
{
    State& state = State::get();
    std::lock_guard<std::mutex> lock(state.mutex);
    libusb_context* context = resolve(state, given);
    if (!context)
        return;
    if (!removeRegistration(*context, handle))
        return; // deregistering twice is harmless and wakes nobody
    // Counted, not just signalled, so that a handler which is not waiting yet also sees it.
    ++context->wakeups;
    state.changed.notify_all();
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* context, struct timeval* tv, int* completed)
{
    return handleEvents(context, durationOf(tv), completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* context, struct timeval* tv)
{
    return handleEvents(context, durationOf(tv), nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* context, int* completed)
{
    return handleEvents(context, kDefaultEventWait, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* context)
{
    return handleEvents(context, kDefaultEventWait, nullptr);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* device)
{
    // Keeps the low 8 bits, as libusb's return type demands: bus 257 would read as 1.
    return static_cast<uint8_t>(device->device.bus);
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device)
{
    return static_cast<uint8_t>(device->device.devnum);
}

} // extern "C"
