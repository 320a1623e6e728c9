// The device-identification table: the shipped table (every product a rule
// names is one it scans, no product in two bar families), the keys that are
// missing or of the wrong type, and the display names it gives.
#include "norvamd/deviceinfotable.h"
#include "testmain.h"

#include <QJsonValue>
#include <QTest>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A table with every key, small enough to read in a test.
QJsonObject completeTable()
{
    // The value under each key is non-empty, which lets keys() tell a value that was dropped (size
    // 0) from one that was read. A new key added here needs a non-empty value too, and an entry in
    // the size map of keys().
    return QJsonObject{
        {"supported_vids", QJsonArray{"7c1a", "2e7e"}},
        {"supported_pids", QJsonArray{"4074", "407b"}},
        {"recovery_pids", QJsonObject{{"407d", "Kato 280 (Recovery)"}}},
        {"display_names", QJsonObject{{"7c1a:4074", "Sorel QTX 2800"}, {"7c1a:407b", "Kato 280"}}},
        {"pairing_pids", QJsonArray{"4074"}},
        {"camera_only_pids", QJsonArray{"407b", "407d"}},
        {"ignore_uac_pids", QJsonArray{"407b"}},
        {"bar_families", QJsonObject{{"QTX2800", QJsonArray{"4074", "4079"}}}},
        {"camera_image_families", QJsonArray{"QTX2800"}},
        {"audio_only_bar_pids", QJsonArray{"4060"}},
        {"fencing_pids", QJsonArray{"407b", "4079"}},
        {"minor_version_pids", QJsonArray{"407b"}},
        {"fixed_audio_source_pids", QJsonArray{"4064"}},
        {"fixed_audio_source_names", QJsonArray{"QTX 2500"}},
        {"people_count_names", QJsonArray{"Kato 280", "QTX 2800"}},
        {"bin_firmware_only_names", QJsonArray{"Kato"}},
        {"bar_names", QJsonArray{"Sorel"}},
        {"bootloader_id", "7c1a:4061"},
        {"audio_update_vid_pid", "7c1a:4074"},
        {"diagnostics_vendor", "7c1a"},
        {"diagnostics_names", QJsonObject{{"407b", "Kato 280"}}},
        {"diagnostics_camera_pids", QJsonArray{"407b"}},
        {"diagnostics_audio_pids", QJsonArray{"406a", "406b"}},
        {"blacklistedPids", QJsonArray{"4001"}},
    };
}

// Turns the object into bytes so that the tests go through DeviceInfoTable::parse() with a
// document, including the JSON parsing itself.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the slot of the same name without that ending. Apart from shippedTable() and missingFile(),
// which go through load(), the tests parse documents built in memory, so editing the shipped table
// only affects shippedTable().
class TestDeviceInfoTable : public QObject
{
    Q_OBJECT

private slots:
    // Pins the counts and a few values of the shipped table first, then checks that its lists
    // agree with each other. Adding a product to the table therefore usually means changing the
    // sizes here, and the numbers in the two expected messages if display names or ignored audio
    // interfaces are touched.
    void shippedTable()
    {
        // Has to come before load(), which is called here without a path and so reads its default
        // one.
        registerDeviceLibraryResources();
        // An announced message that never arrives fails the test, so these two lines also assert
        // the log text. Their numbers, 25 and 15, are the sizes of displayNames and ignoreUacPids
        // compared further down.
        QTest::ignoreMessage(QtInfoMsg, "Loaded 25 display name mappings");
        QTest::ignoreMessage(QtInfoMsg, "Loaded 15 PIDs to ignore UAC interfaces");
        // The pattern matches any warning that has text, so a key whose absence is reported as a
        // warning fails the test here. It must be set before load() to see those warnings.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const DeviceInfoLoad loaded = DeviceInfoTable::load();
        // Stops the test before the dereference below and prints the fatal text as the reason.
        QVERIFY2(loaded.table, qPrintable(loaded.fatal));
        // Refers into loaded, which lives to the end of the function; the pointers gathered in the
        // rules list rely on that.
        const DeviceInfoTable& table = *loaded.table;
        // List comparison is by position, so reordering the vendors fails as well as adding or
        // removing one.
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
        // Compared in order, so this depends on keys() returning the family names in ascending
        // order.
        QCOMPARE(table.barFamilies.keys(), (QStringList{"QSX2500", "QTX2500", "QTX2800"}));
        QCOMPARE(table.bootloaderId, QStringLiteral("7c1a:4061"));
        QCOMPARE(table.blacklistedPids, QStringList{"4001"});
        QCOMPARE(table.diagnosticsVendor, QStringLiteral("7c1a"));

        // Every product a rule names is one the table scans, of a vendor it scans.
        QList<const QStringList*> rules{&table.pairingPids,          &table.cameraOnlyPids,
                                        &table.ignoreUacPids,        &table.audioOnlyBarPids,
                                        &table.fencingPids,          &table.minorVersionPids,
                                        &table.fixedAudioSourcePids, &table.diagnosticsCameraPids,
                                        &table.diagnosticsAudioPids};
        // Iterating by reference matters: the address stored is that of the list inside the table,
        // not of a loop copy that would be gone after each pass.
        for (const QStringList& family : table.barFamilies)
            rules.append(&family);
        // These four are named locals because the rules list keeps only pointers; the address of a
        // temporary would dangle by the time the loop below reads it. The ids are cut at the
        // colon, so "7c1a:4061" gives "4061".
        const QStringList recovery = table.recoveryPids.keys();
        const QStringList diagnosticsNamed = table.diagnosticsNames.keys();
        const QStringList bootloader{table.bootloaderId.section(QLatin1Char(':'), 1)};
        const QStringList audioUpdated{table.audioUpdateVidPid.section(QLatin1Char(':'), 1)};
        rules << &recovery << &diagnosticsNamed << &bootloader << &audioUpdated;
        for (const QStringList* rule : rules) {
            // Without this an empty list would pass, since the loop below would have nothing to
            // check. An absent bootloader id is not empty here but a list holding one empty text,
            // which then fails the lookup among the scanned products.
            QVERIFY(!rule->isEmpty());
            for (const QString& pid : *rule)
                QVERIFY2(table.supportedPids.contains(pid), qPrintable(pid));
        }
        // Display names are keyed by vendor and product together: for "7c1a:4074" the first
        // section is "7c1a" and the rest is "4074", and each half is looked up in its own list.
        for (const QString& vidPid : table.displayNames.keys()) {
            QVERIFY2(table.supportedVids.contains(vidPid.section(QLatin1Char(':'), 0, 0)), qPrintable(vidPid));
            QVERIFY2(table.supportedPids.contains(vidPid.section(QLatin1Char(':'), 1)), qPrintable(vidPid));
        }
        for (const QString& vendor : {table.diagnosticsVendor, table.bootloaderId.section(QLatin1Char(':'), 0, 0),
                                      table.audioUpdateVidPid.section(QLatin1Char(':'), 0, 0)})
            QVERIFY2(table.supportedVids.contains(vendor), qPrintable(vendor));

        // No product in two bar families; a bundle's camera images are of bar families.
        QMap<QString, QString> familyOf;
        // Uses iterators because a range-based loop over the map yields only the product lists,
        // and the family name is needed for the record and the failure text.
        for (auto family = table.barFamilies.cbegin(); family != table.barFamilies.cend(); ++family) {
            for (const QString& pid : family.value()) {
                // Also fails when a product is listed twice within one family; the message then
                // names the same family on both sides.
                QVERIFY2(!familyOf.contains(pid), qPrintable(pid + " in " + familyOf.value(pid) + " and " + family.key()));
                familyOf.insert(pid, family.key());
            }
        }
        for (const QString& family : table.cameraImageFamilies)
            QVERIFY2(table.barFamilies.contains(family), qPrintable(family));
        // The bars that wait for their partner pair, and the audio-only bar is one.
        for (const QString& pid : table.pairingPids + table.audioOnlyBarPids)
            QVERIFY2(std::any_of(table.barFamilies.cbegin(), table.barFamilies.cend(),
                                 [&](const QStringList& family) { return family.contains(pid); }),
                     qPrintable(pid));
        // The name rules are not empty texts, which would name every device.
        for (const QStringList* names : {&table.fixedAudioSourceNames, &table.peopleCountNames,
                                         &table.binFirmwareOnlyNames, &table.barNames}) {
            // An empty list would satisfy the next check without proving anything. QString()
            // compares equal to "", so that check finds an empty text whether or not it is null.
            QVERIFY(!names->isEmpty());
            QVERIFY(!names->contains(QString()));
        }
    }

    // Each row changes one key of completeTable(). An empty fatal means the table must still load,
    // and an empty message means no log line is announced, in which case the level is only a
    // filler.
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
        QTest::addColumn<QString>("fatal");
        QTest::addColumn<QtMsgType>("level");
        QTest::addColumn<QString>("message");

        // Undefined differs from null: a default-constructed QJsonValue is null and stays in the
        // object as a value, as in the bin_firmware_only_names row below, while undefined stands
        // for no key at all.
        const QJsonValue missing(QJsonValue::Undefined);
        const QString noFatal;
        // The vendor list is the one key whose loss is fatal; the rows for other keys expect a
        // table with that entry empty.
        QTest::newRow("vendors missing") << "supported_vids" << missing
                                         << "Couldn't find supported VIDs in deviceinfo.json" << QtDebugMsg << "";
        // A lone text is not taken as a list of one, so it ends the same way as a missing key.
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
        // Expected at info level, unlike the warnings for the other optional keys, so
        // failOnWarning() in shippedTable() would not notice this key missing; the size check
        // there does.
        QTest::newRow("ignored audio missing") << "ignore_uac_pids" << missing << noFatal << QtInfoMsg
                                               << "No ignore_uac_pids list found in deviceinfo.json";
        QTest::newRow("ignored audio null") << "ignore_uac_pids" << QJsonValue(QJsonValue::Null) << noFatal
                                            << QtInfoMsg << "No ignore_uac_pids list found in deviceinfo.json";
        // The product rules: each missing, then of another JSON type.
        const QList<std::pair<const char*, QJsonValue>> rules{
            {"bar_families", QJsonArray{"4074"}},        {"camera_image_families", QJsonValue("QTX2800")},
            {"audio_only_bar_pids", QJsonValue(4060)},    {"fencing_pids", QJsonObject()},
            {"minor_version_pids", QJsonValue(true)},     {"fixed_audio_source_pids", QJsonValue("4064")},
            {"fixed_audio_source_names", QJsonObject()},  {"people_count_names", QJsonValue("Kato 280")},
            {"bin_firmware_only_names", QJsonValue()},    {"bar_names", QJsonValue("Sorel")},
            {"bootloader_id", QJsonArray{"7c1a:4061"}},   {"audio_update_vid_pid", QJsonValue(0x4074)},
            {"diagnostics_vendor", QJsonValue(0x7c1a)},
            {"diagnostics_names", QJsonArray{"407b"}},    {"diagnostics_camera_pids", QJsonValue("407b")},
            {"diagnostics_audio_pids", QJsonObject()},   {"blacklistedPids", QJsonValue("4001")},
        };
        for (const auto& [key, wrongType] : rules) {
            // These keys share one wording that quotes the key itself, for example "Couldn't find
            // bar_names in deviceinfo.json", whereas several rows above have wording of their own.
            const QString message = QStringLiteral("Couldn't find %1 in deviceinfo.json").arg(QLatin1String(key));
            // addRow() formats the row name, giving "bar_families missing" and "bar_families of
            // another type". Streaming the const char* key stores a QString, which is what the
            // column and QFETCH expect.
            QTest::addRow("%s missing", key) << key << missing << noFatal << QtWarningMsg << message;
            QTest::addRow("%s of another type", key) << key << wrongType << noFatal << QtWarningMsg << message;
        }
    }

    // Checks both that the changed key ends up empty and that the loss does not spread to the rest
    // of the table.
    void keys()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, fatal);
        QFETCH(QtMsgType, level);
        QFETCH(QString, message);

        QJsonObject object = completeTable();
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        // Must be announced before parse() logs it. The test fails if the message does not come,
        // or comes with another level or text.
        if (!message.isEmpty())
            QTest::ignoreMessage(level, qPrintable(message));
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(json(object));
        QCOMPARE(loaded.fatal, fatal);
        // A table and a fatal text exclude each other: exactly one of them is present.
        QCOMPARE(bool(loaded.table), fatal.isEmpty());
        if (!loaded.table)
            return;
        // The key's list is empty, every other one as given.
        const DeviceInfoTable& table = *loaded.table;
        // Maps each JSON key to the size of the field it fills, so a value stored in the wrong
        // field shows up when the sizes differ.
        const QMap<QString, qsizetype> sizes{
            {"supported_vids", table.supportedVids.size()}, {"supported_pids", table.supportedPids.size()},
            {"recovery_pids", table.recoveryPids.size()},   {"display_names", table.displayNames.size()},
            {"pairing_pids", table.pairingPids.size()},     {"camera_only_pids", table.cameraOnlyPids.size()},
            {"ignore_uac_pids", table.ignoreUacPids.size()},
            {"bar_families", table.barFamilies.size()},     {"camera_image_families", table.cameraImageFamilies.size()},
            {"audio_only_bar_pids", table.audioOnlyBarPids.size()},
            {"fencing_pids", table.fencingPids.size()},     {"minor_version_pids", table.minorVersionPids.size()},
            {"fixed_audio_source_pids", table.fixedAudioSourcePids.size()},
            {"fixed_audio_source_names", table.fixedAudioSourceNames.size()},
            {"people_count_names", table.peopleCountNames.size()},
            {"bin_firmware_only_names", table.binFirmwareOnlyNames.size()},
            {"bar_names", table.barNames.size()},           {"bootloader_id", table.bootloaderId.size()},
            {"audio_update_vid_pid", table.audioUpdateVidPid.size()},
            {"diagnostics_vendor", table.diagnosticsVendor.size()},
            {"diagnostics_names", table.diagnosticsNames.size()},
            {"diagnostics_camera_pids", table.diagnosticsCameraPids.size()},
            {"diagnostics_audio_pids", table.diagnosticsAudioPids.size()},
            {"blacklistedPids", table.blacklistedPids.size()},
        };
        const QJsonObject complete = completeTable();
        // Both key lists come sorted, so they can be compared directly. This fails when a key is
        // added to completeTable() without an entry in the map above, which would otherwise leave
        // its field unchecked.
        QCOMPARE(sizes.keys(), complete.keys());
        // A list or map by its entries, a text by its characters.
        const auto sizeOf = [](const QJsonValue& given) -> qsizetype {
            // For example, bar_families counts 1 because it holds one family, though that family
            // has two products, and bootloader_id "7c1a:4061" counts 9.
            return given.isArray() ? given.toArray().size()
                                   : given.isObject() ? given.toObject().size() : given.toString().size();
        };
        for (auto it = sizes.begin(); it != sizes.end(); ++it) {
            // With bar_families removed, its size must be 0 while camera_image_families stays at
            // 1, although it names a family that is no longer there: parsing does not filter one
            // list by another.
            const qsizetype expected = it.key() == key ? 0 : sizeOf(complete.value(it.key()));
            QCOMPARE(it.value(), expected);
        }
    }

    void unusableDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("fatal");
        // Cut off inside the array, so the JSON parser itself reports an error.
        QTest::newRow("not JSON") << QByteArray("{\"supported_vids\": [") << "Error parsing deviceinfo.json";
        // Valid JSON whose root is an array; it is refused with the same text as a syntax error
        // because the table must be an object.
        QTest::newRow("an array") << QByteArray("[\"7c1a\"]") << "Error parsing deviceinfo.json";
        QTest::newRow("empty") << QByteArray() << "Error parsing deviceinfo.json";
    }

    // Unlike a missing optional key, a document that cannot be read as an object gives no table at
    // all, not an empty one.
    void unusableDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, fatal);
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(document);
        QVERIFY(!loaded.table);
        QCOMPARE(loaded.fatal, fatal);
    }

    // The fatal text names deviceinfo.json whatever path was passed, so it does not tell which
    // file was tried.
    void missingFile()
    {
        const DeviceInfoLoad loaded = DeviceInfoTable::load(QStringLiteral(":/no-such-table.json"));
        QVERIFY(!loaded.table);
        QCOMPARE(loaded.fatal, QStringLiteral("Couldn't open deviceinfo.json"));
    }

    // Elements of the wrong type do not invalidate the list around them, and no warning is
    // expected for them.
    void elementsThatAreNotStrings()
    {
        QJsonObject object = completeTable();
        // The number and the object become empty texts instead of being skipped, so three elements
        // in give three out, at the same positions.
        object.insert("camera_only_pids", QJsonArray{"407b", 4064, QJsonObject()});
        // The number 280 becomes an empty display name. The product text passed below would be cut
        // to "Kato 280" if the lookup counted as a miss, so the empty result shows that the entry
        // itself decides, not whether its text is empty.
        object.insert("display_names", QJsonObject{{"7c1a:407b", 280}});
        const DeviceInfoLoad loaded = DeviceInfoTable::parse(json(object));
        QVERIFY(loaded.table);
        QCOMPARE(loaded.table->cameraOnlyPids, (QStringList{"407b", "", ""}));
        // An empty name found in the table is the name.
        QCOMPARE(loaded.table->displayName("7c1a", "407b", "Norva Kato 280 Camera"), QString(""));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("name");
        // A listed id wins outright; the product text is not looked at.
        QTest::newRow("listed") << "7c1a" << "4074" << "Whatever It Says" << "Sorel QTX 2800";
        // "7C1A:4074" does not match the key "7c1a:4074", so the name is derived from the product
        // text: "Norva QTX Audio" loses its prefix, then its suffix, leaving "QTX".
        QTest::newRow("ids compared as written") << "7C1A" << "4074" << "Norva QTX Audio" << "QTX";
        QTest::newRow("not listed") << "7c1a" << "406c" << "Norva Kato 210 Camera" << "Kato 210";
        // Prefix and suffix are recognised in any case, and what is left between them is returned
        // unchanged.
        QTest::newRow("capitals keep their case") << "7c1a" << "406c" << "NORVA KATO 280 CAMERA" << "KATO 280";
        QTest::newRow("prefix needs its blank") << "7c1a" << "406c" << "NorvaKato" << "NorvaKato";
        // Nothing remains once the prefix is removed, and the empty text is returned as it is,
        // without going back to the product text.
        QTest::newRow("prefix alone") << "7c1a" << "406c" << "Norva " << "";
        // Each removal exposes the next suffix at the end: "Kato Mic Audio Camera", "Kato Mic
        // Audio", "Kato Mic", "Kato".
        QTest::newRow("suffixes one after another") << "7c1a" << "406c" << "Kato Mic Audio Camera" << "Kato";
        // The text ends in "Microphone", which is no suffix, so the earlier " Mic" is never at the
        // end and stays too.
        QTest::newRow("suffix inside a word stays") << "7c1a" << "406c" << "Kato Mic Microphone"
                                                    << "Kato Mic Microphone";
        // Only the prefix goes; "Camera" is kept because "Module 7" follows it.
        QTest::newRow("suffix in the middle stays") << "7c1a" << "406c" << "Norva Camera Module 7"
                                                    << "Camera Module 7";
        QTest::newRow("suffix in other case") << "7c1a" << "406c" << "Kato 210 camera" << "Kato 210";
    }

    // Every row parses the small table afresh, so the expected names depend on its two
    // display_names entries and not on the shipped ones.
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

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code is included at the
// end, where the full class definition is already known.
NORVA_TEST_GUILESS_MAIN(TestDeviceInfoTable)
#include "tst_deviceinfotable.moc"
