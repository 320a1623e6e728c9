// The update manager with its real updaters over the real device controller on the emulated machine: the camera
// updater over the controller, the DFU updater over the machine's sysfs tree with dfu-util's stand-in as its only
// candidate. Every delay of the manager and the updaters is cut to milliseconds and every clock stands still, so
// that the durations the signals carry are 0. Device discovery sees hidraw and video nodes that appear after
// their USB device through its settle scan, as on a real machine.
#pragma once

#include "discovery/devicemonitor.h"
#include "fakedfuutil.h"
#include "firmware/diagnosticupdatermanager.h"
#include "managerrig.h"
#include "registry/deviceregistry.h"
#include "registryrig.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace flowrig {

struct FlowRig
{
    FlowRig()
        : dfuUtil(folder.path())
    {
        // One more scan 400 ms after the first arrival of a burst, for the nodes the drivers add late: the emulated
        // bar's parts and their nodes come within about 60 ms of one another.
        rig.registry().deviceMonitor().setSettleTimeMs(400);
        dfuUtil.listing.standardOutput = testkit::FakeDfuUtil::listingLine("7c1a:4061");
        // One percentage only: dfu-util's output may reach the updater in one piece or several.
        dfuUtil.download.standardOutput = testkit::FakeDfuUtil::progress({50}, 1536);

        auto audioUpdater = std::make_unique<DiagnosticFirmwareUpdater>(
            QList<DfuUtilLocator::Candidate>{{dfuUtil.programPath(), false}}, rig.machine().sysfsRoot());
        DiagnosticFirmwareUpdater::Timing audioTiming;
        audioTiming.enterDfuDelayMs = 1;
        audioTiming.handOverMs = 1;
        audioTiming.pollIntervalMs = 2;
        audioUpdater->setTiming(audioTiming);
        audioUpdater->setClock([] { return qint64(5000000); });
        auto cameraUpdater = std::make_unique<CameraFirmwareUpdater>(&rig.controller());
        cameraUpdater->setTiming({0, 1, 1, 1});
        cameraUpdater->setClock([] { return qint64(5000000); });
        audio = audioUpdater.get();
        camera = cameraUpdater.get();

        manager = std::make_unique<DiagnosticUpdaterManager>(&rig.controller(), std::move(audioUpdater),
                                                             std::move(cameraUpdater));
        manager->setSecondsClock([] { return qint64(1000000); });
        manager->setAfterDoneMs(5);
        manager->setPollIntervalMs(20);
        // The bar's restart is waited for as long as the tests wait for anything: a busy machine may take seconds.
        manager->setPollLimit(6000);
        manager->setHidReadyMs(5);
        log = std::make_unique<fwrig::SignalLog>(manager.get());
    }

    ~FlowRig()
    {
        log.reset();
        manager.reset();
    }

    // A file in the rig's folder.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    // Waits until the registry lists `count` devices whose details hold every word of `caps`.
    bool waitForDevices(int count, const QStringList& caps)
    {
        return rig.waitFor([&] {
            int ready = 0;
            for (const QString& id : rig.controller().getDeviceList()) {
                const QStringList have = rig.controller().getVolatileDetails(id).value(QStringLiteral("caps")).toStringList();
                bool all = true;
                for (const QString& word : caps)
                    all = all && have.contains(word);
                ready += all ? 1 : 0;
            }
            return ready == count;
        });
    }

    // The lines of the signals named, in order.
    QStringList family(const QStringList& names) const
    {
        QStringList kept;
        for (const QString& line : log->lines) {
            const QString name = line.section(QLatin1Char('('), 0, 0);
            if (names.contains(name))
                kept.append(line);
        }
        return kept;
    }

    QTemporaryDir folder;
    testkit::FakeDfuUtil dfuUtil;
    registryrig::Rig rig;
    DiagnosticFirmwareUpdater* audio = nullptr;
    CameraFirmwareUpdater* camera = nullptr;
    std::unique_ptr<DiagnosticUpdaterManager> manager;
    std::unique_ptr<fwrig::SignalLog> log;
};

// The manager's three signal families, by name.
inline const QStringList kPlainFamily{"isRunningChanged",     "currentPhaseChanged", "progressChanged",
                                      "statusMessageChanged", "phaseStatusChanged",  "phaseTimeUpdated",
                                      "updateCompleted",      "updateErrorOccurred"};
inline const QStringList kCameraFamily{"isCameraUpdateRunningChanged", "cameraPhaseStatusChanged",
                                       "cameraUpdateCompleted", "cameraUpdateErrorOccurred",
                                       "cameraUpdateStatusChanged"};
inline const QStringList kBarFamily{"isBarUpdateRunningChanged", "barCameraStatusChanged",
                                    "barCameraTimeUpdated",      "barCameraPhaseStatusChanged",
                                    "barPhaseStatusChanged",     "barPhaseTimeUpdated",
                                    "barAudioProgressChanged",   "barUpdateCompleted",
                                    "barUpdateErrorOccurred",    "barUpdateStatusChanged"};

// Bytes that differ from one position to the next, as an image's would.
inline QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// The 8-bit sum of the bytes, as a camera confirms an upload with it.
inline quint8 sum8(const QByteArray& bytes)
{
    quint8 total = 0;
    for (const char byte : bytes)
        total = quint8(total + quint8(byte));
    return total;
}

// The upgrade requests a camera got on its command interface, each as far as its layout goes: the start with the
// image's size (AA BB CC 22 00 04 00 and four bytes, big-endian), the confirmation with its sum (AA BB CC 22 02 01
// 00 and one byte).
inline QList<QByteArray> upgradeRequests(const std::shared_ptr<emu::HidInterface>& command)
{
    QList<QByteArray> requests;
    for (const QByteArray& report : command->written()) {
        if (report.startsWith(QByteArray::fromHex("aabbcc2200")))
            requests.append(report.left(11));
        else if (report.startsWith(QByteArray::fromHex("aabbcc2202")))
            requests.append(report.left(8));
    }
    return requests;
}

// The lines of a flow with its polls counted once: each poll of a wait repeats its report ("Entering DFU mode (0s)",
// "Waiting for device to reconnect... (7s)"), and how often a poll comes round depends on the machine's speed, not
// on the flow. The reconnection wait's count shows as "#".
inline QStringList pollsOnce(const QStringList& lines)
{
    static const QRegularExpression reconnectCount(QStringLiteral("(Waiting for device to reconnect\\.\\.\\. \\()\\d+(s\\)\\))$"));
    static const QRegularExpression poll(QStringLiteral(
        "^(barPhaseTimeUpdated\\(\\d, \\d+, 0\\)|phaseStatusChanged\\(\\d, [^()]* \\(\\d+s\\)\\)"
        "|barUpdateStatusChanged\\(Waiting for device to reconnect\\.\\.\\. \\(#s\\)\\))$"));
    QStringList kept;
    for (QString line : lines) {
        line.replace(reconnectCount, QStringLiteral("\\1#\\2"));
        if (!kept.isEmpty() && kept.last() == line && poll.match(line).hasMatch())
            continue;
        kept.append(line);
    }
    return kept;
}

} // namespace flowrig
