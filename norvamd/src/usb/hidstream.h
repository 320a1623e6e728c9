// One HID interface held open: one hidraw node and the one input stream that
// all the interface's collections share.
//
// Opening a node is dear on Linux: the first open of an interface starts its
// input pipe, and the kernel then sleeps 50 ms under hidraw's global lock,
// which stalls writes to every hidraw device of the machine; the last close
// stops the pipe again. So a device opens each of its interfaces once, when
// the interface is added, and keeps it until the interface goes.
//
// The node is opened twice. A reader thread reads one library handle without
// pause and hands every report to the queues subscribed when it is read;
// writes go through the other handle, one at a time, so that a read and a
// write never run on one library handle at once (the library's handles are
// not thread-safe).
//
// A queue stands for a handle opened when it was subscribed: it sees only the
// reports read from then on (a late answer to an earlier exchange never
// reaches the next one) and, when its collection has report ids, only the
// reports with those ids. The kernel keeps 64 reports per open handle and
// drops whatever arrives while they are unread; the reader empties the node
// at once, so a long stream reaches a slow consumer whole, up to kQueuedBytes
// per queue. A queue that overflows has lost reports: its next read fails.
//
// A read's time-out is measured on the clock, but whether a report came in
// time is the kernel's to say: a report that reached the node before a read
// gave up counts, even when the reader thread was not scheduled to hand it
// over by then (a busy machine). So a read that times out first looks at the
// node and waits for the reader to hand over what the kernel holds.
#pragma once

#include "usb/hidlibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace usb::hid {

class InterfaceStream : public std::enable_shared_from_this<InterfaceStream>
{
public:
    // The longest single report read.
    static constexpr int kMaxReportBytes = 1024;
    // How long the reader waits in one read of the node, and so the longest a
    // close waits for it; also its pause after a read error.
    static constexpr int kReaderWakeMs = 50;
    // The most reports a hidraw node holds unread (the kernel's queue of each
    // open file): a read that gave up waits for no more than these.
    static constexpr int kNodeQueueLength = 64;
    // The most report bytes that one queue keeps unread.
    static constexpr qsizetype kQueuedBytes = 2 * 1024 * 1024;

    class Queue;

    // Opens the node and starts its reader; null when it cannot be opened.
    static std::shared_ptr<InterfaceStream> open(const QString& path);
    ~InterfaceStream();

    InterfaceStream(const InterfaceStream&) = delete;
    InterfaceStream& operator=(const InterfaceStream&) = delete;

    QString path() const { return m_path; }
    // Open, and the node's last read was not an error.
    bool isUsable() const;

    // Closes the interface for good: the reader stops (within kReaderWakeMs),
    // the library handles are closed, and every read, waiting or to come, fails.
    void close();
    // The first half of close(), which returns at once: for closing several
    // interfaces without waiting for their readers one after another.
    void stop();

    // A queue for a handle opened now; null once closed.
    std::shared_ptr<Queue> subscribe(const QList<uint8_t>& reportIds);
    // Queues subscribed now: handles connected to the interface.
    int handleCount() const;
    // One report to the device: bytes written, -1 on failure or once closed.
    int write(const uint8_t* data, size_t length);

private:
    explicit InterfaceStream(const QString& path);
    void run();
    // Under m_mutex.
    void deliver(const QByteArray& report);
    // Under m_mutex: whether a report that reached the node before a read gave
    // up may still come to the queues, `takesSince` the reader's reads of the
    // node since then.
    bool reportOnItsWay(quint64 takesSince) const;

    const QString m_path;
    library::Handle m_reader; // the reader thread's alone
    library::Handle m_writer; // under m_writeMutex
    std::mutex m_writeMutex;
    std::mutex m_closeMutex;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Queue*> m_queues;
    quint64 m_readErrors = 0; // a waiting read fails when this changes
    quint64 m_takes = 0;      // the reader's reads of the node
    bool m_failing = false;   // the node's last read was an error
    bool m_closed = false;
};

// The reports of one handle, in the order read.
class InterfaceStream::Queue
{
public:
    ~Queue();

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Takes the next report: its length; 0 when none came within `timeoutMs`
    // (negative: no limit); -1 when the node's read failed meanwhile, when
    // reports were lost, once the interface is closed or once interrupted.
    int read(QByteArray& report, int timeoutMs);
    // Ends a waiting read at once, and every read from now on fails. From any thread.
    void interrupt();

private:
    friend class InterfaceStream;
    Queue(std::shared_ptr<InterfaceStream> stream, QList<uint8_t> reportIds);
    bool accepts(const QByteArray& report) const;

    const std::shared_ptr<InterfaceStream> m_stream;
    const QList<uint8_t> m_reportIds;
    // Under the stream's mutex.
    std::deque<QByteArray> m_reports;
    qsizetype m_bytes = 0;
    bool m_lost = false;
    bool m_interrupted = false;
};

} // namespace usb::hid
