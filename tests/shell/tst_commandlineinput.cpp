// What the command line is given, looked at before any device is: the log file of --file, the firmware file, the
// selectors' values; and the choice of the one device that every selector given names.
#include "cli/commandline.h"
#include "cli/commandlinedevices.h"
#include "filemodes.h"
#include "testmain.h"
#include "userfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Outcome = ParsedCommandLine::Outcome;

namespace {

// A camera, a bar of two parts and an audio device that shares the bar's name and its audio part's VID:PID.
QList<cli::Device> machineDevices()
{
    // The devices overlap on purpose: "Sorel" and 7c1a:4074 each fit both the bar and the audio
    // device, which only their kinds tell apart. The expected lists in selection_data() follow the
    // order returned here.
    cli::Device camera;
    camera.id = QStringLiteral("01100000");
    camera.name = QStringLiteral("Kato 280");
    camera.kind = QStringLiteral("camera");
    camera.vidPids = {QStringLiteral("7c1a:407b")};
    cli::Device bar;
    bar.id = QStringLiteral("01210000");
    bar.name = QStringLiteral("Sorel QTX 2800");
    bar.kind = QStringLiteral("bar");
    bar.vidPids = {QStringLiteral("7c1a:4074"), QStringLiteral("7c1a:407a")};
    cli::Device audio;
    audio.id = QStringLiteral("01300000");
    audio.name = QStringLiteral("Sorel QTX 2800");
    audio.kind = QStringLiteral("audio");
    audio.vidPids = {QStringLiteral("7c1a:4074")};
    return {camera, bar, audio};
}

// Reduces devices to their ids, in the same order, so that a table can hold plain strings and a
// failed comparison prints them.
QStringList idsOf(const QList<cli::Device>& devices)
{
    QStringList ids;
    for (const cli::Device& device : devices)
        ids << device.id;
    return ids;
}

// write() returns the number of bytes taken or -1, so the comparison catches a failure and a short
// write. Empty content gives 0 == 0 and still leaves a new, empty file, which several tests need.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file of `size` bytes that takes no room.
bool sparseFile(const QString& path, qint64 size)
{
    // The POSIX calls are used because they set a size without writing content. encodeName() turns
    // the path into the bytes that the file system uses.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // ftruncate() also makes a file longer, and the part added reads as zeros. The result is kept
    // in a variable so that the descriptor is closed whether or not this worked.
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return sized;
}

// An existing log file's mode, which only the run that writes there makes private.
constexpr QFileDevice::Permissions kOpenLogMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

// initTestCase() makes one folder with every kind of file the tables name, and the tests then only
// look at them. Rows share these files, so a check that created or changed one would disturb
// others; logFile() therefore compares the folder's state as well as the answer. The slots are
// defined below the class, each beside its table.
class TestCommandLineInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The errors about the log file begin with this name, and the hint in cameraInRecovery()
        // uses it too.
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QVERIFY(m_folder.isValid());
        // A file of mode 0000 is one this test cannot read, whoever runs it.
        m_modesHonoured = norvatest::honourFileModes();

        // The log files.
        QVERIFY(writeFile(path(QStringLiteral("kept.log")), "earlier lines\n"));
        // The mode is set explicitly, 0644, so that it does not depend on the umask. logFile()
        // expects to find the same mode afterwards.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("kept.log")), kOpenLogMode));
        QVERIFY(QDir().mkpath(path(QStringLiteral("closed"))));
        // Read and execute without write: the folder can be entered, but no file can be created in
        // it.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("closed")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
        // On Linux QFile::link() makes a symbolic link, from the target given first to the name
        // given second.
        QVERIFY(QFile::link(path(QStringLiteral("kept.log")), path(QStringLiteral("link.log"))));
        // gone.log is not made anywhere, so this link leads nowhere.
        QVERIFY(QFile::link(path(QStringLiteral("gone.log")), path(QStringLiteral("nowhere.log"))));
        // Opening a FIFO normally waits until its other end is opened too. A check that opened
        // this one plainly would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.log"))).constData(), 0600), 0);
        QVERIFY(writeFile(path(QStringLiteral("readonly.log")), QByteArray()));
        // Taken away after the file is written, since writeFile() has to open it for writing.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("readonly.log")), QFileDevice::ReadOwner));
        QVERIFY(writeFile(path(QStringLiteral("writeonly.log")), QByteArray()));
        // The owner may write and not read, which is all that appending to a log needs.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("writeonly.log")), QFileDevice::WriteOwner));
        // The firmware files.
        for (const char* name : {"bar.pfa", "camera.bin", "CAMERA.BIN", "notes.txt", "pfa", "unreadable.pfa",
                                 "a\n\"b\".txt"})
            QVERIFY(writeFile(path(QString::fromUtf8(name)), "firmware"));
        QVERIFY(writeFile(path(QStringLiteral("empty.pfa")), QByteArray()));
        QVERIFY(QFile::link(path(QStringLiteral("bar.pfa")), path(QStringLiteral("link.pfa"))));
        // missing.pfa is not made either: firmwareFile_data() uses its name both directly and
        // through this link.
        QVERIFY(QFile::link(path(QStringLiteral("missing.pfa")), path(QStringLiteral("dangling.pfa"))));
        // The folder and the pipe below carry a firmware extension, so that what refuses them is
        // their kind and not their name.
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder.pfa"))));
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.pfa"))).constData(), 0600), 0);
        // Sparse: the sizes alone count.
        QVERIFY(sparseFile(path(QStringLiteral("4gib.bin")), kFirmwareFileSizeLimit));
        // One byte below the limit, against the limit itself in the file before: the pair pins
        // down on which side the limit falls.
        QVERIFY(sparseFile(path(QStringLiteral("below4gib.pfa")), kFirmwareFileSizeLimit - 1));
        // No permission at all, and set last because the file had to be written first.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("unreadable.pfa")), QFileDevice::Permissions()));
    }

    void logFile_data();
    void logFile();
    void firmwareFile_data();
    void firmwareFile();
    void checkThatFailsOnTheDescriptor();
    void selectorValues_data();
    void selectorValues();
    void selection_data();
    void selection();
    void cameraInRecovery_data();
    void cameraInRecovery();

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Removed with all its content when the test object is destroyed, so the files live as long as
    // the tests.
    QTemporaryDir m_folder;
    bool m_modesHonoured = false;
};

// A log file that cannot be appended to is refused with the parser's errors. Looking at it creates nothing and
// changes nothing: the run that writes its log there makes the file, or makes it private.
void TestCommandLineInput::logFile_data()
{
    QTest::addColumn<QString>("name");  // in the test's folder
    // Empty for a file that passes. The reasons come in two kinds: the system's own words, as in
    // "Permission denied.", and the program's words for something that is not a regular file.
    QTest::addColumn<QString>("error"); // after "Norva Camera Controller: Cannot write the log file '<path>': "

    QTest::newRow("new file") << QStringLiteral("new.log") << QString();
    QTest::newRow("existing file") << QStringLiteral("kept.log") << QString();
    // The missing folders are not made for the user; logFile() checks that they are still absent
    // afterwards.
    QTest::newRow("folder missing") << QStringLiteral("no/such/folder/cli.log")
                                    << QStringLiteral("No such file or directory.");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("it is a folder, not a regular file.");
    // A link is followed and its target judged, here kept.log, which can be appended to.
    QTest::newRow("a link to the user's own file") << QStringLiteral("link.log") << QString();
    // Writing through such a link would create the file that it points to. It is refused, although
    // a plain name that does not exist yet is accepted.
    QTest::newRow("a link that leads nowhere") << QStringLiteral("nowhere.log")
                                               << QStringLiteral("it is a symbolic link that leads nowhere.");
    QTest::newRow("a named pipe") << QStringLiteral("pipe.log") << QStringLiteral("it is a FIFO, not a regular file.");
    QTest::newRow("not writable") << QStringLiteral("readonly.log") << QStringLiteral("Permission denied.");
    // Appended to, never read.
    QTest::newRow("writable, not readable") << QStringLiteral("writeonly.log") << QString();
    QTest::newRow("new file, folder not writable") << QStringLiteral("closed/cli.log")
                                                   << QStringLiteral("Permission denied.");
    // An absolute path, which logFile() takes as it stands instead of placing it in the test's
    // folder.
    QTest::newRow("a device") << QStringLiteral("/dev/null")
                              << QStringLiteral("it is a character device, not a regular file.");
}

void TestCommandLineInput::logFile()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString file = QDir::isAbsolutePath(name) ? name : path(name);
    // These rows expect a refusal that comes from the file modes alone. A user whom modes do not
    // bind, such as root, would be let in, so the rows are skipped then.
    if ((name == QLatin1String("readonly.log") || name.startsWith(QLatin1String("closed/"))) && !m_modesHonoured)
        QSKIP("this test may write to any file");
    if (name == QLatin1String("writeonly.log") && !m_modesHonoured)
        QSKIP("this test may read any file");

    // Two steps: parseOptions() reads the arguments, and withLogFileChecked() takes the result and
    // hands it back, turned into an error when the log file cannot be appended to.
    const ParsedCommandLine parsed = withLogFileChecked(
        parseOptions({QStringLiteral("norva-camera-controller"), QStringLiteral("-f"), file}));
    if (error.isEmpty()) {
        QCOMPARE(parsed.outcome, Outcome::Run);
        QCOMPARE(parsed.options.logFile, file);
        // Of the names that pass, these three existed before. new.log must still be missing, which
        // shows that the check did not create it.
        QCOMPARE(QFileInfo::exists(file), name == QLatin1String("kept.log") || name == QLatin1String("link.log")
                                              || name == QLatin1String("writeonly.log"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("kept.log"))).constData(), &status), 0);
        // The mask drops the bits for the file's type and leaves the mode. It must still be the
        // 0644 of kOpenLogMode: making the file private is left to the run that writes there.
        QCOMPARE(status.st_mode & 07777, 0644u);
        QFile content(path(QStringLiteral("kept.log")));
        QVERIFY(content.open(QIODevice::ReadOnly));
        // The earlier lines are still there, so the check did not truncate the file while trying
        // it.
        QCOMPARE(content.readAll(), QByteArray("earlier lines\n"));
        return;
    }
    QCOMPARE(parsed.outcome, Outcome::Error);
    // The path stands in single quotes and the reason brings its own full stop from the table.
    QCOMPARE(parsed.text,
             QStringLiteral("Norva Camera Controller: Cannot write the log file '%1': %2\n").arg(file, error));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("no"))));
    // In the row for the closed folder, and in the others that fail, no file may have been left
    // behind.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("closed/cli.log"))));
}

// The firmware file before any device is looked at: each mistake in words of its own; a missing file in the words
// the users know.
void TestCommandLineInput::firmwareFile_data()
{
    QTest::addColumn<QString>("name");  // in the test's folder, as made in firmwareFile()
    QTest::addColumn<QString>("error"); // "%1": the path as the console quotes it; "" for a file that passes

    QTest::newRow(".pfa") << QStringLiteral("bar.pfa") << QString();
    QTest::newRow(".bin") << QStringLiteral("camera.bin") << QString();
    // The extension is compared without regard to letter case.
    QTest::newRow("upper-case extension") << QStringLiteral("CAMERA.BIN") << QString();
    QTest::newRow("link to a firmware file") << QStringLiteral("link.pfa") << QString();
    QTest::newRow("missing") << QStringLiteral("missing.pfa") << QStringLiteral("Error: Firmware file not found: %1");
    // A link to nothing gets the words for a missing file, whereas the log file check names the
    // link itself.
    QTest::newRow("link to nothing") << QStringLiteral("dangling.pfa")
                                     << QStringLiteral("Error: Firmware file not found: %1");
    QTest::newRow("a folder") << QStringLiteral("folder.pfa")
                              << QStringLiteral("Error: Firmware file is a directory: %1");
    QTest::newRow("a named pipe") << QStringLiteral("pipe.pfa")
                                  << QStringLiteral("Error: Firmware file is not a regular file: %1");
    QTest::newRow("a text file") << QStringLiteral("notes.txt")
                                 << QStringLiteral("Error: Firmware file is not a .pfa or .bin file: %1");
    // The whole name is "pfa" without a dot, so it has no extension, even though it ends in the
    // right letters.
    QTest::newRow("no extension") << QStringLiteral("pfa")
                                  << QStringLiteral("Error: Firmware file is not a .pfa or .bin file: %1");
    QTest::newRow("empty") << QStringLiteral("empty.pfa") << QStringLiteral("Error: Firmware file is empty: %1");
    // The updates count a file's size in 32 bits.
    QTest::newRow("4 GiB") << QStringLiteral("4gib.bin")
                           << QStringLiteral("Error: Firmware file is too large (4 GiB or more): %1");
    // Passes, since the limit is the first size refused: the largest number that 32 bits can hold
    // is one less than 4 GiB.
    QTest::newRow("a byte less than 4 GiB") << QStringLiteral("below4gib.pfa") << QString();
    // The system's reason follows in brackets, after the quoted path.
    QTest::newRow("unreadable") << QStringLiteral("unreadable.pfa")
                                << QStringLiteral("Error: Firmware file cannot be read: %1 (Permission denied)");
    // The wrong extension is there to get a message at all; what this row tests is how the name
    // appears in it.
    QTest::newRow("a name with a line break") << QStringLiteral("a\n\"b\".txt")
                                              << QStringLiteral("Error: Firmware file is not a .pfa or .bin file: %1");
}

void TestCommandLineInput::firmwareFile()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString file = path(name);
    if (name == QLatin1String("unreadable.pfa") && !m_modesHonoured)
        QSKIP("this test may read any file");

    // As the console quotes it.
    const QString shown =
        u'"' + QString(file).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n")) + u'"';
    // The file named a, line break, "b".txt must appear as a\n\"b\".txt on one line inside double
    // quotes. arg() is called only for rows with an error, since an empty text has no %1 to fill.
    QCOMPARE(firmwareFileProblem(file), error.isEmpty() ? QString() : error.arg(shown));
}

// A check of the opened file that fails (a failing disk's fstat, through the files' rule's seam) says the system's
// words: the file cannot be read, never that it is a folder.
void TestCommandLineInput::checkThatFailsOnTheDescriptor()
{
    const QString firmware = path(QStringLiteral("bar.pfa"));
    const QString log = path(QStringLiteral("kept.log"));
    // Fails the way fstat() itself does, with -1 and the reason in errno. A test cannot easily get
    // this from a real file, which once opened can normally be examined.
    userfiles::setFstatFunction([](int, struct stat*) {
        errno = EIO;
        return -1;
    });
    const QString firmwareProblem = firmwareFileProblem(firmware);
    const ParsedCommandLine parsed =
        withLogFileChecked(parseOptions({QStringLiteral("norva-camera-controller"), QStringLiteral("-f"), log}));
    // Both results are collected before this line and compared after it. A failing QCOMPARE
    // returns from the test at once, which would otherwise leave the replacement in place for the
    // tests that follow.
    userfiles::setFstatFunction(nullptr);

    // The text is asked of the system, not written out, because it depends on the C library and
    // its language.
    const QString words = QString::fromLocal8Bit(std::strerror(EIO));
    QCOMPARE(firmwareProblem,
             QStringLiteral("Error: Firmware file cannot be read: %1 (%2)").arg(consoleQuoted(firmware), words));
    QCOMPARE(parsed.outcome, Outcome::Error);
    // The full stop is added here, since the system's text has none.
    QCOMPARE(parsed.text,
             QStringLiteral("Norva Camera Controller: Cannot write the log file '%1': %2.\n").arg(log, words));
}

void TestCommandLineInput::selectorValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("vidPid");
    QTest::addColumn<QStringList>("problems");

    // Both sentences hold a %1 for the value as typed, in double quotes; the rows fill it in.
    const QString typeProblem = QStringLiteral("Error: --device-type takes audio, camera, bar or bootloader, not %1");
    const QString pairProblem = QStringLiteral("Error: --device-vidpid takes four hexadecimal digits, a colon and four "
                                               "more, as --list-devices shows them (7c1a:407b), not %1");
    // An empty field means that the selector was not given and is no problem. An empty value typed
    // by the user does not get this far, because the parser refuses it.
    QTest::newRow("none") << QString() << QString() << QStringList();
    // Kinds and hexadecimal digits are accepted in any letter case.
    QTest::newRow("each kind, any case") << QStringLiteral("Camera") << QStringLiteral("7C1A:407b") << QStringList();
    QTest::newRow("bootloader") << QStringLiteral("BOOTLOADER") << QString() << QStringList();
    QTest::newRow("not a kind") << QStringLiteral("toaster") << QString()
                                << QStringList{typeProblem.arg(QStringLiteral("\"toaster\""))};
    // What the listing shows for a device of no kind: nothing to update.
    QTest::newRow("unknown") << QStringLiteral("unknown") << QString()
                             << QStringList{typeProblem.arg(QStringLiteral("\"unknown\""))};
    QTest::newRow("not hexadecimal") << QString() << QStringLiteral("zzzz")
                                     << QStringList{pairProblem.arg(QStringLiteral("\"zzzz\""))};
    QTest::newRow("no colon") << QString() << QStringLiteral("7c1a407b")
                              << QStringList{pairProblem.arg(QStringLiteral("\"7c1a407b\""))};
    QTest::newRow("three digits") << QString() << QStringLiteral("7c1a:40b")
                                  << QStringList{pairProblem.arg(QStringLiteral("\"7c1a:40b\""))};
    // The value must match as a whole: a good pair with one digit more is refused, not cut short.
    QTest::newRow("five digits") << QString() << QStringLiteral("7c1a:407bb")
                                 << QStringList{pairProblem.arg(QStringLiteral("\"7c1a:407bb\""))};
    // Blanks are not trimmed here, unlike in the entries of --vids.
    QTest::newRow("a blank") << QString() << QStringLiteral(" 7c1a:407b")
                             << QStringList{pairProblem.arg(QStringLiteral("\" 7c1a:407b\""))};
    QTest::newRow("both") << QStringLiteral("cam\x1b") << QStringLiteral("0x7c1a:0x407b")
                          << QStringList{typeProblem.arg(QStringLiteral("\"cam\\u001B\"")),
                                         pairProblem.arg(QStringLiteral("\"0x7c1a:0x407b\""))};
}

void TestCommandLineInput::selectorValues()
{
    QFETCH(QString, type);
    QFETCH(QString, vidPid);
    QFETCH(QStringList, problems);
    // The options are filled in by hand, which tests the values on their own, without the parser's
    // rules on which options go together.
    CommandLineOptions options;
    options.targetDeviceType = type;
    options.targetDeviceVidPid = vidPid;
    QCOMPARE(selectorValueProblems(options), problems);
}

// Each selector names the devices it fits; the choice is what all of them name.
void TestCommandLineInput::selection_data()
{
    QTest::addColumn<QStringList>("selectors"); // id, VID:PID, name, type; "" for none
    // One list for each selector given, an empty list for a selector that fits no device, and no
    // list for a selector left out.
    QTest::addColumn<QList<QStringList>>("named"); // the ids each selector given names, in that order
    QTest::addColumn<QStringList>("chosen");

    QTest::newRow("one selector") << QStringList{QString(), QStringLiteral("7c1a:407b"), QString(), QString()}
                                  << QList<QStringList>{{"01100000"}} << QStringList{"01100000"};
    QTest::newRow("id and its kind")
        << QStringList{QStringLiteral("01100000"), QString(), QString(), QStringLiteral("camera")}
        << QList<QStringList>{{"01100000"}, {"01100000"}} << QStringList{"01100000"};
    // Each selector names a device, but not the same one: 01100000 and 01210000 have nothing in
    // common, so nothing is chosen.
    QTest::newRow("kind and another's pair")
        << QStringList{QString(), QStringLiteral("7c1a:407b"), QString(), QStringLiteral("bar")}
        << QList<QStringList>{{"01100000"}, {"01210000"}} << QStringList();
    QTest::newRow("id and another's name")
        << QStringList{QStringLiteral("01100000"), QString(), QStringLiteral("Sorel"), QString()}
        << QList<QStringList>{{"01100000"}, {"01210000", "01300000"}} << QStringList();
    // The name matches by a part of it in any letter case: "qtx" names the bar and the audio
    // device. The kind names the audio device alone, and that is what both have in common.
    QTest::newRow("name narrowed by kind")
        << QStringList{QString(), QString(), QStringLiteral("qtx"), QStringLiteral("AUDIO")}
        << QList<QStringList>{{"01210000", "01300000"}, {"01300000"}} << QStringList{"01300000"};
    // A device fits when one of its pairs does. 7c1a:4074 is the bar's first pair and the audio
    // device's, and the kind leaves the bar.
    QTest::newRow("a part's pair narrowed by kind")
        << QStringList{QString(), QStringLiteral("7C1A:4074"), QString(), QStringLiteral("bar")}
        << QList<QStringList>{{"01210000", "01300000"}, {"01210000"}} << QStringList{"01210000"};
    // The choice can hold more than one device. Nothing here picks between them, so the caller has
    // to deal with several.
    QTest::newRow("several together")
        << QStringList{QString(), QStringLiteral("7c1a:4074"), QStringLiteral("sorel"), QString()}
        << QList<QStringList>{{"01210000", "01300000"}, {"01210000", "01300000"}}
        << QStringList{"01210000", "01300000"};
    // A selector that names nothing still counts and empties the choice. Skipping it would choose
    // 01100000 despite the wrong name.
    QTest::newRow("one names none")
        << QStringList{QStringLiteral("01100000"), QString(), QStringLiteral("Nomad"), QString()}
        << QList<QStringList>{{"01100000"}, {}} << QStringList();
    QTest::newRow("id in its letter case only")
        << QStringList{QStringLiteral("0110000A"), QString(), QString(), QString()} << QList<QStringList>{{}}
        << QStringList();
    // No selector chooses no device. It must not mean all of them, although no selector rules one
    // out.
    QTest::newRow("none") << QStringList{QString(), QString(), QString(), QString()} << QList<QStringList>()
                          << QStringList();
}

void TestCommandLineInput::selection()
{
    QFETCH(QStringList, selectors);
    QFETCH(QList<QStringList>, named);
    QFETCH(QStringList, chosen);
    CommandLineOptions options;
    // The positions are those of the column: id, VID:PID, name, type. selectorsOf() returns the
    // selectors in this same order, which the expected lists rely on.
    options.targetDeviceId = selectors.at(0);
    options.targetDeviceVidPid = selectors.at(1);
    options.targetDeviceName = selectors.at(2);
    options.targetDeviceType = selectors.at(3);

    const QList<cli::Selector> given = cli::selectorsOf(options, machineDevices());
    QList<QStringList> namedIds;
    for (const cli::Selector& selector : given)
        namedIds << idsOf(selector.named);
    // What each selector names is compared before the choice, so a failure shows which of the two
    // steps went wrong.
    QCOMPARE(namedIds, named);
    QCOMPARE(idsOf(cli::namedByAll(given)), chosen);
}

// A camera in its recovery mode, read from its details, is of no kind: a selector of the camera kind that names no
// device would have named it, no other selector; the lines that tell it name it and the window's way.
void TestCommandLineInput::cameraInRecovery_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("recovery");
    // Whether the selector would have fitted the camera, had the camera been in its normal mode.
    QTest::addColumn<bool>("wouldHaveNamed");
    QTest::newRow("camera kind") << QStringLiteral("camera") << true << true;
    QTest::newRow("camera kind, any case") << QStringLiteral("CAMERA") << true << true;
    QTest::newRow("bar kind") << QStringLiteral("bar") << true << false;
    // Having no kind is not enough: without the recovery mark the device is not taken for a
    // camera, so this row expects false.
    QTest::newRow("a camera of no kind that is not in recovery") << QStringLiteral("camera") << false << false;
}

void TestCommandLineInput::cameraInRecovery()
{
    QFETCH(QString, type);
    QFETCH(bool, recovery);
    QFETCH(bool, wouldHaveNamed);
    // Builds the device from a map of details, as opposed to the fields filled in by hand in
    // machineDevices(). The kind stays empty with these details, whether is_recovery is true or
    // false.
    const cli::Device camera = cli::fromDetails(
        QStringLiteral("01100000"), {{QStringLiteral("name"), QStringLiteral("Kato 280 (Recovery)")},
                                     {QStringLiteral("caps"), QStringList{QStringLiteral("hid")}},
                                     {QStringLiteral("is_recovery"), recovery}});
    QCOMPARE(camera.recovery, recovery);
    QVERIFY(camera.kind.isEmpty());
    CommandLineOptions options;
    options.targetDeviceType = type;
    const QList<cli::Selector> selectors = cli::selectorsOf(options, {camera});
    // The selector is in the list although it fits no device. That is what lets the next step ask
    // whether it would have named this camera.
    QCOMPARE(selectors.size(), 1);
    QVERIFY(selectors.constFirst().named.isEmpty());
    QCOMPARE(cli::wouldHaveNamedCameraIn(selectors.constFirst(), camera), wouldHaveNamed);

    firmware::FrontEnd place;
    // The name of the program to start, which the hint puts in brackets after the application's
    // name.
    place.program = QStringLiteral("norva-camera-controller");
    // Two lines: the first names the camera with its id and says why it is not updated here, the
    // second leads to the window. The device's name is quoted in the hint because the user has to
    // find it in a list.
    QCOMPARE(cli::recoveryCameraLines(camera, place),
             (QStringList{QStringLiteral("Kato 280 (Recovery) (ID: 01100000) is a camera in its recovery mode: its "
                                         "firmware does not start, and the command line does not update it."),
                          QStringLiteral("Hint: Update it in the window: start Norva Camera Controller "
                                         "(norva-camera-controller), choose \"Kato 280 (Recovery)\" in its device list "
                                         "and update it in the dialog that opens.")}));
}

// The class with Q_OBJECT is declared in a .cpp file, so the code that moc generates for it is
// included below, after the class is complete.
NORVA_TEST_GUILESS_MAIN(TestCommandLineInput)
#include "tst_commandlineinput.moc"
