// The product rules of the shipped table: the answers a device's details
// carry (by its id, its camera part's UVC path and its name), and the
// questions the library's parts ask by product id.
#include "norvamd/productrules.h"
#include "testmain.h"

#include <QTest>
#include <QVariantMap>

namespace {

// Checks the answers of the shipped product table, reached through this one const reference, so no
// test here builds or alters a rule. Each slot ending in _data fills a table, and Qt Test then
// runs the slot of the same name once per row, where QFETCH reads the columns by name. The details
// test passes a map to describe() and looks at the keys added to it, while the other tests put
// direct questions by product id, by capabilities and name, or by vendor and product. Ids are
// hexadecimal text, and the rows show which questions accept capitals and which compare as
// written.
const ProductRules& rules()
{
    return ProductRules::shipped();
}

} // namespace

class TestProductRules : public QObject
{
    Q_OBJECT

private slots:
    // Each rule's answer in the details, with the forms of id, path and name the library meets.
    void details_data()
    {
        // The values streamed into a row follow the order of these columns, and their names and
        // types must match the QFETCH lines in details().
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("uvcPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("yes"); // the keys answered true; every other key is false

        // The part after the dash is the location, so the product here is 4060. The name carries
        // the model, which is what makes the source fixed without a camera part.
        QTest::newRow("audio-only bar") << "7c1a:4060-03100000" << "" << "Sorel QSX 2500"
                                        << QStringList{"audio_only_bar", "bar_product", "fixed_audio_source"};
        // The id alone still settles the two bar keys. With no camera part and no model in the
        // name, fixed_audio_source is false.
        QTest::newRow("audio-only bar, id without location") << "7c1a:4060" << "" << "Bar"
                                                             << QStringList{"audio_only_bar", "bar_product"};
        // The same digits as the audio-only bar, but a text without a vendor gives no product, so
        // no rule applies.
        QTest::newRow("id without a vendor") << "4060" << "" << "Bar" << QStringList{};
        // The UVC path reads as 0x, eight digits of location, four of vendor and four of product:
        // 01211000, 7c1a, 4079. Camera part 4079 leaves the source selectable.
        QTest::newRow("QTX 2800 bar with its camera") << "7c1a:4074-01210000" << "0x012110007c1a4079"
                                                      << "Sorel QTX 2800"
                                                      << QStringList{"bar_product", "people_count_model"};
        // The name has no model, so the answer can come from nothing but the last four digits of
        // the path, 4064.
        QTest::newRow("fixed source by the camera part") << "7c1a:4061-03100000" << "0x031200007c1a4064" << "Norva Bar"
                                                         << QStringList{"bar_product", "fixed_audio_source"};
        QTest::newRow("camera part in capitals") << "7c1a:4061-03100000" << "0x031200007C1A406E" << "Norva Bar"
                                                 << QStringList{"bar_product", "fixed_audio_source"};
        // The counterpart of the next row: the same id and name give a fixed source when the path
        // is empty, but camera part 4079 overrules the name.
        QTest::newRow("the camera part decides, not the name") << "7c1a:4061-03100000" << "0x031200007c1a4079"
                                                               << "Norva QTX 2500" << QStringList{"bar_product"};
        QTest::newRow("fixed source by name") << "7c1a:4061-03100000" << "" << "Norva QTX 2500"
                                              << QStringList{"bar_product", "fixed_audio_source"};
        // Lower-case qtx does not count for the audio source, unlike the name rule for people
        // counting, which ignores case.
        QTest::newRow("names match in their case") << "7c1a:4061-03100000" << "" << "Norva qtx 2500"
                                                   << QStringList{"bar_product"};
        QTest::newRow("selectable by name") << "7c1a:4074-03100000" << "" << "Norva QTX 2800"
                                            << QStringList{"bar_product", "people_count_model"};
        // A path that is not of the 0x form yields no camera part, and this name has no model to
        // fall back on, so the source is not fixed.
        QTest::newRow("a UVC path of another form") << "7c1a:4061-03100000" << "/dev/video0" << "Norva Bar"
                                                    << QStringList{"bar_product"};
        // The id is that of the camera part itself, which counts as a bar product just as the
        // audio part does.
        QTest::newRow("bar's camera alone") << "7c1a:4079-03142000" << "0x031420007c1a4079" << "Sorel QTX 2800"
                                            << QStringList{"bar_product", "people_count_model"};
        QTest::newRow("Kato 280") << "7c1a:407b-01100000" << "0x011000007c1a407b" << "Kato 280"
                                  << QStringList{"people_count_model", "bin_firmware_only"};
        // The name is enough here: the vendor is another one, the case differs and 2805 merely
        // begins with 280. The firmware key stays false, since the name does not decide it.
        QTest::newRow("people counting by name in any case, longer") << "2e7e:4080-01100000" << ""
                                                                     << "norva kato 2805"
                                                                     << QStringList{"people_count_model"};
        QTest::newRow("another Kato") << "7c1a:4066-01100000" << "" << "Kato 180" << QStringList{"bin_firmware_only"};
        // The number 2800 in a name means nothing without the model's letters before it, and the
        // vendor rules out the rest.
        QTest::newRow("another maker's camera") << "2e7e:4080-03142000" << "0x031420002e7e4080" << "Cam 2800"
                                                << QStringList{};
        // Empty input still gets all five keys, each false; details() checks that they are
        // present.
        QTest::newRow("nothing known") << "" << "" << "" << QStringList{};
    }

    void details()
    {
        QFETCH(QString, id);
        QFETCH(QString, uvcPath);
        QFETCH(QString, name);
        QFETCH(QStringList, yes);

        // describe() writes into the map it is given, so the three inputs stay in it beside the
        // answers.
        QVariantMap details{{"id", id}, {"uvc_path", uvcPath}, {"name", name}};
        rules().describe(details);
        const QStringList keys{"audio_only_bar", "bar_product", "fixed_audio_source", "people_count_model",
                               "bin_firmware_only"};
        // Three inputs and five answers make eight entries. A key left out when its answer is
        // false, or a further key, would change the count.
        QCOMPARE(details.size(), 3 + keys.size());
        for (const QString& key : keys)
            QCOMPARE(details.value(key), QVariant(yes.contains(key)));
    }

    void barFamilies_data()
    {
        // An empty family stands for a product that is no bar, and barFamilies() derives the
        // expected isBarProduct() answer from it.
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("cameraImage");
        QTest::newRow("QTX 2500 audio part") << "4061" << "QTX2500" << "QTX2500";
        QTest::newRow("QTX 2500 camera part") << "406e" << "QTX2500" << "QTX2500";
        QTest::newRow("QTX 2800 audio part") << "4074" << "QTX2800" << "QTX2800";
        QTest::newRow("QTX 2800 camera part, capitals") << "407A" << "QTX2800" << "QTX2800";
        // Being in a family does not imply a camera image: 4060 has a family and still gets an
        // empty image family.
        QTest::newRow("audio-only bar: no camera image") << "4060" << "QSX2500" << "";
        QTest::newRow("Kato 280: no bar") << "407b" << "" << "";
        QTest::newRow("recovery") << "407d" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }

    void barFamilies()
    {
        QFETCH(QString, product);
        QFETCH(QString, family);
        QFETCH(QString, cameraImage);
        QCOMPARE(rules().barFamily(product), family);
        QCOMPARE(rules().isBarProduct(product), !family.isEmpty());
        QCOMPARE(rules().cameraImageFamily(product), cameraImage);
    }

    void pairing_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("pair");
        QTest::newRow("parts of one family") << "4061" << "406e" << true;
        QTest::newRow("parts of two families") << "4061" << "4079" << false;
        QTest::newRow("audio-only bar with a QTX 2500 part") << "4060" << "4064" << false;
        // Both products have an empty family. Comparing the two texts alone would call them equal,
        // so an empty family must not pair.
        QTest::newRow("two products of no family") << "407b" << "407c" << false;
        QTest::newRow("no products") << "" << "" << false;
    }

    void pairing()
    {
        QFETCH(QString, product);
        QFETCH(QString, other);
        QFETCH(bool, pair);
        QCOMPARE(rules().sameBarFamily(product, other), pair);
        // The answer may not depend on which part is asked about first.
        QCOMPARE(rules().sameBarFamily(other, product), pair);
    }

    void productQuestions_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("fences");
        QTest::addColumn<bool>("minorVersion");
        QTest::addColumn<bool>("audioOnly");
        QTest::newRow("Kato 280") << "407b" << true << true << false;
        QTest::newRow("QTX 2800 camera part, capitals") << "407A" << true << true << false;
        // 4074 and 407A belong to one family and still differ here, so these questions go by the
        // single product and not by its family.
        QTest::newRow("QTX 2800 audio part") << "4074" << false << false << false;
        QTest::newRow("audio-only bar") << "4060" << false << false << true;
        QTest::newRow("Kato 250") << "4068" << false << false << false;
    }

    void productQuestions()
    {
        QFETCH(QString, product);
        QFETCH(bool, fences);
        QFETCH(bool, minorVersion);
        QFETCH(bool, audioOnly);
        QCOMPARE(rules().fences(product), fences);
        QCOMPARE(rules().showsMinorVersion(product), minorVersion);
        QCOMPARE(rules().isAudioOnlyBar(product), audioOnly);
    }

    void barsByName_data()
    {
        QTest::addColumn<QStringList>("caps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bar");
        QTest::newRow("audio and the name") << QStringList{"hid", "uac"} << "Sorel QTX 2800" << true;
        // The name is compared without regard to case, and no model number is needed. The audio
        // capability uac is required as well, as the next row shows.
        QTest::newRow("name in another case") << QStringList{"uac"} << "SOREL bar" << true;
        QTest::newRow("no audio") << QStringList{"hid", "uvc"} << "Sorel QTX 2800" << false;
        QTest::newRow("another name") << QStringList{"uac"} << "Desk Speaker" << false;
    }

    void barsByName()
    {
        QFETCH(QStringList, caps);
        QFETCH(QString, name);
        QFETCH(bool, bar);
        QCOMPARE(rules().isBarByName(caps, name), bar);
    }

    void usbDiagnostics_data()
    {
        // These answers stand apart from the family questions: 4074 belongs to the QTX2800 family
        // there and is a camera here.
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("audio");
        QTest::newRow("407b") << "7c1a" << "407b" << "Kato 280" << true << false;
        QTest::newRow("407c") << "7c1a" << "407c" << "Kato 280" << true << false;
        QTest::newRow("4074") << "7c1a" << "4074" << "Kato 250" << true << false;
        // Name and kind are independent: a product can be known as a camera and have no name of
        // its own.
        QTest::newRow("4078") << "7c1a" << "4078" << "Unknown Device" << true << false;
        QTest::newRow("406a") << "7c1a" << "406a" << "QTX 2800" << false << true;
        QTest::newRow("406e") << "7c1a" << "406e" << "Unknown Device" << false << true;
        QTest::newRow("407a") << "7c1a" << "407a" << "Unknown Device" << false << false;
        QTest::newRow("another vendor") << "2e7e" << "407b" << "Unknown Device" << false << false;
        // Product questions such as barFamily() accept capitals, but this lookup does not, so
        // callers must pass the vendor in lower case.
        QTest::newRow("ids compared as written") << "7C1A" << "407b" << "Unknown Device" << false << false;
    }

    void usbDiagnostics()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        QFETCH(QString, name);
        QFETCH(bool, camera);
        QFETCH(bool, audio);
        QCOMPARE(rules().diagnosticsName(vendor, product), name);
        QCOMPARE(rules().isDiagnosticsCamera(vendor, product), camera);
        QCOMPARE(rules().isDiagnosticsAudioDevice(vendor, product), audio);
    }

    void bootloader()
    {
        // These ids are fixed texts in lower case, the vendor and product joined by a colon, and
        // take no argument, so no data table is needed.
        QCOMPARE(rules().bootloaderId(), QStringLiteral("7c1a:4061"));
        QCOMPARE(rules().audioUpdateVidPid(), QStringLiteral("7c1a:4074"));
        QCOMPARE(rules().diagnosticsVendor(), QStringLiteral("7c1a"));
    }
};

NORVA_TEST_GUILESS_MAIN(TestProductRules)
#include "tst_productrules.moc"
