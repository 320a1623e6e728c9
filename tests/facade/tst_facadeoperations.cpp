// The device controller over the real registry and the emulated machine: each
// operation reaches the right member device, writes the right bytes, and its
// outcome comes back as the controller's signal, with the logical-device id,
// on the controller's thread; failed exchanges, the settings maps, refusals.
#include "facadescenario.h"
#include "testmain.h"

#include "norvamd/camerafencing.h"

#include <climits>

using namespace facadetest;
using registryrig::Rig;

// Nearly every test follows one path. It gets a scenario of a device kind from readyScenario, sets
// the emulated devices' state, starts spies and logs, and calls the controller, often through the
// operations() table by name. It then waits and compares the signals and the bytes written.
// Watchers are set up after the preparation and before the call under test, so that only that
// call's effects are counted.
class TestFacadeOperations : public ScenarioTest
{
    Q_OBJECT

private slots:
    void initTestCase() { quietLogging(); }
    // QTestLib runs this once, after the last test. The tests here do not drop the scenario
    // themselves, so they set the device state they rely on instead of assuming a fresh one.
    void cleanupTestCase() { dropScenario(); }


    // ---- Operations reach their member ---------------------------------------

    void operationsReachTheirMember_data()
    {
        // The columns must be streamed in this order by every row. The kind comes first, because
        // the row helper below fills it in.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        // Names a state to put the emulated device in before the operation; empty leaves the
        // baseline.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("wireOn"); // "camera" (its command interface) or "aux" (the bar's)
        QTest::addColumn<QStringList>("wire");
        QTest::addColumn<QString>("signal");
        // The values expected from the signal, in order of arrival; their count is also the number
        // of signals expected.
        QTest::addColumn<QList<int>>("values");

        for (const QString kind : {"camera", "pair", "bar"}) {
            // Starts a row named after kind and operation, such as "pair profile read", and fills
            // its first column, so the callers stream only the other seven. It captures the loop
            // variable by reference and must not be kept beyond the current pass.
            const auto row = [&kind](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(kind), name) << kind;
            };
            // The camera operations are expected to behave the same with and without a bar, so the
            // same rows serve both kinds that have a camera.
            if (kind != "bar")
                cameraRows(row);
            if (kind == "camera") {
                // The bytes 20 e2 after the first three are the group and code that
                // failedExchanges silences for this same read. The 2 expected back is the profile
                // the baseline gives the camera.
                row("profile read") << "getUcProfile" << 0 << "" << "camera" << QStringList{"aabbcc20e20000"}
                                    << "ucProfileChanged" << QList<int>{2};
                row("profile write") << "setUcProfile" << 1 << "" << "camera" << QStringList{"aabbcc20e0010001"}
                                     << "ucProfileChanged" << QList<int>{1};
                row("auto-update read") << "getFwAutoUpdate" << 0 << "" << "camera" << QStringList{"aabbcc20e80000"}
                                        << "fwAutoUpdateChanged" << QList<int>{1};
                row("auto-update off, restarts") << "setFwAutoUpdate" << 0 << "" << "camera"
                                                 << QStringList{"aabbcc20e6010000"} << "fwAutoUpdateChanged"
                                                 << QList<int>{0};
                // A camera alone has no bar, so the rows below, which look at the bar's interface,
                // do not apply to it.
                continue;
            }
            // The bar is the first member, alone or with its camera.
            row("profile read") << "getUcProfile" << 0 << "bar profile 2" << "aux" << QStringList{"2001"}
                                << "ucProfileChanged" << QList<int>{2};
            // The expected 1 is the auto-update state the test gives the bar before each row.
            row("auto-update read") << "getFwAutoUpdate" << 0 << "" << "aux" << QStringList{"2301"}
                                    << "fwAutoUpdateChanged" << QList<int>{1};
            if (kind == "bar") {
                row("profile write") << "setUcProfile" << 1 << "" << "aux" << QStringList{"2101"} << "ucProfileChanged"
                                     << QList<int>{1};
                row("auto-update off") << "setFwAutoUpdate" << 0 << "" << "aux" << QStringList{"2400"}
                                       << "fwAutoUpdateChanged" << QList<int>{0};
            } else {
                // The bar brings its camera to the profile first: two signals.
                row("profile write, camera first") << "setUcProfile" << 1 << "" << "aux" << QStringList{"2101"}
                                                   << "ucProfileChanged" << QList<int>{1, 1};
            }
        }
    }

    // Runs one row: prepare the members, clear the record of written reports, call the operation,
    // then check the signals first and the wire last. The wire is checked on the one interface the
    // row names, so in the row that writes a pair's profile the camera's own report is not
    // compared.
    void operationsReachTheirMember()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(QString, setup);
        QFETCH(QString, wireOn);
        QFETCH(QStringList, wire);
        QFETCH(QString, signal);
        QFETCH(QList<int>, values);

        Scenario* s = readyScenario(kind);
        QVERIFY(s);
        // The baseline comes first and the row's setup changes single fields on top of it. A setup
        // name that matches none of the branches, such as "bar profile 2", leaves the camera at
        // the baseline.
        if (s->camera) {
            baseline(s->camera->commands());
            s->camera->commands().modify([&setup](emu::CameraCommands::State& state) {
                if (setup == "autoframing")
                    state.ePtzMode = 1;
                else if (setup == "tiling")
                    state.ePtzMode = 8;
                else if (setup == "upright")
                    state.orientation = 3;
            });
        }
        // The bar's profile is set in both cases, to 2 or back to 0, so a profile left by an
        // earlier row cannot matter. Starting from 0 also makes the rows that write profile 1 a
        // real change.
        if (s->bar) {
            s->bar->commands().setUcProfile(setup == "bar profile 2" ? 2 : 0);
            s->bar->commands().setAutoUpdate(1);
        }
        DeviceController& controller = s->controller();
        // This read has to finish before the written reports are cleared below, or its request
        // would show up among the operation's bytes.
        if (setup == "upright") {
            // The camera learns that neither switch is on.
            QSignalSpy read(&controller, &DeviceController::ePtzMirroringChanged);
            controller.getEPtzMirroring(s->id);
            QVERIFY(read.wait(norvatest::kEventWaitMs));
            QCOMPARE(read.first().at(1).toInt(), 3);
        }

        // A row may name only a member its kind has, since the pointer is used here without a
        // check.
        const std::shared_ptr<emu::HidInterface> interface =
            wireOn == "camera" ? s->camera->commandInterface() : s->bar->interfaceFor(emu::EmulatedBar::AuxiliaryPage);
        // Drops the reports that the preparation caused; from here on the record belongs to the
        // operation.
        interface->clearWritten();
        SignalLog log(&controller);
        // The row carries the signal as text, so the spy is built from a signature string and not
        // from a member pointer.
        QSignalSpy spy(&controller, signalOf(signal).constData());
        operations().at(operation)(controller, s->id, value);

        // Waits for at least the expected number, so that a surplus signal does not end in a
        // timeout but in the exact comparison below. For a row that expects no values this returns
        // at once, and the quiet() after it is what gives a stray signal time to arrive.
        QVERIFY(norvatest::waitFor([&] { return spy.size() >= values.size(); }));
        QVERIFY(s->quiet()); // whatever else was to come has come
        QList<int> received;
        for (const QList<QVariant>& arguments : std::as_const(spy)) {
            QCOMPARE(arguments.at(0).toString(), s->id); // the logical id, not a device's
            received.append(arguments.at(1).toInt());
        }
        // Compares order and count as well as the values: a profile write to a pair must give 1
        // twice, not once.
        QCOMPARE(received, values);
        // The log listens to the controller's other signals too, so this also fails when the right
        // signal is joined by another value signal. For the pair's profile write the expected list
        // is ucProfileChanged twice.
        QCOMPARE(valueSignals(log.names()), QStringList(values.size(), signal));
        // The test runs on the thread the controller lives on, so an empty list means that nothing
        // was emitted directly from a work thread.
        QCOMPARE(log.emittedOffThread(QThread::currentThread()), QStringList());

        QList<QByteArray> written = interface->written();
        if (wireOn == "aux") {
            // The bar writes its fixed commands as they stand, in reports of its interface's size.
            for (QByteArray& report : written) {
                // Removes the zero padding but keeps at least two bytes, because a fixed command
                // may itself end in zero. Auto-update off is 24 00: a padded 24 00 00 00 is cut to
                // 24 00 and no further, which matches the row's "2400".
                while (report.endsWith('\0') && report.size() > 2)
                    report.chop(1);
            }
            QCOMPARE(written, hexReports(wire));
        } else {
            // Camera reports are compared whole, without trimming, against reports built from the
            // row's hex.
            QCOMPARE(written, cameraReports(wire));
        }
    }

    // ---- Failed exchanges ------------------------------------------------------

    // A read the camera does not answer still reports, with the camera's
    // failure value; a write it does not take reports nothing and the camera
    // keeps its last value. A read
    // queued after the operation on the same work thread shows that it is over.
    void failedExchanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        // Group and code select the one camera command that is silenced; other commands are still
        // answered, which the closing read of the test depends on.
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("property"); // the camera's cached value (writes)
        // An empty list means that the signal must not be emitted at all, as in the rows for
        // writes.
        QTest::addColumn<QList<int>>("values");

        // The failure value depends on the operation: -1 for the maximum zoom and the people
        // count, INT_MIN for the microphone, orientation, lens and profile, and 0 for autoframing.
        // A change to one of them is visible to whoever receives the signal.
        QTest::newRow("maximum zoom unanswered") << "getEPtzMaxZoom" << 0 << 0x20 << 0xAD << "ePtzMaxZoomChanged"
                                                 << "" << QList<int>{-1};
        QTest::newRow("microphone unanswered") << "getMicrophoneActive" << 0 << 0x20 << 0x17
                                               << "microphoneActiveChanged" << "" << QList<int>{INT_MIN};
        QTest::newRow("autoframing unanswered") << "getEPtzAutoFraming" << 0 << 0x20 << 0xB0
                                                << "ePtzAutoFramingChanged" << "" << QList<int>{0};
        QTest::newRow("orientation unanswered") << "getEPtzMirroring" << 0 << 0x20 << 0xA4
                                                << "ePtzMirroringChanged" << "" << QList<int>{INT_MIN};
        QTest::newRow("lens unanswered") << "getLensPosition" << 0 << 0x31 << 0x04 << "lensPositionChanged"
                                         << "" << QList<int>{INT_MIN};
        QTest::newRow("people count unanswered") << "getPeopleCount" << 0 << 0x31 << 0x08
                                                 << "peopleCountChanged" << "" << QList<int>{-1};
        QTest::newRow("profile unanswered") << "getUcProfile" << 0 << 0x20 << 0xE2 << "ucProfileChanged" << ""
                                            << QList<int>{INT_MIN};
        // From here on the rows are writes. They name the camera property that must keep its
        // value, except the profile write, which the test checks through the restart question
        // instead.
        QTest::newRow("tiling unanswered") << "setEPtzTiling" << 1 << 0x20 << 0x96 << "ePtzTilingChanged"
                                           << "ePtzTiling" << QList<int>{};
        QTest::newRow("preset unanswered") << "goToEPtzPosition" << 1 << 0x20 << 0x9E
                                           << "goToEPtzPositionChanged" << "goToEPtzPosition" << QList<int>{};
        QTest::newRow("mirroring unanswered") << "setEPtzHMirroring" << 1 << 0x20 << 0xA2
                                              << "ePtzHMirroringChanged" << "ePtzHMirroring" << QList<int>{};
        QTest::newRow("profile unanswered") << "setUcProfile" << 1 << 0x20 << 0xE0 << "ucProfileChanged" << ""
                                            << QList<int>{};
    }

    // Fills the camera's cached values, silences one command, runs the operation and then a read
    // that is answered. When that read has reported, the list of signals is final, so even an
    // empty list is a firm result and not just an early look.
    void failedExchanges()
    {
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(int, group);
        QFETCH(int, code);
        QFETCH(QString, signal);
        QFETCH(QString, property);
        QFETCH(QList<int>, values);

        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        baseline(s->camera->commands());
        DeviceController& controller = s->controller();
        CameraDevice* camera = controller.getCameraDevice(s->id);
        QVERIFY(camera);
        // Known cached values first.
        controller.getUcProfile(s->id);
        // The spy can be made after the request, because the answer comes from a work thread and
        // is delivered by this thread's event loop, which does not run before wait().
        QSignalSpy profile(&controller, &DeviceController::ucProfileChanged);
        QVERIFY(profile.wait(norvatest::kEventWaitMs));
        // Taken before the fault is set, so it is the value of a working camera. Rows without a
        // property get an empty QVariant, which is never compared.
        const QVariant before = property.isEmpty() ? QVariant() : camera->property(qPrintable(property));

        s->camera->commands().setFault(quint8(group), quint8(code), {emu::CameraCommands::Fault::Silent, 0});
        QSignalSpy spy(&controller, signalOf(signal).constData());
        // This spy must exist before the operation is called, and the closing read must be
        // requested after it; the other way round, the read would prove nothing about the
        // operation.
        QSignalSpy after(&controller, &DeviceController::maxMaxZoomChanged);
        operations().at(operation)(controller, s->id, value);
        controller.getMaxMaxZoom(s->id);
        QVERIFY(after.wait(norvatest::kEventWaitMs));
        QList<int> received;
        for (const QList<QVariant>& arguments : std::as_const(spy))
            received.append(arguments.at(1).toInt());
        QCOMPARE(received, values);
        if (!property.isEmpty())
            QCOMPARE(camera->property(qPrintable(property)), before);
        // Had the failed write left 1 in the cache, profile 2 would count as a change. The answers
        // no for 2 and yes for 3 show that the cache still holds 2.
        if (operation == "setUcProfile") {
            // The restart question still compares with the profile last read (2).
            QVERIFY(!controller.ucProfileChangeNeedsRestart(s->id, 2));
            QVERIFY(controller.ucProfileChangeNeedsRestart(s->id, 3));
        }
        s->camera->commands().clearFaults();
    }

    // ---- Settings maps --------------------------------------------------------

    void barSettings()
    {
        Scenario* s = readyScenario("pair");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        // Two nested sections, so that the partial write further down can change one and leave the
        // other out.
        const QJsonObject stored{{"network", QJsonObject{{"dhcp", true}, {"hostname", "meeting-room"}}},
                                 {"audio", QJsonObject{{"volume", 40}}}};
        s->bar->settings().setSettings(stored);
        SignalLog log(&controller);
        QSignalSpy settings(&controller, &DeviceController::hidSettingsChanged);
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // A read reaches the bar, the image settings the bar's camera.
        controller.getHidSettings(s->id);
        controller.getUvcSettings(s->id);
        // The two reads go to different devices, so neither signal is assumed to come first; the
        // test waits until both are there.
        QVERIFY(norvatest::waitFor([&] { return settings.size() == 1 && images.size() == 1; }));
        QCOMPARE(settings.first().at(0).toString(), s->id);
        QCOMPARE(settings.first().at(1).toJsonObject(), stored);
        // Shows that the settings came from a request to the bar and not from a cached map.
        QCOMPARE(s->bar->settings().received().last().value("type").toString(), QStringLiteral("get"));
        QCOMPARE(images.first().at(1).toJsonObject().value("brightness").toInt(), 0);

        // A partial write that the bar takes: announced as written.
        const QJsonObject partial{{"audio", QJsonObject{{"volume", 55}}}};
        controller.setHidSettings(s->id, partial);
        QVERIFY(norvatest::waitFor([&] { return settings.size() == 2; }));
        // The signal carries just the map that was written, not the bar's complete settings: the
        // "network" section is absent here.
        QCOMPARE(settings.last().at(1).toJsonObject(), partial);
        QCOMPARE(s->bar->settings().settings().value("audio").toObject().value("volume").toInt(), 55);
        // The cached map is replaced by the partial one and not merged into it. After this write
        // it holds only the volume 55, until something sets it again.
        QCOMPARE(controller.getBarDevice(s->id)->hidSettings(), partial);

        QCOMPARE(log.emittedOffThread(QThread::currentThread()), QStringList());
    }

    // A bar brings its camera to a new profile first: the camera's change is
    // announced, then the bar's; a camera already there is left alone.
    void pairedProfileCameraFirst()
    {
        Scenario* s = readyScenario("pair");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        CompositeDevice* bar = s->logical()->getPrimaryDevice();
        CompositeDevice* camera = s->logical()->getSecondaryDevice();
        // Both signals of the controller carry the same logical id and the same value, so they
        // cannot show which member changed first. The order is therefore recorded at the member
        // devices themselves.
        QStringList order;
        connect(bar, &CompositeDevice::ucProfileChanged, this, [&order] { order.append("bar"); });
        connect(camera, &CompositeDevice::ucProfileChanged, this, [&order] { order.append("camera"); });
        QSignalSpy profile(&controller, &DeviceController::ucProfileChanged);

        // Both members start at 0, so that the write of 1 is a change for each and both have
        // something to announce.
        s->camera->commands().modify([](emu::CameraCommands::State& state) { state.ucProfile = 0; });
        s->bar->commands().setUcProfile(0);
        controller.setUcProfile(s->id, 1);
        QVERIFY(norvatest::waitFor([&] { return profile.size() == 2; }));
        QCOMPARE(order, (QStringList{"camera", "bar"}));
        QCOMPARE(s->camera->commands().state().ucProfile, quint8(1));
        QCOMPARE(s->bar->commands().ucProfile(), 1);

        QVERIFY(s->ready()); // a restart the bar announced is over
        // The list and the spy start again from empty, so the second half counts only its own
        // signals.
        order.clear();
        profile.clear();
        // Only the bar goes back to 0. The camera stays at 1 from the first half, which is the
        // case where it has nothing to change.
        s->bar->commands().setUcProfile(0);
        controller.setUcProfile(s->id, 1);
        QVERIFY(norvatest::waitFor([&] { return profile.size() == 1; }));
        // One signal has already arrived; waiting for quiet gives a needless second one from the
        // camera time to appear before the counts are compared.
        QVERIFY(s->quiet());
        QCOMPARE(order, QStringList{"bar"});
        QCOMPARE(profile.size(), 1);
        // The lambdas hold a reference to the local list, while their context object, the test
        // itself, outlives this function. Without disconnecting, a later profile change would
        // write to a list that no longer exists.
        disconnect(bar, nullptr, this, nullptr);
        disconnect(camera, nullptr, this, nullptr);
    }

    void imageSettings()
    {
        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // The write's control request, byte for byte: brightness (processing
        // unit 2, selector 2) set to 10.
        store.clearRequests();
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 10}});
        QVERIFY(images.wait(norvatest::kEventWaitMs));
        QCOMPARE(images.last().at(1).toJsonObject(), (QJsonObject{{"brightness", 10}}));
        // The control is a 16-bit little-endian number, so 10 is stored as 0a 00.
        QCOMPARE(store.control(2, 0x02).cur, QByteArray::fromHex("0a00"));
        bool written = false;
        for (const emu::UvcControlStore::LoggedRequest& request : store.requests()) {
            // The log may hold other requests as well, so the write is picked out by request and
            // selector. The selector is in the high byte of wValue: 0x0200 is selector 2.
            if (request.bRequest == emu::uvcwire::kSetCur && request.wValue == 0x0200) {
                // In USB terms 0x21 is a class request to an interface, from host to device. The
                // high byte of wIndex, checked next, is the unit, here 2.
                QCOMPARE(request.bmRequestType, quint8(0x21));
                QCOMPARE(request.wIndex >> 8, 2);
                QCOMPARE(request.data, QByteArray::fromHex("0a00"));
                written = true;
            }
        }
        // The checks in the loop are skipped when no request matches, so this makes sure that
        // there was one.
        QVERIFY(written);

        // A write the camera refuses: nothing announced, the cached map stays.
        CameraDevice* camera = controller.getCameraDevice(s->id);
        // Only setting the current value fails; the read that follows still works and reports.
        store.failRequest(emu::uvcwire::kSetCur);
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 20}});
        controller.getUvcSettings(s->id);
        // The first signal is from the write of 10, the second from the read queued behind the
        // refused write. If the refused write were announced, it would take the second place with
        // 20, and the comparison with 10 below would fail.
        QVERIFY(norvatest::waitFor([&] { return images.size() == 2; }));
        store.clearFailures();
        QCOMPARE(images.last().at(1).toJsonObject().value("brightness").toInt(), 10);
        QCOMPARE(camera->property("uvcSettings").toJsonObject().value("brightness").toInt(), 10);
    }

    // The reset waits for the image-setting writes queued before it, and a read
    // queued after it sees the defaults; the caller never waits for the camera.
    void resetToDefaultsInCallOrder()
    {
        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        QSignalSpy images(&controller, &DeviceController::uvcSettingsChanged);

        // While requests are held, the first write cannot finish, so the three calls below can
        // return only if none of them waits for the camera.
        store.setHeld(true);
        controller.setUvcSettings(s->id, QJsonObject{{"brightness", 30}, {"contrast", 50}});
        controller.setUvcImageSettingsToDefault(s->id);
        controller.getUvcSettings(s->id);
        // One request held, not more: the contrast write, the reset and the read all stay behind
        // the brightness write.
        QVERIFY(norvatest::waitFor([&] { return store.heldCount() == 1; })); // the write waits for the camera
        QCOMPARE(images.size(), 0);
        store.setHeld(false);

        QVERIFY(norvatest::waitFor([&] { return images.size() == 2; }));
        // The write still reports what it wrote, although the reset was already queued. The second
        // signal shows 0 and 32 in place of 30 and 50, so the reset ran between the write and the
        // read.
        QCOMPARE(images.at(0).at(1).toJsonObject(), (QJsonObject{{"brightness", 30}, {"contrast", 50}}));
        const QJsonObject read = images.at(1).at(1).toJsonObject();
        QCOMPARE(read.value("brightness").toInt(), 0);
        QCOMPARE(read.value("contrast").toInt(), 32);
        QCOMPARE(store.control(2, 0x02).cur, QByteArray::fromHex("0000"));
        // Contrast 32 is 0x0020, stored low byte first as 20 00. The store is checked as well as
        // the signal, to show that the camera itself was reset.
        QCOMPARE(store.control(2, 0x03).cur, QByteArray::fromHex("2000"));
    }

    // ---- Refusals -------------------------------------------------------------

    // An id of no device: nothing written, signalled or logged.
    void unknownIdDoesNothing()
    {
        Scenario* s = readyScenario("pair");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        const QString unknown = QStringLiteral("99999999");
        // Counted after the scenario is ready, since getting it ready may write reports of its
        // own; the count is compared only after quiet().
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        // Runs the whole table, so an operation added to it is covered here without further work.
        for (const auto& [name, operation] : operations())
            operation(controller, unknown, 1);
        // Letter case matters: the ids are compared exactly.
        controller.getEPtzTiling(s->id.toUpper() + QStringLiteral("a"));
        // Calls that return something must answer an unknown id with null, false or a null image.
        QVERIFY(!controller.getCameraDevice(unknown));
        QVERIFY(!controller.getBarDevice(unknown));
        QVERIFY(!controller.getCameraFencing(unknown));
        QVERIFY(!controller.supportsPeopleCount(unknown));
        QVERIFY(!controller.ucProfileCanToggleAutoUpdate(unknown, 1));
        QVERIFY(controller.getThumbnail(unknown, 0).isNull());
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
        // Only lines that contain the unknown id fail the test; unrelated logging during the wait
        // is allowed.
        for (const CtrlLog::Line& line : lines.lines())
            QVERIFY2(!line.text.contains(unknown), qPrintable(line.text));
    }

    // A device locked while it restarts drops every request without a word,
    // and still hands out its camera.
    void lockedDeviceDropsRequests()
    {
        Scenario* s = readyScenario("pair");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        LogicalDevice* logical = s->logical();
        // The same name must be given to unlock() at the end.
        logical->lock(QStringLiteral("test"), 0);
        QVERIFY(logical->isLocked());
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        for (const auto& [name, operation] : operations())
            operation(controller, s->id, 1);
        // The lock does not hide the device objects, unlike the fence and the yes-or-no questions
        // below, which answer null or false while it lasts.
        QVERIFY(controller.getCameraDevice(s->id));
        QVERIFY(controller.getBarDevice(s->id));
        QVERIFY(!controller.getCameraFencing(s->id));
        QVERIFY(!controller.supportsPeopleCount(s->id));
        QVERIFY(!controller.ucProfileCanToggleAutoUpdate(s->id, 1));
        QVERIFY(!controller.loadThumbnailFromCache(s->id, 0));
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
        // A locked device must not be reported as lacking the feature: that debug line is kept for
        // the cases in unsupportedFeatures.
        QCOMPARE(lines.texts(QtDebugMsg).filter("feature not supported"), QStringList());
        logical->unlock(QStringLiteral("test"));
        // Waits until the lock is really gone, so that it does not reach into a later test.
        QVERIFY(norvatest::waitFor([&] { return !logical->isLocked(); }));
    }

    // No member of the kind an operation needs, or one in its boot loader:
    // the debug line with the operation and the quoted id, and nothing else.
    void unsupportedFeatures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("signature");

        // Pairs the name in the operations table with the function signature expected in the log
        // line. The two can differ: loadEPtzThumbnail logs presetDownload. Renaming such a
        // function or changing its parameters means changing the text here too.
        const QList<std::pair<const char*, const char*>> cameraOperations{
            {"getEPtzAutoFraming", "void DeviceController::Impl::getEPtzAutoFraming(const QString&)"},
            {"setEPtzAutoFraming", "void DeviceController::Impl::setEPtzAutoFraming(const QString&, bool)"},
            {"setEPtzTiling", "void DeviceController::Impl::setEPtzTiling(const QString&, qint32)"},
            {"goToEPtzPosition", "void DeviceController::Impl::goToEPtzPosition(const QString&, const quint8&)"},
            {"loadEPtzThumbnail", "void DeviceController::Impl::presetDownload(const QString&, const qint32&)"},
            {"getUvcSettings", "void DeviceController::Impl::getUvcSettings(const QString&)"},
            {"setUvcImageSettingsToDefault", "void DeviceController::Impl::setUvcImageSettingsToDefault(const QString&)"},
            {"getPeopleCount", "void DeviceController::Impl::getPeopleCount(const QString&)"},
            {"getEPtzTiling", "void DeviceController::Impl::getEPtzTiling(const QString&)"},
            {"getEPtzMaxZoom", "void DeviceController::Impl::getEPtzMaxZoom(const QString&)"},
            {"setEPtzMaxZoom", "void DeviceController::Impl::setEPtzMaxZoom(const QString&, qint32)"},
            {"getEPtzMirroring", "void DeviceController::Impl::getEPtzMirroring(const QString&)"},
            {"setEPtzHMirroring", "void DeviceController::Impl::setEPtzHMirroring(const QString&, qint32)"},
            {"setEPtzRotate180", "void DeviceController::Impl::setEPtzRotate180(const QString&, qint32)"},
            {"saveToEPtzPosition", "void DeviceController::Impl::saveToEPtzPosition(const QString&, const quint8&)"},
            {"getMicrophoneActive", "void DeviceController::Impl::getMicrophoneActive(const QString&)"},
            {"setMicrophoneActive", "void DeviceController::Impl::setMicrophoneActive(const QString&, qint32)"},
            {"getMaxMaxZoom", "void DeviceController::Impl::getMaxMaxZoom(const QString&)"},
            {"getLensOptions", "void DeviceController::Impl::getLensOptions(const QString&)"},
            {"getLensPosition", "void DeviceController::Impl::getLensPosition(const QString&)"},
            {"setLensPosition", "void DeviceController::Impl::setLensPosition(const QString&, qint32)"},
            {"loadThumbnailFromCache", "bool DeviceController::Impl::loadThumbnailFromCache(const QString&, qint32)"},
            {"getThumbnail", "QImage DeviceController::Impl::getThumbnail(const QString&, qint32)"},
        };
        // Each of the 23 operations runs against a bar without a camera and a camera in its boot
        // loader, which gives 46 rows; five single cases follow.
        for (const QString kind : {"bar", "recovery"}) {
            for (const auto& [operation, signature] : cameraOperations)
                QTest::addRow("%s %s", qPrintable(kind), operation) << kind << operation << signature;
        }
        // A camera in its boot loader has no settings of its own to offer.
        QTest::newRow("recovery profile") << "recovery" << "getUcProfile"
                                          << "void DeviceController::Impl::getUcProfile(const QString&)";
        QTest::newRow("recovery restart question")
            << "recovery" << "ucProfileChangeNeedsRestart"
            << "bool DeviceController::Impl::ucProfileChangeNeedsRestart(const QString&, int)";
        QTest::newRow("recovery fencing") << "recovery" << "getCameraFencing"
                                          << "CameraFencing* DeviceController::Impl::getCameraFencing(const QString&)";
        // The opposite case: a camera without a bar has no member for the bar's settings.
        QTest::newRow("camera bar settings") << "camera" << "getHidSettings"
                                             << "void DeviceController::Impl::getHidSettings(const QString&)";
        QTest::newRow("camera bar settings write")
            << "camera" << "setHidSettings"
            << "void DeviceController::Impl::setHidSettings(const QString&, const QJsonObject&)";
    }

    void unsupportedFeatures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        QFETCH(QString, signature);
        Scenario* s = readyScenario(kind);
        QVERIFY(s);
        DeviceController& controller = s->controller();
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        // The value 1 is in range for the operations that check it, so the missing feature is the
        // only reason to refuse.
        operations().at(operation)(controller, s->id, 1);
        // The compilers spell a signature's references and pointers apart ("const QString &", "const QString&"):
        // compared without the spaces around them.
        static const QRegularExpression spaced(QStringLiteral(" *([&*]) *"));
        // The arg() applies to the literal alone, not to the signature in front of it.
        QString expected = signature + QStringLiteral(" feature not supported key: \"%1\"").arg(s->id);
        // Both sides go through the same replacement, so "const QString &, bool" and "const
        // QString&, bool" end up alike. The space after the comma stays.
        expected.replace(spaced, QStringLiteral("\\1"));
        QStringList logged = lines.texts(QtDebugMsg).filter("feature not supported");
        for (QString& line : logged)
            line.replace(spaced, QStringLiteral("\\1"));
        // Checked before any waiting, so the line must be logged during the call itself, and
        // exactly once.
        QCOMPARE(logged, QStringList{expected});
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
    }

    // A bar alone hands out no camera and no fence, without a word; a camera
    // in its boot loader still hands out its camera, a bar its own part.
    void deviceObjects()
    {
        for (const QString kind : {"bar", "recovery", "pair"}) {
            Scenario* s = readyScenario(kind);
            QVERIFY(s);
            DeviceController& controller = s->controller();
            CtrlLog lines;
            if (kind == "bar") {
                QVERIFY(!controller.getCameraDevice(s->id));
                QVERIFY(!controller.getCameraFencing(s->id));
                QVERIFY(controller.getBarDevice(s->id));
                // The people count is the bar's own answer here, although this bar has no camera
                // to hand out.
                QVERIFY(controller.supportsPeopleCount(s->id));
                QCOMPARE(lines.texts(QtDebugMsg).filter("feature not supported"), QStringList());
            } else if (kind == "recovery") {
                // A camera in its boot loader is still a camera device; callers tell it apart by
                // isRecovery().
                QVERIFY(controller.getCameraDevice(s->id));
                QVERIFY(controller.getCameraDevice(s->id)->isRecovery());
                QVERIFY(!controller.getBarDevice(s->id));
            } else {
                CameraDevice* camera = controller.getCameraDevice(s->id);
                QVERIFY(camera);
                // The fence must be the very object the camera owns, not merely one like it.
                QCOMPARE(controller.getCameraFencing(s->id), camera->getCameraFencing());
                QCOMPARE(controller.getBarDevice(s->id), qobject_cast<BarDevice*>(s->logical()->getPrimaryDevice()));
                // The answer depends on the profile asked about: yes for 1, no for 2.
                QVERIFY(controller.ucProfileCanToggleAutoUpdate(s->id, 1));
                QVERIFY(!controller.ucProfileCanToggleAutoUpdate(s->id, 2));
            }
        }
    }

    // Values the device takes as one byte, and presets, out of range: one
    // warning, nothing written, nothing signalled.
    void outOfRangeValuesRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("value");
        // The %1 in each text is replaced by the scenario's id in the test, as the id is not known
        // when the rows are built.
        QTest::addColumn<QString>("warning");
        // Cut to one byte, the values in these rows would look valid: 300 would become 44, 257
        // would become 1, 256 would become 0 and -1 would become 255. The check therefore has to
        // come before the value is narrowed.
        QTest::newRow("maximum zoom 300") << "setEPtzMaxZoom" << 300 << "setEPtzMaxZoom refused for \"%1\" - value out of range 0-255: 300";
        QTest::newRow("go to preset 257") << "goToEPtzPosition" << 257 << "goToEPtzPosition refused for \"%1\" - value out of range 0-255: 257";
        QTest::newRow("save preset -1") << "saveToEPtzPosition" << -1 << "saveToEPtzPosition refused for \"%1\" - value out of range 0-255: -1";
        QTest::newRow("microphone 256") << "setMicrophoneActive" << 256 << "setMicrophoneActive refused for \"%1\" - value out of range 0-255: 256";
        QTest::newRow("lens -1") << "setLensPosition" << -1 << "setLensPosition refused for \"%1\" - value out of range 0-255: -1";
        QTest::newRow("profile 256") << "setUcProfile" << 256 << "setUcProfile refused for \"%1\" - value out of range 0-255: 256";
        // Thumbnails have a tighter range than one byte, presets 0 to 2, and a warning text of
        // their own; 3 and -1 are the nearest values outside it.
        QTest::newRow("thumbnail 3") << "loadEPtzThumbnail" << 3 << "loadEPtzThumbnail refused for \"%1\" - preset out of range 0-2: 3";
        QTest::newRow("thumbnail -1") << "loadEPtzThumbnail" << -1 << "loadEPtzThumbnail refused for \"%1\" - preset out of range 0-2: -1";
    }

    void outOfRangeValuesRefused()
    {
        QFETCH(QString, operation);
        QFETCH(int, value);
        QFETCH(QString, warning);
        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        const int writtenBefore = s->writtenCount();
        CtrlLog lines;
        SignalLog log(&controller);
        operations().at(operation)(controller, s->id, value);
        // Compared straight after the call, so the refusal must happen in the caller's thread and
        // not later in queued work. The list must hold this one warning and no other.
        QCOMPARE(lines.texts(QtWarningMsg), QStringList{warning.arg(s->id)});
        QVERIFY(s->quiet());
        QCOMPARE(s->writtenCount(), writtenBefore);
        QCOMPARE(valueSignals(log.names()), QStringList());
    }
};

// The include after this line is needed because the class with Q_OBJECT is declared in a source
// file, so its generated code has to be compiled together with it.
NORVA_TEST_GUILESS_MAIN(TestFacadeOperations)
#include "tst_facadeoperations.moc"
