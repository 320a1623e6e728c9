// Launch at login as an autostart entry: on, off and the query in a temporary folder, and program paths that only
// survive the Desktop Entry quoting when every reserved character is escaped.
#include "settings/os/linux/launchatlogin.h"
#include "testmain.h"

#include "filemode.h"
#include "plantedfiles.h"

#include <QTest>

namespace {

// Reads a desktop entry as a desktop session does, written here from the Desktop Entry rules and independent of the
// writer: the keys of the [Desktop Entry] group with their string escapes undone.
QMap<QString, QString> readDesktopEntry(const QString& path, QStringList* lines = nullptr)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines)
        *lines = all;
    bool inGroup = false;
    for (const QString& line : all) {
        if (line.startsWith(u'[')) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals <= 0)
            continue;
        QString value;
        const QString raw = line.mid(equals + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            if (next == u's')
                value += u' ';
            else if (next == u'n')
                value += u'\n';
            else if (next == u't')
                value += u'\t';
            else if (next == u'r')
                value += u'\r';
            else if (next == u'\\')
                value += u'\\';
            else
                value += u'\\' + QString(next); // not a string escape: kept as it stands
        }
        keys.insert(line.left(equals), value);
    }
    return keys;
}

// Splits an Exec value into its arguments: blanks separate them, double quotes group, and inside quotes a backslash
// escapes '"', '`', '$' and '\'; "%%" is a literal '%'. Returns nothing for a value that breaks these rules.
std::optional<QStringList> execArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\') {
                if (i + 1 == exec.size())
                    return std::nullopt;
                const QChar next = exec[++i];
                if (next != u'"' && next != u'`' && next != u'$' && next != u'\\')
                    return std::nullopt;
                current += next;
            } else if (c == u'%') {
                if (i + 1 == exec.size() || exec[i + 1] != u'%')
                    return std::nullopt; // a field code has no place inside quotes
                current += u'%';
                ++i;
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else {
            return std::nullopt; // every argument the program writes is quoted
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    return arguments;
}

QByteArray entryBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;

    QString folder() const { return m_root->filePath(QStringLiteral("config/autostart")); }
    QString entryPath() const { return folder() + QStringLiteral("/norva-camera-controller.desktop"); }

    void writeEntry(const QByteArray& text)
    {
        QVERIFY(QDir().mkpath(folder()));
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller")); }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
    }

    void programPathsSurviveQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/norva-camera-controller");
        QTest::newRow("space") << QStringLiteral("/opt/Norva Camera/norva-camera-controller");
        QTest::newRow("double quote") << QStringLiteral("/opt/a\"b/norva");
        QTest::newRow("dollar") << QStringLiteral("/opt/$HOME/norva");
        QTest::newRow("backtick") << QStringLiteral("/opt/`id`/norva");
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b\\\\c/norva");
        QTest::newRow("percent") << QStringLiteral("/opt/100%/%f %U/norva");
        QTest::newRow("newline") << QStringLiteral("/opt/a\nExec=/bin/sh -c evil\n/norva");
        QTest::newRow("tab and quote mix") << QStringLiteral("/opt/\t'\"$`\\%/norva");
    }

    // The session starts exactly the program, hidden, and the path adds no line to the file.
    void programPathsSurviveQuoting()
    {
        QFETCH(QString, program);
        os::AutostartEntry entry(folder(), program);
        QVERIFY(entry.enable());
        QVERIFY(entry.isEnabled());

        QStringList lines;
        const QMap<QString, QString> keys = readDesktopEntry(entryPath(), &lines);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QCOMPARE(keys.size(), 3);
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Norva Camera Controller"));
        const std::optional<QStringList> arguments = execArguments(keys.value(QStringLiteral("Exec")));
        QVERIFY2(arguments, qPrintable(keys.value(QStringLiteral("Exec"))));
        QCOMPARE(*arguments, (QStringList{program, QStringLiteral("--minimized")}));
    }

    // A control character other than line breaks and tab cannot be written into a value: nothing is written.
    void unwritableProgramPathIsRefused()
    {
        os::AutostartEntry entry(folder(), QStringLiteral("/opt/a\x01/norva"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to enable launch-on-start")));
        QVERIFY(!entry.enable());
        QVERIFY(!QFileInfo::exists(entryPath()));
    }

    void onOffAndQuery()
    {
        os::AutostartEntry entry(folder(), QStringLiteral("/usr/bin/norva-camera-controller"));
        QVERIFY(!entry.isEnabled());
        QTest::ignoreMessage(QtInfoMsg, "Launch-on-start is already disabled");
        QVERIFY(entry.disable());

        QVERIFY(entry.enable()); // creates the missing folders
        QVERIFY(entry.isEnabled());
        QTest::ignoreMessage(QtInfoMsg, "Launch-on-start is already enabled");
        QVERIFY(entry.enable());

        QVERIFY(entry.disable());
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!entry.isEnabled());
    }

    // The entry is the user's own, as the settings are: 0600, also one an earlier version left readable by others.
    void entryIsPrivate()
    {
        os::AutostartEntry entry(folder(), QStringLiteral("/usr/bin/norva-camera-controller"));
        QVERIFY(entry.enable());
        QCOMPARE(permissionBits(entryPath()), 0600u);

        QVERIFY(QFile::setPermissions(entryPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                         | QFile::ReadOther));
        QTest::ignoreMessage(QtInfoMsg, "Launch-on-start is already enabled");
        QVERIFY(entry.enable());
        QCOMPARE(permissionBits(entryPath()), 0600u);
        QVERIFY(entry.disable());
        writeEntry("[Desktop Entry]\nExec=x\nHidden=true\n");
        QVERIFY(QFile::setPermissions(entryPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(entry.enable()); // rewritten
        QCOMPARE(permissionBits(entryPath()), 0600u);
    }

    // The user may switch the entry off in the session's settings; switching it on again rewrites it.
    void switchedOffEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n") << false;
        QTest::newRow("session switch off")
            << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("session switch on")
            << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\nHidden=false\n") << true;
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n") << true;
    }

    void switchedOffEntries()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        writeEntry(text);
        os::AutostartEntry entry(folder(), QStringLiteral("/usr/bin/norva-camera-controller"));
        QCOMPARE(entry.isEnabled(), enabled);

        QVERIFY(entry.enable());
        QVERIFY(entry.isEnabled());
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), entry.contents());
    }

    void enableFailsWhereTheFolderCannotBe()
    {
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("config"))));
        QFile blocker(folder()); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        os::AutostartEntry entry(folder(), QStringLiteral("/usr/bin/norva-camera-controller"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to enable launch-on-start")));
        QVERIFY(!entry.enable());
        QVERIFY(!entry.isEnabled());
    }

    void userFilesInPlace_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<QByteArray>("theirs"); // what the user's own file holds
        const QByteArray starts("[Desktop Entry]\nType=Application\nName=Mine\nExec=norva-camera-controller\n");
        const QByteArray hidden = starts + "Hidden=true\n";
        QTest::newRow("entry, link to the user's own entry that starts the program")
            << false << Planted::LinkToOwn << starts;
        QTest::newRow("entry, link to the user's own entry, switched off") << false << Planted::LinkToOwn << hidden;
        planted::addRows("entry, ", [&](const QByteArray& name, Planted kind) {
            if (kind != Planted::LinkToOwn)
                QTest::newRow(name.constData()) << false << kind << starts;
        });
        planted::addRows("folder, ", [&](const QByteArray& name, Planted kind) {
            QTest::newRow(name.constData()) << true << kind << QByteArray();
        });
    }

    // The entry is read through a link to the user's own file and never written into one: a link that starts the
    // program stays as the user made it, one that is switched off gives way to the entry's own file, and switching
    // off removes the link alone. A folder linked to the user's own takes the entry. Anything else is refused
    // without waiting, and what it leads to stays as it was; each state read back by a new entry object.
    void userFilesInPlace()
    {
        QFETCH(bool, isFolder);
        QFETCH(Planted, kind);
        QFETCH(QByteArray, theirs);
        const bool accepted = planted::accepted(kind);
        const QString elsewhere = m_root->filePath(QStringLiteral("local/share/applications"));
        const QString placed = isFolder ? folder() : entryPath();
        QString target = isFolder ? planted::plantFolder(kind, placed, elsewhere)
                                  : planted::plantFile(kind, placed, elsewhere, theirs);
        const bool theirsStarts = accepted && !isFolder && !theirs.contains("Hidden=true");
        const QByteArray targetBefore = QFileInfo(target).isFile() ? entryBytes(target) : QByteArray();
        if (accepted && !isFolder)
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QString program = QStringLiteral("/usr/bin/norva-camera-controller");

        QCOMPARE(os::AutostartEntry(folder(), program).isEnabled(), theirsStarts);
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to enable launch-on-start")));
        os::AutostartEntry entry(folder(), program);
        QCOMPARE(entry.enable(), accepted);
        QCOMPARE(os::AutostartEntry(folder(), program).isEnabled(), accepted);

        if (accepted && !isFolder) {
            // The user's file keeps its bytes and its mode, whatever became of the link.
            QCOMPARE(entryBytes(target), targetBefore);
            QCOMPARE(planted::followedBits(target), 0604u);
            QCOMPARE(QFileInfo(entryPath()).isSymLink(), theirsStarts);
            if (!theirsStarts) {
                QCOMPARE(entryBytes(entryPath()), entry.contents());
                QCOMPARE(permissionBits(entryPath()), 0600u);
            }
        } else if (accepted) {
            QCOMPARE(entryBytes(target + QStringLiteral("/norva-camera-controller.desktop")), entry.contents());
        } else {
            QVERIFY(kind == Planted::Fifo ? planted::isFifo(placed) : QFileInfo(placed).isSymLink());
            if (QFileInfo(target).isFile())
                QCOMPARE(entryBytes(target), targetBefore);
            if (kind == Planted::LinkToNothing)
                QVERIFY(!QFileInfo::exists(target));
        }

        // Off: a link goes, whatever it leads to, and nothing it leads to; a FIFO stays, refused.
        const bool removable = isFolder || kind != Planted::Fifo; // no entry in a refused folder
        if (!removable)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to disable launch-on-start")));
        else
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("[Ll]aunch-on-start")));
        QCOMPARE(entry.disable(), removable);
        QVERIFY(!os::AutostartEntry(folder(), program).isEnabled());
        if (QFileInfo(target).isFile())
            QCOMPARE(entryBytes(target), targetBefore);
    }
};

NORVA_TEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
