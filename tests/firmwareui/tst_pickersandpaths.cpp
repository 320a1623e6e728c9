// What the firmware views ask of the update manager besides the updates: the three device pickers over the devices
// the controller lists (the entries shown and the id behind each index: the id the entry's device is listed under
// now, found on the USB bus as it was listed), and the local path of a chosen file's URL.
#include "managerrig.h"
#include "testmain.h"

#include <QTest>
#include <QVariantMap>

using namespace fwrig;

namespace {

using Scene = SceneController::Scene;

QVariantMap details(const QString& usbId, const QStringList& caps, const QString& name)
{
    QVariantMap map{{QStringLiteral("caps"), caps}};
    if (!usbId.isNull())
        map.insert(QStringLiteral("id"), usbId);
    if (!name.isNull())
        map.insert(QStringLiteral("name"), name);
    return map;
}

// Devices of every kind the pickers tell apart, listed in ascending id order by the controller.
Scene mixedScene()
{
    return {
        // A camera.
        {QStringLiteral("01100000"), details(QStringLiteral("2e7e:4079-01100000"), {"hid", "uvc", "fw_upgrade"},
                                             QStringLiteral("Norva Cam 2800"))},
        // A video bar: listed by all three.
        {QStringLiteral("01210000"), details(QStringLiteral("7c1a:4074-01210000"), {"hid", "uac", "uvc", "fw_upgrade"},
                                             QStringLiteral("Sorel QTX 2800"))},
        // An audio device that is not a bar.
        {QStringLiteral("01300000"), details(QStringLiteral("7c1a:4090-01300000"), {"hid", "uac"},
                                             QStringLiteral("Desk Speaker"))},
        // Capability words are compared whole and case-sensitively.
        {QStringLiteral("01400000"), details(QStringLiteral("7c1a:4091-01400000"), {"HID", "UAC", "UVC"},
                                             QStringLiteral("Sorel Shout"))},
        // A camera without a name, its details id empty.
        {QStringLiteral("01500000"), details(QString(""), {"uvc"}, QString())},
        // A bar named in lower case, its details without an id: shown by name alone.
        {QStringLiteral("01600000"), details(QString(), {"hid", "uac"}, QStringLiteral("sorel qsx 2500"))},
        // Still initialising: no capabilities yet.
        {QStringLiteral("01700000"), QVariantMap{}},
    };
}

// Every device as the registry shows it while a firmware update is in progress: no details at all.
Scene emptyDetailsScene()
{
    Scene scene = mixedScene();
    for (auto it = scene.begin(); it != scene.end(); ++it)
        it.value().clear();
    return scene;
}

struct Picker
{
    QStringList (DiagnosticUpdaterManager::*list)();
    QString (DiagnosticUpdaterManager::*lookup)(int) const;
};

Picker picker(const QString& kind)
{
    using M = DiagnosticUpdaterManager;
    if (kind == QLatin1String("camera"))
        return {&M::getAvailableCameraDevices, &M::getCameraDeviceIdByIndex};
    if (kind == QLatin1String("bar"))
        return {&M::getAvailableBarDevices, &M::getBarDeviceIdByIndex};
    return {&M::getAvailableDevices, &M::getDeviceIdByIndex};
}

// The id behind each index from -1 to two past the last entry: "" but for the listed devices.
QStringList lookups(DiagnosticUpdaterManager& manager, const Picker& kind, int entries)
{
    QStringList ids;
    for (int index = -1; index <= entries + 1; ++index)
        ids.append((manager.*kind.lookup)(index));
    return ids;
}

QStringList expectedLookups(const QStringList& ids, int entries)
{
    QStringList expected{QString(), QString()}; // -1 and 0
    expected.append(ids);
    while (expected.size() < entries + 3)
        expected.append(QString());
    return expected;
}

} // namespace

class TestPickersAndPaths : public QObject
{
    Q_OBJECT

private slots:
    void pickers_data()
    {
        QTest::addColumn<Scene>("scene");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("ids");

        // A device whose details name no USB device cannot be found on the bus again: its entry names no device.
        const QString select = QStringLiteral("Select device...");
        QTest::newRow("audio") << mixedScene() << "audio"
                               << QStringList{select, "Sorel QTX 2800", "Desk Speaker", "sorel qsx 2500"}
                               << QStringList{"01210000", "01300000", ""};
        QTest::newRow("camera") << mixedScene() << "camera"
                                << QStringList{select, "Norva Cam 2800 (2e7e:4079-01100000)",
                                               "Sorel QTX 2800 (7c1a:4074-01210000)", "01500000 (01500000)"}
                                << QStringList{"01100000", "01210000", ""};
        QTest::newRow("bar") << mixedScene() << "bar"
                             << QStringList{select, "Sorel QTX 2800 (7c1a:4074-01210000)", "sorel qsx 2500"}
                             << QStringList{"01210000", ""};
        // Two bars of one product read alike by their names: each entry names its device.
        const Scene twoBars{{QStringLiteral("01210000"), mixedScene().value(QStringLiteral("01210000"))},
                            {QStringLiteral("01300000"), mixedScene().value(QStringLiteral("01300000"))},
                            {QStringLiteral("01410000"),
                             details(QStringLiteral("7c1a:4074-01410000"), {"hid", "uac", "uvc", "fw_upgrade"},
                                     QStringLiteral("Sorel QTX 2800"))}};
        QTest::newRow("audio, two bars of one product")
            << twoBars << "audio"
            << QStringList{select, "Sorel QTX 2800 (7c1a:4074-01210000)", "Desk Speaker",
                           "Sorel QTX 2800 (7c1a:4074-01410000)"}
            << QStringList{"01210000", "01300000", "01410000"};
        QTest::newRow("audio, no devices") << Scene{} << "audio" << QStringList{"No audio devices available"}
                                           << QStringList{};
        QTest::newRow("camera, details hidden by an update")
            << emptyDetailsScene() << "camera" << QStringList{"No video devices available"} << QStringList{};
        QTest::newRow("bar, only a camera and a speaker")
            << Scene{{QStringLiteral("01100000"), mixedScene().value(QStringLiteral("01100000"))},
                     {QStringLiteral("01300000"), mixedScene().value(QStringLiteral("01300000"))}}
            << "bar" << QStringList{"No bar devices available"} << QStringList{};
    }

    void pickers()
    {
        QFETCH(Scene, scene);
        QFETCH(QString, kind);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, ids);

        Rig rig;
        rig.busFollowsScenes();
        rig.controller.setScene(scene);
        const Picker chosen = picker(kind);
        QCOMPARE((rig.manager.get()->*chosen.list)(), shown);
        QCOMPARE(lookups(*rig.manager, chosen, int(shown.size())), expectedLookups(ids, int(shown.size())));
    }

    // A lookup answers from its own picker's last list only.
    void eachPickerKeepsItsOwnList()
    {
        Rig rig;
        rig.busFollowsScenes();
        rig.controller.setScene(mixedScene());
        rig.manager->getAvailableDevices();
        rig.manager->getAvailableBarDevices();
        // The cameras gone, the camera picker lists the bar alone; the other pickers' entries stay where they were.
        const QString bar = QStringLiteral("01210000");
        const QString speaker = QStringLiteral("01300000");
        rig.controller.setScene(Scene{{bar, mixedScene().value(bar)}, {speaker, mixedScene().value(speaker)}});
        QCOMPARE(rig.manager->getAvailableCameraDevices(),
                 (QStringList{"Select device...", "Sorel QTX 2800 (7c1a:4074-01210000)"}));
        QCOMPARE(rig.manager->getCameraDeviceIdByIndex(1), bar);
        QCOMPARE(rig.manager->getCameraDeviceIdByIndex(2), QString());
        QCOMPARE(rig.manager->getDeviceIdByIndex(2), speaker);
        QCOMPARE(rig.manager->getBarDeviceIdByIndex(1), bar);

        // Called again, a picker replaces its list, also with nothing.
        rig.controller.setScene(Scene{{bar, mixedScene().value(bar)}});
        rig.manager->getAvailableCameraDevices();
        rig.controller.setScene(Scene{});
        QCOMPARE(rig.manager->getAvailableDevices(), QStringList{"No audio devices available"});
        QCOMPARE(rig.manager->getDeviceIdByIndex(1), QString());
        QCOMPARE(rig.manager->getCameraDeviceIdByIndex(1), QString());
    }

    // An entry means the device it was listed for, while the devices come and go: found again where it is (its port,
    // or another by its serial number), never another device that took its port, never one it can no longer be told
    // apart from.
    void entryMeansItsDevice_data()
    {
        QTest::addColumn<Scene>("now");
        QTest::addColumn<QString>("id");

        const auto kato = [](const QString& location, const QString& serial) {
            QVariantMap camera = details(QStringLiteral("7c1a:407b-") + location, {"hid", "uvc", "fw_upgrade"},
                                         QStringLiteral("Kato 280"));
            camera.insert(QStringLiteral("serial_number"), serial);
            return camera;
        };
        const QString port1 = QStringLiteral("01100000");
        const QString port3 = QStringLiteral("01300000");
        QTest::newRow("still there") << Scene{{port1, kato(port1, "KT280A1")}} << port1;
        QTest::newRow("another camera at its port") << Scene{{port1, kato(port1, "KT280C9")}} << QString();
        QTest::newRow("moved to another port") << Scene{{port3, kato(port3, "KT280A1")}} << port3;
        QTest::newRow("gone") << Scene{} << QString();
        QTest::newRow("moved, another at its port")
            << Scene{{port1, kato(port1, "KT280C9")}, {port3, kato(port3, "KT280A1")}} << port3;
        QTest::newRow("another reporting its serial number elsewhere")
            << Scene{{port3, kato(port3, "KT280A1")}, {QStringLiteral("01400000"),
                                                        kato(QStringLiteral("01400000"), "KT280A1")}}
            << QString();
    }

    void entryMeansItsDevice()
    {
        QFETCH(Scene, now);
        QFETCH(QString, id);
        Rig rig;
        rig.busFollowsScenes();
        QVariantMap camera = details(QStringLiteral("7c1a:407b-01100000"), {"hid", "uvc", "fw_upgrade"},
                                     QStringLiteral("Kato 280"));
        camera.insert(QStringLiteral("serial_number"), QStringLiteral("KT280A1"));
        rig.controller.setScene(Scene{{QStringLiteral("01100000"), camera}});
        QCOMPARE(rig.manager->getAvailableCameraDevices(),
                 (QStringList{"Select device...", "Kato 280 (7c1a:407b-01100000)"}));
        rig.controller.setScene(now);
        QCOMPARE(rig.manager->getCameraDeviceIdByIndex(1), id);
    }

    void withoutController()
    {
        DiagnosticUpdaterManager manager(nullptr);
        QCOMPARE(manager.getAvailableDevices(), QStringList{"No audio devices available"});
        QCOMPARE(manager.getAvailableCameraDevices(), QStringList{"No video devices available"});
        QCOMPARE(manager.getAvailableBarDevices(), QStringList{"No bar devices available"});
        QCOMPARE(manager.getDeviceIdByIndex(1), QString());
    }

    // Names that a URL escapes come back as they are on disk.
    void localPaths_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");

        for (const QString& name : {QStringLiteral("fw#2.pfa"), QStringLiteral("100%.pfa"), QStringLiteral("why?.bin"),
                                    QStringLiteral("my firmware.pfa"), QStringLiteral("Prüfung ファーム.pfa"),
                                    QStringLiteral("%23 literal.pfa")}) {
            const QString path = QStringLiteral("/home/user/Downloads/") + name;
            QTest::newRow(qPrintable(name)) << QUrl::fromLocalFile(path) << path;
        }
        QTest::newRow("escaped text") << QUrl(QStringLiteral("file:///tmp/fw%232%20a%25b%3F.pfa"))
                                      << QStringLiteral("/tmp/fw#2 a%b?.pfa");
        QTest::newRow("host form") << QUrl(QStringLiteral("file:///Users/foo")) << QStringLiteral("/Users/foo");
        QTest::newRow("not a file") << QUrl(QStringLiteral("https://example.org/fw.pfa")) << QString();
        QTest::newRow("empty") << QUrl() << QString();
    }

    void localPaths()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        DiagnosticUpdaterManager manager(nullptr);
        QCOMPARE(manager.urlToLocalPath(url), path);
    }

    // The port a location id stands for, where a bar's bootloader is listed: none for a location that does not say.
    void portsOfLocations_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("port");
        QTest::newRow("root port") << "01200000" << "1-2";
        QTest::newRow("behind a hub") << "03142000" << "3-1.4.2";
        QTest::newRow("six deep") << "02fedcba" << "2-15.14.13.12.11.10";
        QTest::newRow("hashed") << "81a2b3c4" << "";
        QTest::newRow("bus 0") << "00100000" << "";
        QTest::newRow("no port") << "01000000" << "";
        QTest::newRow("short") << "0120000" << "";
        QTest::newRow("not hexadecimal") << "0120000g" << "";
        QTest::newRow("empty") << "" << "";
    }

    void portsOfLocations()
    {
        QFETCH(QString, location);
        QFETCH(QString, port);
        QCOMPARE(DevicePickers::portOfLocation(location), port);
    }
};

NORVA_TEST_GUILESS_MAIN(TestPickersAndPaths)
#include "tst_pickersandpaths.moc"
