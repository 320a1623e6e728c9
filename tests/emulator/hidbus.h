// The emulated HID bus. The emulator library exports the hidapi functions the
// product calls, and the product's own hidraw node functions (enumerate,
// open, read, write, close), and serves them from this bus, so that test programs that
// link it in place of the HID library drive the product's own code against
// emulated devices.
//
// Semantics follow hidraw: opens are shared; every open handle has its own
// input queue of 64 reports, sees only the reports produced after it was
// opened and loses those that come while its queue is full; closing a handle
// drops its queue.
//
// The library is as unforgiving as hidapi 0.13: its init, exit, enumerate,
// free_enumeration, open, open_path, close and error(NULL) replace one
// process-wide error text, and every transfer on a handle replaces the
// handle's own. Two threads in the former at once, or in two calls on one
// handle at once, would free a text twice: the emulated library prints what
// happened and aborts the program instead. The product's node functions keep
// no process-wide state: their listings, opens and closes run beside anything,
// and only two calls on one node at once abort.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace emu {

// A report the device produces, `delayMs` after the event that caused it.
struct Report
{
    QByteArray data;
    int delayMs = 0;
};

// Answers one written report (as written, report id byte included) with zero
// or more reports. Runs on the writer's thread, outside the bus lock.
using Responder = std::function<QList<Report>(const QByteArray& written)>;

struct HidInterfaceSpec
{
    // The interface's top-level collections; when `reportDescriptor` is empty,
    // each is one application collection of usage 1 without report ids.
    QList<ushort> usagePages{0xFF00};
    // The report descriptor. The enumeration lists its collections as hidapi
    // 0.13 on hidraw does (hiddescriptor.h): nested collections included.
    QByteArray reportDescriptor;
    ushort vendorId = 0;
    ushort productId = 0;
    ushort releaseNumber = 0x0100;
    QString serialNumber;
    QString manufacturer;
    QString product;
    int interfaceNumber = 0;
};

// One HID interface of an emulated device: one hidraw node, one path, and one
// input stream shared by all its collections, as hidraw has it.
class HidInterface
{
public:
    QString path() const;
    HidInterfaceSpec spec() const;

    void setResponder(Responder responder);
    // An unsolicited report, delivered to every handle open when it is produced.
    void sendReport(const QByteArray& data, int delayMs = 0);

    // Every report written to the interface, in order, byte for byte.
    QList<QByteArray> written() const;
    void clearWritten();
    int openHandleCount() const;

    // Fault switches.
    void setRefuseOpen(bool refuse);                // opens of the node fail
    bool refusesOpen() const;
    void setWriteResult(std::optional<int> result); // hid_write returns this (-1: refused, 0 or short)
    // hid_write fails (-1) for every report the predicate picks; a refused
    // report never reaches the device and is not recorded. Empty: none.
    void setWriteRefusal(std::function<bool(const QByteArray& report)> refuses);
    void setReadError(bool fail);                   // hid_read_timeout returns -1
    // A reader thread that is not scheduled (a busy machine): while on, the
    // waits on the node that take time (the program's reader thread waits so)
    // do not see the reports queued for them, as if the waiting thread did not
    // run. The first look at the node (a wait of no time, from any thread) that
    // finds a report ends it, as the reader's thread would run at last. Shows
    // whether the program counts a report that reached the node in time but
    // that its reader had not handed over when a read gave up.
    void setReaderStalled(bool stalled);
    void setSilent(bool silent);                    // the responder is not called
    // A device slower than its reader: replies are held back until this many
    // reads on the interface have timed out, and come at the end of the last
    // of them (so the next read finds them). 0 switches it off. The reads
    // counted are the library's reads and the program's own reads of its
    // queues, each of which looks at the node once when it gives up; the waits
    // of the program's reader thread are not.
    void setLateReplies(int timedOutReads);
    // The hold switch: while on, writes are accepted and recorded as ever,
    // and every report the device produces (replies and unsolicited reports)
    // waits. Switching it off delivers them, in order, to the handles open
    // then, each after its own delay counted from the release.
    void setHeld(bool held);
    // Reports waiting for the release.
    int heldCount() const;
    // Returns once no other thread is inside this interface's responder, as
    // the kernel's hidraw disconnect waits for a write in progress. Called
    // after the interface is unplugged (no responder starts then); once it
    // returns, what the responder uses may go.
    void settle() const;
    // The interrupt endpoint's polling interval: the interface produces at
    // most one report per interval, later ones wait their turn. 0 (the
    // default): reports come when they are due.
    void setReportInterval(std::chrono::microseconds interval);
    // A stream that waits while a handle's queue is full, in place of losing
    // what comes then: the kernel's queue loses reports whenever the reader is
    // not scheduled for 64 intervals, which a busy machine decides, not the
    // program. With it, a reader that does not drain its node stops the
    // stream, whatever the scheduler does.
    void setWaitsForRoom(bool waits);
    // Reports produced and not yet due.
    int pendingCount() const;

    struct State;
    explicit HidInterface(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> m_state;
};

// The life of an emulated device object, for the tasks it leaves on the
// bus's timer thread (restarts and the like): a task runs only while the
// object lives; end(), in the object's destructor, waits for a running one.
class DeviceLife
{
public:
    // Runs `task` on the bus's timer thread after `delayMs`, unless the life has ended.
    void later(int delayMs, std::function<void()> task) const;
    void end();

private:
    struct State
    {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class HidBus
{
public:
    static HidBus& instance();

    // Plugs an interface in; its path is "/dev/hidrawN" with the lowest N free, as hidraw gives out its minors, unless
    // `path` is given. A number stays taken after its interface is unplugged until the last handle on it closes.
    std::shared_ptr<HidInterface> add(const HidInterfaceSpec& spec, const QString& path = {});
    // Unplugs an interface: its handles fail from now on and waiting reads return -1, once the reports the
    // device sent before it went are read, as the kernel keeps them: the program's node reads and waits and
    // hidapi's read without a time-out give them first; hidapi's timed read fails at once (its poll sees the
    // hang-up first).
    void remove(const QString& path);
    std::shared_ptr<HidInterface> find(const QString& path) const;
    // Unplugs everything, clears the counters and counts again.
    void reset();

    // Runs `task` on the bus's timer thread after `delayMs` (device restarts and the like).
    void after(int delayMs, std::function<void()> task);
    // Ends the timer thread for good: a task that runs now completes first, the others are dropped, and after()
    // takes no more. Its tasks use Qt's files, whose error texts are read through the application object, so a
    // program ends it before that object goes.
    void stopTimer();
    bool timerStopped() const;

    int initCount() const; // hid_init calls not yet matched by hid_exit
    void setInitResult(int result);

    // Handles opened on `path` (hid_open_path or node opens that gave one) and
    // closed, since the last reset.
    int openCount(const QString& path) const;
    int closeCount(const QString& path) const;
    // Whether opens and closes are counted (the default). The counts of a node add up over every device that had
    // its number: a run of thousands of plugs that reads no counts (a soak, a benchmark of the
    // program's memory) switches them off, and the counts so far go.
    void setNodesCounted(bool counted);

private:
    HidBus() = default;
};

} // namespace emu
