// The video/audio bar: a composite device without a UVC interface, with a
// command channel, an auxiliary channel and a settings channel over HID.
#pragma once

#include "bar/settings/settingstransfer.h"
#include "device/compositedevice.h"
#include "norvamd/dfuutillocator.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace hid {
using command_t = std::vector<uint8_t>;
}

// The bar's fixed commands. Byte 0 of a request is its report number; an
// acknowledgement entry holds the first byte of the answering report and the
// number of value bytes that follow it.
namespace barcmd {
inline const hid::command_t GET_FW_VERSION{0x03, 0x04};
inline const hid::command_t GET_FW_VERSION_ACK{0x04, 0x03};
inline const QString GET_FW_VERSION_STR = QStringLiteral("GET_FW_VERSION");
inline const hid::command_t GET_SHA{0x03, 0x08};
inline const hid::command_t GET_SHA_ACK{0x05, 0x04};
inline const QString GET_SHA_STR = QStringLiteral("GET_SHA");
inline const hid::command_t GET_MACHINE_TYPE{0x03, 0x10};
inline const hid::command_t GET_MACHINE_TYPE_ACK{0x06, 0x01};
inline const QString GET_MACHINE_TYPE_STR = QStringLiteral("GET_MACHINE_TYPE");
inline const hid::command_t START_DFU_MODE{0x03, 0x01};
inline const hid::command_t START_DFU_MODE_ACK{0x00, 0x00};
inline const QString START_DFU_MODE_STR = QStringLiteral("START_DFU_MODE");
inline const hid::command_t GET_UC_PROFILE{0x20, 0x01};
inline const hid::command_t GET_UC_PROFILE_ACK{0x22, 0x01};
inline const QString GET_UC_PROFILE_STR = QStringLiteral("GET_UC_PROFILE");
inline const hid::command_t SET_UC_PROFILE{0x21, 0x02};
inline const hid::command_t SET_UC_PROFILE_ACK{0x22, 0x00};
inline const QString SET_UC_PROFILE_STR = QStringLiteral("SET_UC_PROFILE");
inline const hid::command_t GET_WU_STATUS{0x23, 0x01};
inline const hid::command_t GET_WU_STATUS_ACK{0x25, 0x01};
inline const QString GET_WU_STATUS_STR = QStringLiteral("GET_WU_STATUS");
inline const hid::command_t SET_WU_STATUS{0x24, 0x02};
inline const hid::command_t SET_WU_STATUS_ACK{0x25, 0x00};
inline const QString SET_WU_STATUS_STR = QStringLiteral("SET_WU_STATUS");
} // namespace barcmd

// Optional features a bar may have.
enum class BarFeature : qint32 { Ieee8021xAuthentication = 0 };

// The waits of the bar's firmware upgrade (bar/barupgradejob.h).
struct BarUpgradeTiming
{
    int cameraSettleMs = 2000;    // after the paired camera came back from its update
    int listingPauseMs = 1000;    // between two dfu-util listings
    int listingWaitMs = 30000;    // for one listing
    int dfuEntryMs = 120000;      // for the DFU bootloader to be listed
    int transferWaitMs = 300000;  // for the download
    int killWaitMs = 5000;        // for a killed dfu-util to end
    int applyWaitMs = 60000;      // while the bar writes its image and reboots
};

// How long the bar waits for things: each wait has its documented value as the
// default. The registry hands its own to the bars it makes; tests shorten them.
struct BarTiming
{
    int requestDeadlineMs = 20000; // a retrying request gives up after this
    int retryPauseMs = 250;        // between two tries of a request
    int commandReadMs = 250;       // each read for a fixed command
    int setterAckReadMs = 500;     // each read for a UC profile or auto-update write
    int probeReadMs = 500;         // each read of a schema probe
    int settingsGetReadMs = 1000;  // each read for a settings read
    int settingsSetReadMs = 2000;  // each read for a settings write, packet or packet ack
    int packetAckReadMs = 1000;    // each read for an acknowledgement that takes any settings reply (sendPacketAck_)
    int restartWaitMs = 25000;     // for the paired camera to come back after a restart
    int deferredInitMs = 100;      // from construction to queuing the schema detection
    BarUpgradeTiming upgrade;
    // Each of the destruction's two waits for a running job (CompositeDevice::endWork).
    int poolWaitMs = CompositeDevice::kDefaultPoolWaitMs;
};

class BarDevice : public CompositeDevice
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject hidSettings READ hidSettings WRITE setHidSettings NOTIFY hidSettingsChanged)
public:
    using Timing = BarTiming;

    // `dfuUtil` finds the DFU download program for the firmware upgrade.
    BarDevice(const QString& id, usb::hid::Controller* hidController, QObject* parent = nullptr,
              const Timing& timing = Timing(), const DfuUtilLocator& dfuUtil = DfuUtilLocator());
    ~BarDevice() override;

    nmd::DeviceType deviceType() const override { return nmd::DeviceType::Bar; }

    // The firmware upgrade from a bundle (.pfa): startFwUpgrade accepts a
    // readable regular file below 4 GiB and sets the upgrade state Pending,
    // or warns; both once the file was opened, on the logical device's pool
    // (it returns at once: the open may take long, or never end). A stop of
    // the upgrade before that leaves the state alone. sendFwUpgrade queues
    // the upgrade job (bar/barupgradejob.h) on the same pool, after the
    // starts queued before it, for the file last accepted, and returns at
    // once.
    void startFwUpgrade(const QString& path) override;
    void sendFwUpgrade() override;
    // The file the last start accepted, taken by the upgrade job that runs with it: a later job never reuses it. A
    // start whose file cannot be used takes back what an earlier start accepted, and says so (setFwUpgradeError); a
    // job then finds no file, and sends nothing. `refused`: whether the last start was refused (its refusal was
    // told). On the logical device's pool, where the starts and the jobs run.
    QString takeAcceptedFwFile(bool* refused);
    // A stop of the upgrade ends a wait for the paired camera's return: its
    // job stops at once rather than once the camera is back (the job itself
    // watches its logical device's run, bar/barupgradejob.h).
    void stopFwUpgradeWork() override;
    bool ucProfileChangeNeedsRestart(int ucProfile) override;
    bool supportsPeopleCount() const override;
    QString getFirmwareVersion() override;
    // The fencing of the camera paired with the bar; null without one. On the
    // registry's thread.
    CameraFencing* getCameraFencing() const override;
    QVariantMap get_fwInfo_() override;
    qint32 get_ucProfile_() override;
    bool set_ucProfile_(const qint32& value) override;
    qint32 get_fwAutoUpdate_() override;
    bool set_fwAutoUpdate_(const qint32& value) override;

    // One request on the interface of `usageType`, written afresh every
    // `retryPauseMs` until `onReply` accepts an answer (a report that starts
    // with ack[0] and is longer than ack[1]), the device goes or its logical
    // device is locked, or the request deadline passed. True when an answer
    // was accepted. A running firmware upgrade stops no request: the upgrade
    // reads the bar's version while it runs, and what must not come between
    // its steps is kept out by the lock the upgrade's restarts take.
    bool hidGetWithRetry(hid::command_t request, hid::command_t ack, usb::hid::UsageType usageType,
                         std::function<bool(const QByteArray&)>&& onReply, int timeoutMs, const QString& label);

    // Runs `command` on the paired device. When `estimate` (empty: the restart
    // wait) says it restarts the device, waits until the logical device
    // releases a lock or the estimate passed: true when it was released. The
    // paired device is held while `estimate` and `command` run, so its
    // destruction waits for them (device/liveness.h); one that is already
    // going counts as none. The logical device going ends the wait.
    bool invokeForSecondaryDevice(const std::function<bool(CompositeDevice*)>& command,
                                  const std::function<int(CompositeDevice*)>& estimate);
    // "QTX" and the first run of digits in the paired camera's name; empty without one.
    QString getSecondaryDeviceModelString() const;

    // Tells the bar to restart into its DFU bootloader: 03 01, written once on
    // a handle of its own to the command interface, on the caller's thread.
    // Nothing answers it. True when the report was written.
    bool startDFUMode();

    // Settings schema and features. The version is published once the bar
    // answered a probe; until then it is empty, and "1.0.0" when no probe was
    // answered. A settings request on a bar whose version is not confirmed
    // probes first.
    QString getSchemaVersion() const;
    bool supportsFeature(BarFeature feature) const;

    // Settings, blocking on the caller's thread.
    QJsonObject get_hidSettings_();
    bool set_hidSettings_(const QJsonObject& settings);
    // Settings on the HID work pool: the outcome arrives as hidSettingsChanged
    // (after every read, and after a write the bar took).
    void get_hidSettings();
    void set_hidSettings(const QJsonObject& settings);

    // Packets and their acknowledgements, on the caller's thread. An
    // acknowledgement ("ver" the bar's schema version as it stands, "seq",
    // "type" "ack", "idx", "seq_set") confirms packet `idx` of the set
    // `seq_set`; the bar answers it with the next packet.
    //
    // The report of the acknowledgement.
    hid::command_t createAckCommand_(quint32 seq, int idx, uint32_t seq_set);
    // Writes the acknowledgement of the last packet once; nothing answers it.
    void sendFinalPacketAck_(quint32 seq, int idx, uint32_t seq_set);
    // Sends the acknowledgement through the retrying request until any
    // settings reply comes, whatever it holds, or the request gives up.
    void sendPacketAck_(quint32 seq, int idx, uint32_t seq_set);
    // The packet object of `packet` as a message of `type` and sequence number
    // `seq`, in the bar's schema version.
    QJsonObject createPacketJson_(const LargePacketHandler::PacketInfo& packet, const QString& type, uint32_t seq);
    // One debug line on a packet: its label, number, size and CRC. Its bytes
    // are a slice of a packed settings message, which may hold the 802.1X
    // secrets and cannot be redacted in pieces: only their size and CRC are
    // logged.
    void logPacketDetails_(const QString& label, int idx, int total, const QByteArray& data, uint32_t crc);

    // The settings logging (bar/settings/settingslogging.h): a redacted
    // summary of a settings object's top level, and a dump of packed bytes.
    void logSettingsContent_(const QString& label, const QJsonObject& settings);
    void logMessagePackContent_(const QString& label, const QByteArray& data);

    QJsonObject hidSettings() const;
    void setHidSettings(const QJsonObject& settings);

signals:
    void hidSettingsChanged(QJsonObject settings);

private:
    // Its destruction ends a wait for the paired camera's return.
    void stopOwnWork() override;

    enum class SchemaProbe { Supported, Refused, Unanswered, NotSent };

    void deferredInit();
    void onUsageTypeAdded(usb::hid::UsageType usageType);
    // The schema detection and the feature report, as one job on the HID pool.
    void queueSchemaDetection();
    void detectSchemaVersion();
    SchemaProbe testSchemaVersion_(const QString& version);
    void detectSupportedFeatures();
    bool schemaConfirmed() const;
    // Probes the schema when no probe was answered yet.
    void confirmSchemaVersion();

    qint32 readAuxiliaryValue(const hid::command_t& request, const hid::command_t& ack, const QString& name,
                              const char* signature);
    // Writes a UC profile or auto-update report once; true when its
    // acknowledgement (at least two bytes) came.
    bool writeAuxiliarySetting(const hid::command_t& report, uint8_t ackByte, bool& written, const QString& label);
    bool writeReport(usb::hid::HIDDevice& device, const QByteArray& report);
    bool mayTry() const;
    // Counts every lock release of `logical` as a return of the paired
    // device, and its destruction as the paired device's departure.
    void countReturnsOf(const Held<LogicalDevice>& logical);

    QJsonObject get_hidSettings_SinglePacket_(const QJsonObject& request);
    QJsonObject get_hidSettings_MultiPacket_(const QJsonObject& request);
    // Packets 2 to "total" of a read, each asked for by acknowledging the one before.
    QJsonObject receiveMultiPacketResponse_(const QJsonObject& firstPacket);
    bool set_hidSettings_SinglePacket_(const barsettings::Outgoing& message);
    bool set_hidSettings_MultiPacket_(const QList<barsettings::Outgoing>& packets);
    void storeHidSettings(const QJsonObject& settings);

    const Timing m_timing;
    const DfuUtilLocator m_dfuUtil;

    mutable QMutex m_stateMutex; // guards the members below up to the restart wait
    QJsonObject m_hidSettings;
    QString m_schemaVersion;
    QJsonObject m_hidSettingsCache;
    bool m_schemaDetected = false;  // a detection has run
    bool m_schemaConfirmed = false; // and the bar answered one of its probes
    bool m_deferredInitDone = false;

    // Returns of the paired device, counted so that one that comes before
    // the wait begins is not lost. Destruction of the bar or of the logical
    // device, and a stop of the upgrade, end the wait.
    std::condition_variable m_restartWait;
    std::mutex m_restartMutex;
    quint64 m_restartReturns = 0;
    quint64 m_restartDepartures = 0;
    quint64 m_restartWaitStops = 0;
    bool m_restartWaitCancelled = false;
    // The last start of a firmware upgrade refused its file (takeAcceptedFwFile).
    std::atomic<bool> m_fwFileRefused{false};
    // The logical device whose lock releases are counted, connected once.
    std::mutex m_returnsSourceMutex;
    Liveness::Ref m_returnsSource;
    // Last: its pools stop before any other member goes.
    DeviceWorkers m_workers{this};
};

// The content of a settings reply report of `device` in the log, redacted
// (bar/settings/settingslogging.h); nothing without a device.
void logMessagePackDataGlobal(BarDevice* device, const QString& operation, const QByteArray& data);
