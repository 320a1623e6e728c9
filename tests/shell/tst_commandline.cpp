// The command line, the Qt run-time test and the build's version text.
#include "app/timezonehelper.h"
#include "buildinfo/buildinfo.h"
#include "buildinfo/version.h"
#include "cli/commandline.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using Outcome = ParsedCommandLine::Outcome;
// Lets a test table carry an Outcome in a column, as outcomes_data() does with
// addColumn<Outcome>(). The macro specialises one of Qt's templates at global scope, so it stands
// ahead of the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

namespace {

ParsedCommandLine parse(const QStringList& arguments)
{
    // The list starts with the program's name, as argv does, so a row of a table holds just what
    // the user types after it.
    return parseOptions(QStringList{QStringLiteral("norva-camera-controller")} + arguments);
}

// The names of the flags that are set, in declaration order.
QStringList flagsOf(const CommandLineOptions& options)
{
    QStringList flags;
    // The order is fixed here, so a row's expected flags do not depend on the order typed. The
    // last entry is no stored flag but what commandLineMode() derives from the options: the rows
    // below expect it for --update-firmware and --list-devices, and not for --term or --exec.
    const QList<QPair<const char*, bool>> all = {
        {"console", options.consoleWindow}, {"syslog", options.useSyslog},
        {"term", options.gotTerminateRequest}, {"minimized", options.startMinimized},
        {"testmode", options.testmode}, {"debug", options.debugMode},
        {"list-devices", options.listDevicesAndExit}, {"command-line mode", options.commandLineMode()},
    };
    for (const auto& [name, set] : all)
        if (set)
            flags << QLatin1String(name);
    return flags;
}

} // namespace

// Most tests are pairs: Qt Test calls x_data() to fill a table, then runs x() once for each row,
// and QFETCH reads a column by its name and type, which must match the addColumn() call. The
// command line tests go through parse(), whose result holds the outcome, the text to print and the
// options, so nothing has to be started or captured to judge a row.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Expected texts contain this name and version: errors begin with "Norva Camera
        // Controller: " and --version prints both. Qt Test runs initTestCase() before the first
        // test, so they are set before anything is parsed.
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QCoreApplication::setApplicationVersion(APP_VERSION_STRING);
    }

    // A row gives the arguments, the ids kept in their normal form and the entries refused as
    // typed. An entry lands in one of the two lists, or in neither when it is empty.
    void vendorIds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("vids");
        QTest::addColumn<QStringList>("refused");

        QTest::newRow("absent") << QStringList() << QStringList() << QStringList();
        QTest::newRow("two") << QStringList{"--vids", "12ef,34cd"} << QStringList{"12ef", "34cd"} << QStringList();
        QTest::newRow("short name") << QStringList{"--vf", "12ef"} << QStringList{"12ef"} << QStringList();
        // Split at the commas, each entry is trimmed, lower-cased, freed of its 0x and filled up
        // to four digits: " 2E7E " gives 2e7e, " 0x1FF7" gives 1ff7 and "603" gives 0603.
        QTest::newRow("trimmed and lower case") << QStringList{"--vids", " 2E7E , 0x1FF7,603"}
                                                << QStringList{"2e7e", "1ff7", "0603"} << QStringList();
        QTest::newRow("empty entries dropped") << QStringList{"--vids", "12ef,,34cd,"} << QStringList{"12ef", "34cd"}
                                               << QStringList();
        // Nothing but commas and blanks yields no id and no refusal, and the program still runs.
        // That differs from an empty value, which emptyValues() expects to be an error.
        QTest::newRow("only commas") << QStringList{"--vids", " , "} << QStringList() << QStringList();
        // Four ways to be no vendor id: letters that are not hexadecimal, five digits, a prefix
        // without digits, and a VID:PID pair. The good 2e7e between them is kept, so one bad entry
        // does not void the list.
        QTest::newRow("no vendor ids refused") << QStringList{"--vids", "xyz,12345,2e7e,0x,7c1a:4074"}
                                               << QStringList{"2e7e"} << QStringList{"xyz", "12345", "0x", "7c1a:4074"};
        // --vids and --vf are two names of one option. The later list replaces the earlier one and
        // is not joined to it, so 1111 is gone.
        QTest::newRow("repeated option keeps the last") << QStringList{"--vids", "1111", "--vf", "2222"}
                                                        << QStringList{"2222"} << QStringList();
    }

    void vendorIds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, vids);
        QFETCH(QStringList, refused);
        const ParsedCommandLine parsed = parse(arguments);
        // Refused entries do not stop the program: the outcome stays Run, and the entries are left
        // for a warning.
        QCOMPARE(parsed.outcome, Outcome::Run);
        QCOMPARE(parsed.options.vids, vids);
        QCOMPARE(parsed.options.refusedVids, refused);
        // The warning must be empty exactly when nothing was refused, so a caller can take an
        // empty text as nothing to say.
        QCOMPARE(refusedVendorIdsWarning(refused).isEmpty(), refused.isEmpty());
    }

    // Every refused entry as typed, quoted, in one line: a control character, a line break or a character that
    // turns the text around is shown escaped, never written to the terminal as it is.
    void refusedEntriesInOneWarning_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("shown");
        // The blank before 12345 stays inside the quotes, so the user sees the entry exactly as it
        // was given.
        QTest::newRow("as typed") << QStringList{"xyz", " 12345"} << QStringLiteral("\"xyz\", \" 12345\"");
        // Escape (1b) and bell (07) come out as \x1b and \x07, and the line break as \r\n in
        // letters. Were the break written as it is, "Forged: line" would stand on a line of its
        // own and look like a message of the program.
        QTest::newRow("terminal sequence and line break")
            << QStringList{QStringLiteral("\x1b[2J\x1b]0;title\x07"), QStringLiteral("ab\r\nForged: line")}
            << QStringLiteral("\"\\x1b[2J\\x1b]0;title\\x07\", \"ab\\r\\nForged: line\"");
        QTest::newRow("text turned around") << QStringList{QString::fromUtf16(u"12\u202e34")}
                                            << QStringLiteral("\"12\\u202e34\"");
    }

    void refusedEntriesInOneWarning()
    {
        QFETCH(QStringList, refused);
        QFETCH(QString, shown);
        // The sentence is compared whole, so a second line or an unescaped character anywhere in
        // it fails the row.
        QCOMPARE(refusedVendorIdsWarning(refused),
                 QStringLiteral("Ignoring --vids entries that are not USB vendor ids (up to four hexadecimal "
                                "digits): ")
                     + shown);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("logFile");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("task");

        QTest::newRow("nothing") << QStringList() << QStringList() << QString() << QString() << QString();
        // Six flags at once are accepted, since --term is the one operation among them. The list
        // has no "command-line mode", although --term is given.
        QTest::newRow("short flags") << QStringList{"-c", "-s", "-t", "-m", "-o", "-d"}
                                     << QStringList{"console", "syslog", "term", "minimized", "testmode", "debug"}
                                     << QString() << QString() << QString();
        // A flag given twice counts once. The result follows the order of flagsOf(), so debug
        // comes after minimized although it was typed before it.
        QTest::newRow("long flags given twice") << QStringList{"--syslog", "--debug", "--syslog", "--minimized"}
                                                << QStringList{"syslog", "minimized", "debug"} << QString() << QString()
                                                << QString();
        // Both names feed the same option and the last value typed is kept: a.log is dropped for
        // b.log.
        QTest::newRow("repeated value keeps the last") << QStringList{"--file", "a.log", "-f", "b.log"} << QStringList()
                                                       << QStringLiteral("b.log") << QString() << QString();
        // The parser asks for no selector: a firmware file alone gives the outcome Run. Which
        // device it could be meant for is not judged at this stage.
        QTest::newRow("firmware without a target") << QStringList{"--update-firmware", "fw.pfa"}
                                                   << QStringList{"command-line mode"} << QString()
                                                   << QStringLiteral("fw.pfa") << QString();
        // Here the selectors only have to leave the flags and the file name alone. That their
        // values arrive is checked in targets().
        QTest::newRow("firmware with its selectors")
            << QStringList{"--update-firmware", "fw.bin", "--device-id", "01100000", "--device-type", "camera"}
            << QStringList{"command-line mode"} << QString() << QStringLiteral("fw.bin") << QString();
        QTest::newRow("listing with a log file") << QStringList{"--list-devices", "-f", "cli.log"}
                                                 << QStringList{"list-devices", "command-line mode"}
                                                 << QStringLiteral("cli.log") << QString() << QString();
        // --exec fills the task string and sets none of the flags, "command-line mode" included.
        QTest::newRow("exec") << QStringList{"--exec", "enable_los"} << QStringList() << QString() << QString()
                              << QStringLiteral("enable_los");
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, flags);
        QFETCH(QString, logFile);
        QFETCH(QString, firmware);
        QFETCH(QString, task);
        const ParsedCommandLine parsed = parse(arguments);
        QCOMPARE(parsed.outcome, Outcome::Run);
        // The lists are compared whole, so a flag that is set without being asked for fails the
        // row as surely as one that is missing.
        QCOMPARE(flagsOf(parsed.options), flags);
        QCOMPARE(parsed.options.logFile, logFile);
        QCOMPARE(parsed.options.firmwareUpdateFile, firmware);
        QCOMPARE(parsed.options.taskString, task);
    }

    // The four selectors given together must each reach their own field. The values are stored as
    // typed, so no device with them has to exist.
    void targets()
    {
        const ParsedCommandLine parsed = parse({"--update-firmware", "fw.pfa", "--device-name", "Kato", "--device-id",
                                                "03142000", "--device-type", "bar", "--device-vidpid", "7c1a:4074"});
        QCOMPARE(parsed.outcome, Outcome::Run);
        // A reference into parsed, which therefore has to stay alive to the end of the test.
        const CommandLineOptions& options = parsed.options;
        QCOMPARE(options.targetDeviceName, QStringLiteral("Kato"));
        QCOMPARE(options.targetDeviceId, QStringLiteral("03142000"));
        QCOMPARE(options.targetDeviceType, QStringLiteral("bar"));
        QCOMPARE(options.targetDeviceVidPid, QStringLiteral("7c1a:4074"));
    }

    void outcomes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Outcome>("outcome");
        // A part is enough for the help, whose full text is long and differs with the place of the
        // manual page. The rows for this program's own errors give the whole message with its line
        // break.
        QTest::addColumn<QString>("text"); // a part of the text to print

        QTest::newRow("help") << QStringList{"--help"} << Outcome::ShowHelp << QStringLiteral("--vf, --vids <vids>");
        // As this program, uninstalled, finds it (manualPages below).
        QTest::newRow("help names the manual page") << QStringList{"--help"} << Outcome::ShowHelp
                                                    << QStringLiteral("\nThe command line in full, with what each "
                                                                      "status and message means: man -l ");
        QTest::newRow("help lists every option") << QStringList{"-h"} << Outcome::ShowHelp
                                                 << QStringLiteral("--device-vidpid <vid:pid>");
        // The options that have nothing to do on Linux say so.
        QTest::newRow("help: -c does nothing") << QStringList{"-h"} << Outcome::ShowHelp
                                               << QStringLiteral("-c, --console              Does nothing on Linux");
        QTest::newRow("help: -e does nothing") << QStringList{"-h"} << Outcome::ShowHelp
                                               << QStringLiteral("-e, --exec <task>          Does nothing on Linux");
        // The version text is the application's name, a blank, the version and a line break, from
        // the values set in initTestCase().
        QTest::newRow("version") << QStringList{"--version"} << Outcome::ShowVersion
                                 << QStringLiteral("Norva Camera Controller ") + APP_VERSION_STRING + u'\n';
        // A single-dash word is a run of one-letter options: -v asks for the version, -vf is not the vendor list.
        QTest::newRow("-vf is not --vf") << QStringList{"-vf", "12ef"} << Outcome::ShowVersion
                                         << QStringLiteral("Norva Camera Controller ");
        // The wording of this row and the next is that of QCommandLineParser, so these rows leave
        // out the program's prefix.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << Outcome::Error
                                        << QStringLiteral("Unknown option 'bogus'.");
        // No argument follows --file at all. An argument that follows but is empty is another
        // error, tested in emptyValues().
        QTest::newRow("value missing") << QStringList{"--file"} << Outcome::Error
                                       << QStringLiteral("Missing value after '--file'.");

        // What cannot be done as typed is refused as Qt's parser refuses an unknown option, nothing left unread.
        const QString prefix = QStringLiteral("Norva Camera Controller: ");
        // Operations that exclude each other are named in a fixed order: --list-devices,
        // --update-firmware, --term, --exec.
        QTest::newRow("listing and update") << QStringList{"--list-devices", "--update-firmware", "fw.bin"}
                                            << Outcome::Error
                                            << prefix + "--list-devices and --update-firmware exclude each other: "
                                                        "give one of them.\n";
        // The short -t is reported by its long name, and after --list-devices although it was
        // typed first.
        QTest::newRow("terminate and listing") << QStringList{"-t", "--list-devices"} << Outcome::Error
                                               << prefix + "--list-devices and --term exclude each other: give one "
                                                           "of them.\n";
        // With more than two, the names are joined by commas with "and" before the last. The order
        // typed here is nearly the reverse of the order expected.
        QTest::newRow("four operations")
            << QStringList{"-e", "x", "--term", "--update-firmware", "fw.pfa", "--list-devices"} << Outcome::Error
            << prefix + "--list-devices, --update-firmware, --term and --exec exclude each other: give one of them.\n";
        QTest::newRow("task and update") << QStringList{"--update-firmware", "fw.pfa", "--device-id", "01100000",
                                                        "--exec", "enable_los"}
                                         << Outcome::Error
                                         << prefix + "--update-firmware and --exec exclude each other: give one of "
                                                     "them.\n";
        // A word that belongs to no option stops the run, even one that looks like a second
        // firmware file.
        QTest::newRow("stray argument")
            << QStringList{"--update-firmware", "fw.pfa", "--device-id", "01100000", "fw2.pfa"}
                                        << Outcome::Error
                                        << prefix + "Unexpected argument 'fw2.pfa': every value follows its option "
                                                    "(--help lists them).\n";
        // "--" ends the options, so the -d after it is a plain argument and not the debug flag.
        // Two strays switch the message to the plural, and the control characters in the first are
        // escaped as in the warning on vendor ids.
        QTest::newRow("stray arguments, escaped") << QStringList{"a\x1b[2J\nb", "--", "-d"} << Outcome::Error
                                                  << prefix + "Unexpected arguments 'a\\x1b[2J\\nb', '-d': every "
                                                              "value follows its option (--help lists them).\n";
        // A repeated selector is an error, whereas a repeated --file or --vids keeps the last
        // value. The message shows both values in the order typed.
        QTest::newRow("selector twice") << QStringList{"--update-firmware", "fw.pfa", "--device-type", "camera",
                                                       "--device-type", "bar"}
                                        << Outcome::Error
                                        << prefix + "--device-type is given more than once ('camera', 'bar'): give "
                                                    "each selector once.\n";
        // Even the same value twice is refused: the number of times counts, not whether the values
        // differ.
        QTest::newRow("selector twice, alike") << QStringList{"--update-firmware", "fw.pfa", "--device-id", "01100000",
                                                              "--device-id", "01100000"}
                                               << Outcome::Error
                                               << prefix + "--device-id is given more than once ('01100000', "
                                                           "'01100000'): give each selector once.\n";
        // Without a firmware file a selector has nothing to choose for. One selector takes the
        // singular "only chooses"; the next row, with two, takes "only choose".
        QTest::newRow("selector without a firmware file")
            << QStringList{"--device-type", "camera"} << Outcome::Error
            << prefix + "--device-type only chooses the device that --update-firmware <file> updates; "
                        "--list-devices lists every device.\n";
        // The listing does not make selectors useful either. They are named in a fixed order,
        // --device-vidpid before --device-name, although typed the other way round.
        QTest::newRow("selectors with the listing")
            << QStringList{"--list-devices", "--device-name", "Kato", "--device-vidpid", "7c1a:407b"}
            << Outcome::Error
            << prefix + "--device-vidpid and --device-name only choose the device that --update-firmware <file> "
                        "updates; --list-devices lists every device.\n";
        // Help and version before anything else.
        QTest::newRow("help over a wrong command line") << QStringList{"--list-devices", "-t", "stray", "-h"}
                                                        << Outcome::ShowHelp << QStringLiteral("--list-devices");
    }

    void outcomes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        const ParsedCommandLine parsed = parse(arguments);
        QCOMPARE(parsed.outcome, outcome);
        // The text is searched for the expected part, and the whole of it is printed when the part
        // is missing, since a bare "false" would not tell what was written instead.
        QVERIFY2(parsed.text.contains(text), qPrintable(parsed.text));
    }

    // An empty value, as a script's unset variable gives it, is refused by the option's name before anything else
    // is judged: it never counts as the option left out.
    void emptyValues_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");

        // Builds the full expected error from the option's long name and the name of its value.
        // The two-argument arg() puts both in with one pass.
        const auto refused = [](const char* option, const char* value) {
            return QStringLiteral("Norva Camera Controller: --%1 is given an empty value: give its <%2>, or leave the "
                                  "option out.\n")
                .arg(QLatin1String(option), QLatin1String(value));
        };
        QTest::newRow("firmware file") << QStringList{"--update-firmware", ""} << refused("update-firmware", "file");
        // The empty file name is reported, not the selector: with the value taken as absent, the
        // error would be that --device-type has no firmware file to go with.
        QTest::newRow("firmware file, with a selector")
            << QStringList{"--update-firmware", "", "--device-type", "camera"} << refused("update-firmware", "file");
        // The empty value is judged before the clash of the two operations, so the message is not
        // the one that they exclude each other.
        QTest::newRow("firmware file, with the listing")
            << QStringList{"--list-devices", "--update-firmware", ""} << refused("update-firmware", "file");
        QTest::newRow("device name") << QStringList{"--update-firmware", "fw.pfa", "--device-name", ""}
                                     << refused("device-name", "name");
        QTest::newRow("device id") << QStringList{"--update-firmware", "fw.pfa", "--device-id", ""}
                                   << refused("device-id", "id");
        // With nothing after the "=", the option has a value and it is empty, the same as an empty
        // argument after it.
        QTest::newRow("device type, written with =") << QStringList{"--update-firmware", "fw.pfa", "--device-type="}
                                                     << refused("device-type", "type");
        QTest::newRow("device VID:PID, with the listing") << QStringList{"--list-devices", "--device-vidpid", ""}
                                                          << refused("device-vidpid", "vid:pid");
        QTest::newRow("log file, short name") << QStringList{"-f", ""} << refused("file", "file");
        // The good a.log given before does not rescue the empty second value.
        QTest::newRow("log file, the second of two") << QStringList{"--file", "a.log", "-f", ""}
                                                     << refused("file", "file");
        QTest::newRow("task") << QStringList{"-e", ""} << refused("exec", "task");
        // The message uses the long name --vids although --vf was typed, as it uses --file for -f.
        QTest::newRow("vendor ids") << QStringList{"--vf", ""} << refused("vids", "vids");
    }

    void emptyValues()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        const ParsedCommandLine parsed = parse(arguments);
        QCOMPARE(parsed.outcome, Outcome::Error);
        // Compared whole, unlike in outcomes(): no second complaint may follow the one about the
        // empty value.
        QCOMPARE(parsed.text, text);
    }

    // Every option the help lists with a value, one added later included, refuses an empty one by each of its names.
    void everyValueOptionRefusesAnEmptyValue()
    {
        const QString help = parse({QStringLiteral("--help")}).text;
        // Matches a help line that starts with blanks, then names joined by ", ", one blank and a
        // value in angle brackets: "--vf, --vids <vids>" captures "--vf, --vids" and "vids". Flags
        // have no bracket after their names and do not match. MultilineOption lets ^ match at the
        // start of each line, not just at the start of the text.
        static const QRegularExpression valueOption(QStringLiteral(R"(^\s+((?:--?[\w-]+, )*--?[\w-]+) <([^>]+)>)"),
                                                    QRegularExpression::MultilineOption);
        QStringList seen;
        for (auto match = valueOption.globalMatch(help); match.hasNext();) {
            const QRegularExpressionMatch option = match.next();
            const QStringList names = option.captured(1).split(QStringLiteral(", "));
            // The long name stands last in the help, and mid(2) takes its two dashes off: "--vids"
            // becomes "vids". The error is expected to use it whichever name was typed.
            const QString longName = names.constLast().mid(2);
            for (const QString& name : names) {
                const ParsedCommandLine parsed = parse({name, QString()});
                QCOMPARE(parsed.outcome, Outcome::Error);
                QCOMPARE(parsed.text, QStringLiteral("Norva Camera Controller: --%1 is given an empty value: give its "
                                                     "<%2>, or leave the option out.\n")
                                          .arg(longName, option.captured(2)));
            }
            seen << longName;
        }
        // Were the help laid out differently, the pattern could match nothing, the loop would not
        // run and the test would pass without testing. Two options known to take a value prove
        // that it did run.
        QVERIFY2(seen.contains(QStringLiteral("update-firmware")) && seen.contains(QStringLiteral("file")),
                 qPrintable(help));
    }

    // Only a plain run needs the desktop.
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withoutDisplay");

        // False means that the desktop is needed. The flags for a minimized start and for
        // debugging, in the next row, do not change that.
        QTest::newRow("plain run") << QStringList() << false;
        QTest::newRow("minimized, debug") << QStringList{"-m", "-d"} << false;
        QTest::newRow("help") << QStringList{"-h"} << true;
        QTest::newRow("version") << QStringList{"--version"} << true;
        // A wrong command line ends with a text to print, as help and version do, so it must not
        // fail for want of a display.
        QTest::newRow("wrong command line") << QStringList{"--bogus"} << true;
        QTest::newRow("device listing") << QStringList{"--list-devices", "-d"} << true;
        QTest::newRow("firmware update") << QStringList{"--update-firmware", "fw.pfa", "--device-type", "bar"} << true;
        QTest::newRow("empty firmware file") << QStringList{"--update-firmware", ""} << true;
        // --term and --exec need no display either, although flagsOf() does not show them as
        // command-line mode. The two questions are separate.
        QTest::newRow("terminate") << QStringList{"--term"} << true;
        QTest::newRow("task") << QStringList{"--exec", "enable_los"} << true;
    }

    void withoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withoutDisplay);
        QCOMPARE(runsWithoutDisplay(parse(arguments)), withoutDisplay);
    }

    // A runtime is accepted when its major version is the build's and it is not older. The older
    // minor 6.3.9 is refused although its patch number 9 is above 2: the minor is compared first.
    // 7.0.0 is newer and still refused, and so is a version with anything after its three numbers.
    void qtRuntime_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the build's") << QStringLiteral("6.4.2") << true;
        QTest::newRow("newer patch") << QStringLiteral("6.4.3") << true;
        QTest::newRow("newer minor") << QStringLiteral("6.5.3") << true;
        QTest::newRow("older patch") << QStringLiteral("6.4.1") << false;
        QTest::newRow("older minor") << QStringLiteral("6.3.9") << false;
        QTest::newRow("next major") << QStringLiteral("7.0.0") << false;
        QTest::newRow("previous major") << QStringLiteral("5.15.8") << false;
        QTest::newRow("unreadable") << QStringLiteral("6.4.2-beta") << false;
    }

    void qtRuntime()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, accepted);
        // The build's version is fixed at 6.4.2 here, so the table holds whichever Qt the tests
        // are built with.
        QCOMPARE(isQtRuntimeAccepted(runtime, QStringLiteral("6.4.2")), accepted);
    }

    // The manual page as the user can open it: by its name where it is installed beside the program (man finds
    // <prefix>/share/man from <prefix>/bin on PATH), else the page of the sources by its path, else by its name.
    void manualPages_data()
    {
        QTest::addColumn<QString>("installedPage"); // under the prefix; empty: not installed
        QTest::addColumn<QString>("sourcePage");    // under the sources; empty: none
        QTest::addColumn<QString>("command");       // "<sources>" stands for the sources' folder
        // Both pages exist, and the installed one wins: the command uses the name, not the path.
        QTest::newRow("installed") << "share/man/man1/norva-camera-controller.1" << "norva-camera-controller.1"
                                   << "man norva-camera-controller";
        // The compressed page counts as installed as well, without a plain file beside it.
        QTest::newRow("installed by a package, compressed") << "share/man/man1/norva-camera-controller.1.gz" << ""
                                                            << "man norva-camera-controller";
        QTest::newRow("run from the build") << "" << "norva-camera-controller.1"
                                            << "man -l <sources>/norva-camera-controller.1";
        // A path with a blank is put in single quotes so that a shell takes it as one word. The
        // row before shows that a plain path stays unquoted.
        QTest::newRow("sources in a folder with a blank") << "" << "my sources/norva-camera-controller.1"
                                                          << "man -l '<sources>/my sources/norva-camera-controller.1'";
        // Neither the installed page nor one in the sources exists, so the answer is the last
        // resort, the bare name.
        QTest::newRow("another page of that name elsewhere") << "share/man/man1/other.1" << ""
                                                             << "man norva-camera-controller";
    }

    void manualPages()
    {
        QFETCH(QString, installedPage);
        QFETCH(QString, sourcePage);
        QFETCH(QString, command);
        // Without a template QTemporaryDir builds its folder's name from the application's name,
        // which has blanks here. The row "run from the build" expects an unquoted path, so the
        // folders are given names without blanks.
        const QTemporaryDir prefix(QDir::tempPath() + QStringLiteral("/prefix-XXXXXX"));
        const QTemporaryDir sources(QDir::tempPath() + QStringLiteral("/sources-XXXXXX"));
        QVERIFY(prefix.isValid() && sources.isValid());
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
        // Emptiness is tested on the row's value, because filePath() of an empty name still gives
        // the folder's path and could not be told from a page.
        for (const QString& page : {installedPage.isEmpty() ? QString() : prefix.filePath(installedPage),
                                    sourcePage.isEmpty() ? QString() : sources.filePath(sourcePage)}) {
            if (page.isEmpty())
                continue;
            QVERIFY(QDir().mkpath(QFileInfo(page).path()));
            QFile file(page);
            // Opening for writing creates the file. It stays empty, since its being there is what
            // counts.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // With no page in the sources the path still has a value, but it names a file that was not
        // made.
        const QString sourcePath = sources.filePath(sourcePage.isEmpty() ? QStringLiteral("missing.1") : sourcePage);
        QCOMPARE(manualPageCommand(prefix.filePath(QStringLiteral("bin")), sourcePath),
                 QString(command).replace(QStringLiteral("<sources>"), sources.path()));
    }

    void thisRuntimeIsAccepted()
    {
        // qVersion() is the version of the library loaded now, QT_VERSION_STR that of the headers
        // compiled against. The pair has to pass, or the program could not start where its tests
        // run.
        QVERIFY(isQtRuntimeAccepted(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
    }

    void fullVersionString()
    {
        QCOMPARE(APP_VERSION_STRING, QStringLiteral("v" NORVA_PROJECT_VERSION));
        // The leading :: is needed: inside the class the plain name means this slot, which returns
        // nothing.
        const QString text = ::fullVersionString();
        // The parts are joined without separators, so each one after the version brings its own
        // dash.
        QCOMPARE(text, QStringLiteral("Version ") + APP_VERSION_STRING + BRANCH_NAME_STRING + BUILD_NUM_STRING
                           + COMMIT_INFO_STRING);
        // "Version v1.2.3-main-b45-g0a1b2c3-0" would match. The branch may itself contain dashes
        // and slashes; the anchored end of the pattern still finds the build number and the commit
        // behind it.
        QVERIFY2(QRegularExpression(QStringLiteral(
                                        "^Version v\\d+\\.\\d+\\.\\d+-[A-Za-z0-9._/+-]+-b\\d+-g[0-9a-f]{7}-[01]$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }

    void timeZoneNames()
    {
        // Underscores become blanks, while hyphens and slashes stay, and the order is kept, so an
        // entry shown can be matched to its id by position.
        QCOMPARE(utils::TimezoneHelper::displayIds({"America/Port_of_Spain", "Etc/UTC", "A B_C", "America/Port-au-Prince"}),
                 (QStringList{"America/Port of Spain", "Etc/UTC", "A B C", "America/Port-au-Prince"}));
        const utils::TimezoneHelper helper;
        QCOMPARE(helper.timezoneIds().size(), QTimeZone::availableTimeZoneIds().size());
        // property() looks the name up at run time. A property missing or named otherwise would
        // give an empty list here instead of an error when compiling.
        QCOMPARE(helper.property("timezoneIds").toStringList(), helper.timezoneIds());
    }
};

NORVA_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
