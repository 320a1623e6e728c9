// The process's one message handler: formats every message that passes the filter rules into one line and sends
// it to the system log (on request), the current log file (when one is set) and the console (in the command-line
// modes).
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace os {
class PrivateFileAppender;
}

// Where the handler sends its lines. One object per process, read under its lock once per message, so that any
// thread may log while the GUI thread switches the log file or the modes.
class LogSinks
{
public:
    using SyslogWriter = std::function<void(int priority, const QByteArray& line)>;
    using ConsoleWriter = std::function<void(QtMsgType type, const QMessageLogContext& context, const QString& line)>;
    using Clock = std::function<QDateTime()>;
    using NoticeWriter = std::function<void(const QString& notice)>;

    struct State {
        bool useSyslog = false;
        QString logFile;          // empty: no file copy
        // Appends to the log file, its descriptor kept while the path leads to it; shared by the states that keep
        // the file, closed with the last of them.
        std::shared_ptr<os::PrivateFileAppender> logFileAppender;
        bool commandLineMode = false;
        ConsoleWriter console;    // the handler that was in force before ours, unless a test put its own
        SyslogWriter syslog;      // syslog(3) unless a test put its own
        Clock clock;              // local time now unless a test put its own
        NoticeWriter notice;      // standard error unless a test put its own: the log file stopped taking lines
    };

    static LogSinks& instance();

    void setUseSyslog(bool use);
    void setLogFile(const QString& path);
    QString logFile() const;
    // The firmware-update and device-listing modes, in which every line also goes to the console.
    void setCommandLineMode(bool commandLine);
    void setConsoleWriter(ConsoleWriter writer);
    void setSyslogWriter(SyslogWriter writer);
    void setClock(Clock clock);
    void setNoticeWriter(NoticeWriter writer);
    // Where a log file that stopped taking lines is told besides standard error (the window): `show` runs queued on
    // `context`'s thread, with the notice. Until it is set again (nullptr for none), which the context's owner does
    // before the context goes.
    void setFileStopReceiver(QObject* context, std::function<void(const QString& notice)> show);
    // Tells that the log file stopped taking lines: once on the notice writer, and to the receiver.
    void tellFileStopped(const State& state, const QString& notice);
    // No sinks, the system's writers and clock: the state before the application sets anything.
    void reset();

    std::shared_ptr<const State> state() const;

private:
    LogSinks();
    void change(const std::function<void(State&)>& edit);

    mutable QMutex m_mutex;
    std::shared_ptr<const State> m_state;
    // Taken by the thread that tells, and by the receiver's owner before its context goes.
    QMutex m_receiverMutex;
    QObject* m_receiverContext = nullptr;
    std::function<void(const QString&)> m_receiverShow;
};

// What the user reads when the log file at `path` stopped taking lines: why, and what to do; escaped, on one line.
QString logFileStopNotice(const QString& path, const QString& refusal, int error);

// The system-log priority of a message type: debug 7, info 6, warning 4, critical 2, fatal 0; 2 for any other.
int qtMsgTypeToLogLevel(QtMsgType type);

// The handler itself. A message containing "Unsupported media type" is dropped; control characters other than tab
// and line feed in the category and the message are escaped in every copy. A log file that stops taking lines (its
// path now leads to something the rule refuses, the disk is full) is told once, until it takes lines again.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// Installs messageHandler for the process, keeps the handler it replaces as the console writer and sets the
// message pattern to "%{message}", so that the console shows the handler's lines as they are.
void installMessageHandler();
