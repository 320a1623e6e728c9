/*
 * Runs dfu-util through one QProcess and turns its output, exit code and timing into a Result.
 * start clears what the last run left and launches the program; wait then blocks until the end, a
 * timeout or a cancellation. Inside those waits QProcess signals call the readers directly, which
 * collect text, look for the reset message and feed the progress parser. onFinished drains the
 * pipes before it sets m_finished, the flag that the waits check for an end already handled.
 */
#include "firmware/dfuprocess.h"

#include "firmware/os/linux/processgroup.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

// dfu-util starts at once or not at all; this only bounds the wait for exec().
constexpr int kStartWaitMs = 30000;
// What a run keeps of its output; dfu-util writes a few kilobytes.
constexpr qsizetype kKeptOutput = qsizetype(1) << 20;
// A progress record is a line; anything longer without an end is no record.
constexpr qsizetype kLongestRecord = 4096;
// How often a wait asks whether it is cancelled.
constexpr qint64 kCancelCheckMs = 100;

} // namespace

// Cuts the stream at each carriage return or newline and keeps the unfinished rest in m_partial.
// "4" followed by "2%\r" in the next chunk gives 42. The empty record between "\r" and "\n"
// matches nothing.
QList<int> DfuProgressParser::feed(QByteArrayView chunk)
{
    QList<int> percentages;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != '\r' && chunk[i] != '\n')
            continue;
        m_partial.append(chunk.sliced(begin, i - begin));
        read(m_partial, percentages);
        m_partial.clear();
        begin = i + 1;
    }
    m_partial.append(chunk.sliced(begin));
    // Checked on the unfinished rest alone, so output without line ends cannot grow the buffer
    // from chunk to chunk.
    if (m_partial.size() > kLongestRecord)
        m_partial.clear();
    return percentages;
}

QList<int> DfuProgressParser::finish()
{
    QList<int> percentages;
    read(m_partial, percentages);
    m_partial.clear();
    return percentages;
}

void DfuProgressParser::read(QByteArrayView record, QList<int>& percentages) const
{
    // Latin-1 maps each byte to one character, so stray bytes cannot spoil the match. A number too
    // large for int fails toInt and is dropped.
    const QRegularExpressionMatch match = m_percentage.match(QString::fromLatin1(record));
    if (!match.hasMatch())
        return;
    bool ok = false;
    const int percent = match.capturedView(1).toInt(&ok);
    if (ok)
        percentages.append(percent);
}

bool DfuProcess::Result::lists(const QString& usbId) const
{
    // The brackets make the whole id match, not a part of a longer one. The comparison is
    // case-sensitive.
    return standardOutput.contains(QByteArray('[' + usbId.toLatin1() + ']'));
}

DfuProcess::DfuProcess(const DfuUtilProgram& program, QObject* parent) : QObject(parent), m_program(program)
{
    if (!m_program.libraryFolder.isEmpty()) {
        // setProcessEnvironment replaces the whole environment, so the copy starts from the
        // system's and changes one variable.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_program.libraryFolder);
        m_process.setProcessEnvironment(environment);
    }
    // With the null device as input, a read by the program ends at once instead of blocking.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The terminal's signals reach the program alone, which stops a run itself.
    firmware::os::runInProcessGroupOfItsOwn(m_process);

    // Direct: all of these run on this object's thread, inside its waits.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &DfuProcess::readStandardOutput,
            Qt::DirectConnection);
    connect(&m_process, &QProcess::readyReadStandardError, this, &DfuProcess::readStandardError,
            Qt::DirectConnection);
    connect(&m_process, &QProcess::stateChanged, this, &DfuProcess::stateChanged, Qt::DirectConnection);
    connect(&m_process, &QProcess::finished, this, &DfuProcess::onFinished, Qt::DirectConnection);
}

DfuProcess::~DfuProcess()
{
    // Disconnected first, so that the end caused by the kill does not run onFinished and emit
    // signals from an object being destroyed.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kStartWaitMs);
    }
}

QStringList DfuProcess::arguments() const
{
    return m_process.arguments();
}

DfuProcess::Result DfuProcess::list(int waitMs, int killWaitMs)
{
    // After a failed start, wait takes its StartFailed branch and returns without blocking.
    if (!start(Run::Listing, {QStringLiteral("-l")}))
        return wait(0, 0);
    return wait(waitMs, killWaitMs);
}

bool DfuProcess::startDownload(const QString& usbId, const QString& alternate, const QString& image,
                               const QString& port)
{
    return start(Run::Download, downloadArguments(usbId, alternate, image, port));
}

QStringList DfuProcess::downloadArguments(const QString& usbId, const QString& alternate, const QString& image,
                                          const QString& port)
{
    QStringList arguments{QStringLiteral("-d"), usbId};
    if (!port.isEmpty())
        arguments << QStringLiteral("-p") << port;
    arguments << QStringLiteral("-a") << alternate << QStringLiteral("-D") << image << QStringLiteral("-R");
    return arguments;
}

DfuProcess::Result DfuProcess::waitForDownload(int waitMs, int killWaitMs)
{
    return wait(waitMs, killWaitMs);
}

bool DfuProcess::downloadSucceeded(QProcess::ExitStatus status, int exitCode, bool resetMessage)
{
    // The exit code means nothing after a crash, so the status is checked first.
    if (status != QProcess::NormalExit)
        return false;
    return exitCode == 0 || (exitCode == kResetFailedExitCode && resetMessage);
}

bool DfuProcess::start(Run run, const QStringList& arguments)
{
    m_run = run;
    m_started = false;
    m_finished = false;
    m_progress.reset();
    // Parsed percentages have no sign, so -1 differs from each of them and a first 0% is still
    // reported.
    m_lastPercent = -1;
    m_outputDecoder.resetState();
    m_errorDecoder.resetState();
    m_output.clear();
    m_errorText.clear();
    m_errorTail.clear();
    m_resetMessage = false;

    m_startError.clear();
    if (m_program.isNull())
        m_startError = QStringLiteral("No dfu-util program was found");
    else if (m_process.state() != QProcess::NotRunning)
        m_startError = QStringLiteral("The last dfu-util run is still going");
    if (!m_startError.isEmpty()) {
        // When no program was found, this still lets arguments() tell what would have been run.
        m_process.setArguments(arguments);
        return false;
    }
    m_process.start(m_program.path, arguments, QIODevice::ReadOnly);
    m_started = m_process.waitForStarted(kStartWaitMs);
    return m_started;
}

DfuProcess::Result DfuProcess::wait(int waitMs, int killWaitMs)
{
    Result result;
    if (!m_started) {
        result.outcome = Outcome::StartFailed;
        // A filled m_startError means QProcess was never asked to start, so its own error would
        // belong to something else.
        result.error = m_startError.isEmpty() ? m_process.error() : QProcess::FailedToStart;
        result.errorString = m_startError.isEmpty() ? m_process.errorString() : m_startError;
        return result;
    }

    bool cancelled = false;
    // The end may have come in an earlier call (then a wait says false at once).
    if (awaitEnd(waitMs, cancelled))
        return this->result();

    result.outcome = Outcome::TimedOut;
    result.cancelled = cancelled;
    // Read before the kill, which would make QProcess report a crash instead.
    result.error = m_process.error();
    result.errorString = m_process.errorString();
    result.killed = true;
    m_process.kill();
    // waitForFinished also answers false for a process that has already ended, so the state
    // decides whether it survived.
    result.survivedKill = !m_process.waitForFinished(killWaitMs) && m_process.state() != QProcess::NotRunning;
    if (!result.survivedKill) {
        result.exitCode = m_process.exitCode();
        result.exitStatus = m_process.exitStatus();
    }
    // Copied after the kill wait, during which onFinished may still have added the last output.
    result.standardOutput = m_output;
    result.standardError = m_errorText;
    result.resetMessage = m_resetMessage;
    return result;
}

// Without a cancel check this is a single wait. With one, the time is cut into slices of at most
// 100 ms and the check is asked before each: 250 ms gives about 100, 100 and 50.
bool DfuProcess::awaitEnd(int waitMs, bool& cancelled)
{
    if (m_finished)
        return true;
    if (!m_cancelled)
        return m_process.waitForFinished(waitMs) || m_finished;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        cancelled = m_cancelled();
        const qint64 left = waitMs - waited.elapsed();
        if (cancelled || left <= 0)
            return false;
        if (m_process.waitForFinished(int(std::min<qint64>(left, kCancelCheckMs))) || m_finished)
            return true;
        // On a process that is not running waitForFinished returns at once, so looping on would
        // spin until the time is up.
        if (m_process.state() == QProcess::NotRunning)
            return m_finished;
    }
}

// Meaningful once the run has ended. Exit code 74 can count as success for a download but not for
// a listing.
DfuProcess::Result DfuProcess::result() const
{
    Result result;
    result.exitCode = m_process.exitCode();
    result.exitStatus = m_process.exitStatus();
    result.standardOutput = m_output;
    result.standardError = m_errorText;
    result.resetMessage = m_resetMessage;
    result.error = m_process.error();
    result.errorString = m_process.errorString();
    const bool succeeded = m_run == Run::Listing
                               ? result.exitStatus == QProcess::NormalExit && result.exitCode == 0
                               : downloadSucceeded(result.exitStatus, result.exitCode, result.resetMessage);
    result.outcome = succeeded ? Outcome::Succeeded : Outcome::Failed;
    return result;
}

bool DfuProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

void DfuProcess::terminate()
{
    m_process.terminate();
}

void DfuProcess::kill()
{
    m_process.kill();
}

bool DfuProcess::waitForEnd(int ms)
{
    if (!m_started)
        return true;
    // The second look at m_finished catches an end handled during a wait that itself answered
    // false.
    return m_finished || m_process.waitForFinished(ms) || m_finished;
}

void DfuProcess::readStandardOutput()
{
    const QByteArray data = m_process.readAllStandardOutput();
    if (data.isEmpty())
        return;
    if (m_run == Run::Listing && m_output.size() < kKeptOutput)
        m_output.append(data.left(kKeptOutput - m_output.size()));
    // The decoder holds back a character cut between two reads, so the text can be empty although
    // data came. The signal carries output beyond the kept limit too.
    const QString text = m_outputDecoder.decode(data);
    if (!text.isEmpty())
        emit standardOutputRead(text);
    if (m_run == Run::Download)
        reportProgress(m_progress.feed(data));
}

void DfuProcess::readStandardError()
{
    const QByteArray data = m_process.readAllStandardError();
    if (data.isEmpty())
        return;
    const QString text = m_errorDecoder.decode(data);
    if (m_errorText.size() < kKeptOutput)
        m_errorText.append(text.left(kKeptOutput - m_errorText.size()));
    // The message may come in two reads.
    const QString searched = m_errorTail + text;
    m_resetMessage = m_resetMessage || searched.contains(kResetMessage);
    // One character less than the message: enough to complete one cut anywhere, too short to hold
    // it whole. The search covers each read, even once m_errorText is full.
    m_errorTail = searched.right(kResetMessage.size() - 1);
    if (!text.isEmpty())
        emit standardErrorRead(text);
}

void DfuProcess::onFinished()
{
    // What the program wrote last, then a progress record without an end.
    readStandardOutput();
    readStandardError();
    if (m_run == Run::Download)
        reportProgress(m_progress.finish());
    m_finished = true;
    // Emitted last, so a listener that calls result() finds the complete output.
    emit ended();
}

void DfuProcess::reportProgress(const QList<int>& percentages)
{
    for (const int percent : percentages) {
        // Compares with the last value reported only: 41, 41, 42 gives 41 and 42, while a fall
        // back to 41 would be reported again.
        if (percent == m_lastPercent)
            continue;
        m_lastPercent = percent;
        emit progressChanged(percent);
    }
}
