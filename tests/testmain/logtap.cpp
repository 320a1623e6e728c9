#include "logtap.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <chrono>
#include <list>

namespace norvatest {

struct LogTap::Entry
{
    Receiver receive;
    int calls = 0;        // threads in `receive` now
    bool removed = false; // no call begins any more
};

namespace {

// What the taps share. Made once and never destroyed: a thread may log while the program ends.
struct Taps
{
    std::mutex mutex;
    std::condition_variable callEnded;
    std::list<LogTap::Entry*> entries;
    int live = 0;                         // taps that keep the handler installed, those for the run among them
    QtMessageHandler previous = nullptr;  // the handler before ours; set in the step that installs ours
    bool oneAtATime = false;
    std::recursive_mutex passingOn;       // with oneAtATime: a logger may log again from its own call
};

Taps& taps()
{
    static Taps* const instance = new Taps;
    return *instance;
}

// Whether this thread is in the taps' receivers: a message that a receiver hands to a handler that writes to ours
// (the program's handler takes the one it replaces as its console) goes past the taps. Qt itself sends a message
// logged inside a handler to standard error.
thread_local bool t_inReceiver = false;
// Whether this thread is passing a message on: the same message back from the handler before ours (which took ours as
// its console) has been through the taps already.
thread_local bool t_passingOn = false;

void passToTaps(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (t_passingOn)
        return;
    Taps& shared = taps();
    QtMessageHandler previous = nullptr;
    bool oneAtATime = false;
    QVarLengthArray<LogTap::Entry*, 8> receivers;
    {
        // Ours is installed and `previous` set in one step under this lock: a message that came in between waits here
        // until the handler before ours is known.
        const std::lock_guard<std::mutex> lock(shared.mutex);
        previous = shared.previous;
        oneAtATime = shared.oneAtATime;
        if (!t_inReceiver) {
            for (LogTap::Entry* entry : shared.entries) {
                ++entry->calls;
                receivers.append(entry);
            }
        }
    }

    bool passOn = true;
    if (!receivers.isEmpty()) {
        t_inReceiver = true;
        for (LogTap::Entry* entry : receivers) {
            if (entry->receive(type, context, text) == LogTap::Then::Drop)
                passOn = false;
        }
        t_inReceiver = false;
        bool ended = false;
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            for (LogTap::Entry* entry : receivers)
                ended = (--entry->calls == 0 && entry->removed) || ended;
        }
        if (ended)
            shared.callEnded.notify_all();
    }

    if (!passOn || !previous)
        return;
    t_passingOn = true;
    if (oneAtATime) {
        const std::lock_guard<std::recursive_mutex> lock(shared.passingOn);
        previous(type, context, text);
    } else {
        previous(type, context, text);
    }
    t_passingOn = false;
}

// Under the taps' lock.
void install(Taps& shared)
{
    if (shared.live++ > 0)
        return;
    const QtMessageHandler before = qInstallMessageHandler(&passToTaps);
    if (before != &passToTaps)
        shared.previous = before;
}

} // namespace

bool everyMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
    return true;
}

bool noMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
    return false;
}

LogFilter inCategory(const char* category)
{
    return [name = QByteArray(category)](QtMsgType, const QMessageLogContext& context, const QString&) {
        return context.category && name == context.category;
    };
}

LogTap::LogTap(Receiver receiver)
    : m_entry(new Entry{std::move(receiver)})
{
    Taps& shared = taps();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    install(shared);
    shared.entries.push_back(m_entry);
}

LogTap::~LogTap()
{
    Taps& shared = taps();
    std::unique_lock<std::mutex> lock(shared.mutex);
    m_entry->removed = true;
    shared.entries.remove(m_entry);
    // The last one puts back the handler before ours. A thread that took ours just before still finds `previous`.
    if (--shared.live == 0)
        qInstallMessageHandler(shared.previous);
    shared.callEnded.wait(lock, [this] { return m_entry->calls == 0; });
    lock.unlock();
    delete m_entry;
}

void LogTap::forTheRun(Receiver receiver)
{
    Taps& shared = taps();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    install(shared);
    shared.entries.push_back(new Entry{std::move(receiver)});
}

void LogTap::passOnOneAtATime()
{
    Taps& shared = taps();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.oneAtATime = true;
}

LogCapture::LogCapture(LogFilter keep, LogFilter passOn)
    : m_tap([this, keep = std::move(keep), passOn = std::move(passOn)](
                QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (keep(type, context, text)) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.append(Line{type, QString::fromLatin1(context.category), text});
        }
        return passOn(type, context, text) ? LogTap::Then::PassOn : LogTap::Then::Drop;
    })
{
}

QList<LogCapture::Line> LogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::texts() const
{
    QStringList texts;
    for (const Line& line : lines())
        texts.append(line.text);
    return texts;
}

QStringList LogCapture::texts(QtMsgType type) const
{
    QStringList texts;
    for (const Line& line : lines()) {
        if (line.type == type)
            texts.append(line.text);
    }
    return texts;
}

qsizetype LogCapture::count(const QString& part) const
{
    const QList<Line> all = lines();
    return std::count_if(all.cbegin(), all.cend(), [&part](const Line& line) { return line.text.contains(part); });
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

LogHold::LogHold(LogFilter at, std::function<bool()> until)
    : m_at(std::move(at))
    , m_until(std::move(until))
    , m_tap([this](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        return hold(type, context, text);
    })
{
}

LogHold::~LogHold()
{
    release();
}

LogTap::Then LogHold::hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!m_at(type, context, text))
        return LogTap::Then::PassOn;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_released)
        return LogTap::Then::PassOn;
    ++m_held;
    m_changed.notify_all();
    const QDeadlineTimer deadline(kEventWaitMs);
    while (!m_released && !deadline.hasExpired()) {
        if (m_until) {
            // Asked without the hold's lock: it may wait for locks of the code under test.
            lock.unlock();
            const bool over = m_until();
            lock.lock();
            if (over)
                break;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(m_until ? 1 : kEventWaitMs),
                           [this] { return m_released; });
    }
    return LogTap::Then::PassOn;
}

int LogHold::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

bool LogHold::waitUntilHeld(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_held > 0; });
}

void LogHold::release()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

} // namespace norvatest
