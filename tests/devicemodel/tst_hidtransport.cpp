// The request and acknowledge exchange of a composite device over the emulated
// HID bus: acknowledgements after unrelated and short reports, time-outs, the
// camera's cut of a reply to its payload, and a wait cut short by destruction.
#include "fixtures.h"
#include "latereplies.h"
#include "testmain.h"

#include "camera/cameradevice.h"

#include <QLoggingCategory>
#include <QSemaphore>
#include <QTest>

using namespace fixtures;
using usb::InterfaceType;

namespace {

const std::vector<uint8_t> kAck{0x5A, 0xA5, 0x20, 0x23};

// A 64-byte report that begins with `prefix`, then counts up from its length.
QByteArray report(const char* prefix, int size = 64)
{
    QByteArray data = QByteArray::fromHex(prefix);
    while (data.size() < size)
        data.append(static_cast<char>(data.size()));
    return data.left(size);
}

} // namespace

class TestHidTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void init()
    {
        m_usb = std::make_unique<EmulatedUsb>();
        m_camera = m_usb->plugCamera();
        m_device = std::make_unique<TestDevice>(m_camera.deviceId(), *m_usb);
        QVERIFY(m_device->addInterface(InterfaceType::HID, hidRecord(m_camera, 0)));
    }

    void cleanup()
    {
        m_device.reset();
        m_usb.reset();
    }

    void waitForAck_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<int>("late"); // reads that time out before the device answers
        // A busy machine: the reports are in the node in time, but the thread that reads them runs late.
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray ack = report("5aa52023");
        const QByteArray other = report("5aa52025");
        const QString idle;
        // The thread that reads the node runs only once the wait's time is up.
        const QString readerLate = QStringLiteral("reader late");
        // The waiting thread is not scheduled again until the whole wait's time is over.
        const QString waiterLate = QStringLiteral("waiter late");
        QTest::newRow("acknowledged at once") << QList<QByteArray>{ack} << 0 << idle << ack;
        QTest::newRow("an unrelated report first") << QList<QByteArray>{other, ack} << 0 << idle << ack;
        QTest::newRow("a short reply is a miss")
            << QList<QByteArray>{QByteArray::fromHex("5aa520"), ack} << 0 << idle << ack;
        QTest::newRow("a reply as long as the pattern") << QList<QByteArray>{QByteArray::fromHex("5aa52023")} << 0
                                                        << idle << QByteArray::fromHex("5aa52023");
        QTest::newRow("the third report") << QList<QByteArray>{other, other, ack} << 0 << idle << ack;
        // Answers to commands that other exchanges wrote without waiting do not use up the tries.
        QTest::newRow("unrelated reports cost no try")
            << QList<QByteArray>{other, other, other, other, ack} << 0 << idle << ack;
        QTest::newRow("silence") << QList<QByteArray>{} << 0 << idle << QByteArray();
        // A slow device: its answer comes in the second or third read window.
        QTest::newRow("acknowledged after one time-out") << QList<QByteArray>{ack} << 1 << idle << ack;
        QTest::newRow("an unrelated report after two time-outs") << QList<QByteArray>{other, ack} << 2 << idle << ack;
        QTest::newRow("acknowledged after three time-outs") << QList<QByteArray>{ack} << 3 << idle << QByteArray();
        QTest::newRow("the reader runs late") << QList<QByteArray>{ack} << 0 << readerLate << ack;
        QTest::newRow("the reader runs late, an unrelated report first")
            << QList<QByteArray>{other, ack} << 0 << readerLate << ack;
        QTest::newRow("the reader runs late in the last window") << QList<QByteArray>{ack} << 2 << readerLate << ack;
        QTest::newRow("the wait runs late, an unrelated report first")
            << QList<QByteArray>{other, ack} << 2 << waiterLate << ack;
        QTest::newRow("the wait runs late, silence") << QList<QByteArray>{} << 2 << waiterLate << QByteArray();
    }

    void waitForAck()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(int, late);
        QFETCH(QString, busy);
        QFETCH(QByteArray, expected);
        constexpr int kWindowMs = 20;
        const std::shared_ptr<emu::HidInterface> command = m_camera.hid.at(0);
        // Past the wait's three windows.
        const LateReplies lateReplies(command, late, busy == QLatin1String("waiter late") ? 4 * kWindowMs : 0);
        command->setResponder([replies](const QByteArray&) {
            QList<emu::Report> reports;
            for (const QByteArray& reply : replies)
                reports.append({reply, 0});
            return reports;
        });
        command->setReaderStalled(busy == QLatin1String("reader late"));

        usb::hid::HIDDevice handle(m_device->getHidInterface(usb::hid::Command));
        const QByteArray request = report("0102", 64);
        QVERIFY(m_device->hidWrite(handle, reinterpret_cast<const uint8_t*>(request.constData()), request.size()));
        QCOMPARE(m_device->hidWaitForAck(handle, kAck, kWindowMs, QStringLiteral("TEST")), expected);
        QCOMPARE(command->written(), QList<QByteArray>{request});
    }

    // The emulated node counts a late answer in the wait's own read windows (each window that gives up looks at the
    // node once), as LateReplies counts them by the wait's lines.
    void lateRepliesCountTheWaitsWindows_data()
    {
        QTest::addColumn<int>("late");
        QTest::addColumn<bool>("acknowledged");
        QTest::newRow("in the second window") << 1 << true;
        QTest::newRow("in the third window") << 2 << true;
        QTest::newRow("after the last window") << 3 << false;
    }

    void lateRepliesCountTheWaitsWindows()
    {
        QFETCH(int, late);
        QFETCH(bool, acknowledged);
        const std::shared_ptr<emu::HidInterface> command = m_camera.hid.at(0);
        const QByteArray ack = report("5aa52023");
        command->setResponder([ack](const QByteArray&) { return QList<emu::Report>{{ack, 0}}; });
        command->setLateReplies(late);

        usb::hid::HIDDevice handle(m_device->getHidInterface(usb::hid::Command));
        const QByteArray request = report("0102", 64);
        QVERIFY(m_device->hidWrite(handle, reinterpret_cast<const uint8_t*>(request.constData()), request.size()));
        QCOMPARE(m_device->hidWaitForAck(handle, kAck, 20, QStringLiteral("TEST")), acknowledged ? ack : QByteArray());
    }

    // The answer to an exchange that gave up on it comes later: the next
    // exchange, on a handle of its own, waits for its own answer.
    void aLateAnswerIsNotTheNextExchanges()
    {
        const std::shared_ptr<emu::HidInterface> command = m_camera.hid.at(0);
        command->setResponder([](const QByteArray& written) {
            return QList<emu::Report>{{report("5aa52023").left(4) + written.left(1), 0}};
        });
        const usb::hid::InterfaceDesc collection = m_device->getHidInterface(usb::hid::Command);
        // Connected throughout: it shows when the late answer has been read.
        usb::hid::HIDDevice watcher(collection);

        command->setHeld(true);
        {
            usb::hid::HIDDevice first(collection);
            const uint8_t request[] = {0x01};
            QVERIFY(m_device->hidWrite(first, request, sizeof request));
            QVERIFY(m_device->hidWaitForAck(first, kAck, 5).isEmpty());
        }
        command->setHeld(false);
        QCOMPARE(m_device->hidWaitForAck(watcher, kAck, 1000), QByteArray::fromHex("5aa5202301"));

        usb::hid::HIDDevice second(collection);
        const uint8_t request[] = {0x02};
        QVERIFY(m_device->hidWrite(second, request, sizeof request));
        QCOMPARE(m_device->hidWaitForAck(second, kAck, 1000), QByteArray::fromHex("5aa5202302"));
    }

    // The interfaces are opened once, when they are added: exchanges on them
    // open and close nothing.
    void exchangesOpenNothing_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::newRow("a request and its acknowledgement") << "ack";
        QTest::newRow("a command by role") << "command";
        QTest::newRow("a query by role") << "query";
        QTest::newRow("a camera command") << "camera";
    }

    void exchangesOpenNothing()
    {
        QFETCH(QString, exchange);
        const std::shared_ptr<emu::HidInterface> command = m_camera.hid.at(0);
        CameraDevice camera(m_camera.deviceId(), &m_usb->hid, &m_usb->uvc);
        QVERIFY(camera.addInterface(InterfaceType::HID, hidRecord(m_camera, 0)));
        command->setResponder([](const QByteArray& written) {
            // Acknowledgements with the request's code plus one and plus two
            // (the camera's maximum zoom), payload 07.
            QList<emu::Report> answers;
            for (char step : {1, 2}) {
                QByteArray answer = written.left(5) + QByteArray(59, '\x07');
                answer[4] = static_cast<char>(answer.at(4) + step);
                answers.append({answer, 0});
            }
            return answers;
        });
        const int opens = emu::HidBus::instance().openCount(command->path());
        const int closes = emu::HidBus::instance().closeCount(command->path());

        const QByteArray request = QByteArray::fromHex("5aa52023") + QByteArray(60, '\0');
        const auto* data = reinterpret_cast<const uint8_t*>(request.constData());
        QByteArray reply;
        for (int round = 0; round < 3; ++round) {
            if (exchange == QLatin1String("ack")) {
                usb::hid::HIDDevice handle(m_device->getHidInterface(usb::hid::Command));
                QVERIFY(m_device->hidWrite(handle, data, request.size()));
                QVERIFY(!m_device->hidWaitForAck(handle, kAck, 1000).isEmpty());
            } else if (exchange == QLatin1String("command")) {
                QVERIFY(m_device->sendHidCommand(usb::hid::Command, data, request.size()));
            } else if (exchange == QLatin1String("query")) {
                QVERIFY(m_device->sendHidQuery(usb::hid::Command, data, request.size(), reply, 1000));
            } else {
                QCOMPARE(camera.get_ePtzMaxZoom_(), 7);
            }
        }
        QCOMPARE(emu::HidBus::instance().openCount(command->path()), opens);
        QCOMPARE(emu::HidBus::instance().closeCount(command->path()), closes);
    }

    // After an unplug the kernel may give the device's node to the next
    // device before the device is removed: the departed device's exchanges
    // never reach it.
    void aDepartedDevicesNodeIsNeverOpenedAgain()
    {
        const QString path = m_camera.hid.at(0)->path();
        emu::HidBus::instance().remove(path);
        emu::HidInterfaceSpec other;
        other.usagePages = {0xFF00};
        const std::shared_ptr<emu::HidInterface> next = emu::HidBus::instance().add(other, path);
        next->setResponder([](const QByteArray& written) { return QList<emu::Report>{{written, 0}}; });
        const int opens = emu::HidBus::instance().openCount(path);

        const QByteArray request = QByteArray::fromHex("5aa52022") + QByteArray(60, '\0');
        const auto* data = reinterpret_cast<const uint8_t*>(request.constData());
        QByteArray reply;
        for (int round = 0; round < 3; ++round) {
            m_device->sendHidCommand(usb::hid::Command, data, request.size());
            m_device->sendHidQuery(usb::hid::Command, data, request.size(), reply, 20);
            usb::hid::HIDDevice handle(m_device->getHidInterface(usb::hid::Command));
            m_device->hidWrite(handle, data, request.size());
        }
        QCOMPARE(emu::HidBus::instance().openCount(path), opens);
        QVERIFY(next->written().isEmpty());
    }

    // The command and thumbnail collections of one interface share its hidraw
    // node and stream. The stream's thumbnail reports do not use up the three
    // reads of a command's wait: with report ids the handle never sees them,
    // without ids they are passed over by their content.
    void collectionsSharingOneStream_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray ack = QByteArray::fromHex("015aa52023") + QByteArray(59, '\x11');
        QTest::newRow("with report ids") << true << ack;
        QTest::newRow("without report ids") << false << ack;
    }

    void collectionsSharingOneStream()
    {
        QFETCH(bool, numbered);
        QFETCH(QByteArray, expected);
        const emu::PluggedDevice plugged =
            m_usb->plug(emu::cameraSpecOnOneHidNode(kVendor, kCameraProduct, QStringLiteral("3"), numbered));
        TestDevice device(plugged.deviceId(), *m_usb, {{usb::hid::Command, {0xFF00}}, {usb::hid::Auxiliary, {0xFF01}}});
        QVERIFY(device.addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        plugged.hid.at(0)->setResponder([](const QByteArray&) {
            const QByteArray stream = QByteArray::fromHex("02ffd8ffe0") + QByteArray(59, '\x22');
            const QByteArray answer = QByteArray::fromHex("015aa52023") + QByteArray(59, '\x11');
            return QList<emu::Report>{{stream, 0}, {stream, 0}, {stream, 0}, {answer, 0}};
        });

        usb::hid::HIDDevice handle(device.getHidInterface(usb::hid::Command));
        const QByteArray request = QByteArray::fromHex("01") + report("0102", 63);
        QVERIFY(device.hidWrite(handle, reinterpret_cast<const uint8_t*>(request.constData()), request.size()));
        QCOMPARE(device.hidWaitForAck(handle, {0x01, 0x5A, 0xA5, 0x20, 0x23}, 20), expected);
    }

    void timeOutWarning_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("warning");
        QTest::newRow("labelled") << "RESET_FACTORY_PARAMETERS"
                                  << "ACK timeout for RESET_FACTORY_PARAMETERS (expected: 5aa52021, tries: 3)";
        QTest::newRow("unlabelled") << "" << "ACK not received (bytes: 5aa52021, tries: 3)";
    }

    void timeOutWarning()
    {
        QFETCH(QString, label);
        QFETCH(QString, warning);
        usb::hid::HIDDevice handle(m_device->getHidInterface(usb::hid::Command));
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        QVERIFY(m_device->hidWaitForAck(handle, {0x5A, 0xA5, 0x20, 0x21}, 10, label).isEmpty());
    }

    void cameraKeepsThePayload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("payload");
        QTest::newRow("a full report drops its last byte") << 64 << 56;
        QTest::newRow("a short report keeps what it has") << 10 << 3;
        QTest::newRow("a bare header leaves nothing") << 7 << 0;
    }

    void cameraKeepsThePayload()
    {
        QFETCH(int, size);
        QFETCH(int, payload);
        CameraDevice camera(m_camera.deviceId(), &m_usb->hid, &m_usb->uvc);
        QVERIFY(camera.addInterface(InterfaceType::HID, hidRecord(m_camera, 0)));
        const QByteArray reply = report("aabbcc20a1", size);
        m_camera.hid.at(0)->setResponder([reply](const QByteArray&) { return QList<emu::Report>{{reply, 0}}; });

        usb::hid::HIDDevice handle(camera.getHidInterface(usb::hid::Command));
        const uint8_t request[] = {0xAA, 0xBB, 0xCC, 0x20, 0xA0, 0x00, 0x00};
        QVERIFY(camera.hidWrite(handle, request, sizeof(request)));
        const QByteArray received = camera.hidWaitForAck(handle, {0xAA, 0xBB, 0xCC, 0x20, 0xA1}, 20);
        QCOMPARE(received, reply.mid(7, payload));
    }

    // A wait without end: only the destruction ends it, however late this thread gets to it. A wait already in
    // its read ends once the destruction, after a moment's wait for the job, has taken the interfaces away.
    void waitEndsWhenTheDeviceIsDestroyed()
    {
        TestDevice* device = m_device.release();
        device->setPoolWaitTimeout(20);
        QSemaphore waiting;
        QByteArray result("not finished");
        device->runOnHidPool([&] {
            usb::hid::HIDDevice handle(device->getHidInterface(usb::hid::Command));
            waiting.release();
            result = device->hidWaitForAck(handle, kAck, -1, {});
        });
        waiting.acquire();
        QTest::ignoreMessage(QtWarningMsg, "Device is being destroyed.");
        delete device;
        QCOMPARE(result, QByteArray());
    }

    void sendByRole_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("refuseWrite");
        QTest::addColumn<bool>("sent");
        QTest::newRow("written") << int(usb::hid::Command) << false << true;
        QTest::newRow("a role without pages") << int(usb::hid::Settings) << false << false;
        QTest::newRow("a refused write") << int(usb::hid::Command) << true << false;
    }

    void sendByRole()
    {
        QFETCH(int, role);
        QFETCH(bool, refuseWrite);
        QFETCH(bool, sent);
        const std::shared_ptr<emu::HidInterface> command = m_camera.hid.at(0);
        if (refuseWrite)
            command->setWriteResult(0);
        command->setResponder([](const QByteArray& written) { return QList<emu::Report>{{written + "!", 0}}; });
        const QByteArray request = QByteArray::fromHex("0a0b0c0d");
        const auto* data = reinterpret_cast<const uint8_t*>(request.constData());

        QCOMPARE(m_device->sendHidCommand(usb::hid::UsageType(role), data, request.size()), sent);
        QByteArray reply("untouched");
        QCOMPARE(m_device->sendHidQuery(usb::hid::UsageType(role), data, request.size(), reply, 20), sent);
        QCOMPARE(reply, sent ? request + "!" : QByteArray("untouched"));
        QCOMPARE(command->written().size(), sent ? 2 : 0);
    }

private:
    std::unique_ptr<EmulatedUsb> m_usb;
    emu::PluggedDevice m_camera;
    std::unique_ptr<TestDevice> m_device;
};

NORVA_TEST_GUILESS_MAIN(TestHidTransport)
#include "tst_hidtransport.moc"
