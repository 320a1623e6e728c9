// The HID controller and handle against the emulated HID bus.
#include "hidbus.h"
#include "machine.h"
#include "testmain.h"
#include "usb/hidcontroller.h"
#include "usb/os/linux/hidrawnode.h"

#include <QLoggingCategory>
#include <QTest>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

using usb::hid::Controller;
using usb::hid::HIDDevice;
using usb::hid::InterfaceDesc;

namespace {

const QByteArray kRequest = QByteArray::fromHex("5aa5202300000000");
const QByteArray kReply = QByteArray::fromHex("5aa52023aabbcc");

QString thrownText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

std::shared_ptr<emu::HidInterface> plug(const QList<ushort>& usagePages, const QString& path = {})
{
    emu::HidInterfaceSpec spec;
    spec.usagePages = usagePages;
    return emu::HidBus::instance().add(spec, path);
}

emu::Responder echo(const QByteArray& reply, int delayMs = 0)
{
    return [reply, delayMs](const QByteArray&) { return QList<emu::Report>{{reply, delayMs}}; };
}

} // namespace

class TestHidController : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        emu::HidBus::instance().reset();
        m_controller = std::make_unique<Controller>();
    }

    void cleanup()
    {
        m_controller.reset();
        emu::HidBus::instance().reset();
    }

    void initialisesAndFinalisesTheLibrary()
    {
        QCOMPARE(emu::HidBus::instance().initCount(), 1);
        m_controller.reset();
        QCOMPARE(emu::HidBus::instance().initCount(), 0);
    }

    void listIsEmptyBeforeTheFirstEnumeration()
    {
        const auto iface = plug({0xFF00});
        QVERIFY(m_controller->open(iface->path()).isEmpty());
        QVERIFY(m_controller->getUsagePages(iface->path()).isEmpty());
    }

    // The interface is opened once for all its collections and held open
    // until its descriptors let it go.
    void collectionsOfOnePathComeInEnumerationOrder()
    {
        const auto iface = plug({0xFF00, 0xFF01, 0xFF01});
        plug({0xFFAA});
        m_controller->enumerate();

        QCOMPARE(m_controller->getUsagePages(iface->path()), (QList<ushort>{0xFF00, 0xFF01, 0xFF01}));
        QList<InterfaceDesc> descs = m_controller->open(iface->path());
        QCOMPARE(descs.size(), 3);
        QCOMPARE(descs.at(0).usagePage, ushort(0xFF00));
        QCOMPARE(descs.at(1).usagePage, ushort(0xFF01));
        QVERIFY(descs.at(0).stream);
        QCOMPARE(descs.at(1).stream, descs.at(0).stream);
        QCOMPARE(descs.at(2).stream, descs.at(0).stream);
        // One handle reads the node, one writes it.
        QCOMPARE(iface->openHandleCount(), 2);
        QCOMPARE(emu::HidBus::instance().openCount(iface->path()), 2);

        descs.clear();
        QCOMPARE(iface->openHandleCount(), 0);
        QCOMPARE(emu::HidBus::instance().closeCount(iface->path()), 2);
    }

    void pathsMatchIgnoringCaseAndKeepTheEnumeratedForm()
    {
        const auto iface = plug({0xFF00}, QStringLiteral("/dev/HidRaw7"));
        m_controller->enumerate();

        const QList<InterfaceDesc> descs = m_controller->open(QStringLiteral("/DEV/hidraw7"));
        QCOMPARE(descs.size(), 1);
        QCOMPARE(descs.at(0).path, QStringLiteral("/dev/HidRaw7"));
        QCOMPARE(m_controller->getUsagePages(QStringLiteral("/dev/hidraw7")), QList<ushort>{0xFF00});
    }

    void openLeavesOutCollectionsThatCannotBeOpened()
    {
        const auto iface = plug({0xFF00, 0xFF01});
        m_controller->enumerate();
        iface->setRefuseOpen(true);

        QVERIFY(m_controller->open(iface->path()).isEmpty());
        QCOMPARE(m_controller->getUsagePages(iface->path()).size(), 2);
        // Refused as the kernel refuses a node this user may not open; a node that is not there is missing.
        errno = 0;
        QCOMPARE(usb::hid::node::open(iface->path().toUtf8().constData()), usb::hid::node::kNone);
        QCOMPARE(errno, EACCES);
        errno = 0;
        QCOMPARE(usb::hid::node::open("/dev/hidraw999"), usb::hid::node::kNone);
        QCOMPARE(errno, ENOENT);
    }

    void unpluggedDeviceStaysListedUntilTheNextEnumeration()
    {
        const auto iface = plug({0xFF00});
        m_controller->enumerate();
        emu::HidBus::instance().remove(iface->path());

        QCOMPARE(m_controller->getUsagePages(iface->path()).size(), 1);
        QVERIFY(m_controller->open(iface->path()).isEmpty());
        m_controller->enumerate();
        QVERIFY(m_controller->getUsagePages(iface->path()).isEmpty());
    }

    // Valid: held open and answering. Asking opens nothing; a node whose
    // device has gone fails its reads and is no longer valid.
    void isValidOpensNothing()
    {
        const auto iface = plug({0xFF00});
        m_controller->enumerate();
        InterfaceDesc desc = m_controller->open(iface->path()).value(0);
        const int opens = emu::HidBus::instance().openCount(iface->path());
        QVERIFY(m_controller->isValid(desc));
        QCOMPARE(emu::HidBus::instance().openCount(iface->path()), opens);

        InterfaceDesc bare{iface->path(), 0xFF00};
        QVERIFY(!m_controller->isValid(bare));
        QCOMPARE(emu::HidBus::instance().openCount(iface->path()), opens);

        emu::HidBus::instance().remove(iface->path());
        QTRY_VERIFY(!m_controller->isValid(desc));
        QCOMPARE(emu::HidBus::instance().openCount(iface->path()), opens);
    }

    // A read error of the node that passes leaves the interface valid again.
    void aPassingReadErrorLeavesTheInterfaceValid()
    {
        const auto iface = plug({0xFF00});
        m_controller->enumerate();
        InterfaceDesc desc = m_controller->open(iface->path()).value(0);
        iface->setReadError(true);
        QTRY_VERIFY(!m_controller->isValid(desc));
        iface->setReadError(false);
        QTRY_VERIFY(m_controller->isValid(desc));

        iface->setResponder(echo(kReply));
        HIDDevice device(desc);
        m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
        QCOMPARE(m_controller->read(device, 1000), kReply);
    }

    void writeAndReadOneReport()
    {
        const auto iface = plug({0xFF00});
        iface->setResponder(echo(kReply));
        HIDDevice device({iface->path(), 0xFF00});

        QCOMPARE(m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size()),
                 int(kRequest.size()));
        QCOMPARE(m_controller->read(device, 100), kReply);
        QCOMPARE(iface->written(), QList<QByteArray>{kRequest});
    }

    void aReadReturnsTheWholeReportUpTo1024Bytes()
    {
        const auto iface = plug({0xFF00});
        HIDDevice device({iface->path(), 0xFF00});
        iface->sendReport(QByteArray(64, 'a'));
        iface->sendReport(QByteArray(1500, 'b'));

        QCOMPARE(m_controller->read(device, 100).size(), 64);
        QCOMPARE(m_controller->read(device, 100), QByteArray(1024, 'b'));
    }

    void failuresThrowTheirTextsAndMarkTheHandle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ushort>("page");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked"); // for reopening before the next transfer

        const QString longPath = QStringLiteral("/dev/hidraw-with-a-long-name-0");
        QTest::newRow("write refused") << QStringLiteral("/dev/hidraw3") << ushort(0xFF00) << "refuse-write"
                                       << "Unable to write to the device/dev/hidraw3 at usage page 0xff00" << true;
        QTest::newRow("zero bytes written") << QStringLiteral("/dev/hidraw3") << ushort(0x0001) << "zero-write"
                                            << "Unable to write to the device/dev/hidraw3 at usage page 0x0001" << true;
        QTest::newRow("read time-out, path cut to 25") << longPath << ushort(0xFF01) << "silent"
                                                       << "Unable to read from the device/dev/hidraw-with-a-long-n at usage page 0xff01"
                                                       << false;
        QTest::newRow("read error") << QStringLiteral("/dev/hidraw3") << ushort(0xFFAA) << "read-error"
                                    << "Unable to read from the device/dev/hidraw3 at usage page 0xffaa" << true;
    }

    void failuresThrowTheirTextsAndMarkTheHandle()
    {
        QFETCH(QString, path);
        QFETCH(ushort, page);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(bool, marked);

        const auto iface = plug({page}, path);
        HIDDevice device({path, page});
        QVERIFY(!device.reconnect);
        if (fault == QLatin1String("refuse-write"))
            iface->setWriteResult(-1);
        if (fault == QLatin1String("zero-write"))
            iface->setWriteResult(0);
        if (fault == QLatin1String("read-error")) {
            iface->setReadError(true);
            QTRY_VERIFY(!device.stream()->isUsable());
        }

        const auto transfer = [&] {
            if (fault.endsWith(QLatin1String("write")))
                m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
            else
                m_controller->read(device, 5);
        };
        QCOMPARE(thrownText(transfer), text);
        QCOMPARE(device.reconnect.load(), marked);
    }

    // A handle on a bare descriptor opens the path for itself: a stale one
    // closes it and opens it again.
    void aStaleHandleIsReopenedBeforeTheNextTransfer()
    {
        const auto iface = plug({0xFF00});
        HIDDevice device({iface->path(), 0xFF00});
        iface->setReadError(true);
        QTRY_VERIFY(!device.stream()->isUsable());
        QVERIFY(!thrownText([&] { m_controller->read(device, 1); }).isEmpty());
        QVERIFY(device.reconnect);
        iface->setReadError(false);

        // A report produced before the reopen belongs to the old handle's queue.
        iface->sendReport(QByteArray("old"));
        iface->setResponder(echo(kReply));
        m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
        QVERIFY(!device.reconnect);
        QCOMPARE(emu::HidBus::instance().closeCount(iface->path()), 2);
        QCOMPARE(iface->openHandleCount(), 2);
        QCOMPARE(m_controller->read(device, 100), kReply);
    }

    // A handle on an interface held open connects again without opening the node.
    void aStaleHandleOnAnOpenInterfaceConnectsAgainWithoutAnOpen()
    {
        const auto iface = plug({0xFF00});
        m_controller->enumerate();
        const InterfaceDesc desc = m_controller->open(iface->path()).value(0);
        HIDDevice device(desc);
        iface->setWriteResult(-1);
        QVERIFY(thrownText([&] { m_controller->write(device, nullptr, 0); }).startsWith(QLatin1String("Unable to write")));
        QVERIFY(device.reconnect);
        iface->setWriteResult(std::nullopt);

        HIDDevice watcher(desc);
        iface->sendReport(QByteArray("old"));
        QCOMPARE(m_controller->read(watcher, 1000), QByteArray("old"));
        iface->setResponder(echo(kReply));
        m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
        QVERIFY(!device.reconnect);
        QCOMPARE(m_controller->read(device, 1000), kReply);
        QCOMPARE(emu::HidBus::instance().openCount(iface->path()), 2);
        QCOMPARE(emu::HidBus::instance().closeCount(iface->path()), 0);
    }

    void anAbsentDeviceFailsBeforeAnyTransferAndRecoversWhenBack()
    {
        HIDDevice device({QStringLiteral("/dev/hidraw9"), 0xFF00});
        QVERIFY(!device.handle);
        const QString absent = QStringLiteral("Invalid HID device handle or device disconnected.");
        QCOMPARE(thrownText([&] { m_controller->read(device, 1); }), absent);
        QCOMPARE(thrownText([&] { m_controller->write(device, nullptr, 0); }), absent);

        const auto iface = plug({0xFF00}, QStringLiteral("/dev/hidraw9"));
        iface->setResponder(echo(kReply));
        m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
        QCOMPARE(m_controller->read(device, 100), kReply);
    }

    void unplugWakesAWaitingRead()
    {
        const auto iface = plug({0xFF00});
        HIDDevice device({iface->path(), 0xFF00});
        emu::HidBus::instance().after(20, [path = iface->path()] { emu::HidBus::instance().remove(path); });

        // A read that ran out of its time took all of it: one that returns before was woken.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(thrownText([&] { m_controller->read(device, norvatest::kEventWaitMs); })
                    .startsWith(QLatin1String("Unable to read")));
        QVERIFY(timer.elapsed() < norvatest::kEventWaitMs);
    }

    void eachHandleSeesOnlyReportsProducedAfterItOpened()
    {
        const auto iface = plug({0xFF00});
        HIDDevice first({iface->path(), 0xFF00});
        iface->sendReport(QByteArray("one"));
        HIDDevice second({iface->path(), 0xFF00});
        iface->sendReport(QByteArray("two"), 10);

        QCOMPARE(m_controller->read(first, 100), QByteArray("one"));
        QCOMPARE(m_controller->read(first, 100), QByteArray("two"));
        QCOMPARE(m_controller->read(second, 100), QByteArray("two"));
    }

    // A report that comes after the reader gave up waits on the same handle:
    // a time-out does not make the handle reconnect and lose it.
    void aLateReportIsReadAfterATimeOut()
    {
        const auto iface = plug({0xFF00});
        iface->setResponder(echo(kReply));
        m_controller->enumerate();
        HIDDevice device(m_controller->open(iface->path()).value(0));
        iface->setHeld(true);
        m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
        QVERIFY(thrownText([&] { m_controller->read(device, 1); }).startsWith(QLatin1String("Unable to read")));
        QVERIFY(!device.reconnect);
        iface->setHeld(false);
        QCOMPARE(m_controller->read(device, 1000), kReply);
    }

    // A handle that does not read keeps what comes up to a limit, far more
    // than the kernel keeps for an open handle (the interface's reader takes
    // the reports off the node at once, as the reading handle shows); past
    // the limit the reports are lost, and its next read says so by failing.
    void aHandleThatFallsTooFarBehindLosesItsPlace()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("hid_.debug=false"));
        const auto iface = plug({0xFF00});
        m_controller->enumerate();
        const InterfaceDesc desc = m_controller->open(iface->path()).value(0);
        HIDDevice reading(desc);
        HIDDevice stalled(desc);
        constexpr int kReports = 2100;
        constexpr int kBurst = 60; // within what the kernel keeps for the reader's handle
        static_assert(kReports * 1024 > usb::hid::InterfaceStream::kQueuedBytes);
        for (int first = 0; first < kReports; first += kBurst) {
            const int end = std::min(first + kBurst, kReports);
            for (int i = first; i < end; ++i)
                iface->sendReport(QByteArray(1024, char(i)));
            for (int i = first; i < end; ++i)
                QCOMPARE(m_controller->read(reading, 1000), QByteArray(1024, char(i)));
        }
        QVERIFY(thrownText([&] { m_controller->read(stalled, 0); }).startsWith(QLatin1String("Unable to read")));
        QVERIFY(stalled.reconnect);
    }

    // A handle sees the reports that come after it connected: a late answer
    // to an earlier exchange is not taken by the next one.
    void aLateAnswerIsNotTheNextExchanges()
    {
        const auto iface = plug({0xFF00});
        iface->setResponder([](const QByteArray& written) { return QList<emu::Report>{{"answer to " + written, 0}}; });
        m_controller->enumerate();
        const InterfaceDesc desc = m_controller->open(iface->path()).value(0);
        // Connected throughout: it shows when the late answer has been read off the node.
        HIDDevice watcher(desc);

        iface->setHeld(true);
        {
            HIDDevice first(desc);
            m_controller->write(first, reinterpret_cast<const uint8_t*>("first"), 5);
            QVERIFY(thrownText([&] { m_controller->read(first, 1); }).startsWith(QLatin1String("Unable to read")));
        }
        iface->setHeld(false);
        QCOMPARE(m_controller->read(watcher, 1000), QByteArray("answer to first"));

        HIDDevice second(desc);
        m_controller->write(second, reinterpret_cast<const uint8_t*>("second"), 6);
        QCOMPARE(m_controller->read(second, 1000), QByteArray("answer to second"));
    }

    // All collections of an interface are on its one hidraw node. The HID
    // library lists nested collections as well; only top-level ones serve
    // roles, each with the report ids its descriptor gives it.
    void collectionsOfOneInterface_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QList<ushort>>("pages");
        QTest::addColumn<QByteArray>("commandReads");   // first bytes read on the 0xFF00 handle
        QTest::addColumn<QByteArray>("thumbnailReads"); // and on the 0xFF01 handle

        // The stream carries a thumbnail report, then a command report.
        QTest::newRow("with report ids") << true << QList<ushort>{0xFF00, 0xFF01} << QByteArray("\x01") << QByteArray("\x02");
        QTest::newRow("without report ids") << false << QList<ushort>{0xFF00, 0xFF01} << QByteArray("\x02\x01")
                                            << QByteArray("\x02\x01");
    }

    void collectionsOfOneInterface()
    {
        QFETCH(bool, numbered);
        QFETCH(QList<ushort>, pages);
        QFETCH(QByteArray, commandReads);
        QFETCH(QByteArray, thumbnailReads);
        emu::Machine machine;
        Controller controller(nullptr, machine.sysfsRoot());
        const std::shared_ptr<emu::HidInterface> iface =
            machine.plug(emu::cameraSpecOnOneHidNode(0x2e7e, 0x4079, QStringLiteral("1.2"), numbered)).hid.at(0);
        controller.enumerate();

        QCOMPARE(controller.getUsagePages(iface->path()), pages);
        const QList<InterfaceDesc> descs = controller.open(iface->path());
        QCOMPARE(descs.size(), 2);
        QCOMPARE(descs.at(0).reportIds, numbered ? QList<uint8_t>{1} : QList<uint8_t>{});
        QCOMPARE(descs.at(1).reportIds, numbered ? QList<uint8_t>{2} : QList<uint8_t>{});

        HIDDevice commandHandle(descs.at(0));
        HIDDevice thumbnailHandle(descs.at(1));
        iface->sendReport(QByteArray("\x02" "thumbnail"));
        iface->sendReport(QByteArray("\x01" "command"));
        const auto firstBytes = [&](HIDDevice& handle) {
            QByteArray bytes;
            while (bytes.size() < 3) {
                try {
                    bytes.append(m_controller->read(handle, 50).at(0));
                } catch (const std::runtime_error&) {
                    break;
                }
            }
            return bytes;
        };
        QCOMPARE(firstBytes(commandHandle), commandReads);
        QCOMPARE(firstBytes(thumbnailHandle), thumbnailReads);
    }

    // Scans, opens of departed and present interfaces and device exchanges,
    // all at once on their own threads, as when a device is unplugged while
    // the others are polled. The emulated library aborts the program when two
    // threads are in its process-wide calls at once, as the real one then
    // corrupts its heap.
    void libraryCallsFromManyThreadsAreKeptApart()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("hid_.debug=false"));
        const auto polled = plug({0xFF00});
        const auto unplugged = plug({0xFF00});
        polled->setResponder(echo(kReply));
        unplugged->setResponder(echo(kReply));
        m_controller->enumerate();
        const InterfaceDesc polledDesc = m_controller->open(polled->path()).value(0);
        const InterfaceDesc unpluggedDesc = m_controller->open(unplugged->path()).value(0);
        QVERIFY(polledDesc.stream && unpluggedDesc.stream);

        constexpr int kRounds = 40;
        std::atomic<int> answered{0};
        const auto exchange = [&](const InterfaceDesc& desc) {
            HIDDevice device(desc);
            try {
                m_controller->write(device, reinterpret_cast<const uint8_t*>(kRequest.constData()), kRequest.size());
                return m_controller->read(device, 1000) == kReply;
            } catch (const std::runtime_error&) {
                return false;
            }
        };
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                m_controller->enumerate();
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (i == kRounds / 4)
                    emu::HidBus::instance().remove(unplugged->path());
                exchange(unpluggedDesc);
                // The departed device's node, opened afresh: it fails.
                HIDDevice reopened({unplugged->path(), 0xFF00});
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                answered += exchange(polledDesc) ? 1 : 0;
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 8; ++i)
                m_controller->open(polled->path());
        });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(answered.load(), kRounds);
    }

private:
    std::unique_ptr<Controller> m_controller;
};

NORVA_TEST_GUILESS_MAIN(TestHidController)
#include "tst_hidcontroller.moc"
