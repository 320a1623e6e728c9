// The single-instance channel: what any process of the user writes to the
// running instance's socket once it has heard the instance answer. Every
// connection brings the instance forward and is answered; only the four-byte
// terminate marker, alone, asks it to quit.
// Input: the bytes a client writes after the answer, before it disconnects.
#include "app/runguard.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

constexpr int kWaitMs = 10000;

struct Instance
{
    QCoreApplication* application = nullptr;
    RunGuard* guard = nullptr;
    QLocalServer* server = nullptr;
    int restores = 0;
    int quits = 0;
};

// The running instance, made once and kept for the whole run.
Instance& instance()
{
    static Instance running = [] {
        static int argc = 1;
        static char name[] = "fuzz_run_guard";
        static char* argv[] = {name, nullptr};
        Instance made;
        made.application = new QCoreApplication(argc, argv);
        return made;
    }();
    if (!running.guard) {
        running.guard = new RunGuard(nullptr, [] { ++instance().restores; }, fuzz::scratchFolder());
        running.guard->setQuitFunction([] { ++instance().quits; });
        FUZZ_CHECK(running.guard->tryToRun());
        running.server = running.guard->findChild<QLocalServer*>();
        FUZZ_CHECK(running.server && running.server->isListening());
    }
    return running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Instance& running = instance();
    const int restores = running.restores;
    const int quits = running.quits;
    const QByteArray written = fuzz::bytes(data, size);

    {
        QLocalSocket client;
        client.connectToServer(running.guard->serverPath());
        FUZZ_CHECK(client.waitForConnected(kWaitMs));
        // The instance answers first: a start that hands over, and -t, speak only once they have heard it.
        QByteArray answer;
        const QDeadlineTimer answered(kWaitMs);
        while (!answer.endsWith('\n') && !answered.hasExpired()) {
            // The instance is of this thread: its accepting and answering run from here.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (client.bytesAvailable() > 0 || client.waitForReadyRead(1))
                answer += client.readAll();
        }
        FUZZ_CHECK(answer == "running\n");
        if (!written.isEmpty()) {
            client.write(written);
            FUZZ_CHECK(client.waitForBytesWritten(kWaitMs));
        }
        client.disconnectFromServer();
        FUZZ_CHECK(client.state() == QLocalSocket::UnconnectedState || client.waitForDisconnected(kWaitMs));
    }

    // Until the instance has taken the connection, read it and let it go.
    const QDeadlineTimer deadline(kWaitMs);
    while ((running.restores == restores || !running.server->findChildren<QLocalSocket*>().isEmpty())
           && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FUZZ_CHECK(!deadline.hasExpired());
    FUZZ_CHECK(running.restores == restores + 1);
    FUZZ_CHECK((running.quits > quits) == (written == RunGuard::terminateMarker()));
    return 0;
}
