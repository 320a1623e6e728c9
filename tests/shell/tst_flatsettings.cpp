// Device settings between their nested form and the flat maps the views bind to.
#include "settings/flatsettings.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QQmlPropertyMap>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

namespace {

// Turns a table row's literal into an object. Malformed text ends the whole run through qFatal, so
// a typo cannot pass as an empty object. Valid JSON whose top level is an array would still come
// back empty, so each literal must be an object.
QJsonObject json(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text);
    return document.object();
}

// The map's entries as one JSON object, so that a whole map is compared in one go.
QJsonObject entries(const QQmlPropertyMap& map)
{
    // The detour through a QVariantMap keeps a null entry as a JSON null, so a key that holds null
    // still differs from a key that is absent.
    QVariantMap values;
    for (const QString& key : map.keys())
        values.insert(key, map.value(key));
    return QJsonObject::fromVariantMap(values);
}

} // namespace

// Checks both directions of the conversion against whole expected results, then chains them.
// Flattening writes into a map that may already hold entries, joining the names on the path to a
// leaf with a double underscore and adding support markers; unflattening builds a new object from
// such keys. The tables fix each direction on its own, and the round trip shows what survives
// both.
class TestFlatSettings : public QObject
{
    Q_OBJECT

private slots:
    void flatten_data()
    {
        QTest::addColumn<QJsonObject>("before"); // what the map holds already
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("network section")
            << QJsonObject() << json(R"({"network":{"ip":"10.0.0.2","dhcp":true}})")
            << json(R"({"network__dhcp":true,"network__ip":"10.0.0.2","supports_network_settings":true})");
        QTest::newRow("audio section")
            << QJsonObject() << json(R"({"audio":{"als_m":3}})")
            << json(R"({"audio__als_m":3,"supports_audio_settings":true})");
        // The name alone does not count: here audio is a leaf with no section below it, unlike the
        // row above.
        QTest::newRow("top-level leaf named audio sets no marker")
            << QJsonObject() << json(R"({"audio":1})") << json(R"({"audio":1})");
        // Both names sit in the middle of the path x, audio, network, y, and each sets its marker.
        // The null leaf keeps its entry.
        QTest::newRow("marker anywhere in the key")
            << QJsonObject() << json(R"({"x":{"audio":{"network":{"y":null}}}})")
            << json(R"({"x__audio__network__y":null,"supports_audio_settings":true,"supports_network_settings":true})");
        // In m only index 0 is an object, which gives m__0__y; the 7 and the nested array leave
        // nothing, so no key holds z. The empty array e leaves nothing either.
        QTest::newRow("arrays: numbers add nothing, objects one level per index")
            << QJsonObject() << json(R"({"mic":[1,2,3],"x":[{"y":1},{"y":2}],"e":[],"m":[{"y":1},7,[{"z":1}]]})")
            << json(R"({"x__0__y":1,"x__1__y":2,"m__0__y":1})");
        QTest::newRow("three levels")
            << QJsonObject() << json(R"({"device":{"info":{"fw":"1.2","sha":"ab"}}})")
            << json(R"({"device__info__fw":"1.2","device__info__sha":"ab"})");
        QTest::newRow("empty section leaves no trace") << QJsonObject() << json(R"({"time":{}})") << QJsonObject();
        QTest::newRow("entries not named keep their values; named ones are replaced")
            << json(R"({"control__enabled":true,"network__ip":"1.1.1.1"})") << json(R"({"network":{"ip":"2.2.2.2"}})")
            << json(R"({"control__enabled":true,"network__ip":"2.2.2.2","supports_network_settings":true})");
        // The new settings have no audio section, yet the marker from an earlier call stays.
        QTest::newRow("markers are never cleared")
            << json(R"({"supports_audio_settings":true})") << json(R"({"brightness":5})")
            << json(R"({"supports_audio_settings":true,"brightness":5})");
    }

    void flatten()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, settings);
        QFETCH(QJsonObject, expected);
        QQmlPropertyMap map;
        // The map is filled before the call because flattening merges into what is there; rows
        // with an empty first column start from an empty map.
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            map.insert(it.key(), it.value().toVariant());
        utils::flattenJsonObject(settings, map);
        // Comparing the whole map also catches a key that should not have been added.
        QCOMPARE(entries(map), expected);
    }

    void unflatten_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("two sections") << QVariantMap{{"network__ssh", false}, {"control__enabled", false}}
                                      << json(R"({"control":{"enabled":false},"network":{"ssh":false}})");
        QTest::newRow("shared section") << QVariantMap{{"network__ip", "10.0.0.2"}, {"network__nm", "255.0.0.0"}}
                                        << json(R"({"network":{"ip":"10.0.0.2","nm":"255.0.0.0"}})");
        QTest::newRow("shared two levels") << QVariantMap{{"device__info__fw", "1"}, {"device__info__sha", "2"}}
                                           << json(R"({"device":{"info":{"fw":"1","sha":"2"}}})");
        QTest::newRow("plain key at the top") << QVariantMap{{"brightness", 7}} << json(R"({"brightness":7})");
        QTest::newRow("empty map") << QVariantMap() << QJsonObject();
        // The list and the inner map stay whole as values under their own key, and the invalid
        // QVariant becomes null.
        QTest::newRow("value kinds") << QVariantMap{{"a__b", true}, {"a__n", 2.5}, {"a__s", "x"}, {"a__z", QVariant()},
                                                    {"a__l", QVariantList{1, "y"}}, {"a__m", QVariantMap{{"k", 1}}}}
                                     << json(R"({"a":{"b":true,"n":2.5,"s":"x","z":null,"l":[1,"y"],"m":{"k":1}}})");
        // Four underscores are two separators with an empty name between them: a____b splits into
        // a, an empty name and b.
        QTest::newRow("empty parts are names too")
            << QVariantMap{{"a____b", 1}, {"__c", 2}} << json(R"({"a":{"":{"b":1}},"":{"c":2}})");
        // QVariantMap sorts its keys, so x comes before x__y; the plain 1 is lost and x ends as an
        // object.
        QTest::newRow("an extended key replaces a plain value")
            << QVariantMap{{"x", 1}, {"x__y", 2}} << json(R"({"x":{"y":2}})");
        // A single underscore belongs to the name, so pri_dns stays in one piece below network.
        QTest::newRow("separator is case-sensitive and exact")
            << QVariantMap{{"a_b", 1}, {"network__pri_dns", "8.8.8.8"}}
            << json(R"({"a_b":1,"network":{"pri_dns":"8.8.8.8"}})");
    }

    void unflatten()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QJsonObject, expected);
        QCOMPARE(utils::unflattenedJsonObject(map), expected);
    }

    // An object without arrays comes back unchanged; the markers, having no separator, come back as top-level members.
    void roundTrip()
    {
        // Arrays are left out because their indexes would return as member names: an x holding
        // [{"y":1}] flattens to x__0__y, which unflattens to {"x":{"0":{"y":1}}}.
        const QJsonObject settings = json(R"({"network":{"ip":"10.0.0.2","dhcp":false,"dns":{"pri":"1.1.1.1"}},
                                              "control":{"enabled":true},"audio":{"als_m":2},"volume":40})");
        QQmlPropertyMap map;
        utils::flattenJsonObject(settings, map);
        QVariantMap flat;
        for (const QString& key : map.keys())
            flat.insert(key, map.value(key));

        // Only the network and audio sections add a marker; control and the top-level volume add
        // none.
        QJsonObject expected = settings;
        expected.insert(QStringLiteral("supports_audio_settings"), true);
        expected.insert(QStringLiteral("supports_network_settings"), true);
        QCOMPARE(utils::unflattenedJsonObject(flat), expected);
    }
};

NORVA_TEST_GUILESS_MAIN(TestFlatSettings)
#include "tst_flatsettings.moc"
