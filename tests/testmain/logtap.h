// The tests' one way into the process's log: a test that reads, counts, drops or holds messages taps the log here,
// never through qInstallMessageHandler itself.
//
// Any thread may log at any time, also while a tap begins and ends: a thread of the device library, a pool's job, a
// reader thread. Qt swaps the process's handler in one step and returns the one it replaces, so a handler that
// passes messages on cannot know where to before it is already live: a message logged in between found an unset
// "previous" (a data race, and a call through a null pointer). Here one handler of the tests' own is installed while
// any tap lives, and a message that comes while it is being installed waits until the handler before it is known.
// Each tap sees every message from the moment its constructor returns, and none once its destructor has returned:
// the destructor waits for the calls of it still running.
//
//     norvatest::LogCapture log;                      // every message, passed on as before
//     ... qWarning() from any thread ...
//     QVERIFY(log.texts().contains("..."));
//
// A tap must end before the test's qExec does (a local, a fixture, a member reset in cleanupTestCase: not a member of
// the test object, which outlives it), since the first tap's end puts back the handler in force before it: whatever
// was installed over the taps meanwhile (the program's own handler, which a test installs inside a tap to see what
// it passes on) is replaced. What runs a whole program long, LogTap::forTheRun, is never removed.
#pragma once

#include "eventwait.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace norvatest {

// Whether a message is taken: its type, its context (with its category), its text.
using LogFilter = std::function<bool(QtMsgType type, const QMessageLogContext& context, const QString& text)>;

// Every message, none, those of one category.
bool everyMessage(QtMsgType, const QMessageLogContext&, const QString&);
bool noMessage(QtMsgType, const QMessageLogContext&, const QString&);
LogFilter inCategory(const char* category);

class LogTap
{
public:
    enum class Then { PassOn, Drop };
    // Runs on the thread that logs, for every message while the tap lives; decides whether the message goes on to
    // the handler in force before the taps (Qt Test's, or what the test installed before). A message that the
    // receiver itself logs goes to standard error (Qt's rule for a message logged inside a handler).
    using Receiver = std::function<Then(QtMsgType type, const QMessageLogContext& context, const QString& text)>;

    explicit LogTap(Receiver receiver);
    // Once it returns, no thread is in the receiver, nor enters it.
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    // A tap for the rest of the program, never removed (a test program's own order for its log).
    static void forTheRun(Receiver receiver);
    // From now on the messages go on to the handler before the taps one at a time, as they went before threads
    // logged at once: for a Qt Test logger that is not safe from several threads (the JUnit one).
    static void passOnOneAtATime();

    struct Entry;

private:
    Entry* m_entry;
};

// The messages that `keep` takes, as they came, under a lock; each passed on where `passOn` takes it.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    explicit LogCapture(LogFilter keep = everyMessage, LogFilter passOn = everyMessage);
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    QStringList texts() const;
    QStringList texts(QtMsgType type) const;
    // How many texts hold `part`.
    qsizetype count(const QString& part) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<Line> m_lines;
    LogTap m_tap; // last: it ends first, before what it writes to
};

// Holds the thread that logs a message `at` takes until the hold is released, or `until` holds (asked every
// millisecond while it holds), or the tests' event wait has passed; the message then goes on. Once released it holds
// no more.
class LogHold
{
public:
    explicit LogHold(LogFilter at, std::function<bool()> until = {});
    // Releases, and waits for the held threads to leave the hold.
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    // How many threads the hold has held so far (those it holds now among them).
    int held() const;
    // Waits, without running the test's events, until a thread has been held; false when none was within `timeoutMs`.
    [[nodiscard]] bool waitUntilHeld(int timeoutMs = kEventWaitMs) const;
    void release();

private:
    LogTap::Then hold(QtMsgType type, const QMessageLogContext& context, const QString& text);

    const LogFilter m_at;
    const std::function<bool()> m_until;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_held = 0;
    bool m_released = false;
    LogTap m_tap; // last: it ends first
};

} // namespace norvatest
