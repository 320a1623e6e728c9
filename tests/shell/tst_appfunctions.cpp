// What the application object offers the views without the device library: build information, licence texts,
// the clipboard and the file helpers.
#include "app/appfunctions.h"
#include "testmain.h"

#include <QTest>
#include <QVariantMap>

// Exercises the free functions of `utils` through Qt Test, which runs the slots in the order they
// are declared. The name and version are set once, before any of them, because the build
// information is compared with them. The licence test runs once per data row and checks the text
// both as returned and as it lands on the clipboard, while the file helpers work in a temporary
// folder of their own.
class TestAppFunctions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QCoreApplication::setApplicationVersion(QStringLiteral("v1.2.3"));
    }

    void information()
    {
        const QVariantMap app = utils::getAppInfo();
        QCOMPARE(app, (QVariantMap{{"name", "Norva Camera Controller"}, {"version", "v1.2.3"}}));
        const QVariantMap build = utils::getVersionInfo();
        // A QVariantMap gives its keys sorted, so this list is in alphabetical order and an added
        // or renamed key fails here. The values are checked by prefix only, as the rest may differ
        // between builds.
        QCOMPARE(build.keys(), (QStringList{"branch_name", "build_num", "commit_info"}));
        QVERIFY(build.value("build_num").toString().startsWith(QLatin1String("-b")));
        QVERIFY(build.value("branch_name").toString().startsWith(u'-'));
        QVERIFY(build.value("commit_info").toString().startsWith(QLatin1String("-g")));
    }

    void licenseTexts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warned");
        // The check mark is outside ASCII, so a text decoded with the wrong encoding would not
        // compare equal.
        QTest::newRow("present") << QStringLiteral("Test_Notice") << QStringLiteral("Licence text ✓\nsecond line\n")
                                 << false;
        QTest::newRow("missing") << QStringLiteral("Nothing_Here") << QString() << true;
        QTest::newRow("the folder itself") << QString() << QString() << true;
    }

    // A missing licence leaves a warning and clears the clipboard when copied.
    void licenseTexts()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, text);
        QFETCH(bool, warned);
        QVERIFY(utils::licenseFileNames().contains(QStringLiteral("Test_Notice")));

        // Something must be on the clipboard first: in the "missing" row it goes from "before" to
        // empty, which shows that the copy cleared it.
        utils::setClipboardText(QStringLiteral("before"));
        if (warned) {
            const QByteArray warning = "Can't open license file: \"" + fileName.toUtf8() + '"';
            // Each call takes up one message, and an expected message that never comes fails the
            // test. Two are needed because getLicenseText() and copyLicenseToClipboard() each
            // warn.
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
        }
        QCOMPARE(utils::getLicenseText(fileName), text);
        utils::copyLicenseToClipboard(fileName);
        QCOMPARE(utils::getClipboardText(), text);
    }

    void files()
    {
        QTemporaryDir root;
        // Neither `a` nor `a/b` exists yet, so the parents have to be made too.
        const QString nested = root.filePath(QStringLiteral("a/b/c"));
        QVERIFY(!utils::fileExists(nested));
        utils::createDirectoryIfNotExists(nested);
        QVERIFY(QFileInfo(nested).isDir());
        utils::createDirectoryIfNotExists(nested); // already there: nothing happens
        QVERIFY(utils::fileExists(nested));
        QVERIFY(utils::fileExists(root.path()));
    }
};

NORVA_TEST_MAIN(TestAppFunctions)
#include "tst_appfunctions.moc"
