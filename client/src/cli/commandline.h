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
// Values are taken as given, except the vendor ids of --vids (normalizeVendorIds).
ParsedCommandLine parseOptions(const QStringList& arguments);

// Whether the command line does its work without showing anything: help, version, a wrong command line, the device
// listing, the firmware update, a terminate request and a task. Only a plain run needs the desktop; on a desktop
// the command-line modes still show the tray icon and the main window.
bool runsWithoutDisplay(const ParsedCommandLine& parsed);

// Splits a --vids list at its commas. Each entry is trimmed; one of up to four hexadecimal digits, with or without
// "0x", becomes four lower-case digits ("2E7E" gives "2e7e", "603" gives "0603"); empty entries are dropped; any
// other entry goes to `refused`.
QStringList normalizeVendorIds(const QString& list, QStringList* refused = nullptr);

// The warning about refused --vids entries, empty when none was refused.
QString refusedVendorIdsWarning(const QStringList& refused);
