// The emulated HID library is as unforgiving as the real one: two threads in
// its process-wide calls at once, or in two calls on one handle at once, make
// it print what happened and abort. Each case runs in a child process of this
// program, which calls the library straight.
#include "childend.h"
#include "eventwait.h"
#include "processend.h"
#include "hidbus.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <hidapi/hidapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kRounds = 5000;

void openMissingPaths(std::mutex* serialised)
{
    for (int i = 0; i < kRounds; ++i) {
        std::unique_lock<std::mutex> lock;
        if (serialised)
            lock = std::unique_lock<std::mutex>(*serialised);
        hid_open_path("/dev/hidraw-missing");
    }
}

// Two threads open a path that is not there, as the devices' threads did
// when one was unplugged; with `serialised` they take turns.
int raceOpens(bool serialised)
{
    std::mutex lock;
    std::mutex* turns = serialised ? &lock : nullptr;
    std::thread other(openMissingPaths, turns);
    openMissingPaths(turns);
    other.join();
    return 0;
}

// A read on the handle that another thread is writing on.
int raceReadAndWrite()
{
    emu::HidInterfaceSpec spec;
    const std::shared_ptr<emu::HidInterface> iface = emu::HidBus::instance().add(spec);
    std::atomic<bool> writing{false};
    // The write lasts until the read has met it and ended the program, however late this thread reads; a
    // library that let the read through ends the case after half the parent's wait.
    iface->setResponder([&writing](const QByteArray&) {
        writing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(norvatest::kEventWaitMs / 2));
        return QList<emu::Report>();
    });
    hid_device* handle = hid_open_path(iface->path().toUtf8().constData());
    std::thread writer([handle] {
        const unsigned char report[] = {0x01, 0x02};
        hid_write(handle, report, sizeof report);
    });
    while (!writing)
        std::this_thread::yield();
    unsigned char buffer[64];
    hid_read_timeout(handle, buffer, sizeof buffer, 0);
    writer.join();
    return 0;
}

int runCase(const char* name)
{
    if (std::strcmp(name, "opens") == 0)
        return raceOpens(false);
    if (std::strcmp(name, "serialised-opens") == 0)
        return raceOpens(true);
    if (std::strcmp(name, "read-and-write") == 0)
        return raceReadAndWrite();
    return 2;
}

} // namespace

class TestEmulatedHidapi : public QObject
{
    Q_OBJECT

private slots:
    void concurrentCallsAbort_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("aborts");
        QTest::addColumn<QString>("message");
        QTest::newRow("opens on two threads")
            << "opens" << true << "emulated hidapi: hid_open_path called while hid_open_path runs on another thread";
        QTest::newRow("opens taking turns") << "serialised-opens" << false << "";
        QTest::newRow("a read while a write runs on the handle")
            << "read-and-write" << true
            << "emulated hidapi: hid_read_timeout called while hid_write runs on another thread";
    }

    void concurrentCallsAbort()
    {
        QFETCH(QString, name);
        QFETCH(bool, aborts);
        QFETCH(QString, message);
        QProcess child;
        norvatest::endsWithTest(child);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), name});
        QVERIFY(norvatest::waitForEnd(child));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus() == QProcess::CrashExit, aborts);
        if (aborts)
            QVERIFY2(errors.contains(message), qPrintable(errors));
        else
            QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--case") == 0)
        return runCase(argv[2]);
    QCoreApplication app(argc, argv);
    TestEmulatedHidapi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_emulatedhidapi.moc"
