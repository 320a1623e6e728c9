// The bar's DFU command and the emulated bar's way through its bootloader: the
// bar leaves, the bootloader arrives at its port and dfu-util (the test's
// stand-in) lists it; a download with reset brings the bar back on new nodes.
#include "barfixture.h"
#include "fakedfuutil.h"
#include "processend.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>

using bartest::BarSetup;
using emu::EmulatedBar;
using testkit::FakeDfuUtil;

namespace {

QString readAttribute(const QString& folder, const QString& name)
{
    QFile file(folder + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// One run of the stand-in: its standard output.
QByteArray runDfuUtil(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!norvatest::waitForEnd(process))
        return "(did not end)";
    return process.readAllStandardOutput();
}

// Waits until the HID bus's timer thread, which runs the emulated bar's steps in the order they are due, has passed
// one step after another: each waits `delaysMs` from when the one before it ran, so a step that the bar queued
// while the previous one ran, or ran itself, is behind it. What a bar would have done by then, it did.
bool passBusTimer(const QList<int>& delaysMs)
{
    auto passed = std::make_shared<std::atomic<qsizetype>>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [passed, delaysMs, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        const qsizetype done = ++*passed;
        const std::shared_ptr<std::function<void()>> next = weakStep.lock();
        if (next && done < delaysMs.size())
            emu::HidBus::instance().after(delaysMs.at(done), [next] { (*next)(); });
    };
    emu::HidBus::instance().after(delaysMs.value(0), [step] { (*step)(); });
    return norvatest::waitFor([&] { return *passed >= delaysMs.size(); });
}

QStringList hidPaths(const emu::PluggedDevice& device)
{
    QStringList paths;
    for (const auto& iface : device.hid)
        paths.append(iface->path());
    return paths;
}

struct DfuRig
{
    DfuRig()
        : dfuUtil(folder.path())
    {
        dfuUtil.listing.standardOutput = FakeDfuUtil::listingLine("7c1a:4061");
        dfuUtil.listedDeviceFolder = setup.emulated.dfuDeviceFolder();
        behaviour.downloadsLog = dfuUtil.downloadsLogPath();
    }

    // Writes the stand-in and sets the bar's behaviour.
    void apply()
    {
        program = dfuUtil.write();
        setup.emulated.setDfuBehaviour(behaviour);
    }

    QByteArray listing() { return runDfuUtil(program, {QStringLiteral("-l")}); }

    QByteArray download(const QString& image, bool reset = true)
    {
        QStringList arguments{QStringLiteral("-d"), QStringLiteral("7c1a:4061"), QStringLiteral("-a"),
                              QStringLiteral("mender"), QStringLiteral("-D"), image};
        if (reset)
            arguments.append(QStringLiteral("-R"));
        return runDfuUtil(program, arguments);
    }

    QTemporaryDir folder;
    BarSetup setup;
    FakeDfuUtil dfuUtil;
    emu::DfuBehaviour behaviour;
    QString program;
};

} // namespace

class TestBarDfu : public QObject
{
    Q_OBJECT

private slots:
    // The whole way: command, bootloader listed, download with reset, bar back.
    void throughTheBootloaderAndBack()
    {
        DfuRig rig;
        rig.apply();
        const emu::PluggedDevice before = rig.setup.emulated.plugged();
        const QString barFolder = before.folder;
        QVERIFY(rig.listing().isEmpty());

        QVERIFY(rig.setup.device->startDFUMode());
        QCOMPARE(before.interfaceOnPage(EmulatedBar::CommandPage)->written(), QList<QByteArray>{QByteArray::fromHex("0301")});
        QVERIFY(before.interfaceOnPage(EmulatedBar::AuxiliaryPage)->written().isEmpty());

        QTRY_VERIFY(rig.setup.emulated.bootloaderAttached());
        // The bar is gone from the bus and from sysfs; its bootloader is at its port.
        for (const QString& path : hidPaths(before))
            QVERIFY(!emu::HidBus::instance().find(path));
        const QString dfuFolder = rig.setup.emulated.dfuDeviceFolder();
        QCOMPARE(dfuFolder, barFolder);
        QCOMPARE(readAttribute(dfuFolder, QStringLiteral("idVendor")), QStringLiteral("7c1a"));
        QCOMPARE(readAttribute(dfuFolder, QStringLiteral("idProduct")), QStringLiteral("4061"));
        const QString dfuInterface = dfuFolder + QLatin1Char('/') + dfuFolder.section(QLatin1Char('/'), -1)
                                     + QStringLiteral(":1.0");
        QCOMPARE(readAttribute(dfuInterface, QStringLiteral("bInterfaceClass")), QStringLiteral("fe"));
        QCOMPARE(readAttribute(dfuInterface, QStringLiteral("bInterfaceSubClass")), QStringLiteral("01"));
        QCOMPARE(readAttribute(dfuInterface, QStringLiteral("bInterfaceProtocol")), QStringLiteral("02"));
        QCOMPARE(rig.listing(), FakeDfuUtil::listingLine("7c1a:4061"));

        QFile image(rig.folder.filePath(QStringLiteral("audio.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("image");
        image.close();
        rig.download(image.fileName());

        QTRY_COMPARE(rig.setup.emulated.returnCount(), 1);
        QVERIFY(!rig.setup.emulated.bootloaderAttached());
        QVERIFY(rig.setup.emulated.isAttached());
        QVERIFY(rig.listing().isEmpty());
        const emu::PluggedDevice after = rig.setup.emulated.plugged();
        QCOMPARE(after.folder, barFolder);
        QCOMPARE(readAttribute(after.folder, QStringLiteral("idProduct")), QStringLiteral("5678"));
        QVERIFY(readAttribute(after.folder, QStringLiteral("devnum")) != QString::number(before.spec.devnum));
        QCOMPARE(after.hid.size(), before.hid.size());
        for (const QString& path : hidPaths(after))
            QVERIFY(!hidPaths(before).contains(path));
        QCOMPARE(rig.setup.emulated.downloads(),
                 (QList<QStringList>{{QStringLiteral("-d"), QStringLiteral("7c1a:4061"), QStringLiteral("-a"),
                                      QStringLiteral("mender"), QStringLiteral("-D"), image.fileName(),
                                      QStringLiteral("-R")}}));
        QCOMPARE(rig.dfuUtil.receivedImage(), QByteArray("image"));

        // Back in normal operation: it answers its firmware version on the new node.
        after.interfaceOnPage(EmulatedBar::CommandPage)->clearWritten();
        rig.setup.controller.enumerate();
        rig.setup.device->removeAllInterfaces();
        for (const QJsonObject& record : rig.setup.emulated.hidRecords())
            rig.setup.device->addInterface(usb::InterfaceType::HID, record);
        QByteArray reply;
        const QByteArray request = QByteArray::fromHex("0304");
        QVERIFY(rig.setup.device->sendHidQuery(usb::hid::Command, reinterpret_cast<const uint8_t*>(request.data()),
                                               request.size(), reply, 200));
        QVERIFY(reply.startsWith(QByteArray::fromHex("04")));
    }

    void unplugged_data()
    {
        QTest::addColumn<bool>("arrived");
        QTest::newRow("in its bootloader") << true;
        QTest::newRow("on its way there") << false;
    }

    // The bar's cable pulled while it goes through its bootloader: nothing of it stays on the bus, its bootloader
    // neither, nor does one come later; a download meant for it brings nothing back.
    void unplugged()
    {
        QFETCH(bool, arrived);
        DfuRig rig;
        rig.behaviour.entryHeld = !arrived;
        rig.apply();
        const QString barFolder = rig.setup.emulated.plugged().folder;
        QVERIFY(rig.setup.device->startDFUMode());
        // The bootloader at the bar's port, or the port empty while the bootloader waits to come.
        if (arrived)
            QTRY_VERIFY(rig.setup.emulated.bootloaderAttached());
        else
            QTRY_VERIFY(!QFileInfo::exists(barFolder));
        QCOMPARE(QFileInfo::exists(barFolder), arrived);

        rig.setup.emulated.unplug();
        QVERIFY(!rig.setup.emulated.bootloaderAttached());
        QVERIFY(!rig.setup.emulated.isAttached());
        QVERIFY(!QFileInfo::exists(barFolder));
        rig.setup.emulated.releaseBootloader();
        QFile image(rig.folder.filePath(QStringLiteral("audio.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("image");
        image.close();
        rig.download(image.fileName());
        // Past every step the bar would have taken: its bootloader's arrival, its reset and its return.
        QVERIFY(passBusTimer({50, 50, 50, 50}));
        QVERIFY(!QFileInfo::exists(barFolder));
        QVERIFY(rig.listing().isEmpty());
        QCOMPARE(rig.setup.emulated.returnCount(), 0);
    }

    void startDFUModeWithoutCommandInterface()
    {
        DfuRig rig;
        rig.apply();
        const emu::PluggedDevice before = rig.setup.emulated.plugged();
        before.interfaceOnPage(EmulatedBar::CommandPage)->setWriteResult(-1);
        QVERIFY(!rig.setup.device->startDFUMode());
        rig.setup.device->removeAllInterfaces();
        QVERIFY(!rig.setup.device->startDFUMode());
        QVERIFY(before.interfaceOnPage(EmulatedBar::CommandPage)->written().isEmpty());
        QVERIFY(!rig.setup.emulated.inDfuMode());
    }

    // What the bar takes as a firmware file: a readable regular file below 4 GiB. It is looked at on the logical
    // device's pool: a job queued there after the start runs once the start has decided.
    void startFwUpgrade_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("4 GiB less one byte") << "largest" << true;
        QTest::newRow("4 GiB") << "too large" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("FIFO (would block)") << "fifo" << false;
    }

    void startFwUpgrade()
    {
        QFETCH(QString, file);
        QFETCH(bool, accepted);
        DfuRig rig;
        const QString path = rig.folder.filePath(file);
        QFile data(path);
        if (file == QLatin1String("empty") || file == QLatin1String("largest") || file == QLatin1String("too large")) {
            QVERIFY(data.open(QIODevice::WriteOnly));
            // Sparse: no space is used.
            if (file != QLatin1String("empty"))
                QVERIFY(data.resize(file == QLatin1String("largest") ? (qint64(1) << 32) - 1 : qint64(1) << 32));
            data.close();
        } else if (file == QLatin1String("folder")) {
            QVERIFY(QDir(rig.folder.path()).mkdir(file));
        } else if (file == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        QSignalSpy states(rig.setup.logical.get(), &LogicalDevice::fwUpgradeStateChanged);
        QSignalSpy errors(rig.setup.logical.get(), &LogicalDevice::errorStringChanged);
        rig.setup.device->setFwFilePath(QStringLiteral("/earlier/bundle.pfa"));
        rig.setup.device->startFwUpgrade(path);
        std::atomic<bool> decided{false};
        rig.setup.logical->execute([&decided] { decided = true; });
        QTRY_VERIFY(decided);
        // A refused file takes back the earlier one too: no upgrade sends that one instead.
        QCOMPARE(rig.setup.device->fwFilePath(), accepted ? path : QString());
        QCoreApplication::processEvents();
        QCOMPARE(states.size(), accepted ? 1 : 0);
        // The refusal is told, in words.
        QCOMPARE(errors.size(), accepted ? 0 : 1);
        if (!accepted)
            QVERIFY2(errors.at(0).at(0).toString().contains(QLatin1String("nothing was sent to the bar")),
                     qPrintable(errors.at(0).at(0).toString()));
    }

    // The fault switches of the bar's DFU mode.
    void switches_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("ignores the command") << "ignores";
        QTest::newRow("late entry") << "late";
        QTest::newRow("late entry released before the command") << "released early";
        QTest::newRow("stays in DFU mode") << "stays";
        QTest::newRow("never comes back") << "never";
        QTest::newRow("download without reset") << "no reset";
        QTest::newRow("download killed") << "killed";
    }

    void switches()
    {
        QFETCH(QString, fault);
        DfuRig rig;
        rig.behaviour.ignoresCommand = fault == QLatin1String("ignores");
        rig.behaviour.entryHeld = fault == QLatin1String("late") || fault == QLatin1String("released early");
        rig.behaviour.staysInDfuMode = fault == QLatin1String("stays");
        rig.behaviour.comesBack = fault != QLatin1String("never");
        if (fault == QLatin1String("killed"))
            rig.dfuUtil.download.end = FakeDfuUtil::End::Signal;
        rig.apply();
        // A release holds until an entry uses it.
        if (fault == QLatin1String("released early"))
            rig.setup.emulated.releaseBootloader();
        QVERIFY(rig.setup.device->startDFUMode());
        // The bar took the command as it was written; past its turn to it, its leave and its bootloader's arrival,
        // it has done what it does for it.
        QCOMPARE(rig.setup.emulated.commands().dfuRequests(), 1);
        QVERIFY(passBusTimer({0, rig.behaviour.leaveDelayMs, rig.behaviour.entryDelayMs}));

        if (fault == QLatin1String("ignores")) {
            QVERIFY(rig.setup.emulated.isAttached());
            QVERIFY(!rig.setup.emulated.bootloaderAttached());
            QVERIFY(rig.listing().isEmpty());
            return;
        }
        QVERIFY(!rig.setup.emulated.isAttached());
        if (fault == QLatin1String("late")) {
            QVERIFY(!rig.setup.emulated.bootloaderAttached());
            QVERIFY(rig.listing().isEmpty());
            rig.setup.emulated.releaseBootloader();
            QTRY_VERIFY(rig.setup.emulated.bootloaderAttached());
        }
        QVERIFY(rig.setup.emulated.bootloaderAttached());
        QVERIFY(!rig.listing().isEmpty());
        if (fault == QLatin1String("late") || fault == QLatin1String("released early"))
            return;

        rig.download(rig.folder.filePath(QStringLiteral("missing.bin")), fault != QLatin1String("no reset"));
        if (fault == QLatin1String("never")) {
            QTRY_VERIFY(!rig.setup.emulated.bootloaderAttached());
            // Past the bar's return, had it been due.
            QVERIFY(passBusTimer({0, rig.behaviour.returnDelayMs}));
            QVERIFY(!rig.setup.emulated.isAttached());
            QCOMPARE(rig.setup.emulated.returnCount(), 0);
            return;
        }
        // The bootloader stays: the download did not end with a reset.
        if (fault != QLatin1String("killed"))
            QTRY_COMPARE(rig.setup.emulated.downloads().size(), 1);
        // Past a look at the downloads log (the bar looks every 2 ms) after dfu-util ended, and past the bar's
        // return had that look reset it.
        QVERIFY(passBusTimer({0, 2, rig.behaviour.returnDelayMs}));
        QVERIFY(rig.setup.emulated.bootloaderAttached());
        QVERIFY(!rig.setup.emulated.isAttached());
        QCOMPARE(rig.setup.emulated.returnCount(), 0);
        QVERIFY(!rig.listing().isEmpty());
    }
};

NORVA_TEST_MAIN(TestBarDfu)
#include "tst_bardfu.moc"
