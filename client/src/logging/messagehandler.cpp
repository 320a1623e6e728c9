/*
 * Formats each Qt message once per kind of sink and hands it to syslog, the log file and the
 * console. LogSinks holds the settings as a State that is never edited once published: a setter
 * copies it, changes the copy and swaps the pointer under m_mutex. messageHandler() takes one such
 * snapshot per message and works on it without the lock, so a slow write does not hold up a
 * setter. A file that stops taking lines is reported through tellFileStopped(), not logged.
 */
#include "logging/messagehandler.h"

#include "settings/os/linux/privatefiles.h"
#include "textescape.h"
#include "userfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <syslog.h>
#include <unistd.h>

namespace {

const char* levelTag(QtMsgType type)
{
    // Without a default case the compiler can warn of a message type left out. A value outside the
    // enum ends as "CRT", in step with LOG_CRIT in qtMsgTypeToLogLevel().
    switch (type) {
    case QtDebugMsg:
        return "DBG";
    case QtWarningMsg:
        return "WRN";
    case QtCriticalMsg:
        return "CRT";
    case QtFatalMsg:
        return "FTL";
    case QtInfoMsg:
        return "INF";
    }
    return "CRT";
}

void systemSyslog(int priority, const QByteArray& line)
{
    // The line is data: it never becomes the format.
    ::syslog(priority, "%s", line.constData());
}

QByteArray timeStamp(int year, int month, int day, int hour, int minute, int second, int msec)
{
    char text[48];
    // snprintf returns the length without the closing NUL, which is the size the byte array needs:
    // 23 for a four-digit year. The buffer leaves room for longer years.
    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", year, month, day, hour,
                                   minute, second, msec);
    return QByteArray(text, size);
}

QByteArray timeStamp(const QDateTime& now)
{
    const QDate date = now.date();
    const QTime time = now.time();
    return timeStamp(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
}

// Local time now. QDateTime::currentDateTime() consults the time-zone database on every call, which would cost
// more than the whole append; localtime_r reads it once.
QByteArray timeStampNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    ::localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two sums. Nanoseconds are cut, not
    // rounded, to milliseconds: 123456789 gives 123.
    return timeStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000));
}

void writeToStandardError(const QString& notice)
{
    const QByteArray line = notice.toLocal8Bit() + '\n';
    // One write: the line is not split among other output, and no stream's lock is taken in the handler.
    [[maybe_unused]] const bool written = userfiles::writeAll(STDERR_FILENO, line.constData(), line.size());
}

QByteArray threadId()
{
    // Room for "0x", the 16 hex digits of a 64-bit value and the NUL, 19 in all.
    char text[24];
    const int size = std::snprintf(text, sizeof text, "0x%llx",
                                   static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
    return QByteArray(text, size);
}

} // namespace

LogSinks::LogSinks()
{
    // Gives m_state its first object; change() and the handler use the pointer without a null
    // check.
    reset();
}

LogSinks& LogSinks::instance()
{
    // Never destroyed: threads and static destructors may still log while the process ends.
    static LogSinks* const sinks = new LogSinks;
    return *sinks;
}

void LogSinks::change(const std::function<void(State&)>& edit)
{
    // Held over copy, edit and swap, so that two setters at once cannot lose each other's change.
    // The mutex is not recursive: an edit that logs, or calls state() or a setter, would block for
    // ever.
    QMutexLocker lock(&m_mutex);
    auto next = std::make_shared<State>(*m_state);
    edit(*next);
    m_state = std::move(next);
}

void LogSinks::setUseSyslog(bool use)
{
    change([use](State& state) { state.useSyslog = use; });
}

void LogSinks::setLogFile(const QString& path)
{
    // Made before the lock is taken. An empty path gives no appender, which is what the handler
    // tests to skip the file.
    auto appender = path.isEmpty() ? nullptr : std::make_shared<os::PrivateFileAppender>(QFile::encodeName(path));
    change([&path, &appender](State& state) {
        // Path and appender change in one step, so a notice names the very file its line was meant
        // for.
        state.logFile = path;
        state.logFileAppender = std::move(appender);
    });
}

QString LogSinks::logFile() const
{
    return state()->logFile;
}

void LogSinks::setCommandLineMode(bool commandLine)
{
    change([commandLine](State& state) { state.commandLineMode = commandLine; });
}

void LogSinks::setConsoleWriter(ConsoleWriter writer)
{
    change([&writer](State& state) { state.console = std::move(writer); });
}

void LogSinks::setSyslogWriter(SyslogWriter writer)
{
    // An empty writer brings the system's own back.
    change([&writer](State& state) { state.syslog = writer ? std::move(writer) : SyslogWriter(systemSyslog); });
}

void LogSinks::setClock(Clock clock)
{
    // An empty clock is allowed: the handler then uses timeStampNow().
    change([&clock](State& state) { state.clock = std::move(clock); });
}

void LogSinks::setNoticeWriter(NoticeWriter writer)
{
    change([&writer](State& state) { state.notice = writer ? std::move(writer) : NoticeWriter(writeToStandardError); });
}

void LogSinks::setFileStopReceiver(QObject* context, std::function<void(const QString&)> show)
{
    QMutexLocker lock(&m_receiverMutex);
    // Without a context or without a function both are cleared, so tellFileStopped() need only
    // test the context.
    m_receiverContext = show ? context : nullptr;
    m_receiverShow = m_receiverContext ? std::move(show) : nullptr;
}

void LogSinks::tellFileStopped(const State& state, const QString& notice)
{
    if (state.notice)
        state.notice(notice);
    // Under the lock that the context's owner takes before the context goes: the context is alive while the call
    // is queued, and a queued call goes with its context.
    QMutexLocker lock(&m_receiverMutex);
    // The call owns copies of the function and the notice, so a receiver set later does not change
    // it. Queued, it also never runs the receiver's code under this lock.
    if (m_receiverContext)
        QMetaObject::invokeMethod(m_receiverContext, [show = m_receiverShow, notice] { show(notice); },
                                  Qt::QueuedConnection);
}

void LogSinks::reset()
{
    // Console writer and clock stay empty, which means no console copy and the local time. The
    // file-stop receiver is not part of State and is left as it is.
    auto fresh = std::make_shared<State>();
    fresh->syslog = systemSyslog;
    fresh->notice = writeToStandardError;
    QMutexLocker lock(&m_mutex);
    m_state = std::move(fresh);
}

std::shared_ptr<const LogSinks::State> LogSinks::state() const
{
    // Covers only the copy of the pointer. The caller's copy keeps the snapshot and its appender
    // alive even if a setter replaces them meanwhile.
    QMutexLocker lock(&m_mutex);
    return m_state;
}

QString logFileStopNotice(const QString& path, const QString& refusal, int error)
{
    QString notice;
    // A refusal comes with its reason in words; otherwise only the error number is known, and its
    // cause and remedy are looked up for the file's folder.
    if (!refusal.isEmpty()) {
        notice = QStringLiteral("The log cannot be written to %1 any more: %2. Remove it, or put a file of your own "
                                "in its place: the log goes on there.")
                     .arg(path, refusal);
    } else {
        const userfiles::FaultWords words =
            userfiles::wordsOf(userfiles::writeFailureOf(QFileInfo(path).path(), error));
        const QString cause = words.cause.isEmpty() ? QStringLiteral("it could not be written") : words.cause;
        notice = QStringLiteral("The log cannot be written to %1 any more: %2.").arg(path, cause);
        if (!words.remedy.isEmpty()) {
            QString remedy = words.remedy;
            // The remedy starts a new sentence. at(0) needs the check for an empty text above.
            remedy[0] = remedy.at(0).toUpper();
            notice += QStringLiteral(" %1: the log goes on once it can.").arg(remedy);
        }
    }
    return utils::oneLine(notice);
}

int qtMsgTypeToLogLevel(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_CRIT;
    case QtFatalMsg:
        return LOG_EMERG;
    case QtInfoMsg:
        return LOG_INFO;
    }
    return LOG_CRIT;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.contains(QLatin1String("Unsupported media type")))
        return;

    // Taken once, so that all decisions for this message rest on the same settings.
    const std::shared_ptr<const LogSinks::State> sinks = LogSinks::instance().state();
    const bool toFile = sinks->logFileAppender != nullptr;
    const bool toConsole = sinks->commandLineMode && sinks->console;
    // Leaves before the costly escaping and formatting when nobody would get the line.
    if (!sinks->useSyslog && !toFile && !toConsole)
        return;

    // A NUL ends the message in every sink.
    const qsizetype nul = msg.indexOf(QChar(u'\0'));
    // indexOf gives -1 without a NUL, and the whole message is kept. The "%s" of syslog would stop
    // at a NUL anyway; cutting here gives the file and console the same text.
    const QString text = utils::escapeControlCharacters(nul < 0 ? msg : msg.left(nul));
    const QByteArray message = text.toUtf8();
    const QByteArray category = context.category
        ? utils::escapeControlCharacters(QString::fromUtf8(context.category)).toUtf8()
        : QByteArrayLiteral("default");
    const QByteArray location = context.line > 0 ? ':' + QByteArray::number(context.line) : QByteArray();
    const char* tag = levelTag(type);

    // This copy has no time and no thread id: "[WRN][app_:42]: text". The system log stamps its
    // entries itself.
    if (sinks->useSyslog && sinks->syslog) {
        QByteArray line;
        line.reserve(message.size() + category.size() + 16);
        line.append('[').append(tag).append("][").append(category).append(location).append("]: ").append(message);
        sinks->syslog(qtMsgTypeToLogLevel(type), line);
    }

    if (!toFile && !toConsole)
        return;

    QByteArray line;
    line.reserve(message.size() + category.size() + 64);
    line.append('[')
        .append(sinks->clock ? timeStamp(sinks->clock()) : timeStampNow())
        .append("][")
        .append(tag)
        .append("][")
        .append(category)
        .append(location)
        .append("][")
        .append(threadId())
        .append("]: ")
        .append(message);

    if (toFile) {
        // Only the file needs the line feed; it is chopped off again below, before the console
        // gets the same line.
        line.append('\n');
        std::optional<os::AppendStop> stopped;
        sinks->logFileAppender->append(line, &stopped);
        line.chop(1);
        if (stopped)
            LogSinks::instance().tellFileStopped(
                *sinks, logFileStopNotice(sinks->logFile, stopped->refusal, stopped->error));
    }
    if (toConsole)
        sinks->console(type, context, QString::fromUtf8(line));
}

void installMessageHandler()
{
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    // On a second call the handler replaced is messageHandler itself; kept as console writer, it
    // would call itself without end.
    if (previous && previous != messageHandler)
        LogSinks::instance().setConsoleWriter(previous);
    qSetMessagePattern(QStringLiteral("%{message}"));
}
