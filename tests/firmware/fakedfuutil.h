// A stand-in for dfu-util that a test writes into its own folder, with its
// behaviour baked into the script: what a listing ("-l") and a download print
// on each channel and how they end. A listing counts itself as it begins. A
// download records its arguments and copies the -D file into the folder;
// every run records LD_LIBRARY_PATH. A download that got through to the
// device (see downloadReachesDevice) adds its arguments to the downloads
// log, each ended by a NUL byte, then a line feed
// (the emulated bar resets from its bootloader on a download with -R); a
// failed one leaves the bootloader on the bus, as a real failed download does.
// Every run records its process id and process group, and the signals it
// started with blocked and ignored; a download records how
// it ended (downloadEnd()). A run that hangs ends itself once its parent has
// gone, so that a program that died without stopping it leaves nothing running
// for long (a download records that end as "orphaned").
// The product finds it only through the locator's candidate list.
#pragma once

#include "signalmasks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace testkit {

class FakeDfuUtil
{
public:
    enum class End {
        Exit,             // exits with exitCode
        Signal,           // dies by SIGKILL
        Hang,             // never ends by itself while its parent is there
        HangIgnoringTerm, // the same, and ignores SIGTERM
    };

    struct Run
    {
        QByteArray standardOutput;
        QByteArray standardError;
        End end = End::Exit;
        int exitCode = 0;
    };

    explicit FakeDfuUtil(const QString& folder);

    Run listing;
    Run download;
    // When set, a listing prints its standard output only while this path
    // exists (the DFU device is on the bus).
    QString listedWhilePresent;
    // When set, a listing prints its standard output only while this sysfs
    // device folder holds a device with the ids listedUsbId (its idVendor and
    // idProduct attributes): the DFU device is at that port.
    QString listedDeviceFolder;
    QString listedUsbId = QStringLiteral("7c1a:4061");
    // A listing that printed its output removes the program: the next run cannot start.
    bool goneAfterListing = false;

    // Writes the program (again) with the behaviour set above; its path.
    QString write() const;
    QString programPath() const;

    // The listings that have begun (each once it ignores SIGTERM where it does).
    int listingsBegun() const;
    // What the last download left behind.
    bool downloadRan() const;
    QStringList recordedArguments() const;
    QString receivedImagePath() const;
    QString downloadsLogPath() const;
    QByteArray receivedImage() const;
    // LD_LIBRARY_PATH as the last run saw it; nothing when it was unset.
    std::optional<QString> recordedLibraryPath() const;

    // The process id of the last run, listing or download, and the process
    // group it ran in, as /proc gave them to it; nothing before a run.
    struct ProcessGroup
    {
        qint64 processId = 0;
        qint64 group = 0;
    };
    std::optional<ProcessGroup> recordedProcessGroup() const;
    // The signals the last run started with blocked and ignored, bit n - 1 for signal n, as /proc gave them to it;
    // nothing before a run.
    using SignalState = norvatest::SignalMasks;
    std::optional<SignalState> recordedSignals() const;
    // How the last download ended: "-" when none began; "running" while its
    // process is there (it may be waiting to be reaped); for one that hung,
    // the signal it died by ("SIGTERM", "SIGINT", "SIGHUP") or "orphaned"; else
    // "ended" (by itself, or by SIGKILL, which leaves no record).
    QString downloadEnd() const;

    // A listing line of dfu-util 0.11 for a DFU device.
    static QByteArray listingLine(const QByteArray& usbId, const QByteArray& alternate = "mender");
    // Download progress as dfu-util 0.11 prints it: records joined by
    // carriage returns, then "Download done.".
    static QByteArray progress(const QList<int>& percentages, qint64 imageSize);

private:
    QString path(const char* name) const;
    bool downloadReachesDevice() const;

    QString m_folder;
};

} // namespace testkit
