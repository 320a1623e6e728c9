// A firmware bundle whose member names hold line breaks and control characters, end to end: norva-emulated-app
// updates a bar from it on the command line, in the camera stage (a bar of two parts) or in the DFU stage (a bar an
// earlier update left in its DFU bootloader). The bundle is refused and the program ends with 1; the reason names the
// member with its control characters escaped, on standard error and in the log, and no line of either reads as a line
// of its own that the name brought, split at every break a Unicode-aware reader knows: no forged outcome, no carriage
// return or escape sequence that rewrites a line.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"

using namespace apptest;

namespace {

const QString kForged = QStringLiteral("=== Bar Firmware Update Complete ===");

// What must never reach a terminal or the log from a name: C0 controls but the line feed that ends a line and the
// tab, DEL, C1 controls, the line and paragraph separators, and the bidirectional embeddings, overrides and isolates.
bool holdsControl(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u <= 0x9f) || (u >= 0x2028 && u <= 0x202e)
               || (u >= 0x2066 && u <= 0x2069);
    });
}

// The lines of `text` as a Unicode-aware reader finds them: split as Python's str.splitlines() splits, at line feed,
// carriage return, vertical tab, form feed, U+001C to U+001E, U+0085 and U+2028, U+2029.
QStringList unicodeLines(const QString& text)
{
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x{0b}\\x{0c}\\x{1c}-\\x{1e}\\x{85}\\x{2028}\\x{2029}]"));
    return text.split(breaks);
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root port 2, or the same bar's
// audio part waiting in its DFU bootloader there.
QJsonObject bar(bool inBootloader)
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    if (inBootloader)
        bar.insert(QStringLiteral("inBootloader"), true);
    else
        bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                         {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    QJsonObject machine = scenario({}, {bar});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    return machine;
}

} // namespace

class TestEmulatedBundleNames : public QObject
{
    Q_OBJECT

private slots:
    void namesWithControlCharacters_data();
    void namesWithControlCharacters();
};

void TestEmulatedBundleNames::namesWithControlCharacters_data()
{
    QTest::addColumn<bool>("dfuStage");
    QTest::addColumn<QByteArray>("name");  // of a member that FILES does not list
    QTest::addColumn<QString>("shown");    // as the reason shows it

    const QList<std::tuple<const char*, QByteArray, QString>> names{
        {"line feed", "x\n" + kForged.toUtf8(), QStringLiteral("x\\n") + kForged},
        {"carriage return", "x\r" + kForged.toUtf8(), QStringLiteral("x\\r") + kForged},
        {"line erased", "x\x1b[2K\r" + kForged.toUtf8(), QStringLiteral("x\\x1b[2K\\r") + kForged},
        {"C1 next line and CSI", "x\xc2\x85" + kForged.toUtf8() + "\xc2\x9b" "2K",
         QStringLiteral("x\\u0085") + kForged + QStringLiteral("\\u009b2K")},
        // Breaks of Unicode-aware readers (log viewers, scripts that split lines as Python does).
        {"line separator", "x\xe2\x80\xa8" + kForged.toUtf8(), QStringLiteral("x\\u2028") + kForged},
        {"paragraph separator and a right-to-left isolate", "x\xe2\x80\xa9" + kForged.toUtf8() + "\xe2\x81\xa7",
         QStringLiteral("x\\u2029") + kForged + QStringLiteral("\\u2067")},
        {"vertical tab, form feed and file separator", "x\x0b\x0c\x1c" + kForged.toUtf8(),
         QStringLiteral("x\\x0b\\x0c\\x1c") + kForged},
    };
    for (const bool dfuStage : {false, true}) {
        for (const auto& [row, name, shown] : names)
            QTest::addRow("%s, %s", dfuStage ? "DFU stage" : "camera stage", row) << dfuStage << name << shown;
    }
}

void TestEmulatedBundleNames::namesWithControlCharacters()
{
    QFETCH(bool, dfuStage);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);

    App app(bar(dfuStage));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.write(testkit::PfaBuilder(testkit::exampleBundle()).extra(testkit::TarEntry::file(name, "x")).archive());
    bundle.close();
    const QStringList selector = dfuStage
                                     ? QStringList{QStringLiteral("--device-id"), QStringLiteral("7c1a:4061-01200000")}
                                     : QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")};
    app.start(QStringList{QStringLiteral("--update-firmware"), bundle.fileName()} + selector);
    QCOMPARE(app.finish(), 1);

    const QString reason = QStringLiteral("FILES does not list the member \"%1\"").arg(shown);
    const QString failed = dfuStage ? QStringLiteral("=== Firmware Update Failed ===")
                                    : QStringLiteral("=== Bar Firmware Update Failed ===");
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, {QStringLiteral("~\\[[-\\d :]+\\] ERROR: Invalid PFA file"),
                                  QStringLiteral("~\\[[-\\d :]+\\] ERROR: ") + QRegularExpression::escape(reason),
                                  failed}),
             QString());
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QVERIFY2(logText.contains(reason), qPrintable(logText.right(3000)));
    for (const QString& output : {app.errors(), logText}) {
        QVERIFY2(!holdsControl(output), qPrintable(output.toUtf8().toPercentEncoding(" :[]\"()=\n/")));
        for (const QString& line : unicodeLines(output))
            QVERIFY2(!line.contains(kForged) || line.contains(shown), qPrintable(line));
    }
    // Nothing reached the bar.
    const QStringList report = app.lines();
    QVERIFY2(report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    // The emulated devices' timer thread reads Qt's error texts through the application object: it must have ended
    // while that object still stood.
    QVERIFY2(report.contains(QStringLiteral("bus-timer ended with the application")), qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(dfuStage ? QStringLiteral("device bar bootloader")
                                      : QStringLiteral("device bar/camera attached installs 0 image -")),
             qPrintable(report.join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBundleNames)
#include "tst_emulatedbundlenames.moc"
