#include "cli/commandline.h"

#include "textescape.h"
#include "userfiles.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A value typed on the command line, as the parser's own errors show one: in single quotes, its control characters
// escaped.
QString typed(const QString& value)
{
    return u'\'' + utils::oneLine(value) + u'\'';
}

QString joinedWithAnd(const QStringList& items)
{
    return joinedWith(QStringLiteral("and"), items);
}

// The outcome for a command line that cannot run, with the text Qt's parser prints for its own errors.
ParsedCommandLine usageError(const QString& problem)
{
    ParsedCommandLine result;
    result.outcome = ParsedCommandLine::Outcome::Error;
    result.text = QCoreApplication::applicationName() + QStringLiteral(": ") + problem + u'\n';
    return result;
}

struct NamedOption {
    const QCommandLineOption* option;
    QString name;
};

// An option given with an empty value, as a script whose variable is unset or empty gives it: it would count as not
// given and change what the command line does (--update-firmware "" opens the window), so it is refused, naming the
// option by its long name. "" when every value option given has a value.
QString emptyValueProblem(const QCommandLineParser& parser, const QList<const QCommandLineOption*>& valueOptions)
{
    for (const QCommandLineOption* option : valueOptions) {
        const QStringList values = parser.values(*option);
        if (std::any_of(values.cbegin(), values.cend(), [](const QString& value) { return value.isEmpty(); }))
            return QStringLiteral("--%1 is given an empty value: give its <%2>, or leave the option out.")
                .arg(option->names().constLast(), option->valueName());
    }
    return QString();
}

// What the command line asks that cannot be done as typed, in the words of the parser's own errors; "" when
// nothing. The first problem found is told.
QString usageProblem(const QCommandLineParser& parser, const QList<NamedOption>& operations,
                     const QList<NamedOption>& selectors, const QString& firmwareFile)
{
    QStringList given;
    for (const NamedOption& operation : operations) {
        if (parser.isSet(*operation.option))
            given << operation.name;
    }
    if (given.size() > 1)
        return QStringLiteral("%1 exclude each other: give one of them.").arg(joinedWithAnd(given));

    if (const QStringList positional = parser.positionalArguments(); !positional.isEmpty()) {
        QStringList shown;
        for (const QString& argument : positional)
            shown << typed(argument);
        return QStringLiteral("Unexpected argument%1 %2: every value follows its option (--help lists them).")
            .arg(positional.size() > 1 ? QStringLiteral("s") : QString(), shown.join(QStringLiteral(", ")));
    }

    QStringList selectorsGiven;
    for (const NamedOption& selector : selectors) {
        const QStringList values = parser.values(*selector.option);
        if (values.size() > 1) {
            QStringList shown;
            for (const QString& value : values)
                shown << typed(value);
            return QStringLiteral("%1 is given more than once (%2): give each selector once.")
                .arg(selector.name, shown.join(QStringLiteral(", ")));
        }
        if (!values.isEmpty())
            selectorsGiven << selector.name;
    }
    if (!selectorsGiven.isEmpty() && firmwareFile.isEmpty())
        return QStringLiteral("%1 only %2 the device that --update-firmware <file> updates; --list-devices lists "
                              "every device.")
            .arg(joinedWithAnd(selectorsGiven),
                 selectorsGiven.size() > 1 ? QStringLiteral("choose") : QStringLiteral("chooses"));
    return QString();
}

// Why the log would be refused at `path`, in words, or an empty text when it can be appended to. The rule is that of
// every file the program keeps for the user (a link to a regular file of the user's own is followed; a FIFO, a device,
// another user's file or a link that leads nowhere is refused without waiting on it). Nothing is created or changed
// here: the start that writes its log there makes the file, private, once it knows it is the instance that runs; a
// start that only reaches the running one, or -t, leaves the path as it was.
QString logFileRefusal(const QString& path)
{
    // Opened for appending, not written: whether this user may append to it.
    const userfiles::OpenedFile opened =
        userfiles::openFile(path, userfiles::FileMode::AppendExisting, userfiles::Owner::User);
    if (opened.fd >= 0) {
        ::close(opened.fd);
        return QString();
    }
    if (opened.refusal != userfiles::Refusal::Missing)
        return opened.reason;
    // A new file: its folder must take it.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::access(folder.constData(), W_OK | X_OK) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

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
    // As typed, but never a control character: an entry may not move the terminal's cursor or start a line.
    QStringList quoted;
    for (const QString& entry : refused)
        quoted << u'"' + utils::oneLine(entry) + u'"';
    return QStringLiteral("Ignoring --vids entries that are not USB vendor ids (up to four hexadecimal digits): %1")
        .arg(quoted.join(QStringLiteral(", ")));
}

ParsedCommandLine parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    // Two options the program takes on every system, which have nothing to do on Linux: the help says so.
    const QCommandLineOption console({QStringLiteral("c"), QStringLiteral("console")},
                                     QStringLiteral("Does nothing on Linux: lines go to standard error."));
    const QCommandLineOption syslog({QStringLiteral("s"), QStringLiteral("syslog")},
                                    QStringLiteral("Route logs to syslog."));
    const QCommandLineOption file({QStringLiteral("f"), QStringLiteral("file")},
                                  QStringLiteral("Route logs to <file>."), QStringLiteral("file"));
    const QCommandLineOption terminate({QStringLiteral("t"), QStringLiteral("term")},
                                       QStringLiteral("End the running copy of the program and return once it has "
                                                      "ended."));
    const QCommandLineOption exec({QStringLiteral("e"), QStringLiteral("exec")},
                                  QStringLiteral("Does nothing on Linux: ends at once with status 0."),
                                  QStringLiteral("task"));
    const QCommandLineOption minimized({QStringLiteral("m"), QStringLiteral("minimized")},
                                       QStringLiteral("Start application minimized."));
    const QCommandLineOption testmode(
        {QStringLiteral("o"), QStringLiteral("testmode")},
        QStringLiteral("Let the Settings tab's \"UC Profile\" be changed on a device that reports no profile the "
                       "program knows; it changes nothing else."));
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
                                        QStringLiteral("Target the device of <type> (%1).")
                                            .arg(kDeviceTypes.join(u'/')),
                                        QStringLiteral("type"));
    const QCommandLineOption deviceVidPid(QStringLiteral("device-vidpid"),
                                          QStringLiteral("Target device by USB <vid:pid>."), QStringLiteral("vid:pid"));
    const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                         QStringLiteral("List all connected devices and exit."));

    const QList<const QCommandLineOption*> ownOptions{&console,        &syslog,     &file,     &terminate,  &exec,
                                                      &minimized,      &testmode,   &debug,    &vids,
                                                      &updateFirmware, &deviceName, &deviceId, &deviceType,
                                                      &deviceVidPid,   &listDevices};
    // Those that take a value, for the check of empty values: every option added here that names a value is in it.
    QList<const QCommandLineOption*> valueOptions;
    for (const QCommandLineOption* option : ownOptions) {
        parser.addOption(*option);
        if (!option->valueName().isEmpty())
            valueOptions << option;
    }

    ParsedCommandLine result;
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = ParsedCommandLine::Outcome::ShowHelp;
        // The fine print of the command line (choosing the device, exit statuses, the one running copy, signals) is
        // in the manual page, named as this user can open it.
        const QString programFolder =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        result.text = parser.helpText()
                      + QStringLiteral("\nThe command line in full, with what each status and message means: %1\n")
                            .arg(manualPageCommand(programFolder, QStringLiteral(NORVA_MANUAL_PAGE_SOURCE)));
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.outcome = ParsedCommandLine::Outcome::ShowVersion;
        result.text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return result;
    }

    if (const QString empty = emptyValueProblem(parser, valueOptions); !empty.isEmpty())
        return usageError(empty);

    const QString problem = usageProblem(
        parser,
        {{&listDevices, QStringLiteral("--list-devices")}, {&updateFirmware, QStringLiteral("--update-firmware")},
         {&terminate, QStringLiteral("--term")}, {&exec, QStringLiteral("--exec")}},
        {{&deviceId, QStringLiteral("--device-id")}, {&deviceVidPid, QStringLiteral("--device-vidpid")},
         {&deviceName, QStringLiteral("--device-name")}, {&deviceType, QStringLiteral("--device-type")}},
        parser.value(updateFirmware));
    if (!problem.isEmpty())
        return usageError(problem);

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

QString manualPageCommand(const QString& programFolder, const QString& sourcePage)
{
    const QString byName = QStringLiteral("man norva-camera-controller");
    if (!programFolder.isEmpty()) {
        const QString installed = programFolder + QStringLiteral("/../share/man/man1/norva-camera-controller.1");
        if (QFileInfo::exists(installed) || QFileInfo::exists(installed + QStringLiteral(".gz")))
            return byName;
    }
    if (!sourcePage.isEmpty() && QFileInfo(sourcePage).isFile())
        return QStringLiteral("man -l ") + utils::shellWord(sourcePage);
    return byName;
}

bool runsWithoutDisplay(const ParsedCommandLine& parsed)
{
    if (parsed.outcome != ParsedCommandLine::Outcome::Run)
        return true;
    const CommandLineOptions& options = parsed.options;
    return options.commandLineMode() || options.gotTerminateRequest || !options.taskString.isEmpty();
}

QString joinedWith(const QString& conjunction, const QStringList& items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + u' ' + conjunction + u' ' + items.last();
}

QString consoleQuoted(const QString& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

ParsedCommandLine withLogFileChecked(ParsedCommandLine parsed)
{
    const QString& path = parsed.options.logFile;
    if (parsed.outcome != ParsedCommandLine::Outcome::Run || path.isEmpty())
        return parsed;
    const QString reason = logFileRefusal(path);
    if (reason.isEmpty())
        return parsed;
    return usageError(QStringLiteral("Cannot write the log file %1: %2.").arg(typed(path), reason));
}

QString firmwareFileProblem(const QString& path)
{
    const QString shown = consoleQuoted(path);
    // Looked at on a descriptor opened under the files' rule: a FIFO or a device is refused, never waited on.
    const userfiles::OpenedFile opened = userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    if (opened.fd >= 0)
        ::close(opened.fd);
    switch (opened.refusal) {
    case userfiles::Refusal::Missing:
    case userfiles::Refusal::LeadsNowhere:
        return QStringLiteral("Error: Firmware file not found: ") + shown;
    case userfiles::Refusal::Folder:
        return QStringLiteral("Error: Firmware file is a directory: ") + shown;
    case userfiles::Refusal::NotRegular:
        return QStringLiteral("Error: Firmware file is not a regular file: ") + shown;
    case userfiles::Refusal::None:
    case userfiles::Refusal::OthersFile:
    case userfiles::Refusal::Failed:
        break;
    }
    if (!path.endsWith(QLatin1String(".pfa"), Qt::CaseInsensitive)
        && !path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return QStringLiteral("Error: Firmware file is not a .pfa or .bin file: ") + shown;
    if (opened.fd < 0)
        return QStringLiteral("Error: Firmware file cannot be read: %1 (%2)").arg(shown, opened.reason);
    if (opened.size == 0)
        return QStringLiteral("Error: Firmware file is empty: ") + shown;
    // The updates announce a file's size to the device in 32 bits.
    if (opened.size >= kFirmwareFileSizeLimit)
        return QStringLiteral("Error: Firmware file is too large (4 GiB or more): ") + shown;
    return QString();
}

QStringList selectorValueProblems(const CommandLineOptions& options)
{
    QStringList problems;
    const QString& type = options.targetDeviceType;
    if (!type.isEmpty() && !kDeviceTypes.contains(type.toLower()))
        problems << QStringLiteral("Error: --device-type takes %1, not %2")
                        .arg(joinedWith(QStringLiteral("or"), kDeviceTypes), consoleQuoted(type));
    static const QRegularExpression vidPid(QStringLiteral("^[0-9a-fA-F]{4}:[0-9a-fA-F]{4}$"));
    const QString& pair = options.targetDeviceVidPid;
    if (!pair.isEmpty() && !vidPid.match(pair).hasMatch())
        problems << QStringLiteral("Error: --device-vidpid takes four hexadecimal digits, a colon and four more, as "
                                   "--list-devices shows them (7c1a:407b), not %1")
                        .arg(consoleQuoted(pair));
    return problems;
}
