#include "cli/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

QStringList normalizeVendorIds(const QString& list, QStringList* refused)
{
    static const QRegularExpression vendorId(QStringLiteral("^(?:0[xX])?([0-9a-fA-F]{1,4})$"));
    QStringList ids;
    for (const QString& entry : list.split(u',')) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QRegularExpressionMatch match = vendorId.match(trimmed);
        if (match.hasMatch())
            ids << match.captured(1).toLower().rightJustified(4, u'0');
        else if (refused)
            *refused << entry;
    }
    return ids;
}

QString refusedVendorIdsWarning(const QStringList& refused)
{
    if (refused.isEmpty())
        return {};
    QStringList quoted;
    for (const QString& entry : refused)
        quoted << u'"' + entry + u'"';
    return QStringLiteral("Ignoring --vids entries that are not USB vendor ids (up to four hexadecimal digits): %1")
        .arg(quoted.join(QStringLiteral(", ")));
}

ParsedCommandLine parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    const QCommandLineOption console({QStringLiteral("c"), QStringLiteral("console")},
                                     QStringLiteral("Start new console window if needed."));
    const QCommandLineOption syslog({QStringLiteral("s"), QStringLiteral("syslog")},
                                    QStringLiteral("Route logs to syslog."));
    const QCommandLineOption file({QStringLiteral("f"), QStringLiteral("file")},
                                  QStringLiteral("Route logs to <file>."), QStringLiteral("file"));
    const QCommandLineOption terminate({QStringLiteral("t"), QStringLiteral("term")},
                                       QStringLiteral("Terminate all instances."));
    const QCommandLineOption exec({QStringLiteral("e"), QStringLiteral("exec")},
                                  QStringLiteral("Execute a <task> (elevated)."), QStringLiteral("task"));
    const QCommandLineOption minimized({QStringLiteral("m"), QStringLiteral("minimized")},
                                       QStringLiteral("Start application minimized."));
    const QCommandLineOption testmode({QStringLiteral("o"), QStringLiteral("testmode")},
                                      QStringLiteral("Unblocks features when a device may not yet support them."));
    const QCommandLineOption debug({QStringLiteral("d"), QStringLiteral("debug")},
                                   QStringLiteral("Enable debug mode."));
    const QCommandLineOption vids({QStringLiteral("vf"), QStringLiteral("vids")},
                                  QStringLiteral("Comma-separated list of supported VIDs."), QStringLiteral("vids"));
    const QCommandLineOption updateFirmware(QStringLiteral("update-firmware"),
                                            QStringLiteral("Update firmware on target device using <file>."),
                                            QStringLiteral("file"));
    const QCommandLineOption deviceName(QStringLiteral("device-name"),
                                        QStringLiteral("Target device by friendly <name> (supports partial match)."),
                                        QStringLiteral("name"));
    const QCommandLineOption deviceId(QStringLiteral("device-id"), QStringLiteral("Target device by device <id>."),
                                      QStringLiteral("id"));
    const QCommandLineOption deviceType(QStringLiteral("device-type"),
                                        QStringLiteral("Target the device of <type> (audio/camera/bar/bootloader)."),
                                        QStringLiteral("type"));
    const QCommandLineOption deviceVidPid(QStringLiteral("device-vidpid"),
                                          QStringLiteral("Target device by USB <vid:pid>."), QStringLiteral("vid:pid"));
    const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                         QStringLiteral("List all connected devices and exit."));

    for (const QCommandLineOption* option : {&console, &syslog, &file, &terminate, &exec, &minimized, &testmode, &debug,
                                             &vids, &updateFirmware, &deviceName, &deviceId, &deviceType,
                                             &deviceVidPid, &listDevices})
        parser.addOption(*option);

    ParsedCommandLine result;
    if (!parser.parse(arguments)) {
        result.outcome = ParsedCommandLine::Outcome::Error;
        result.text = QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText() + u'\n';
        return result;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = ParsedCommandLine::Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.outcome = ParsedCommandLine::Outcome::ShowVersion;
        result.text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return result;
    }

    CommandLineOptions& options = result.options;
    options.consoleWindow = parser.isSet(console);
    options.useSyslog = parser.isSet(syslog);
    options.logFile = parser.value(file);
    options.gotTerminateRequest = parser.isSet(terminate);
    options.taskString = parser.value(exec);
    if (parser.isSet(vids))
        options.vids = normalizeVendorIds(parser.value(vids), &options.refusedVids);
    options.firmwareUpdateFile = parser.value(updateFirmware);
    options.targetDeviceName = parser.value(deviceName);
    options.targetDeviceId = parser.value(deviceId);
    options.targetDeviceType = parser.value(deviceType);
    options.targetDeviceVidPid = parser.value(deviceVidPid);
    options.listDevicesAndExit = parser.isSet(listDevices);
    options.testmode = parser.isSet(testmode);
    options.debugMode = parser.isSet(debug);
    options.startMinimized = parser.isSet(minimized);
    return result;
}

bool runsWithoutDisplay(const ParsedCommandLine& parsed)
{
    if (parsed.outcome != ParsedCommandLine::Outcome::Run)
        return true;
    const CommandLineOptions& options = parsed.options;
    return options.commandLineMode() || options.gotTerminateRequest || !options.taskString.isEmpty();
}
