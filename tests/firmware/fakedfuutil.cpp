#include "fakedfuutil.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace testkit {

namespace {

// A value between single quotes for sh.
QByteArray quoted(const QString& value)
{
    QByteArray text = QFile::encodeName(value);
    text.replace('\'', "'\\''");
    return '\'' + text + '\'';
}

// Writes exactly these bytes: printf %b with an octal escape for each byte.
QByteArray printBytes(const QByteArray& bytes, bool toStandardError)
{
    if (bytes.isEmpty())
        return {};
    QByteArray escaped;
    for (const char byte : bytes)
        escaped += "\\0" + QByteArray::number(static_cast<unsigned char>(byte), 8);
    return "printf '%b' '" + escaped + "'" + (toStandardError ? " >&2" : "") + "\n";
}

bool hangs(const FakeDfuUtil::Run& run)
{
    return run.end == FakeDfuUtil::End::Hang || run.end == FakeDfuUtil::End::HangIgnoringTerm;
}

// A download that hangs writes how it ended into the file the shell variable "ended" names: the signal it dies by,
// as dfu-util dies by each (all three, or all but SIGTERM for one that ignores it), or "orphaned" (below). It is
// ready for them from its first lines, before it prints anything: a test that sees its output may send one at once.
QByteArray recordingEnd(const FakeDfuUtil::Run& run)
{
    if (!hangs(run))
        return {};
    QByteArray script;
    for (const char* signalName : {"TERM", "INT", "HUP"}) {
        const QByteArray name(signalName);
        if (name == "TERM" && run.end == FakeDfuUtil::End::HangIgnoringTerm)
            continue;
        script += "trap 'printf SIG" + name + " > \"$ended\"; kill $sleeper 2>/dev/null; trap - " + name + "; kill -"
                  + name + " $$' " + name + "\n";
    }
    return script;
}

// How a run ends. One that hangs waits a second at a time, its output closed, so that its end is never held up by a
// child of its own; it ends itself once its parent has gone (its parent process id is another: the program died
// without stopping it), so that nothing of a test outlives it for long. A download records that end as "orphaned".
QByteArray ending(const FakeDfuUtil::Run& run, bool recordsEnd)
{
    switch (run.end) {
    case FakeDfuUtil::End::Exit:
        return "exit " + QByteArray::number(run.exitCode) + "\n";
    case FakeDfuUtil::End::Signal:
        return "kill -9 $$\n";
    case FakeDfuUtil::End::Hang:
    case FakeDfuUtil::End::HangIgnoringTerm:
        break;
    }
    QByteArray script = "sleeper=\nwhile :; do\n"
                        "  sleep 1 </dev/null >/dev/null 2>&1 &\n"
                        "  sleeper=$!\n"
                        "  wait $sleeper\n"
                        "  read -r _ _ _ parent _ < /proc/$$/stat\n"
                        "  if [ \"$parent\" != \"$PPID\" ]; then\n";
    if (recordsEnd)
        script += "    printf orphaned > \"$ended\"\n";
    return script + "    exit 0\n  fi\ndone\n";
}

// A run that ignores SIGTERM does so from its first line: a test that sees its output may send the signal at once.
QByteArray ignoring(const FakeDfuUtil::Run& run)
{
    return run.end == FakeDfuUtil::End::HangIgnoringTerm ? QByteArray("trap '' TERM\n") : QByteArray();
}

} // namespace

// As dfu-util ends: 0 after a download and its reset; 74 with "error resetting after download" when the download
// got through and the reset request found the device already gone. Any other end left the device as it was.
bool FakeDfuUtil::downloadReachesDevice() const
{
    return download.end == End::Exit
           && (download.exitCode == 0
               || (download.exitCode == 74 && download.standardError.contains("error resetting after download")));
}

FakeDfuUtil::FakeDfuUtil(const QString& folder) : m_folder(folder) {}

QString FakeDfuUtil::path(const char* name) const
{
    return m_folder + QLatin1Char('/') + QLatin1String(name);
}

QString FakeDfuUtil::programPath() const
{
    return path("dfu-util");
}

QString FakeDfuUtil::write() const
{
    QByteArray script = "#!/bin/sh\n# A stand-in for dfu-util, written by a test.\n";
    script += "read -r pid _ _ _ group _ < /proc/$$/stat\nprintf '%s %s' \"$pid\" \"$group\" > "
              + quoted(path("dfu-util.group")) + "\n";
    // The signals it started with blocked and ignored, as the kernel has them: read by the shell itself, no child.
    script += "while read -r key value; do case $key in SigBlk:|SigIgn:) printf '%s %s\\n' \"$key\" \"$value\";; "
              "esac; done < /proc/$$/status > " + quoted(path("dfu-util.signals")) + "\n";
    script += "if [ \"${LD_LIBRARY_PATH+set}\" = set ]; then printf '%s' \"$LD_LIBRARY_PATH\" > "
              + quoted(path("dfu-util.env")) + "; else rm -f " + quoted(path("dfu-util.env")) + "; fi\n";

    script += "if [ \"$#\" -eq 1 ] && [ \"$1\" = -l ]; then\n";
    script += ignoring(listing);
    script += "printf . >> " + quoted(path("dfu-util.listings")) + "\n";
    QByteArray listed = printBytes(listing.standardOutput, false);
    QByteArray condition;
    if (!listedWhilePresent.isEmpty())
        condition = "[ -e " + quoted(listedWhilePresent) + " ]";
    if (!listedDeviceFolder.isEmpty()) {
        const auto attribute = [this](const char* name) {
            return "\"$(cat " + quoted(listedDeviceFolder + QLatin1Char('/') + QLatin1String(name)) + " 2>/dev/null)\"";
        };
        condition += QByteArray(condition.isEmpty() ? "" : " && ") + "[ " + attribute("idVendor") + " = "
                     + quoted(listedUsbId.section(QLatin1Char(':'), 0, 0)) + " ] && [ " + attribute("idProduct")
                     + " = " + quoted(listedUsbId.section(QLatin1Char(':'), 1)) + " ]";
    }
    if (goneAfterListing)
        listed += "rm -f " + quoted(programPath()) + "\n";
    if (condition.isEmpty())
        script += listed;
    else if (!listed.isEmpty())
        script += "if " + condition + "; then\n" + listed + "fi\n";
    script += printBytes(listing.standardError, true);
    script += ending(listing, false);
    script += "fi\n";

    script += ignoring(download);
    script += "ended=" + quoted(path("dfu-util.ended")) + "\nrm -f \"$ended\"\nprintf '%s' \"$$\" > "
              + quoted(path("dfu-util.pid")) + "\n";
    script += recordingEnd(download);
    script += "printf '%s\\0' \"$@\" > " + quoted(path("dfu-util.args")) + "\n";
    script += "image=\nwhile [ \"$#\" -gt 0 ]; do\n"
              "  if [ \"$1\" = -D ] && [ \"$#\" -gt 1 ]; then image=$2; fi\n"
              "  shift\ndone\n";
    script += "if [ -n \"$image\" ]; then cat -- \"$image\" > " + quoted(receivedImagePath()) + "; fi\n";
    script += printBytes(download.standardOutput, false);
    script += printBytes(download.standardError, true);
    if (downloadReachesDevice())
        script += "{ cat " + quoted(path("dfu-util.args")) + "; printf '\\n'; } >> " + quoted(downloadsLogPath()) + "\n";
    script += ending(download, true);

    QFile file(programPath());
    file.remove();
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return {};
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return programPath();
}

int FakeDfuUtil::listingsBegun() const
{
    return int(QFileInfo(path("dfu-util.listings")).size());
}

bool FakeDfuUtil::downloadRan() const
{
    return QFile::exists(path("dfu-util.args"));
}

QStringList FakeDfuUtil::recordedArguments() const
{
    QFile file(path("dfu-util.args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    QByteArray content = file.readAll();
    content.chop(1); // each argument ends in a NUL
    for (const QByteArray& argument : content.split('\0'))
        arguments.append(QFile::decodeName(argument));
    return arguments;
}

QString FakeDfuUtil::receivedImagePath() const
{
    return path("dfu-util.received");
}

QString FakeDfuUtil::downloadsLogPath() const
{
    return path("dfu-util.downloads");
}

QByteArray FakeDfuUtil::receivedImage() const
{
    QFile file(receivedImagePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> FakeDfuUtil::recordedLibraryPath() const
{
    QFile file(path("dfu-util.env"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QFile::decodeName(file.readAll());
}

std::optional<FakeDfuUtil::ProcessGroup> FakeDfuUtil::recordedProcessGroup() const
{
    QFile file(path("dfu-util.group"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> numbers = file.readAll().split(' ');
    if (numbers.size() != 2)
        return std::nullopt;
    return ProcessGroup{numbers.at(0).toLongLong(), numbers.at(1).toLongLong()};
}

std::optional<FakeDfuUtil::SignalState> FakeDfuUtil::recordedSignals() const
{
    QFile file(path("dfu-util.signals"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return norvatest::signalMasksIn(file.readAll());
}

QString FakeDfuUtil::downloadEnd() const
{
    QFile pidFile(path("dfu-util.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return QStringLiteral("-");
    const qint64 processId = pidFile.readAll().toLongLong();
    if (processId > 0 && ::kill(pid_t(processId), 0) == 0)
        return QStringLiteral("running");
    QFile ended(path("dfu-util.ended"));
    if (ended.open(QIODevice::ReadOnly))
        return QString::fromLatin1(ended.readAll());
    return QStringLiteral("ended");
}

QByteArray FakeDfuUtil::listingLine(const QByteArray& usbId, const QByteArray& alternate)
{
    return "Found DFU: [" + usbId + "] ver=0100, devnum=9, cfg=1, intf=0, path=\"3-1\", alt=0, name=\"" + alternate
           + "\", serial=\"UNKNOWN\"\n";
}

QByteArray FakeDfuUtil::progress(const QList<int>& percentages, qint64 imageSize)
{
    constexpr int kWidth = 25;
    QByteArray text;
    for (const int percent : percentages) {
        const int filled = kWidth * percent / 100;
        text += "\rDownload\t[" + QByteArray(filled, '=') + QByteArray(kWidth - filled, ' ') + "] "
                + QByteArray::number(percent).rightJustified(3, ' ') + "% "
                + QByteArray::number(imageSize * percent / 100).rightJustified(12, ' ') + " bytes";
    }
    return text + "\nDownload done.\n";
}

} // namespace testkit
