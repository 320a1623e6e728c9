#include "usb/hidstream.h"

#include "core/logging.h"
#include "usb/hidcontroller.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace usb::hid {

InterfaceStream::InterfaceStream(const QString& path)
    : m_path(path)
    , m_reader(path)
    , m_writer(path)
{
}

std::shared_ptr<InterfaceStream> InterfaceStream::open(const QString& path)
{
    std::shared_ptr<InterfaceStream> stream(new InterfaceStream(path));
    if (!stream->m_reader.isOpen() || !stream->m_writer.isOpen())
        return nullptr;
    stream->m_thread = std::thread([reader = stream.get()] { reader->run(); });
    return stream;
}

// The reader holds no reference to the stream, so this never runs on it.
InterfaceStream::~InterfaceStream()
{
    close();
}

bool InterfaceStream::isUsable() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closed && !m_failing;
}

void InterfaceStream::stop()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void InterfaceStream::close()
{
    stop();
    const std::lock_guard<std::mutex> closing(m_closeMutex);
    if (m_thread.joinable())
        m_thread.join();
    m_reader.close();
    const std::lock_guard<std::mutex> writing(m_writeMutex);
    m_writer.close();
}

std::shared_ptr<InterfaceStream::Queue> InterfaceStream::subscribe(const QList<uint8_t>& reportIds)
{
    std::shared_ptr<Queue> queue(new Queue(shared_from_this(), reportIds));
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return nullptr;
    m_queues.push_back(queue.get());
    return queue;
}

int InterfaceStream::handleCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_queues.size());
}

int InterfaceStream::write(const uint8_t* data, size_t length)
{
    const std::lock_guard<std::mutex> writing(m_writeMutex);
    return m_writer.write(data, length);
}

void InterfaceStream::run()
{
    std::vector<uint8_t> buffer(kMaxReportBytes);
    for (;;) {
        // The report is taken from the node and handed to the queues under the
        // lock, so that a read that gives up finds it either still in the node
        // or in its queue (reportOnItsWay()).
        int n = m_reader.wait(kReaderWakeMs);
        if (n > 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            n = m_reader.read(buffer.data(), buffer.size(), 0);
            if (n > 0)
                deliver(QByteArray(reinterpret_cast<const char*>(buffer.data()), n));
            ++m_takes;
            m_changed.notify_all();
        }
        // A node whose device has gone fails every read at once: the waiting
        // reads learn it now, and the reader pauses before it tries again.
        const bool failed = n < 0;
        bool changed = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            changed = std::exchange(m_failing, failed) != failed;
            if (failed) {
                ++m_readErrors;
                m_changed.notify_all();
            }
            if (m_closed)
                return;
        }
        if (changed && failed)
            qCDebug(hid_) << "Reading" << m_path << "failed; trying again every" << kReaderWakeMs << "ms";
        else if (changed)
            qCDebug(hid_) << "Reading" << m_path << "works again";
        if (failed) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(kReaderWakeMs), [this] { return m_closed; }))
                return;
        }
    }
}

void InterfaceStream::deliver(const QByteArray& report)
{
    for (Queue* queue : m_queues) {
        if (queue->m_lost || !queue->accepts(report))
            continue;
        if (queue->m_bytes + report.size() > kQueuedBytes) {
            queue->m_lost = true;
            queue->m_reports.clear();
            queue->m_bytes = 0;
            continue;
        }
        queue->m_reports.push_back(report);
        queue->m_bytes += report.size();
    }
}

bool InterfaceStream::reportOnItsWay(quint64 takesSince) const
{
    // Once the reader has taken as many reports as the node holds, every one
    // that was there when the read gave up has been handed over, however fast
    // the device goes on sending.
    return takesSince < quint64(kNodeQueueLength) && m_reader.wait(0) > 0;
}

InterfaceStream::Queue::Queue(std::shared_ptr<InterfaceStream> stream, QList<uint8_t> reportIds)
    : m_stream(std::move(stream))
    , m_reportIds(std::move(reportIds))
{
}

InterfaceStream::Queue::~Queue()
{
    const std::lock_guard<std::mutex> lock(m_stream->m_mutex);
    std::vector<Queue*>& queues = m_stream->m_queues;
    queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
}

void InterfaceStream::Queue::interrupt()
{
    const std::lock_guard<std::mutex> lock(m_stream->m_mutex);
    m_interrupted = true;
    m_stream->m_changed.notify_all();
}

bool InterfaceStream::Queue::accepts(const QByteArray& report) const
{
    return m_reportIds.isEmpty() || m_reportIds.contains(static_cast<uint8_t>(report.at(0)));
}

int InterfaceStream::Queue::read(QByteArray& report, int timeoutMs)
{
    InterfaceStream& stream = *m_stream;
    std::unique_lock<std::mutex> lock(stream.m_mutex);
    const quint64 readErrors = stream.m_readErrors;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::optional<quint64> takesAtDeadline;
    for (;;) {
        if (m_lost || m_interrupted || stream.m_closed)
            return -1;
        if (!m_reports.empty()) {
            report = m_reports.front();
            m_reports.pop_front();
            m_bytes -= report.size();
            return static_cast<int>(report.size());
        }
        // The node's read failed while this one waited, or failed last: its
        // device has gone, or the node is read again after a pause.
        if (stream.m_failing || stream.m_readErrors != readErrors)
            return -1;
        if (takesAtDeadline) {
            // Past the time: only what reached the node in time may still come.
            if (!stream.reportOnItsWay(stream.m_takes - *takesAtDeadline))
                return 0;
            stream.m_changed.wait(lock);
        } else if (timeoutMs < 0) {
            stream.m_changed.wait(lock);
        } else if (stream.m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            takesAtDeadline = stream.m_takes;
        }
    }
}

} // namespace usb::hid
