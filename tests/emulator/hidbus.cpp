#include "hidbus.h"

#include "hidbushandles.h"
#include "hiddescriptor.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace emu {

namespace {

struct Pending
{
    Clock::time_point due;
    QByteArray data;
};

// What hidraw keeps of unread reports per open handle.
constexpr size_t kHandleQueueLength = 64;

} // namespace

// Shared by the bus, the interface objects handed to tests and the open handles.
struct HidInterface::State
{
    QString path;
    HidInterfaceSpec spec;
    Responder responder;
    std::deque<Pending> pending; // produced later, sorted by due time
    std::set<hid_device_*> handles;
    std::multiset<std::thread::id> answering; // threads inside the responder now
    QList<QByteArray> written;
    bool plugged = true;
    bool refuseOpen = false;
    std::optional<int> writeResult;
    std::function<bool(const QByteArray&)> refusesWrite;
    bool readError = false;
    bool readerStalled = false; // see setReaderStalled()
    bool silent = false;
    int lateReplies = 0;   // timed-out reads before held replies come
    int timedOutReads = 0;
    QList<Report> held;
    bool heldByTest = false;     // the hold switch
    QList<Report> waitingForRelease;
    std::chrono::microseconds reportInterval{0};
    Clock::time_point lastDue; // of the last report produced
    bool waitsForRoom = false; // see setWaitsForRoom()
};

} // namespace emu

// The HID library's opaque handle.
struct hid_device_
{
    std::shared_ptr<emu::HidInterface::State> interface;
    std::deque<QByteArray> queue;
    bool nonBlocking = false;
    bool read = false; // a reader has read the handle
    std::wstring lastError;
    // The call running on the handle; see HandleCall.
    std::atomic<const char*> inCall{nullptr};
};

namespace emu {

namespace {

[[noreturn]] void misuse(const char* call, const char* other, const char* what)
{
    std::fprintf(stderr,
                 "emulated hidapi: %s called while %s runs on another thread: %s. The real library frees the same "
                 "error text twice and corrupts its heap; aborting.\n",
                 call, other, what);
    std::fflush(stderr);
    std::abort();
}

// A call that replaces the library's process-wide error text: init, exit,
// enumerate, free_enumeration, open, open_path, close and error(NULL). One
// thread at a time; a call may make others on its own thread (hid_open opens
// the path it found).
class GlobalCall
{
public:
    explicit GlobalCall(const char* name)
    {
        if (s_depth++ > 0)
            return;
        const char* other = nullptr;
        if (!s_inside.compare_exchange_strong(other, name))
            misuse(name, other, "the library's process-wide calls are not thread-safe");
        // The real calls take a while (udev, open and ioctl): so do these, so
        // that calls of two threads that are not kept apart meet.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ~GlobalCall()
    {
        if (--s_depth == 0)
            s_inside = nullptr;
    }

    GlobalCall(const GlobalCall&) = delete;
    GlobalCall& operator=(const GlobalCall&) = delete;

private:
    static inline std::atomic<const char*> s_inside{nullptr};
    static inline thread_local int s_depth = 0;
};

// A call on one handle, which replaces the handle's error text: one at a time
// per handle, whatever the calls (a read and a write, two reads).
class HandleCall
{
public:
    HandleCall(hid_device* dev, const char* name)
        : m_dev(dev)
    {
        const char* other = nullptr;
        if (!m_dev->inCall.compare_exchange_strong(other, name))
            misuse(name, other, "one library handle is used by one thread at a time");
    }
    ~HandleCall() { m_dev->inCall = nullptr; }

    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

private:
    hid_device* m_dev;
};

struct NodeCounts
{
    int opens = 0;
    int closes = 0;
};

// Everything of the bus, behind one lock.
struct Bus
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<QString, std::shared_ptr<HidInterface::State>> interfaces;
    // Interfaces unplugged while handles were open on them: the kernel frees a hidraw minor at the last close of a
    // device that has gone, and until then no new device gets its number.
    std::map<const HidInterface::State*, QString> departing;
    int initCount = 0;
    int initResult = 0;
    std::map<QString, NodeCounts> counts;
    bool countNodes = true; // see setNodesCounted()

    std::multimap<Clock::time_point, std::function<void()>> tasks;
    std::condition_variable tasksChanged;
    std::thread timer;
    bool stopping = false;

    static Bus& get()
    {
        // Never destroyed: at exit, threads of the program under test may still
        // wait on `changed`, and glibc's pthread_cond_destroy blocks until no
        // thread waits on it, which readers that keep reading put off without
        // end. Only the timer thread is stopped then.
        static Bus* const bus = new Bus;
        static const struct TimerStop
        {
            ~TimerStop() { bus->stopTimer(); }
        } timerStop;
        return *bus;
    }

    // Moves the reports that are due into the queues of the handles open now;
    // a full queue loses them. Done before every look at the queues, so that a
    // handle's queue at a report's due time is its queue now.
    static void release(HidInterface::State& state, Clock::time_point now)
    {
        while (!state.pending.empty() && state.pending.front().due <= now && !waitsForRoom(state)) {
            for (hid_device_* handle : state.handles) {
                if (handle->queue.size() < kHandleQueueLength)
                    handle->queue.push_back(state.pending.front().data);
            }
            state.pending.pop_front();
        }
    }

    // A stream that waits for room holds its next report while the queue of a
    // handle somebody reads is full (a handle only written to fills and loses
    // reports, as ever).
    static bool waitsForRoom(const HidInterface::State& state)
    {
        return state.waitsForRoom
               && std::any_of(state.handles.begin(), state.handles.end(), [](const hid_device_* handle) {
                      return handle->read && handle->queue.size() >= kHandleQueueLength;
                  });
    }

    // Called with the lock held.
    void produce(HidInterface::State& state, const QByteArray& data, int delayMs)
    {
        if (state.heldByTest) {
            state.waitingForRelease.append(Report{data, delayMs});
            return;
        }
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0));
        if (state.reportInterval.count() > 0) {
            due = std::max(due, state.lastDue + state.reportInterval);
            state.lastDue = due;
        }
        const auto at = std::upper_bound(state.pending.begin(), state.pending.end(), due,
                                         [](Clock::time_point t, const Pending& p) { return t < p.due; });
        state.pending.insert(at, Pending{due, data});
        release(state, Clock::now());
        changed.notify_all();
    }

    // The node of the lowest number free, as hidraw hands out its minors.
    QString freeNode() const
    {
        for (int number = 0;; ++number) {
            const QString path = QStringLiteral("/dev/hidraw%1").arg(number);
            if (interfaces.count(path))
                continue;
            const bool held = std::any_of(departing.begin(), departing.end(),
                                          [&path](const auto& entry) { return entry.second == path; });
            if (!held)
                return path;
        }
    }

    void unplug(HidInterface::State& state)
    {
        if (!state.handles.empty())
            departing[&state] = state.path;
        // What the device sent before it went is in the handles' queues, as in the kernel's buffers.
        release(state, Clock::now());
        state.plugged = false;
        state.pending.clear();
        state.held.clear();
        state.waitingForRelease.clear();
        changed.notify_all();
    }

    void runTimer()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (tasks.empty()) {
                tasksChanged.wait(lock);
                continue;
            }
            const auto next = tasks.begin();
            // A copy: reset() may drop the task while this thread waits.
            const Clock::time_point due = next->first;
            if (due > Clock::now()) {
                tasksChanged.wait_until(lock, due);
                continue;
            }
            std::function<void()> task = std::move(next->second);
            tasks.erase(next);
            lock.unlock();
            task();
            lock.lock();
        }
    }

    void stopTimer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            tasks.clear();
        }
        tasksChanged.notify_all();
        if (timer.joinable())
            timer.join();
    }

private:
    Bus() = default;
};

std::wstring toWide(const QString& text)
{
    return text.toStdWString();
}

wchar_t* duplicateWide(const QString& text)
{
    const std::wstring wide = toWide(text);
    auto* copy = static_cast<wchar_t*>(std::calloc(wide.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, wide.c_str(), wide.size());
    return copy;
}

int copyWide(const QString& text, wchar_t* out, size_t maxlen)
{
    if (!out || maxlen == 0)
        return -1;
    const std::wstring wide = toWide(text);
    const size_t count = std::min(wide.size(), maxlen - 1);
    std::wmemcpy(out, wide.c_str(), count);
    out[count] = L'\0';
    return 0;
}

} // namespace

HidInterface::HidInterface(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

QString HidInterface::path() const
{
    return m_state->path;
}

HidInterfaceSpec HidInterface::spec() const
{
    return m_state->spec;
}

void HidInterface::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->responder = std::move(responder);
}

void HidInterface::sendReport(const QByteArray& data, int delayMs)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (m_state->plugged)
        bus.produce(*m_state, data, delayMs);
}

// A copy of its own: a list shared with the interface's, which grows on the
// writer's thread, would detach there unseen by the sanitizer.
QList<QByteArray> HidInterface::written() const
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return QList<QByteArray>(m_state->written.cbegin(), m_state->written.cend());
}

void HidInterface::clearWritten()
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->written.clear();
}

int HidInterface::openHandleCount() const
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return static_cast<int>(m_state->handles.size());
}

void HidInterface::setRefuseOpen(bool refuse)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->refuseOpen = refuse;
}

bool HidInterface::refusesOpen() const
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return m_state->refuseOpen;
}

void HidInterface::setWriteResult(std::optional<int> result)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->writeResult = result;
}

void HidInterface::setWriteRefusal(std::function<bool(const QByteArray& report)> refuses)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->refusesWrite = std::move(refuses);
}

void HidInterface::setReadError(bool fail)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    m_state->readError = fail;
    bus.changed.notify_all();
}

void HidInterface::setReaderStalled(bool stalled)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    m_state->readerStalled = stalled;
    bus.changed.notify_all();
}

void HidInterface::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->silent = silent;
}

void HidInterface::setLateReplies(int timedOutReads)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->lateReplies = timedOutReads;
    m_state->timedOutReads = 0;
}

void HidInterface::setHeld(bool held)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    m_state->heldByTest = held;
    if (held)
        return;
    for (const Report& report : std::exchange(m_state->waitingForRelease, {}))
        bus.produce(*m_state, report.data, report.delayMs);
}

void HidInterface::settle() const
{
    Bus& bus = Bus::get();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(bus.mutex);
    bus.changed.wait(lock, [&] {
        return std::all_of(m_state->answering.begin(), m_state->answering.end(),
                           [self](std::thread::id thread) { return thread == self; });
    });
}

int HidInterface::heldCount() const
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return static_cast<int>(m_state->waitingForRelease.size());
}

void HidInterface::setReportInterval(std::chrono::microseconds interval)
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    m_state->reportInterval = interval;
}

void HidInterface::setWaitsForRoom(bool waits)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    m_state->waitsForRoom = waits;
    bus.changed.notify_all();
}

int HidInterface::pendingCount() const
{
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    Bus::release(*m_state, Clock::now());
    return static_cast<int>(m_state->pending.size());
}

HidBus& HidBus::instance()
{
    static HidBus bus;
    return bus;
}

std::shared_ptr<HidInterface> HidBus::add(const HidInterfaceSpec& spec, const QString& path)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    auto state = std::make_shared<HidInterface::State>();
    state->spec = spec;
    state->path = path.isEmpty() ? bus.freeNode() : path;
    if (const auto old = bus.interfaces.find(state->path); old != bus.interfaces.end())
        bus.unplug(*old->second);
    bus.interfaces[state->path] = state;
    return std::make_shared<HidInterface>(state);
}

void HidBus::remove(const QString& path)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    const auto it = bus.interfaces.find(path);
    if (it == bus.interfaces.end())
        return;
    bus.unplug(*it->second);
    bus.interfaces.erase(it);
}

std::shared_ptr<HidInterface> HidBus::find(const QString& path) const
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    const auto it = bus.interfaces.find(path);
    return it == bus.interfaces.end() ? nullptr : std::make_shared<HidInterface>(it->second);
}

void HidBus::reset()
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    for (auto& [path, state] : bus.interfaces)
        bus.unplug(*state);
    bus.interfaces.clear();
    bus.departing.clear();
    bus.initResult = 0;
    bus.counts.clear();
    bus.countNodes = true;
    bus.tasks.clear();
}

void HidBus::after(int delayMs, std::function<void()> task)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (bus.stopping)
        return;
    if (!bus.timer.joinable())
        bus.timer = std::thread([&bus] { bus.runTimer(); });
    bus.tasks.emplace(Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0)), std::move(task));
    bus.tasksChanged.notify_all();
}

void HidBus::stopTimer()
{
    Bus::get().stopTimer();
}

bool HidBus::timerStopped() const
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    return bus.stopping;
}

void DeviceLife::later(int delayMs, std::function<void()> task) const
{
    HidBus::instance().after(delayMs, [state = m_state, task = std::move(task)] {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->alive)
            task();
    });
}

void DeviceLife::end()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->alive = false;
}

int HidBus::initCount() const
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    return bus.initCount;
}

void HidBus::setInitResult(int result)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    bus.initResult = result;
}

void HidBus::setNodesCounted(bool counted)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    bus.countNodes = counted;
    if (!counted)
        bus.counts.clear();
}

int HidBus::openCount(const QString& path) const
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    const auto it = bus.counts.find(path);
    return it == bus.counts.end() ? 0 : it->second.opens;
}

int HidBus::closeCount(const QString& path) const
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    const auto it = bus.counts.find(path);
    return it == bus.counts.end() ? 0 : it->second.closes;
}

} // namespace emu

namespace emu {

// Shared with the program's node functions (hidrawnodes.cpp) through hidbushandles.h.

// Every collection of every interface on the bus, as hidapi lists them.
void forEachCollection(const std::function<void(const QString&, const HidInterfaceSpec&, ushort, ushort)>& each)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    for (const auto& [path, state] : bus.interfaces) {
        const HidInterfaceSpec& spec = state->spec;
        QList<QPair<ushort, ushort>> usages;
        if (spec.reportDescriptor.isEmpty()) {
            for (const ushort page : spec.usagePages)
                usages.append({page, 1});
        } else {
            usages = hidapiUsages(spec.reportDescriptor);
        }
        for (const auto& [page, usage] : usages)
            each(path, spec, page, usage);
    }
}

// An open of the node at `path`, as hidraw gives it: shared with the node's
// other handles, each of which gets every report that arrives after its open.
// A refused open fails as the kernel's: errno EACCES, and ENOENT for a node
// that is not there.
hid_device* openHandle(const char* path)
{
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    const QString node = QString::fromUtf8(path ? path : "");
    const auto it = bus.interfaces.find(node);
    if (it == bus.interfaces.end() || !it->second->plugged) {
        errno = ENOENT;
        return nullptr;
    }
    if (it->second->refuseOpen) {
        errno = EACCES;
        return nullptr;
    }
    // Reports produced before this open belong to the handles open then.
    Bus::release(*it->second, Clock::now());
    auto* handle = new hid_device_;
    handle->interface = it->second;
    it->second->handles.insert(handle);
    if (bus.countNodes)
        ++bus.counts[node].opens;
    return handle;
}

// How a wait for a report stands to the handle's calls.
enum class Waiter
{
    Read,    // the handle's read: its error text is the handle's, its time-out a timed-out read
    Watcher, // another thread's wait beside the handle's reader (a poll of the node)
};

// Waits, with the bus's lock held, until the handle's queue holds a report (1), `milliseconds` have passed (0; a
// negative time waits without limit) or the node fails (-1), as a read and a poll of the node wait. A timed-out read
// (setLateReplies()) is a library read that found nothing, or a look at the node (a watcher's wait of no time) that
// finds nothing, as the program's reads give up; not its reader thread's waits. With `readsWhatCame`, a device that
// has gone gives first what it sent before, as hidraw does (hidapi's timed read fails at the hang-up).
int awaitReport(std::unique_lock<std::mutex>& lock, hid_device* dev, int milliseconds, Waiter waiter,
                bool readsWhatCame = false)
{
    Bus& bus = Bus::get();
    const bool waitsForever = milliseconds < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        HidInterface::State& state = *dev->interface;
        Bus::release(state, Clock::now());
        if (!state.plugged && !dev->queue.empty() && readsWhatCame)
            return 1;
        if (!state.plugged || state.readError) {
            if (waiter == Waiter::Read)
                dev->lastError = state.plugged ? L"Read error" : L"No such device";
            return -1;
        }
        const bool look = waiter == Waiter::Watcher && milliseconds == 0;
        if (!dev->queue.empty()) {
            if (look && state.readerStalled) {
                state.readerStalled = false;
                bus.changed.notify_all();
            }
            if (waiter == Waiter::Read || look || !state.readerStalled)
                return 1;
        }
        const Clock::time_point now = Clock::now();
        if (!waitsForever && now >= deadline) {
            if (waiter == Waiter::Watcher && !look)
                return 0;
            // A late device answers just as its reader gives up.
            if (++state.timedOutReads >= state.lateReplies && !state.held.isEmpty()) {
                for (const Report& reply : std::exchange(state.held, {}))
                    bus.produce(state, reply.data, reply.delayMs);
            }
            return 0;
        }
        Clock::time_point wake = waitsForever ? now + std::chrono::hours(24) : deadline;
        if (!state.pending.empty() && !Bus::waitsForRoom(state))
            wake = std::min(wake, state.pending.front().due);
        bus.changed.wait_until(lock, wake);
    }
}

// A wait on the node beside its reader, which the kernel allows: no call of
// the handle's own, so it is not checked against the handle's transfers.
int waitForReport(hid_device* dev, int milliseconds)
{
    std::unique_lock<std::mutex> lock(Bus::get().mutex);
    return awaitReport(lock, dev, milliseconds, Waiter::Watcher, true);
}

// One report of the handle's queue into `data`, as hid_read_timeout() and the program's node read give it.
int readReport(hid_device* dev, unsigned char* data, size_t length, int milliseconds, bool readsWhatCame)
{
    const HandleCall call(dev, "hid_read_timeout");
    std::unique_lock<std::mutex> lock(Bus::get().mutex);
    dev->read = true;
    const int ready = awaitReport(lock, dev, milliseconds, Waiter::Read, readsWhatCame);
    if (ready <= 0)
        return ready;
    const QByteArray report = dev->queue.front();
    dev->queue.pop_front();
    if (dev->interface->waitsForRoom)
        Bus::get().changed.notify_all();
    const size_t count = std::min(length, static_cast<size_t>(report.size()));
    std::memcpy(data, report.constData(), count);
    return static_cast<int>(count);
}

void closeHandle(hid_device* dev)
{
    {
        const HandleCall onHandle(dev, "hid_close");
        Bus& bus = Bus::get();
        std::lock_guard<std::mutex> lock(bus.mutex);
        dev->interface->handles.erase(dev);
        if (dev->interface->handles.empty())
            bus.departing.erase(dev->interface.get());
        if (bus.countNodes)
            ++bus.counts[dev->interface->path].closes;
        bus.changed.notify_all();
    }
    delete dev;
}

} // namespace emu

// ---------------------------------------------------------------------------
// The hidapi functions, served by the emulated bus.

using emu::Bus;
using emu::GlobalCall;
using emu::HandleCall;

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    const GlobalCall call("hid_init");
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (bus.initResult != 0)
        return bus.initResult;
    ++bus.initCount;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    const GlobalCall call("hid_exit");
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (bus.initCount > 0)
        --bus.initCount;
    return 0;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return "0.13.1-emulated";
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    const GlobalCall call("hid_enumerate");
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    emu::forEachCollection([&](const QString& path, const emu::HidInterfaceSpec& spec, ushort page, ushort usage) {
        if ((vendor_id && vendor_id != spec.vendorId) || (product_id && product_id != spec.productId))
            return;
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(path.toUtf8().constData());
        info->vendor_id = spec.vendorId;
        info->product_id = spec.productId;
        info->serial_number = emu::duplicateWide(spec.serialNumber);
        info->release_number = spec.releaseNumber;
        info->manufacturer_string = emu::duplicateWide(spec.manufacturer);
        info->product_string = emu::duplicateWide(spec.product);
        info->usage_page = page;
        info->usage = usage;
        info->interface_number = spec.interfaceNumber;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    });
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    const GlobalCall call("hid_free_enumeration");
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    const GlobalCall call("hid_open_path");
    return emu::openHandle(path);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    const GlobalCall call("hid_open");
    QString found;
    {
        Bus& bus = Bus::get();
        std::lock_guard<std::mutex> lock(bus.mutex);
        for (const auto& [path, state] : bus.interfaces) {
            const emu::HidInterfaceSpec& spec = state->spec;
            if (spec.vendorId == vendor_id && spec.productId == product_id
                && (!serial_number || spec.serialNumber == QString::fromWCharArray(serial_number))) {
                found = path;
                break;
            }
        }
    }
    return found.isEmpty() ? nullptr : hid_open_path(found.toUtf8().constData());
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (!dev)
        return;
    const GlobalCall call("hid_close");
    emu::closeHandle(dev);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    const HandleCall call(dev, "hid_write");
    Bus& bus = Bus::get();
    const QByteArray report(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    emu::Responder responder;
    std::shared_ptr<emu::HidInterface::State> state;
    std::multiset<std::thread::id>::iterator answering;
    int result = static_cast<int>(length);
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        state = dev->interface;
        if (!state->plugged) {
            dev->lastError = L"No such device";
            return -1;
        }
        if (state->refusesWrite && state->refusesWrite(report)) {
            dev->lastError = L"Write refused";
            return -1;
        }
        if (state->writeResult) {
            result = *state->writeResult;
            if (result <= 0) {
                dev->lastError = L"Write refused";
                return result;
            }
        }
        state->written.append(report);
        if (state->silent || !state->responder)
            return result;
        // The responder runs outside the lock (it may produce reports or
        // unplug its own device); HidInterface::settle() waits for it.
        responder = state->responder;
        answering = state->answering.insert(std::this_thread::get_id());
    }
    const QList<emu::Report> replies = responder(report);
    std::lock_guard<std::mutex> lock(bus.mutex);
    state->answering.erase(answering);
    bus.changed.notify_all();
    if (state->plugged) {
        for (const emu::Report& reply : replies) {
            if (state->lateReplies > state->timedOutReads)
                state->held.append(reply);
            else
                bus.produce(*state, reply.data, reply.delayMs);
        }
    }
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    return emu::readReport(dev, data, length, milliseconds, milliseconds < 0);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout(dev, data, length, dev->nonBlocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    const HandleCall call(dev, "hid_set_nonblocking");
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    dev->nonBlocking = nonblock != 0;
    return 0;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    if (!dev) {
        const GlobalCall call("hid_error(NULL)");
        return L"Emulated HID bus";
    }
    const HandleCall call(dev, "hid_error");
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return dev->lastError.empty() ? L"Success" : dev->lastError.c_str();
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    const HandleCall call(dev, "hid_get_manufacturer_string");
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return emu::copyWide(dev->interface->spec.manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    const HandleCall call(dev, "hid_get_product_string");
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return emu::copyWide(dev->interface->spec.product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    const HandleCall call(dev, "hid_get_serial_number_string");
    std::lock_guard<std::mutex> lock(Bus::get().mutex);
    return emu::copyWide(dev->interface->spec.serialNumber, string, maxlen);
}

} // extern "C"
