// The view model over a recording controller: selection, the handlers of the controller's signals, the details and
// feature rules, the image settings, the camera values, the firmware upgrade's course and the preset pictures. Its
// parts have tests of their own: tst_devicepreview, tst_barsettingsmap, tst_firmwareprogresswatch, tst_devicepolling.
#include "testmain.h"
#include "viewmodelrig.h"

#include "viewmodel/thumbnailscheduler.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>

#include <climits>

using namespace vmrig;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

// Text that isn't a JSON object gives an empty object and no error, so a slip in a literal shows
// up as a missing value in the model.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds the three cache reads in the form the recording controller writes them down: the call's
// name, the id, then presets 0, 1 and 2. Tests compare whole lists, so the order here is part of
// what they check.
QStringList cacheLoads(const QString& id)
{
    return {QStringLiteral("loadThumbnailFromCache %1 0").arg(id), QStringLiteral("loadThumbnailFromCache %1 1").arg(id),
            QStringLiteral("loadThumbnailFromCache %1 2").arg(id)};
}

} // namespace

// Every test drives the model from two sides: it calls the model's methods, or emits the
// controller's signals as if a device had reported something. It then reads the model's getters,
// its signals and the calls the controller recorded. Rigs are built inside the tests, so nothing
// carries over from one test or data row to the next. Qt Test runs the private slots, and a slot
// ending in _data supplies the rows for the slot of the same name.
class TestDeviceViewModel : public QObject
{
    Q_OBJECT

private slots:
    // A new model must be silent towards the controller, and its getters must already give usable
    // defaults, since they can be read before any device is picked.
    void constructionLeavesNothingSelected()
    {
        Rig rig;
        DeviceViewModel& model = *rig.model;
        QCOMPARE(model.getCameraState(), DeviceViewModel::NoDevice);
        QCOMPARE(model.getId(), QString());
        // -1 means "not reported yet" for these values, which keeps it apart from a reported 0
        // such as "off".
        for (int value : {model.getEPtzAutoFraming(), model.getEPtzTiling(), model.getEPtzMaxZoom(),
                          model.getEPtzHMirroring(), model.getEPtzRotate180(), model.getMicrophoneActive(),
                          model.getUcProfile(), model.getFwAutoUpdate(), model.getLensPosition(), model.getUsbStandard(),
                          model.getLensOptions(), model.getPeopleCount(), model.getUcProfileCanToggleAutoUpdate()})
            QCOMPARE(value, -1);
        // The zoom ceiling starts at 0 rather than -1, so it is checked outside the loop.
        QCOMPARE(model.getMaxMaxZoom(), 0);
        QVERIFY(model.getDownloadPath().isLocalFile());
        QVERIFY(model.getHidSettings() && model.getUvcSettings());
        QVERIFY(rig.controller.calls.isEmpty());
    }

    // What a selection asks of the controller at once, per kind of device and polling state.
    void selectionRequests_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<bool>("pollingEnabled");
        QTest::addColumn<bool>("firmwareDialog");
        QTest::addColumn<QStringList>("expected");

        // Only preset 0 is expected: a picture pass asks for its first picture at once and for the
        // others from a timer, which cannot fire before the lists are compared.
        const QString preset0 = QStringLiteral("loadEPtzThumbnail %1 0");
        QTest::newRow("camera") << kCamera << false << true << false
                                << volatileQueries(kCamera) + cacheLoads(kCamera)
                                       + QStringList{QStringLiteral("getUvcSettings ") + kCamera, preset0.arg(kCamera)};
        // A bar gets neither the volatile queries nor the image settings read, but its preset
        // pictures are still fetched.
        QTest::newRow("bar: no video") << kBar << false << true << false
                                       << cacheLoads(kBar) + QStringList{preset0.arg(kBar)};
        QTest::newRow("camera in recovery: cache loads only") << kCamera << true << true << false << cacheLoads(kCamera);
        // Switching polling off drops getUvcSettings alone. The volatile queries, the cache reads
        // and the first preset picture stay.
        QTest::newRow("polling off: no settings read")
            << kCamera << false << false << false
            << volatileQueries(kCamera) + cacheLoads(kCamera) + QStringList{preset0.arg(kCamera)};
        QTest::newRow("firmware dialog open: no settings read")
            << kCamera << false << true << true
            << volatileQueries(kCamera) + cacheLoads(kCamera) + QStringList{preset0.arg(kCamera)};
    }

    void selectionRequests()
    {
        QFETCH(QString, id);
        QFETCH(bool, recovery);
        QFETCH(bool, pollingEnabled);
        QFETCH(bool, firmwareDialog);
        QFETCH(QStringList, expected);

        Rig rig;
        // The recovery mark, the polling switch and the dialog flag have to be in place before the
        // selection, because the selection decides at once what to ask.
        rig.controller.details[id].insert(QStringLiteral("is_recovery"), recovery);
        rig.settings.setPollingEnabled(pollingEnabled);
        rig.model->setFwUpgradeModeActive(firmwareDialog);
        QSignalSpy fetches(rig.model.get(), &DeviceViewModel::fetchThumbnails);
        // Whatever the setup calls above may have recorded is dropped, so that the comparison
        // covers the selection alone.
        rig.controller.clearCalls();

        rig.model->selectDevice(id, false);
        // The whole list is compared, so an extra call, a repeated one or a different order fails
        // as surely as a missing one.
        QCOMPARE(rig.controller.calls, expected);
        // A device in recovery starts no picture pass; any other selection asks for exactly one.
        QCOMPARE(fetches.count(), recovery ? 0 : 1);
        QCOMPARE(rig.model->getId(), id);
    }

    // Switching devices has to wipe the old device's values before the new id is announced, or a
    // listener reacting to the new id would read the camera's values as the bar's. The zoom
    // ceiling is the exception and survives the switch.
    void selectionResetsBeforeTheNewIdAndKeepsMaxMaxZoom()
    {
        Rig rig;
        rig.select(kCamera);
        // All three values are moved off their defaults first, since a reset from -1 to -1 would
        // prove nothing.
        emit rig.controller.maxMaxZoomChanged(kCamera, 7);
        emit rig.controller.ePtzMaxZoomChanged(kCamera, 4);
        emit rig.controller.lensPositionChanged(kCamera, 2);

        // The log starts after the reports above, so it holds the signals of the switch alone.
        SignalLog log(rig.model.get());
        rig.model->selectDevice(kBar, false);

        // The reset announces an empty id, the settings maps are emptied, and only then the new id and its details.
        const QStringList& names = log.names;
        // idChanged has to come at least twice, for the empty id and for the new one. With a
        // single emission the first and last index would be equal and newId > resetId would fail.
        const int resetId = static_cast<int>(names.indexOf(QStringLiteral("idChanged")));
        const int newId = static_cast<int>(names.lastIndexOf(QStringLiteral("idChanged")));
        QVERIFY(resetId >= 0 && newId > resetId);
        QVERIFY(names.indexOf(QStringLiteral("uvcSettingsChanged")) < newId);
        QVERIFY(names.indexOf(QStringLiteral("ePtzMaxZoomChanged")) < newId);
        // A signal that never came has index -1, so this also fails if the type is not announced
        // at all.
        QVERIFY(names.indexOf(QStringLiteral("typeChanged")) > newId);
        // The ceiling keeps its 7 without a signal, while the zoom limit reported as 4 falls back
        // to -1.
        QCOMPARE(log.count(QStringLiteral("maxMaxZoomChanged")), 0);
        QCOMPARE(rig.model->getMaxMaxZoom(), 7);
        QCOMPARE(rig.model->getEPtzMaxZoom(), -1);
        QCOMPARE(rig.model->getLensPosition(), -1);
        QCOMPARE(rig.model->getType(), nmd::DeviceType::Bar);
        QCOMPARE(rig.model->getFriendlyName(), QStringLiteral("Sorel QTX 2800"));
    }

    // Walks through the three special selections: the same id unforced does nothing, the same id
    // forced runs the selection again, and an empty id deselects.
    void sameIdForcedAndEmptySelections()
    {
        Rig rig;
        rig.select(kCamera);

        SignalLog log(rig.model.get());
        rig.model->selectDevice(kCamera, false);
        QVERIFY(log.names.isEmpty());
        // This holds straight after rig.select(), so that helper has to leave the controller's
        // record empty. Later tests rely on it too when they compare calls without clearing them.
        QVERIFY(rig.controller.calls.isEmpty());

        // A restart lock, then a forced selection of the same device: the restart flag stays.
        emit rig.controller.deviceLockChanged(kCamera, true);
        // A lock outside an upgrade is taken as a restart: the flag goes up and the capabilities
        // are emptied.
        QVERIFY(rig.model->getIsRestarting());
        QVERIFY(rig.model->getCaps().isEmpty());
        rig.controller.clearCalls();
        // With the second argument true, the check for an unchanged id no longer stops the
        // selection and the cached pictures are read again.
        rig.model->selectDevice(kCamera, true);
        QVERIFY(rig.model->getIsRestarting());
        QCOMPARE(rig.controller.callsOf(QStringLiteral("loadThumbnailFromCache")), cacheLoads(kCamera));

        // Deselecting clears the restart flag that the forced selection had kept.
        rig.model->selectDevice(QString(), false);
        QCOMPARE(rig.model->getId(), QString());
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
        QVERIFY(!rig.model->getIsRestarting());
    }

    // The end of a restart lock re-reads the device by selecting it again. The same pair of
    // signals during an upgrade must leave the model alone.
    void unlockReselectsTheDevice()
    {
        Rig rig;
        rig.select(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, true);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QVERIFY(!rig.model->getIsRestarting());
        // Exactly one set of cache reads: the lock itself asked for none, and the unlock selected
        // the device once.
        QCOMPARE(rig.controller.callsOf(QStringLiteral("loadThumbnailFromCache")), cacheLoads(kCamera));

        // During an upgrade a lock is no restart and an unlock re-selects nothing.
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        rig.controller.clearCalls();
        // The capabilities are remembered here because a restart lock would empty them; during an
        // upgrade they have to come through unchanged.
        const QStringList caps = rig.model->getCaps();
        emit rig.controller.deviceLockChanged(kCamera, true);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QVERIFY(!rig.model->getIsRestarting());
        QCOMPARE(rig.model->getCaps(), caps);
        QVERIFY(rig.controller.callsOf(QStringLiteral("loadThumbnailFromCache")).isEmpty());
    }

    // The camera's recovery listing reaches its place just before its restart's lock: the restart's words name the
    // camera as the user knew it, never by that listing.
    void restartWordsNameTheDeviceAsKnown()
    {
        Rig rig;
        rig.select(kCamera);
        // Both specs are built with the same "1", so the recovery device takes the camera's place
        // on the bus.
        const emu::UsbDeviceSpec inRecovery = emu::shipped::recoverySpec(QStringLiteral("1"));
        rig.bus.removeDevice(emu::shipped::cameraSpec(QStringLiteral("1")));
        rig.bus.addDevice(inRecovery);
        // The details stay filed under kCamera while the "id" inside them changes, so the selected
        // id still matches and the model takes the new name over.
        QVariantMap recovery = rig.controller.details.value(kCamera);
        recovery.insert(QStringLiteral("id"), QStringLiteral("7c1a:407d-01100000"));
        recovery.insert(QStringLiteral("name"), QStringLiteral("Kato 280 (Recovery)"));
        recovery.insert(QStringLiteral("is_recovery"), true);
        rig.controller.details.insert(kCamera, recovery);
        emit rig.controller.deviceDetailsChanged(kCamera);
        // The displayed name does follow the recovery listing. The restart's words therefore
        // cannot simply use the name shown when the lock arrives.
        QCOMPARE(rig.model->getFriendlyName(), QStringLiteral("Kato 280 (Recovery)"));
        emit rig.controller.deviceLockChanged(kCamera, true);
        // With the recovery device off the bus and only the bar still listed, the camera is
        // nowhere to be found at the unlock, which leads to the "did not come back" ending.
        rig.bus.removeDevice(inRecovery);
        rig.controller.listed = {kBar};
        emit rig.controller.deviceLockChanged(kCamera, false);
        const QString words = rig.model->getRestartEnding();
        // Only the opening of the sentence is fixed by the test; on failure the full text is
        // printed.
        QVERIFY2(words.startsWith(QStringLiteral("Kato 280 did not come back")), qPrintable(words));
    }

    // A restart's words come as that device's restart ends, whatever the window shows by then: the camera left the
    // list while it restarted and the selection went, or the window turned to another device.
    void restartWordsFollowTheirDevice_data()
    {
        QTest::addColumn<QString>("shownThen");
        // An empty id makes the test skip the second selection, and is also the id expected at the
        // end.
        QTest::newRow("nothing shown") << QString();
        QTest::newRow("another device shown") << kBar;
    }

    // A restart outlives the selection it began under: the camera is locked, removed and perhaps
    // replaced in the window, and its unlock still has to produce its words.
    void restartWordsFollowTheirDevice()
    {
        QFETCH(QString, shownThen);
        Rig rig;
        // An empty device folder in a temporary directory stands in for the system's own, so
        // hardware plugged into the test machine cannot affect the answer.
        QTemporaryDir sysfs;
        QVERIFY(QDir().mkpath(sysfs.filePath(QStringLiteral("bus/usb/devices"))));
        rig.model->setSysfsRoot(sysfs.path());
        rig.select(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, true);
        QVERIFY(rig.model->getIsRestarting());
        // The removal clears the selection, but the restart stays pending; the unlock below still
        // finds the camera's name for its words.
        emit rig.controller.deviceRemoved(kCamera, QStringLiteral("Kato 280"));
        QCOMPARE(rig.model->getId(), QString());
        if (!shownThen.isEmpty())
            rig.select(shownThen);
        // No ending exists until the lock ends: neither the removal nor a new selection may
        // produce one early.
        QCOMPARE(rig.model->getRestartEnding(), QString());
        emit rig.controller.deviceLockChanged(kCamera, false);
        const QString words = rig.model->getRestartEnding();
        QVERIFY2(words.startsWith(QStringLiteral("Kato 280 did not come back")), qPrintable(words));
        // Reporting the ending must not move the selection, neither back to the camera nor away
        // from the device shown since.
        QCOMPARE(rig.model->getId(), shownThen);
    }

    // Removals are matched by id: the bar's leaves the selected camera alone, and the camera's own
    // returns the model to its state without a device.
    void removalOfTheSelectedDeviceClearsTheSelection()
    {
        Rig rig;
        rig.select(kCamera);
        emit rig.controller.deviceRemoved(kBar, QStringLiteral("Sorel QTX 2800"));
        QCOMPARE(rig.model->getId(), kCamera);
        emit rig.controller.deviceRemoved(kCamera, QStringLiteral("Kato 280"));
        QCOMPARE(rig.model->getId(), QString());
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
    }

    // Ids are compared exactly, letter case included: "0110000A" is another device than the
    // selected "0110000a". A looser comparison would mix one device's reports into another's
    // values.
    void signalsOfOtherDevicesAreIgnored()
    {
        Rig rig;
        rig.select(QStringLiteral("0110000a"));
        emit rig.controller.ePtzMaxZoomChanged(QStringLiteral("0110000A"), 5);
        emit rig.controller.peopleCountChanged(kCamera, 3);
        emit rig.controller.hidSettingsChanged(QStringLiteral("0110000A"), json(R"({"network":{"ip":"10.0.0.2"}})"));
        QCOMPARE(rig.model->getEPtzMaxZoom(), -1);
        QCOMPARE(rig.model->getPeopleCount(), -1);
        // The settings map flattens nested objects by joining the keys with two underscores, so
        // network.ip would have appeared as network__ip.
        QVERIFY(!rig.model->getHidSettings()->contains(QStringLiteral("network__ip")));
        // The same value under the exact id gets through, which shows that the id was what held it
        // back before.
        emit rig.controller.ePtzMaxZoomChanged(QStringLiteral("0110000a"), 5);
        QCOMPARE(rig.model->getEPtzMaxZoom(), 5);
    }

    // Image controls are whole numbers on the wire.
    void imageSettingWrites_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("switch on") << "backlight_compensation" << QVariant(true) << R"({"backlight_compensation":1})";
        QTest::newRow("switch off") << "white_balance_temperature_auto" << QVariant(false)
                                    << R"({"white_balance_temperature_auto":0})";
        // The value is rounded, not cut off: 12.6 becomes 13, where truncation would give 12.
        QTest::newRow("slider between steps") << "brightness" << QVariant(12.6) << R"({"brightness":13})";
        QTest::newRow("whole number") << "contrast" << QVariant(5) << R"({"contrast":5})";
    }

    // Comparing the compact JSON text also checks the kind of value written: a switch has to read
    // 1, not true, and a slider 13, not 12.6.
    void imageSettingWrites()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);

        QCOMPARE(QString::fromUtf8(QJsonDocument(imageSettingWrite(key, value)).toJson(QJsonDocument::Compact)),
                 expected);
    }

    // A report is flattened into the map: zoom_abs keeps its key, and max inside zoom_abs_range
    // becomes zoom_abs_range__max with 400. The model announces nothing itself for this.
    void imageSettingsReportFillsTheMap()
    {
        Rig rig;
        rig.select(kCamera);
        SignalLog log(rig.model.get());
        emit rig.controller.uvcSettingsChanged(
            kCamera, json(R"({"zoom_abs":100,"zoom_abs_range":{"min":100,"max":400,"step":1}})"));
        QCOMPARE(rig.model->getUvcSettings()->value(QStringLiteral("zoom_abs")), QVariant(100));
        QCOMPARE(rig.model->getUvcSettings()->value(QStringLiteral("zoom_abs_range__max")), QVariant(400));
        QVERIFY(log.names.isEmpty());
    }

    // Auto framing or tiling in use locks the manual controls. Turning auto framing off unlocks
    // them at once, and the lock is announced a second time after a delay.
    void autoFramingLocksTheControls()
    {
        DeviceViewModel::Delays delays = quietDelays();
        // Only the delay under test is cut to 1 ms; the others keep what quietDelays() gives them.
        // Other tests with timers use the same pattern.
        delays.autoFramingRelockMs = 1;
        Rig rig(delays);
        rig.select(kCamera);
        // Cleared first so that the change made by auto framing is visible.
        rig.model->setPresetIsDirty(false);
        QSignalSpy locks(rig.model.get(), &DeviceViewModel::ePtzControlsLockedChanged);

        emit rig.controller.ePtzAutoFramingChanged(kCamera, 2);
        QVERIFY(rig.model->getEPtzControlsLocked());
        QVERIFY(rig.model->getPresetIsDirty());
        emit rig.controller.ePtzAutoFramingChanged(kCamera, 0);
        QVERIFY(!rig.model->getEPtzControlsLocked());
        // The count so far: 1 when auto framing went to 2, 2 when it went to 0, and 3 from the
        // delayed look.
        QTRY_COMPARE(locks.count(), 3); // once more after the camera settled
        // A repeated 0 is still announced at once, which brings the count from 3 to 4, but starts
        // no timer. The wait of 10 ms is well over the 1 ms delay, so a fifth signal would have
        // arrived.
        emit rig.controller.ePtzAutoFramingChanged(kCamera, 0);
        QTest::qWait(10);
        QCOMPARE(locks.count(), 4); // no second look for an unchanged 0

        emit rig.controller.ePtzTilingChanged(kCamera, 1);
        QVERIFY(rig.model->getEPtzControlsLocked());
        // Tiling reported as -1, the value for unknown, does not hold the lock.
        emit rig.controller.ePtzTilingChanged(kCamera, -1);
        QVERIFY(!rig.model->getEPtzControlsLocked());
    }

    // A recalled preset locks the controls while the camera travels: longer from its widest view.
    void presetRecallLock_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("widest");

        // The view counts as widest when zoom_abs equals the minimum of its range, which the test
        // reports as 100; 250 lies above it.
        QTest::newRow("at the widest view") << 100 << true;
        QTest::newRow("zoomed in") << 250 << false;
    }

    void presetRecallLock()
    {
        QFETCH(int, zoom);
        QFETCH(bool, widest);

        // The conditional below yields a reference to one of the two delays, so just the one this
        // row should use becomes 1 ms. The unlock awaited at the end then depends on the model
        // choosing that delay.
        DeviceViewModel::Delays delays = quietDelays();
        (widest ? delays.presetLockWidestMs : delays.presetLockMs) = 1;
        Rig rig(delays);
        rig.select(kCamera);
        // The zoom and its range have to be known before the recall, because the lock's length is
        // chosen from them at that point.
        emit rig.controller.uvcSettingsChanged(kCamera, QJsonObject{{QStringLiteral("zoom_abs"), zoom},
                                                                    {QStringLiteral("zoom_abs_range"),
                                                                     QJsonObject{{QStringLiteral("min"), 100}}}});
        // With auto framing reported off, the lock seen after the recall comes from the recall
        // itself.
        emit rig.controller.ePtzAutoFramingChanged(kCamera, 0);
        QSignalSpy recalled(rig.model.get(), &DeviceViewModel::ePtzPositionChanged);

        emit rig.controller.goToEPtzPositionChanged(kCamera, 2);
        QCOMPARE(recalled.count(), 1);
        QCOMPARE(recalled.first().first().toInt(), 2);
        QVERIFY(rig.model->getEPtzControlsLocked());
        QTRY_VERIFY(!rig.model->getEPtzControlsLocked());
        // A recalled position counts as unmodified, so the preset is not dirty once the camera has
        // arrived.
        QVERIFY(!rig.model->getPresetIsDirty());
    }

    // One code carries both the mirroring and the rotation, and the numbering is not a bit mask: 0
    // means rotated and 3 means neither. Codes outside 0 to 3 leave both values at -1.
    void mirroringCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mirrored");
        QTest::addColumn<int>("rotated");

        QTest::newRow("0: turned") << 0 << 0 << 1;
        QTest::newRow("1: mirrored") << 1 << 1 << 0;
        QTest::newRow("2: both") << 2 << 1 << 1;
        QTest::newRow("3: neither") << 3 << 0 << 0;
        QTest::newRow("4: ignored") << 4 << -1 << -1;
        QTest::newRow("-1: ignored") << -1 << -1 << -1;
    }

    void mirroringCodes()
    {
        QFETCH(int, code);
        QFETCH(int, mirrored);
        QFETCH(int, rotated);

        Rig rig;
        rig.select(kCamera);
        // For code 2, for instance, this single signal has to set both mirroring and rotation to
        // 1.
        emit rig.controller.ePtzMirroringChanged(kCamera, code);
        QCOMPARE(rig.model->getEPtzHMirroring(), mirrored);
        QCOMPARE(rig.model->getEPtzRotate180(), rotated);
    }

    void valueReportsOfTheSelectedDevice()
    {
        Rig rig;
        rig.select(kCamera);
        // A known value goes in first, so that the INT_MIN below has something it could wrongly
        // overwrite.
        emit rig.controller.fwAutoUpdateChanged(kCamera, 1);
        QSignalSpy autoUpdate(rig.model.get(), &DeviceViewModel::fwAutoUpdateChanged);
        // INT_MIN carries no setting here: the 1 stays and no change is announced.
        emit rig.controller.fwAutoUpdateChanged(kCamera, INT_MIN);
        QCOMPARE(rig.model->getFwAutoUpdate(), 1);
        QCOMPARE(autoUpdate.count(), 0);

        QSignalSpy snapshots(rig.model.get(), &DeviceViewModel::snapshotReady);
        // The preset number leaves the model as a uchar, so 258 wraps to 258 - 256 = 2.
        emit rig.controller.snapshotReady(kCamera, 258);
        QCOMPARE(snapshots.first().first().value<uchar>(), uchar(2));

        // Set before the profile report, since the model asks for this answer while handling it. A
        // refusal becomes 0, distinct from the -1 of "not known yet".
        rig.controller.canToggleAutoUpdate = false;
        emit rig.controller.ucProfileChanged(kCamera, 2);
        QCOMPARE(rig.model->getUcProfile(), 2);
        QCOMPARE(rig.model->getUcProfileCanToggleAutoUpdate(), 0);
        // A new profile also makes the model read the auto-update setting again, as its last
        // request.
        QCOMPARE(rig.controller.calls.last(), QStringLiteral("getFwAutoUpdate ") + kCamera);
    }

    // Follows one upgrade through the model: progress is passed on, preset pictures are held back,
    // Done leads to a delayed forced selection, and None sets the progress back to 0.
    void upgradeStates()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.reselectAfterUpgradeMs = 1;
        Rig rig(delays);
        rig.select(kCamera);
        QSignalSpy reselections(rig.model.get(), &DeviceViewModel::deviceSelected);
        QSignalSpy fetches(rig.model.get(), &DeviceViewModel::fetchThumbnails);

        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        emit rig.controller.fwUpgradeProgressChanged(kCamera, 40);
        QCOMPARE(rig.model->getUpgradeProgress(), 40);
        // 255 is passed on as it is and not capped at 100, so whoever shows the progress has to
        // expect it.
        emit rig.controller.fwUpgradeProgressChanged(kCamera, 255);
        QCOMPARE(rig.model->getUpgradeProgress(), 255);
        // Preset pictures wait while the upgrade runs.
        emit rig.model->fetchThumbnails(0);
        QTest::qWait(10);
        QVERIFY(rig.controller.callsOf(QStringLiteral("loadEPtzThumbnail")).isEmpty());

        // Done does not select at once: it starts the 1 ms delay, after which deviceSelected asks
        // for the same id with force set. Without force, selecting the current id would do
        // nothing.
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Done);
        QTRY_COMPARE(reselections.count(), 1);
        QCOMPARE(reselections.first(), (QVariantList{kCamera, true}));
        // One of the two fetches is the test's own emission above, so the second has to come from
        // the forced selection.
        QTRY_VERIFY(fetches.count() >= 2); // the queued forced selection ran: it asks for the preset pictures
        QCOMPARE(rig.model->getId(), kCamera);

        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::None);
        QCOMPARE(rig.model->getUpgradeProgress(), 0);
    }

    // A device that was in recovery when it was selected gets no automatic selection after Done,
    // unlike the camera in upgradeStates.
    void upgradeOfARecoveryDeviceIsNotReselected()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.reselectAfterUpgradeMs = 1;
        Rig rig(delays);
        rig.controller.details[kCamera].insert(QStringLiteral("is_recovery"), true);
        rig.select(kCamera);
        QSignalSpy reselections(rig.model.get(), &DeviceViewModel::deviceSelected);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Done);
        // The wait is twenty times the 1 ms delay, so a timer started by Done would have fired by
        // now.
        QTest::qWait(20);
        QCOMPARE(reselections.count(), 0);
    }

    // The same two reports are sent twice, first with the firmware dialog closed and then with it
    // open. They are passed on the second time only.
    void firmwareCompletionReachesTheDialogOnly()
    {
        Rig rig;
        rig.select(kCamera);
        QSignalSpy completed(rig.model.get(), &DeviceViewModel::fwUpgradeCompleted);
        QSignalSpy failed(rig.model.get(), &DeviceViewModel::fwUpgradeErrorOccured);
        emit rig.controller.fwUpgradeCompleted(kCamera);
        emit rig.controller.fwUpgradeErrorOccured(kCamera);
        QCOMPARE(completed.count() + failed.count(), 0);
        rig.model->setFwUpgradeModeActive(true);
        emit rig.controller.fwUpgradeCompleted(kCamera);
        emit rig.controller.fwUpgradeErrorOccured(kCamera);
        emit rig.controller.errorStringChanged(kCamera, QStringLiteral("A device failed to connect after upgrade."));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(rig.model->getLastErrorString(), QStringLiteral("A device failed to connect after upgrade."));
    }

    // A bar's camera installs its image while the bar upgrades on, and a camera before it restarts: the dialog hears
    // of the end only, once the device has left the upgrading state (back).
    void anInstalledImageIsNotTheEnd_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("type");
        QTest::newRow("a bar's camera stage") << kBar << int(nmd::DeviceType::Bar);
        QTest::newRow("a camera's install") << kCamera << int(nmd::DeviceType::Camera);
    }

    void anInstalledImageIsNotTheEnd()
    {
        QFETCH(QString, id);
        QFETCH(int, type);
        Rig rig;
        rig.select(id);
        // Makes sure the model has taken the row's device type before the upgrade starts, so that
        // each row really covers its kind.
        QTRY_COMPARE(int(rig.model->getType()), type);
        rig.model->setFwUpgradeModeActive(true);
        QSignalSpy completed(rig.model.get(), &DeviceViewModel::fwUpgradeCompleted);
        emit rig.controller.deviceStateChanged(id, nmd::DeviceState::Upgrading);
        // The installed image is reported while the device is still upgrading, so no completion
        // may reach the dialog, although it is open and listening.
        emit rig.controller.fwImageInstalled(id);
        QCOMPARE(completed.count(), 0);
        // The device leaves the upgrading state first; the completion that follows is then passed
        // on exactly once.
        emit rig.controller.deviceStateChanged(id, nmd::DeviceState::Idle);
        emit rig.controller.fwUpgradeCompleted(id);
        QCOMPARE(completed.count(), 1);
    }

    // Pins down the order in which a reading of the details is announced, and how missing or
    // reordered details come out.
    void detailsSignalsInOrder()
    {
        Rig rig;
        rig.select(kCamera);
        SignalLog log(rig.model.get());
        // The details are the same as at the selection, yet the full series of signals is
        // expected: a reading announces its values whether or not they changed.
        rig.model->updateDetailsValues();
        QCOMPARE(log.names,
                 (QStringList{"typeChanged", "isRecoveryChanged", "isPairingChanged", "isIncompleteChanged",
                              "friendlyNameChanged", "serialNumberChanged", "usbDeviceIdChanged", "infoChanged",
                              "capsChanged", "usbStandardChanged", "presetIsDirtyChanged", "supportsPeopleCountChanged",
                              "supportsTilingChanged"}));
        // The USB device id is the long "id" from the details and differs from the short id the
        // device is selected by.
        QCOMPARE(rig.model->getUsbDeviceId(), QStringLiteral("7c1a:407b-01100000"));
        QCOMPARE(rig.model->getUsbStandard(), 0);
        QCOMPARE(rig.model->getInfo().value(QStringLiteral("fwv1")), QVariant(QStringLiteral("1.2.3")));
        // The second firmware version is present but empty, while its minor part is left out of
        // the map entirely. Code reading the map has to tell the two cases apart.
        QCOMPARE(rig.model->getInfo().value(QStringLiteral("fwv2")), QVariant(QString()));
        QVERIFY(!rig.model->getInfo().contains(QStringLiteral("fwv2_minor")));

        // The same capabilities in another order are a change, but none is new.
        rig.controller.details[kCamera].insert(QStringLiteral("caps"),
                                               QStringList{"uvc", "fw_upgrade", "hid"});
        // Without usb_speed the standard becomes INT_MIN, not the -1 it has when nothing is
        // selected.
        rig.controller.details[kCamera].remove(QStringLiteral("usb_speed"));
        log.clear();
        emit rig.controller.deviceDetailsChanged(kCamera);
        QCOMPARE(log.count(QStringLiteral("capsChanged")), 1);
        QCOMPARE(rig.model->getUsbStandard(), INT_MIN);
    }

    // The bar's own firmware string from its settings, when it reports one.
    void firmwareFromBarSettings_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("engineeringKey");
        QTest::addColumn<QVariantMap>("expected");

        // The text is split after the third number: "1.6.0" is the version and "-rc+12" the rest,
        // with the trailing space gone. The sha in the report replaces the one from the details.
        QTest::newRow("release with build suffix")
            << "1.6.0-rc+12 " << true
            << QVariantMap{{"fwv_hid", "1.6.0"}, {"fwv_info_hid", "-rc+12"}, {"git_sha", "f00d"}};
        // Words before the first number are dropped, and the fourth number goes to the rest
        // together with its dot.
        QTest::newRow("four numbers: the first three count")
            << "build 2.1.3.4" << true << QVariantMap{{"fwv_hid", "2.1.3"}, {"fwv_info_hid", ".4"}, {"git_sha", "f00d"}};
        // Without eng_fw the report's fw and sha are both ignored, so git_sha keeps the value from
        // the details.
        QTest::newRow("no engineering key: not read") << "1.6.0" << false << QVariantMap{{"git_sha", "a1b2c3"}};
    }

    void firmwareFromBarSettings()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, engineeringKey);
        QFETCH(QVariantMap, expected);

        Rig rig;
        rig.select(kBar);
        QJsonObject info{{QStringLiteral("fw"), firmware}, {QStringLiteral("sha"), QStringLiteral("f00d")}};
        // Just the presence of this key matters: its 9.9.9 turns up in none of the expected
        // results.
        if (engineeringKey)
            info.insert(QStringLiteral("eng_fw"), QStringLiteral("9.9.9"));
        emit rig.controller.hidSettingsChanged(kBar, {{QStringLiteral("device"), QJsonObject{{"info", info}}}});
        const QVariantMap got = rig.model->getInfo();
        // A key missing from the expected map gives an invalid QVariant, so the row without the
        // engineering key also requires that the model stored no version.
        for (const char* key : {"fwv_hid", "fwv_info_hid"})
            QCOMPARE(got.value(QLatin1String(key)), expected.value(QLatin1String(key)));
        QCOMPARE(got.value(QStringLiteral("git_sha")), expected.value(QStringLiteral("git_sha")));
    }

    void firmwareVersionSupport_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");

        QTest::newRow("the minimum") << "1.2.0" << true;
        QTest::newRow("older patch") << "1.1.9" << false;
        // Compared as text, "1.10.0" would sort before "1.2.0"; compared number by number, 10 is
        // greater than 2.
        QTest::newRow("numeric, not text") << "1.10.0" << true;
        QTest::newRow("inside a longer string") << "rel-1.2.0-beta" << true;
        // Three numbers are required. "1.2" is refused rather than read as 1.2.0, which would have
        // met the minimum.
        QTest::newRow("two numbers only") << "1.2" << false;
        QTest::newRow("newer major") << "2.0.0" << true;
        QTest::newRow("no number") << "unknown" << false;
    }

    void firmwareVersionSupport()
    {
        QFETCH(QString, version);
        QFETCH(bool, supported);
        QCOMPARE(DeviceViewModel::checkFirmwareVersionSupport(version, QStringLiteral("1.2.0")), supported);
    }

    // People counting and tiling: certain models, with their camera at firmware 1.2.0 or later.
    void featureSupport_data()
    {
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("supported");

        // Which models count people is the product rules' answer (tst_productrules).
        QVariantMap otherModel = cameraDetails();
        otherModel.insert(QStringLiteral("name"), QStringLiteral("Kato 180"));
        otherModel.insert(QStringLiteral("people_count_model"), false);
        // With the people_count_model key missing altogether, the answer has to be no, the same as
        // for an explicit false.
        QVariantMap withoutAnswer = cameraDetails();
        withoutAnswer.remove(QStringLiteral("people_count_model"));
        // Holds two versions that disagree about the 1.2.0 minimum: the bar's camera at 1.0.0 is
        // too old, the device's own firmware at 1.2.5 is new enough. The result shows which one
        // was used.
        QVariantMap barNamedAsCamera = barDetails(QStringLiteral("1.0.0"));
        barNamedAsCamera.insert(QStringLiteral("fw_info"), QVariantMap{{QStringLiteral("fw_version"), "1.2.5"}});

        QTest::newRow("camera 1.2.3") << cameraDetails() << 1 << true;
        QTest::newRow("camera 1.1.9") << cameraDetails(QStringLiteral("1.1.9")) << 1 << false;
        QTest::newRow("no answer") << withoutAnswer << 1 << false;
        QTest::newRow("another model") << otherModel << 1 << false;
        QTest::newRow("bar: its camera decides") << barDetails(QStringLiteral("1.2.3")) << 2 << true;
        QTest::newRow("bar without camera") << barDetails(QString()) << 2 << false;
        // As type 2 the camera's 1.0.0 counts and the feature is off. The same details as type 1,
        // in the next row, are judged by 1.2.5 and it is on.
        QTest::newRow("bar's own firmware plays no part") << barNamedAsCamera << 2 << false;
        QTest::newRow("the bar's model reporting a camera: its own firmware") << barNamedAsCamera << 1 << true;
        // These details pass as type 1, so the refusal comes from the type alone.
        QTest::newRow("unknown type") << cameraDetails() << 0 << false;
    }

    void featureSupport()
    {
        QFETCH(QVariantMap, details);
        QFETCH(int, type);
        QFETCH(bool, supported);

        // Listed as the device at the details' place (the camera's or the bar's).
        const QString id = details.value(QStringLiteral("id")).toString().endsWith(kBar) ? kBar : kCamera;
        Rig rig;
        rig.controller.details.insert(id, details);
        // The type is set apart from the details, which lets a row pair a bar's details with a
        // camera's type.
        rig.controller.types.insert(id, static_cast<nmd::DeviceType>(type));
        rig.model->selectDevice(id, false);
        // People counting and tiling follow the same rule, so one expected value serves both.
        QCOMPARE(rig.model->getSupportsPeopleCount(), supported);
        QCOMPARE(rig.model->getSupportsTiling(), supported);
    }

    // Cameras and other devices have separate delays before the profile query; each row shortens
    // the one that should apply to its device.
    void ucProfileQueriedAfterDetails_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("cameraDelay");

        QTest::newRow("camera") << kCamera << true;
        QTest::newRow("bar") << kBar << false;
    }

    void ucProfileQueriedAfterDetails()
    {
        QFETCH(QString, id);
        QFETCH(bool, cameraDelay);

        DeviceViewModel::Delays delays = quietDelays();
        (cameraDelay ? delays.cameraUcProfileMs : delays.otherUcProfileMs) = 1;
        Rig rig(delays);
        rig.select(id);
        // The query comes from a timer, hence the waiting comparison. The full list is compared,
        // so two queries would fail.
        QTRY_COMPARE(rig.controller.callsOf(QStringLiteral("getUcProfile")), QStringList{"getUcProfile " + id});
    }

    // The overlay has a switch and a visible state. The switch can be on without a fencing object,
    // but the overlay becomes visible only when there is one.
    void faceOverlayNeedsAFencingObject()
    {
        Rig rig;
        rig.select(kCamera);
        QVERIFY(!rig.model->getCameraFencing());
        rig.model->setFencingDialogOpen(true);
        rig.model->toggleFaceOverlay();
        QVERIFY(rig.model->getFaceOverlayEnabled());
        QVERIFY(!rig.model->getFaceOverlayVisible());
        rig.model->setFencingDialogOpen(false);
        QVERIFY(!rig.model->getFaceOverlayEnabled()); // the switch follows the dialog's close
    }

    // The device library destroys a camera's fencing object whenever it drops the camera (in an update, with no new
    // reading of the details first), its signals blocked and its connections cut before: from that moment the view
    // model hands out none and says so. A binding that reads it then finds nothing, never the object that went.
    void fencingObjectGoesWithItsCamera()
    {
        Rig rig;
        // Created without a parent and deleted by the test itself below; the controller's map is
        // given a plain pointer.
        auto* fencing = new CameraFencing(nullptr);
        rig.controller.fencing.insert(kCamera, fencing);
        rig.select(kCamera);
        QCOMPARE(rig.model->getCameraFencing(), fencing);
        QSignalSpy changed(rig.model.get(), &DeviceViewModel::cameraFencingChanged);
        QList<const CameraFencing*> readAsItWent;
        bool toldAsItWent = false;
        // The helper is a child of the fencing object, so it is destroyed during the parent's own
        // destruction and its signal is not affected by the parent's blocked ones. That lets the
        // lambda look at the model at the very moment the object goes. The lambda refers to local
        // variables, which is sound because the helper is gone before the test returns.
        QObject::connect(new QObject(fencing), &QObject::destroyed, [&] {
            readAsItWent = {rig.model->getCameraFencing()};
            toldAsItWent = !changed.isEmpty();
        });

        // The controller forgets the object first, so asking it again cannot bring the dying
        // object back.
        rig.controller.fencing.remove(kCamera);
        // Blocking the signals and cutting the connections silences the object's own destroyed
        // signal, so the model cannot depend on that to learn that the object has gone.
        fencing->blockSignals(true);
        QObject::disconnect(fencing, nullptr, nullptr, nullptr);
        delete fencing;
        QCOMPARE(readAsItWent, QList<const CameraFencing*>{nullptr});
        // The change was announced by the time the children were being destroyed, not merely after
        // the delete returned.
        QVERIFY(toldAsItWent);
        QCOMPARE(rig.model->getCameraFencing(), nullptr);
    }

    // The query needs the hid capability: the bar is reduced to uac and nothing is asked, while
    // the camera, which has hid, gets exactly one request.
    void peopleCountAskedOnlyOfHidDevices()
    {
        Rig rig;
        rig.controller.details[kBar].insert(QStringLiteral("caps"), QStringList{QStringLiteral("uac")});
        rig.select(kBar);
        rig.model->queryPeopleCount();
        QVERIFY(rig.controller.calls.isEmpty());
        rig.select(kCamera);
        rig.model->queryPeopleCount();
        QCOMPARE(rig.controller.calls, QStringList{QStringLiteral("getPeopleCount ") + kCamera});
    }

    // No id is passed in: the model adds the selected one, and disconnecting sends no other
    // request.
    void disconnectGoesToTheSelectedDevice()
    {
        Rig rig;
        rig.select(kCamera);
        rig.model->disconnectDevice();
        QCOMPARE(rig.controller.calls, QStringList{"disconnectDevice " + kCamera});
    }

    // ---- Preset pictures ------------------------------------------------------------------------------------------

    void thumbnailPassIsSpacedAndAbsorbsRequests()
    {
        QStringList loads;
        bool upgrading = false;
        ThumbnailScheduler scheduler([&](int preset) { loads.append(QString::number(preset)); },
                                     [&] { return upgrading; });
        scheduler.request(1);
        QVERIFY(loads.isEmpty()); // not started
        scheduler.start();
        // The first picture is loaded within the call itself, so only 0 is in the list right
        // afterwards.
        scheduler.request(20);
        QCOMPARE(loads, QStringList{"0"});
        scheduler.request(1); // absorbed by the running pass
        QTRY_COMPARE(loads, (QStringList{"0", "1", "2"}));
        // Waiting for the pass to end makes the count final: a request that had been queued
        // instead of absorbed would have added a fourth load.
        QTRY_VERIFY(!scheduler.passActive());
        QCOMPARE(loads.size(), 3);

        // A pass broken off when an upgrade begins, and none while it runs.
        loads.clear();
        scheduler.request(5);
        // Set after picture 0 has been loaded, so the pass has to notice the upgrade before its
        // next picture and end there.
        upgrading = true;
        QTRY_VERIFY(!scheduler.passActive());
        QCOMPARE(loads, QStringList{"0"});
        scheduler.request(0);
        QCOMPARE(loads, QStringList{"0"});
    }

    // A pass belongs to the device it was started for. Pictures still due must not be asked for
    // once another device is selected or the model is gone.
    void thumbnailPassStopsAtOnceOnSelectionAndTeardown()
    {
        DeviceViewModel::Delays delays = quietDelays();
        // A spacing of 30 ms keeps the camera's pass waiting for its second picture when the bar
        // is selected straight after.
        delays.thumbnailSpacingMs = 30;
        Rig rig(delays);
        rig.model->selectDevice(kCamera, false);
        QCOMPARE(rig.controller.callsOf(QStringLiteral("loadEPtzThumbnail")),
                 QStringList{"loadEPtzThumbnail " + kCamera + " 0"});
        rig.model->selectDevice(kBar, false);
        // The bar's own pass runs to its end; the camera's ended with the selection.
        QTRY_COMPARE(rig.controller.callsOf(QStringLiteral("loadEPtzThumbnail")),
                     (QStringList{"loadEPtzThumbnail " + kCamera + " 0", "loadEPtzThumbnail " + kBar + " 0",
                                  "loadEPtzThumbnail " + kBar + " 1", "loadEPtzThumbnail " + kBar + " 2"}));

        // The controller outlives the model here. The wait of 80 ms covers more than two spacings
        // of 30 ms, so a timer left behind would show up as a recorded call.
        rig.model.reset();
        rig.controller.clearCalls();
        QTest::qWait(80);
        QVERIFY(rig.controller.calls.isEmpty());
    }

};

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp; without
// it the class's meta-object code would be missing at link time.
NORVA_TEST_MAIN(TestDeviceViewModel)
#include "tst_deviceviewmodel.moc"
