// The program's command line, parsed into a value once at start-up.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLineOptions {
    bool consoleWindow = false;      // -c, --console: accepted, changes nothing
    bool useSyslog = false;          // -s, --syslog
    QString logFile;                 // -f, --file <file>
    bool gotTerminateRequest = false; // -t, --term
    QString taskString;              // -e, --exec <task>
    bool startMinimized = false;     // -m, --minimized
    bool testmode = false;           // -o, --testmode
    bool debugMode = false;          // -d, --debug
    QStringList vids;                // --vf, --vids <vids>: the valid entries, four lower-case hexadecimal digits each
    QStringList refusedVids;         // the entries of --vids that are no vendor id, as given
    QString firmwareUpdateFile;      // --update-firmware <file>
    QString targetDeviceName;        // --device-name <name>
    QString targetDeviceId;          // --device-id <id>
    QString targetDeviceType;        // --device-type <type>
    QString targetDeviceVidPid;      // --device-vidpid <vid:pid>
    bool listDevicesAndExit = false; // --list-devices

    // The device-listing and firmware-update modes, whose log lines also go to the console.
    bool commandLineMode() const { return listDevicesAndExit || !firmwareUpdateFile.isEmpty(); }
    // Whether any of the four device selectors has a value.
    bool hasSelector() const
    {
        return !targetDeviceId.isEmpty() || !targetDeviceVidPid.isEmpty() || !targetDeviceName.isEmpty()
               || !targetDeviceType.isEmpty();
    }
};

struct ParsedCommandLine {
    enum class Outcome {
        Run,         // `options` holds the command line
        ShowHelp,    // print `text` on standard output, exit with success
        ShowVersion, // print `text` on standard output, exit with success
        Error,       // print `text` on standard error, exit with failure
    };
    Outcome outcome = Outcome::Run;
    CommandLineOptions options;
    QString text;
};

// Parses the arguments (the program name first) with Qt's parser and its standard help and version options.
// Values are taken as given, except the vendor ids of --vids (normalizeVendorIds). Besides what Qt's parser refuses,
// a command line that cannot be done as typed is an error, so that nothing the user gave is dropped unread: an option
// given an empty value (a script's unset variable), two operations at once (--list-devices, --update-firmware,
// --term, --exec), an argument no option takes, a device selector given twice, and selectors without a firmware file
// to update.
ParsedCommandLine parseOptions(const QStringList& arguments);

// The command that opens the manual page, as --help names it: "man norva-camera-controller" where the page is
// installed beside the program (<prefix>/share/man/man1 of a program in <prefix>/bin, where man finds it from PATH);
// else "man -l" with `sourcePage`, the page in the sources the program was built from, where that is a file; else the
// page's name.
QString manualPageCommand(const QString& programFolder, const QString& sourcePage);

// "a", "a and b", "a, b and c" with "and"; "a, b or c" with "or".
QString joinedWith(const QString& conjunction, const QStringList& items);

// A value as a console line of the default category shows it: in double quotes, with its quotes and control
// characters escaped.
QString consoleQuoted(const QString& value);

// `parsed`, or, when the log file it names (--file) could not be appended to, the error that says why: a symbolic
// link, not a regular file, not writable, a folder that does not take a new file. Looked at only: nothing is created
// or changed, so that the file is made (0600), or an existing one made private, only by the start that writes its
// log there, not by -t or a start that finds the program running.
ParsedCommandLine withLogFileChecked(ParsedCommandLine parsed);

// The size from which a firmware file is refused: 4 GiB, as the updates count its size in 32 bits.
inline constexpr qint64 kFirmwareFileSizeLimit = qint64(1) << 32;

// The firmware update's own mistakes, told before the device library starts, each an "Error: ..." line of the
// console: the file is missing, not a regular file, not a .pfa or .bin file, unreadable, empty or of 4 GiB or more
// ("" when it is none of these); a --device-type that is none of the kinds, a --device-vidpid not written vvvv:pppp.
QString firmwareFileProblem(const QString& path);
QStringList selectorValueProblems(const CommandLineOptions& options);

// The kind of a bar waiting in its DFU bootloader, which the registry does not hold: its audio image is written
// as an audio device's.
inline const QString kBootloaderKind = QStringLiteral("bootloader");

// The kinds --device-type takes, in the order the help gives them.
inline const QStringList kDeviceTypes{QStringLiteral("audio"), QStringLiteral("camera"), QStringLiteral("bar"),
                                      kBootloaderKind};

// Whether the command line does its work without showing anything: help, version, a wrong command line, the device
// listing, the firmware update, a terminate request and a task. Only a plain run needs the desktop; on a desktop too
// the others show no tray icon and no window.
bool runsWithoutDisplay(const ParsedCommandLine& parsed);

// Splits a --vids list at its commas. Each entry is trimmed; one of up to four hexadecimal digits, with or without
// "0x", becomes four lower-case digits ("2E7E" gives "2e7e", "603" gives "0603"); empty entries are dropped; any
// other entry goes to `refused`.
QStringList normalizeVendorIds(const QString& list, QStringList* refused = nullptr);

// The warning about refused --vids entries, each quoted with its control characters escaped; empty when none was
// refused.
QString refusedVendorIdsWarning(const QStringList& refused);
