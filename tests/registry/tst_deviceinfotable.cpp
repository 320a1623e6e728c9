// The device-identification table: the shipped table, the keys that are
// missing or of the wrong type, and the display names it gives.
#include "norvamd/deviceinfotable.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A table with every key, small enough to read in a test.
QJsonObject completeTable()
{
    // Each list and map has at least one entry, so a key that keys() empties gives a size that
    // differs from the one here. 407d is in recovery_pids and camera_only_pids but not in
    // supported_pids; parsing keeps it all the same.
    return QJsonObject{
        {"supported_vids", QJsonArray{"7c1a", "2e7e"}},
        {"supported_pids", QJsonArray{"4074", "407b"}},
        {"recovery_pids", QJsonObject{{"407d", "Kato 280 (Recovery)"}}},
        {"display_names", QJsonObject{{"7c1a:4074", "Sorel QTX 2800"}, {"7c1a:407b", "Kato 280"}}},
        {"pairing_pids", QJsonArray{"4074"}},
        {"camera_only_pids", QJsonArray{"407b", "407d"}},
        {"ignore_uac_pids", QJsonArray{"407b"}},
    };
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs the private slots as tests; a slot with the suffix _data fills the rows for the
// slot of the same name. The tests share no members: each one loads or parses its own table.
class TestDeviceInfoTable : public QObject
{
    Q_OBJECT

private slots:
    // Pins the contents of the shipped table by count and by a few entries. A change to that table
    // needs the numbers here changed with it, including those inside the two expected messages.
    void shippedTable()
    {
        registerDeviceLibraryResources();
        // An expected message that never comes fails the test, so these two lines also check that
        // the counts are logged. 25 and 15 must agree with the sizes of displayNames and
        // ignoreUacPids compared below.
        QTest::ignoreMessage(QtInfoMsg, "Loaded 25 display name mappings");
        QTest::ignoreMessage(QtInfoMsg, "Loaded 15 PIDs to ignore UAC interfaces");
        // The pattern matches any warning that has text, so a key that load() reports as missing
        // with a warning fails the test here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const DeviceInfoLoad loaded = DeviceInfoTable::load();
        // On failure this leaves the function with the load's own error text, so the dereference
        // below is reached only when there is a table.
        QVERIFY2(loaded.table, qPrintable(loaded.fatal));
        const DeviceInfoTable& table = *loaded.table;
        QCOMPARE(table.supportedVids, (QStringList{"7c1a", "2e7e", "1ff7", "0603"}));
        QCOMPARE(table.supportedPids.size(), 31);
        QCOMPARE(table.supportedPids.first(), QStringLiteral("4060"));
        QCOMPARE(table.supportedPids.last(), QStringLiteral("d001"));
        QCOMPARE(table.recoveryPids.size(), 4);
        QCOMPARE(table.recoveryPids.value("407d"), QStringLiteral("Kato 280 (Recovery)"));
        QCOMPARE(table.displayNames.size(), 25);
        QCOMPARE(table.pairingPids.size(), 13);
        QCOMPARE(table.cameraOnlyPids.size(), 21);
        QCOMPARE(table.ignoreUacPids.size(), 15);
        // Every product the table names is one it scans.
        for (const QStringList* list : {&table.pairingPids, &table.cameraOnlyPids, &table.ignoreUacPids}) {
            // This is a rule for the shipped data, not one that parsing enforces: completeTable()
            // breaks it with 407d, and keys() still expects both of its camera_only_pids entries.
            for (const QString& pid : *list)
                QVERIFY2(table.supportedPids.contains(pid), qPrintable(pid));
        }
    }

    // Two rows for each of the seven keys, one without the key and one with a value of the wrong
    // type; both must end the same way. Only supported_vids is fatal. The others leave their list
    // empty and log a message, a warning except for ignore_uac_pids, which is just information.
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
        QTest::addColumn<QString>("fatal");
        QTest::addColumn<QtMsgType>("level");
        QTest::addColumn<QString>("message");

        // Undefined has to be asked for, since a default QJsonValue is null. Null is a value that
        // can stand in the document, and the last row tests it as a wrong type.
        const QJsonValue missing(QJsonValue::Undefined);
        const QString noFatal;
        // With an empty message keys() expects no log line, so the level given in the fatal rows
        // is not used.
        QTest::newRow("vendors missing") << "supported_vids" << missing
                                         << "Couldn't find supported VIDs in deviceinfo.json" << QtDebugMsg << "";
        QTest::newRow("vendors a string") << "supported_vids" << QJsonValue("7c1a")
                                          << "Couldn't find supported VIDs in deviceinfo.json" << QtDebugMsg << "";
        QTest::newRow("products missing") << "supported_pids" << missing << noFatal << QtWarningMsg
                                          << "Couldn't find supported PIDs in deviceinfo.json - allowing all PIDs";
        QTest::newRow("products an object") << "supported_pids" << QJsonValue(QJsonObject{{"4074", true}}) << noFatal
                                            << QtWarningMsg
                                            << "Couldn't find supported PIDs in deviceinfo.json - allowing all PIDs";
        QTest::newRow("recovery missing") << "recovery_pids" << missing << noFatal << QtWarningMsg
                                          << "Couldn't find recovery PIDs in deviceinfo.json";
        QTest::newRow("recovery an array") << "recovery_pids" << QJsonValue(QJsonArray{"407d"}) << noFatal
                                           << QtWarningMsg << "Couldn't find recovery PIDs in deviceinfo.json";
        QTest::newRow("names missing") << "display_names" << missing << noFatal << QtWarningMsg
                                       << "Couldn't find display_names in deviceinfo.json";
        QTest::newRow("names an array") << "display_names" << QJsonValue(QJsonArray{"Kato 280"}) << noFatal
                                        << QtWarningMsg << "Couldn't find display_names in deviceinfo.json";
        QTest::newRow("pairing missing") << "pairing_pids" << missing << noFatal << QtWarningMsg
                                         << "Couldn't find pairing PIDs in deviceinfo.json";
        QTest::newRow("pairing a number") << "pairing_pids" << QJsonValue(4074) << noFatal << QtWarningMsg
                                          << "Couldn't find pairing PIDs in deviceinfo.json";
        QTest::newRow("cameras missing") << "camera_only_pids" << missing << noFatal << QtWarningMsg
                                         << "Couldn't find camera_only PIDs in deviceinfo.json";
        QTest::newRow("cameras a string") << "camera_only_pids" << QJsonValue("407b") << noFatal << QtWarningMsg
                                          << "Couldn't find camera_only PIDs in deviceinfo.json";
        QTest::newRow("ignored audio missing") << "ignore_uac_pids" << missing << noFatal << QtInfoMsg
                                               << "No ignore_uac_pids list found in deviceinfo.json";
        QTest::newRow("ignored audio null") << "ignore_uac_pids" << QJsonValue(QJsonValue::Null) << noFatal
                                            << QtInfoMsg << "No ignore_uac_pids list found in deviceinfo.json";
    }

    void keys()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, fatal);
        QFETCH(QtMsgType, level);
        QFETCH(QString, message);

        QJsonObject object = completeTable();
        // The two branches make different documents: one lacks the key, the other has it with an
        // unsuitable value.
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        // The level must match as well as the text: a warning logged where a row says QtInfoMsg
        // would leave the expected message unseen and fail the row.
        if (!message.isEmpty())
            QTest::ignoreMessage(level, qPrintable(message));
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(json(object));
        QCOMPARE(loaded.fatal, fatal);
        // A load gives either a table or a fatal text, never both and never neither.
        QCOMPARE(bool(loaded.table), fatal.isEmpty());
        if (!loaded.table)
            return;
        // The key's list is empty, every other one as given.
        const DeviceInfoTable& table = *loaded.table;
        // Keyed by the JSON names, so that the loop can look up the same key in the complete table
        // and compare it with the row's key.
        const QMap<QString, qsizetype> sizes{
            {"supported_vids", table.supportedVids.size()}, {"supported_pids", table.supportedPids.size()},
            {"recovery_pids", table.recoveryPids.size()},   {"display_names", table.displayNames.size()},
            {"pairing_pids", table.pairingPids.size()},     {"camera_only_pids", table.cameraOnlyPids.size()},
            {"ignore_uac_pids", table.ignoreUacPids.size()},
        };
        const QJsonObject complete = completeTable();
        for (auto it = sizes.begin(); it != sizes.end(); ++it) {
            const QJsonValue given = complete.value(it.key());
            // In the row "recovery an array", recovery_pids must have 0 entries although the value
            // given has one, while display_names, an object, still has 2 and camera_only_pids, an
            // array, still has 2.
            const qsizetype expected = it.key() == key ? 0 : (given.isArray() ? given.toArray().size() : given.toObject().size());
            QCOMPARE(it.value(), expected);
        }
    }

    void unusableDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("fatal");
        QTest::newRow("not JSON") << QByteArray("{\"supported_vids\": [") << "Error parsing deviceinfo.json";
        // This is valid JSON, so it is refused for not being an object at the top, with the same
        // text as a document that cannot be parsed.
        QTest::newRow("an array") << QByteArray("[\"7c1a\"]") << "Error parsing deviceinfo.json";
        QTest::newRow("empty") << QByteArray() << "Error parsing deviceinfo.json";
    }

    void unusableDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, fatal);
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(document);
        QVERIFY(!loaded.table);
        QCOMPARE(loaded.fatal, fatal);
    }

    void missingFile()
    {
        const DeviceInfoLoad loaded = DeviceInfoTable::load(QStringLiteral(":/no-such-table.json"));
        QVERIFY(!loaded.table);
        // The text names deviceinfo.json whatever path was passed to load().
        QCOMPARE(loaded.fatal, QStringLiteral("Couldn't open deviceinfo.json"));
    }

    void elementsThatAreNotStrings()
    {
        QJsonObject object = completeTable();
        // The value is an array, so the list is accepted; its elements that are not strings become
        // empty strings instead of being dropped, and the list keeps its three entries.
        object.insert("camera_only_pids", QJsonArray{"407b", 4064, QJsonObject()});
        // The name 280 is a number and is read as an empty string. Had the entry been treated as
        // absent, the product text used below would have given "Kato 280".
        object.insert("display_names", QJsonObject{{"7c1a:407b", 280}});
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(json(object));
        QVERIFY(loaded.table);
        QCOMPARE(loaded.table->cameraOnlyPids, (QStringList{"407b", "", ""}));
        // An empty name found in the table is the name.
        QCOMPARE(loaded.table->displayName("7c1a", "407b", "Norva Kato 280 Camera"), QString(""));
    }

    // A name listed under "vid:pid" wins. Otherwise the product text is used, without a leading
    // "Norva " and without Mic, Audio or Camera at its end.
    void displayNames_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("name");
        QTest::newRow("listed") << "7c1a" << "4074" << "Whatever It Says" << "Sorel QTX 2800";
        // "7C1A:4074" does not match the key "7c1a:4074", so the listed "Sorel QTX 2800" is passed
        // over and the name comes from the product text.
        QTest::newRow("ids compared as written") << "7C1A" << "4074" << "Norva QTX Audio" << "QTX";
        // 406c is in none of the lists of completeTable(), so this row and those after it get
        // their name from the product text.
        QTest::newRow("not listed") << "7c1a" << "406c" << "Norva Kato 210 Camera" << "Kato 210";
        // Prefix and suffix are recognised in any case, but what remains is not rewritten.
        QTest::newRow("capitals keep their case") << "7c1a" << "406c" << "NORVA KATO 280 CAMERA" << "KATO 280";
        QTest::newRow("prefix needs its blank") << "7c1a" << "406c" << "NorvaKato" << "NorvaKato";
        // An empty remainder is returned as it is; the full product text does not come back in its
        // place.
        QTest::newRow("prefix alone") << "7c1a" << "406c" << "Norva " << "";
        // Camera goes first, which puts Audio at the end, and then Mic, leaving "Kato". Taking off
        // a single suffix would leave "Kato Mic Audio".
        QTest::newRow("suffixes one after another") << "7c1a" << "406c" << "Kato Mic Audio Camera" << "Kato";
        // The text ends in "Microphone", which is not the suffix, and the whole word "Mic" before
        // it is not at the end, so nothing is removed.
        QTest::newRow("suffix inside a word stays") << "7c1a" << "406c" << "Kato Mic Microphone"
                                                    << "Kato Mic Microphone";
        QTest::newRow("suffix in the middle stays") << "7c1a" << "406c" << "Norva Camera Module 7"
                                                    << "Camera Module 7";
        QTest::newRow("suffix in other case") << "7c1a" << "406c" << "Kato 210 camera" << "Kato 210";
    }

    void displayNames()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, product);
        QFETCH(QString, name);
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(json(completeTable()));
        QVERIFY(loaded.table);
        QCOMPARE(loaded.table->displayName(vid, pid, product), name);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include that follows has to
// stay, because the Q_OBJECT class is defined in this source file and its moc output is compiled
// in here.
QTEST_GUILESS_MAIN(TestDeviceInfoTable)
#include "tst_deviceinfotable.moc"
