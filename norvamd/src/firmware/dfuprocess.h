// One run of dfu-util at a time: a device listing ("-l") or a download.
//
// A DfuProcess belongs to the thread that makes it, normally a device job
// without an event loop. Its signals are emitted on that thread from inside
// the blocking calls (startDownload, waitForDownload, list): connect them
// directly, so that output, progress and the end are handled inside the
// job's wait and nothing reads the process from another thread. The blocking
// calls return the run's one outcome; the caller decides what to report.
// Each run leads a process group of its own (firmware/os/linux/processgroup.h):
// the signals of the terminal the program runs in reach the program, never
// dfu-util behind its back.
#pragma once

#include "norvamd/dfuutillocator.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>

// The percentages of dfu-util's download progress. Its progress records
// ("Download\t[====      ]  42%        12345 bytes") are ended by carriage
// returns; each complete record gives the whole part of its first
// percentage (12.5% gives 12). A record cut at the end of a chunk is read
// with the next chunk.
class DfuProgressParser
{
public:
    QList<int> feed(QByteArrayView chunk);
    // The percentage of a last record that had no end.
    QList<int> finish();
    void reset() { m_partial.clear(); }

private:
    void read(QByteArrayView record, QList<int>& percentages) const;

    QByteArray m_partial;
    QRegularExpression m_percentage{QStringLiteral("(\\d+)(?:\\.\\d+)?%")};
};

class DfuProcess : public QObject
{
    Q_OBJECT
public:
    // The alternate setting of the bar's DFU bootloader for the audio image.
    static inline const QString kAlternateSetting = QStringLiteral("mender");
    // dfu-util exits with this code, and writes kResetMessage on its standard
    // error, when the device goes before it can be reset after the download.
    static constexpr int kResetFailedExitCode = 74;
    static inline const QString kResetMessage = QStringLiteral("error resetting after download");

    enum class Outcome {
        Succeeded,   // listing: exit 0; download: exit 0, or exit 74 with the reset message
        Failed,      // any other end, a death by a signal included
        TimedOut,    // still running after the wait: killed
        StartFailed, // the program could not be started
    };
    Q_ENUM(Outcome)

    struct Result
    {
        Outcome outcome = Outcome::StartFailed;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
        QProcess::ProcessError error = QProcess::UnknownError;
        QString errorString;
        // A listing run's standard output (a download's went out through the signals).
        QByteArray standardOutput;
        // All the run's standard error, decoded as UTF-8.
        QString standardError;
        bool resetMessage = false; // the standard error held kResetMessage
        bool killed = false;       // TimedOut: the wait ended in a kill
        bool survivedKill = false; // TimedOut: still running after the kill wait
        bool cancelled = false;    // TimedOut: the wait was cancelled, not over

        // The listing shows the device with the USB id "vvvv:pppp" as "[vvvv:pppp]".
        bool lists(const QString& usbId) const;
    };

    // A copy of our own gets LD_LIBRARY_PATH set to its library folder, in
    // place of any value; the system's program gets our environment as it is.
    explicit DfuProcess(const DfuUtilProgram& program, QObject* parent = nullptr);
    ~DfuProcess() override;

    QString program() const { return m_program.path; }
    // The arguments of the current or last run.
    QStringList arguments() const;

    // One listing run, blocking for at most waitMs (then killed, and for at
    // most killWaitMs more).
    Result list(int waitMs, int killWaitMs);

    // Starts a download of `image` to the device `usbId` on its alternate
    // setting `alternate`, resetting it afterwards:
    // -d <usbId> -a <alternate> -D <image> -R. With a `port` ("1-2.1", the
    // bus and port numbers from the root, as sysfs names the device) only
    // the device plugged there is written: -d <usbId> -p <port> ...
    // False when it did not start.
    bool startDownload(const QString& usbId, const QString& alternate, const QString& image,
                       const QString& port = {});
    static QStringList downloadArguments(const QString& usbId, const QString& alternate, const QString& image,
                                         const QString& port = {});
    // Waits for the started download: at most waitMs, then kills it and
    // waits at most killWaitMs for its end.
    Result waitForDownload(int waitMs, int killWaitMs);

    // Use on a thread with an event loop, which waits for nothing: after
    // startDownload the end comes as `ended`, and result() then holds its
    // outcome (Succeeded or Failed).
    bool isRunning() const;
    Result result() const;
    // Asks the program to end (SIGTERM), or ends it (SIGKILL).
    void terminate();
    void kill();
    // Waits at most `ms` for the program's end (handled before it returns); true once it has ended.
    bool waitForEnd(int ms);

    // Asked about every 100 ms while a run is awaited: once it answers true the
    // run is killed as at the end of its wait (TimedOut, cancelled).
    void setCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    // A download succeeded: a normal exit with 0, or with 74 after the reset message.
    static bool downloadSucceeded(QProcess::ExitStatus status, int exitCode, bool resetMessage);

signals:
    // Output as it arrives, decoded as UTF-8.
    void standardOutputRead(const QString& text);
    void standardErrorRead(const QString& text);
    // A download's progress, each new percentage once.
    void progressChanged(int percent);
    void stateChanged(QProcess::ProcessState state);
    // The program has ended and everything it wrote has been read.
    void ended();

private:
    enum class Run { Listing, Download };

    bool start(Run run, const QStringList& arguments);
    Result wait(int waitMs, int killWaitMs);
    void readStandardOutput();
    void readStandardError();
    void onFinished();
    void reportProgress(const QList<int>& percentages);

    // The end within `waitMs`; false at once when cancelled.
    bool awaitEnd(int waitMs, bool& cancelled);

    const DfuUtilProgram m_program;
    QProcess m_process;
    std::function<bool()> m_cancelled;
    Run m_run = Run::Listing;
    bool m_started = false;
    bool m_finished = false;
    QString m_startError; // why a run was not started, when it was not QProcess

    DfuProgressParser m_progress;
    int m_lastPercent = -1;
    QStringDecoder m_outputDecoder{QStringDecoder::Utf8};
    QStringDecoder m_errorDecoder{QStringDecoder::Utf8};
    QByteArray m_output;      // a listing's standard output
    QString m_errorText;      // the run's standard error, up to kKeptOutput
    QString m_errorTail;      // the last characters read, for a reset message cut in two
    bool m_resetMessage = false;
};
