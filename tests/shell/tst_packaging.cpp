// What the installation hands to the system: the udev rule, the menu entry, the icon and the manual page.
#include "cli/commandline.h"
#include "processend.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>

namespace {

// Reads the packaging files straight from the source tree, so nothing has to be installed first.
// Small parsers turn the udev rules and the desktop entry into maps. The tests compare these with
// the device table in deviceinfo.json and with fixed values, and hold the manual page against the
// help text that parseOptions() returns. The menu entry and the manual page also go through the
// external programs desktop-file-validate and groff, which must be on the machine. Each test opens
// its files anew and shares no state, so the order of the tests does not matter.
const QString kPackaging = QStringLiteral(NORVA_SOURCE_DIR "/packaging/linux/");

// One logical rule. The whole text is kept beside the parsed matches because assignments such as
// TAG+= are not among them and have to be searched for in the text.
struct UdevRule {
    QString text;
    QMap<QString, QStringList> matches; // key (e.g. ATTRS{idVendor}) to its alternatives
};

// The rules of the file, continuation lines joined, comments and blank lines left out.
QList<UdevRule> udevRules()
{
    // A file that cannot be opened gives an empty list, which the tests that require a rule report
    // as a failure.
    QFile file(kPackaging + QStringLiteral("70-norva-camera-controller.rules"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Continuations are joined before the split into lines; otherwise one rule would fall apart
    // into several, each holding only some of its matches.
    const QString joined = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\\n"), QString());
    QList<UdevRule> rules;
    // Takes only == comparisons: ATTR{idVendor}=="aaaa|bbbb" gives the key ATTR{idVendor} and the
    // alternatives aaaa and bbbb, while TAG+="uaccess" is passed over.
    static const QRegularExpression match(QStringLiteral("([A-Z]+(?:\\{[^}]+\\})?)==\"([^\"]*)\""));
    for (const QString& line : joined.split(u'\n')) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(u'#'))
            continue;
        UdevRule rule{text, {}};
        for (auto it = match.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // insert() replaces, so a key compared twice in one rule keeps only its last
            // alternatives.
            rule.matches.insert(m.captured(1), m.captured(2).split(u'|'));
        }
        rules << rule;
    }
    return rules;
}

// Tells whether this one rule gives the seat's user access to such a device. All four conditions
// must hold; a key the rule lacks yields an empty list and so counts as no match. IDs are compared
// as whole strings, case included.
bool tags(const UdevRule& rule, const QString& subsystem, const QString& vid, const QString& pid)
{
    // A hidraw node has no vendor or product attribute of its own. They belong to its USB parent,
    // which udev searches with ATTRS, whereas ATTR looks at the device itself.
    const QString attr = subsystem == QLatin1String("hidraw") ? QStringLiteral("ATTRS") : QStringLiteral("ATTR");
    return rule.text.contains(QLatin1String("TAG+=\"uaccess\"")) && rule.matches.value("SUBSYSTEM").contains(subsystem)
        && rule.matches.value(attr + QStringLiteral("{idVendor}")).contains(vid)
        && rule.matches.value(attr + QStringLiteral("{idProduct}")).contains(pid);
}

// Flattens the file into one map without regard to group headers, so a key that appears again
// replaces the earlier value. An unreadable file gives an empty map.
QMap<QString, QString> desktopEntry()
{
    QFile file(kPackaging + QStringLiteral("norva-camera-controller.desktop"));
    QMap<QString, QString> entry;
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (line.contains(u'='))
            entry.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    return entry;
}

} // namespace

class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    // The uaccess tag lets the login manager grant access to the user at the seat. A mode, group
    // or owner would open the nodes to others as well, and RUN or PROGRAM would start commands.
    // The words are searched for anywhere in the rule, so RUN+= is found as well as RUN=, but so
    // is a value that contains one of them.
    void udevRuleGrantsNoMoreThanTheSeatsAccess()
    {
        const QList<UdevRule> rules = udevRules();
        // Without this, a missing or empty rules file would pass, as the loop would have nothing
        // to look at.
        QVERIFY(!rules.isEmpty());
        for (const UdevRule& rule : rules) {
            for (const char* assignment : {"MODE", "GROUP", "OWNER", "RUN", "PROGRAM"})
                QVERIFY2(!rule.text.contains(QLatin1String(assignment)), qPrintable(rule.text));
        }
    }

    // The rule names exactly the vendors and products that the program looks
    // for: those of the device-identification table it ships.
    void udevRuleCoversTheTable_data()
    {
        QTest::addColumn<QString>("subsystem");
        QTest::newRow("USB device nodes") << "usb";
        QTest::newRow("hidraw nodes") << "hidraw";
    }

    // Compares vendors and products as two separate lists, as the rule itself does: it accepts any
    // listed vendor together with any listed product.
    void udevRuleCoversTheTable()
    {
        QFETCH(QString, subsystem);
        QFile file(QStringLiteral(NORVA_SOURCE_DIR "/norvamd/resources/deviceinfo.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        // A key that is missing or not an array gives an empty list. Sorting makes the order in
        // the table irrelevant, but a duplicate still counts as a difference.
        const auto listed = [&table](const char* key) {
            QStringList ids;
            for (const QJsonValue& id : table.value(QLatin1String(key)).toArray())
                ids.append(id.toString());
            ids.sort();
            return ids;
        };
        const QStringList vids = listed("supported_vids");
        const QStringList pids = listed("supported_pids");
        // Two empty lists would compare equal further down, so the table has to supply both.
        QVERIFY(!vids.isEmpty() && !pids.isEmpty());

        const QString attr = subsystem == QLatin1String("hidraw") ? QStringLiteral("ATTRS") : QStringLiteral("ATTR");
        int matching = 0;
        for (const UdevRule& rule : udevRules()) {
            if (!rule.matches.value("SUBSYSTEM").contains(subsystem))
                continue;
            ++matching;
            QVERIFY(rule.text.contains(QLatin1String("TAG+=\"uaccess\"")));
            QStringList ruleVids = rule.matches.value(attr + QStringLiteral("{idVendor}"));
            QStringList rulePids = rule.matches.value(attr + QStringLiteral("{idProduct}"));
            ruleVids.sort();
            rulePids.sort();
            QCOMPARE(ruleVids, vids);
            QCOMPARE(rulePids, pids);
        }
        // Exactly one rule per subsystem: with none, the comparisons in the loop would never have
        // run, and a second one would split the grant over two places.
        QCOMPARE(matching, 1);
    }

    // Each row is meant to miss on one condition of tags(), the one its name tells, so that
    // dropping that condition from the rule shows up here.
    void udevRuleLeavesOtherDevicesAlone_data()
    {
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::newRow("listed vendor, other product") << "usb" << "7c1a" << "4001";
        QTest::newRow("other vendor") << "hidraw" << "046d" << "4074";
        QTest::newRow("other subsystem") << "video4linux" << "7c1a" << "4074";
    }

    void udevRuleLeavesOtherDevicesAlone()
    {
        QFETCH(QString, subsystem);
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        // Rules are checked one by one, since a single rule that covers the device is enough to
        // grant access.
        for (const UdevRule& rule : udevRules())
            QVERIFY2(!tags(rule, subsystem, vid, pid), qPrintable(rule.text));
    }

    void menuEntryAndIcon()
    {
        const QMap<QString, QString> entry = desktopEntry();
        QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
        QCOMPARE(entry.value("Name"), QStringLiteral("Norva Camera Controller"));
        QCOMPARE(entry.value("Exec"), QStringLiteral("norva-camera-controller"));
        // Icon holds a bare name without folder or suffix, so the path is put together here. If
        // the key were absent, the path would name no valid picture and the renderer check would
        // fail.
        const QString icon = kPackaging + entry.value("Icon") + QStringLiteral(".svg");
        QSvgRenderer renderer(icon);
        QVERIFY2(renderer.isValid(), qPrintable(icon));
        QCOMPARE(renderer.defaultSize(), QSize(128, 128));
    }

    // The menu entry as the desktops' own checker reads it: no error, no warning and no hint (more than one main
    // category, say, puts the program in the menus twice).
    void menuEntryPassesTheDesktopChecker()
    {
        QProcess validate;
        // Both channels go into one text, so that a message counts whichever of them the checker
        // writes it to.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"),
                       {kPackaging + QStringLiteral("norva-camera-controller.desktop")});
        QVERIFY2(norvatest::waitForEnd(validate), "desktop-file-validate (package desktop-file-utils) did not run");
        const QString output = QString::fromUtf8(validate.readAll());
        // The exit code means something only after a normal exit, so this comes first. The output
        // must be empty as well, because a hint alone need not change the exit code.
        QCOMPARE(validate.exitStatus(), QProcess::NormalExit);
        QVERIFY2(validate.exitCode() == 0 && output.isEmpty(), qPrintable(output));
    }

    // The manual page is the command line's reference: it tells every option --help lists, by each of its names.
    void manualPageTellsEveryOption()
    {
        QFile page(kPackaging + QStringLiteral("norva-camera-controller.1"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        // As the reader sees it: roff's escaped hyphens and font changes are plain text.
        static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
        // For example, \fB\-\-name\fR becomes --name, the form in which the help text spells it.
        const QString text = QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"))
                                 .remove(font);
        const QString help = parseOptions({QStringLiteral("norva-camera-controller"), QStringLiteral("--help")}).text;
        // Takes the names at the start of an indented line and stops before a value or
        // description: "  -x, --example <value>" gives "-x, --example", which is then split into
        // two names.
        static const QRegularExpression optionLine(QStringLiteral(R"(^\s+(-[^ ,]+(?:, -[^ ,]+)*))"),
                                                   QRegularExpression::MultilineOption);
        QStringList names;
        for (auto match = optionLine.globalMatch(help); match.hasNext();)
            names << match.next().captured(1).split(QStringLiteral(", "));
        // Two known names prove that the pattern still fits the layout of the help text; with no
        // names found, the loop below would pass without checking anything.
        QVERIFY2(names.contains(QStringLiteral("--device-type")) && names.contains(QStringLiteral("-t")),
                 qPrintable(help));
        for (const QString& name : std::as_const(names)) {
            if (name == QLatin1String("--help-all"))
                continue;
            // The name must stand alone, with no word character or hyphen on either side. Thus
            // --help-all does not count as telling --help, nor --device-type as telling -t.
            static const QRegularExpression told(QStringLiteral(R"((^|[^\w-])%1($|[^\w-]))"));
            const QRegularExpression named(told.pattern().arg(QRegularExpression::escape(name)));
            QVERIFY2(text.contains(named), qPrintable(name));
        }
    }

    // --help and the manual page say the same of an option: the words each row names are in both descriptions, those
    // it rules out in neither.
    void manualPageAndHelpAgree_data()
    {
        // The option column holds the short name, which must come first both in the manual's entry
        // line and in the help line, as both searches are anchored there.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("both");
        QTest::addColumn<QStringList>("neither");
        // One copy runs per user: -t ends that one.
        QTest::newRow("-t") << QStringLiteral("-t") << QStringList{QStringLiteral("the running copy")}
                            << QStringList{QStringLiteral("all instances")};
        QTest::newRow("-o") << QStringLiteral("-o")
                            << QStringList{QStringLiteral("UC Profile"), QStringLiteral("nothing else")}
                            << QStringList{QStringLiteral("Unblocks features")};
        QTest::newRow("-c") << QStringLiteral("-c") << QStringList{QStringLiteral("Does nothing on Linux")}
                            << QStringList();
        QTest::newRow("-e") << QStringLiteral("-e")
                            << QStringList{QStringLiteral("Does nothing on Linux"), QStringLiteral("status 0")}
                            << QStringList();
    }

    // Cuts the option's description out of both texts, brings them to single spaces and looks for
    // the row's phrases in each.
    void manualPageAndHelpAgree()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, both);
        QFETCH(QStringList, neither);
        QFile page(kPackaging + QStringLiteral("norva-camera-controller.1"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        // The paragraph of the option's entry: from the line that names it after a .TP to the next macro that ends it.
        const QStringList lines = QString::fromUtf8(page.readAll()).split(u'\n');
        QString manual;
        // Starts at 1 because each line is judged together with the one before it, and ends with
        // the first entry that yields text.
        for (qsizetype index = 1; index < lines.size() && manual.isEmpty(); ++index) {
            const QString named = QString(lines.at(index)).replace(QStringLiteral("\\-"), QStringLiteral("-"));
            if (lines.at(index - 1) != QLatin1String(".TP") || !named.contains(QRegularExpression(
                    QStringLiteral(R"(^\.BR? %1\b)").arg(QRegularExpression::escape(option)))))
                continue;
            for (qsizetype line = index + 1; line < lines.size() && !lines.at(line).startsWith(QLatin1String(".TP"))
                                             && !lines.at(line).startsWith(QLatin1String(".SH"));
                 ++line)
                manual += lines.at(line) + u' ';
        }
        QVERIFY2(!manual.isEmpty(), qPrintable(option));
        // The lines were collected from the raw page, so their hyphens are unescaped here. Font
        // changes stay in, so a phrase of the table must not have one in its middle.
        manual.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // The option's description in --help: its line, and the lines that go on with it.
        const QStringList helpLines =
            parseOptions({QStringLiteral("norva-camera-controller"), QStringLiteral("--help")}).text.split(u'\n');
        QString help;
        for (const QString& line : helpLines) {
            static const QRegularExpression optionLine(QStringLiteral(R"(^\s+-)"));
            if (line.contains(optionLine)) {
                // The next option's line ends the description once it has been found; before that,
                // other options are skipped.
                if (!help.isEmpty())
                    break;
                if (line.trimmed().startsWith(option + u',') || line.trimmed().startsWith(option + u' '))
                    help = line;
            } else if (!help.isEmpty()) {
                // No space is added: the indentation of a continuation line keeps its first word
                // apart from the previous line's last.
                help += line;
            }
        }
        QVERIFY2(!help.isEmpty(), qPrintable(option));
        // A phrase wrapped over two lines, such as "the running" and "copy", can be found only
        // after line breaks and indentation have shrunk to single spaces.
        help = help.simplified();
        manual = manual.simplified();
        for (const QString& words : both) {
            QVERIFY2(help.contains(words), qPrintable(help));
            QVERIFY2(manual.contains(words), qPrintable(manual));
        }
        // Ruled-out words are searched for without regard to case, so a capital at the start of a
        // sentence does not hide them; the required ones above must match exactly.
        for (const QString& words : neither) {
            QVERIFY2(!help.contains(words, Qt::CaseInsensitive), qPrintable(help));
            QVERIFY2(!manual.contains(words, Qt::CaseInsensitive), qPrintable(manual));
        }
    }

    // groff, which man runs, reads the page without a warning.
    void manualPageRendersWithoutWarnings()
    {
        QProcess groff;
        // -ww turns on all warnings and -z suppresses the formatted page, so only the messages are
        // of interest. -t runs the tbl preprocessor first, and LL fixes the line length so that
        // the result does not depend on a terminal.
        groff.start(QStringLiteral("groff"), {QStringLiteral("-t"), QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                                              QStringLiteral("-rLL=100n"), QStringLiteral("-ww"), QStringLiteral("-z"),
                                              kPackaging + QStringLiteral("norva-camera-controller.1")});
        QVERIFY2(norvatest::waitForEnd(groff), "groff (package groff-base) did not run");
        const QString warnings = QString::fromUtf8(groff.readAllStandardError());
        QCOMPARE(groff.exitStatus(), QProcess::NormalExit);
        // groff can warn and still exit with 0, so its error output has to be empty too.
        QVERIFY2(groff.exitCode() == 0 && warnings.isEmpty(), qPrintable(warnings));
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that its meta-object would be missing.
NORVA_TEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
