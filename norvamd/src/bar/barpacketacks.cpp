// The bar's packet operations beside the settings transfers: the
// acknowledgements of a packet read, the packet object in the bar's schema
// version, and the settings logging as the bar's own.
#include "bar/bardevice.h"

#include "bar/settings/settingscodec.h"
#include "bar/settings/settingslogging.h"
#include "core/logging.h"
#include "qtutils.h"

namespace {

// Any settings reply report ends an acknowledgement's exchange.
const hid::command_t kSettingsReply{static_cast<uint8_t>(barsettings::ReplyReportId), 0x00};

} // namespace

hid::command_t BarDevice::createAckCommand_(quint32 seq, int idx, uint32_t seq_set)
{
    return barsettings::getPreparedSettingsCommand(barsettings::ackMessage(seq, idx, seq_set, getSchemaVersion()));
}

void BarDevice::sendFinalPacketAck_(quint32 seq, int idx, uint32_t seq_set)
{
    qCDebug(bar_) << "Sending final ACK for last packet" << idx;
    const hid::command_t writeCmd = createAckCommand_(seq, idx, seq_set);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Settings));
    if (hidWrite(device, writeCmd.data(), writeCmd.size()))
        qCDebug(bar_) << "Sent final ACK for packet" << idx << "seq_set:" << seq_set;
    else
        qCWarning(bar_) << "Failed to send final ACK for packet" << idx;
}

// The reply is decoded for its log lines only: whatever the bar answers, the
// acknowledgement counts as delivered.
void BarDevice::sendPacketAck_(quint32 seq, int idx, uint32_t seq_set)
{
    hidGetWithRetry(
        createAckCommand_(seq, idx, seq_set), kSettingsReply, usb::hid::Settings,
        [idx, seq_set](const QByteArray& report) {
            barsettings::decodeSettingsData(report);
            qCDebug(bar_) << "Sent ACK for packet" << idx << "seq_set:" << seq_set;
            return true;
        },
        m_timing.packetAckReadMs, QStringLiteral("SEND_PACKET_ACK_%1").arg(idx));
}

QJsonObject BarDevice::createPacketJson_(const LargePacketHandler::PacketInfo& packet, const QString& type,
                                         uint32_t seq)
{
    return LargePacketHandler::packetToJson(packet, type, getSchemaVersion(), seq);
}

void BarDevice::logPacketDetails_(const QString& label, int idx, int total, const QByteArray& data, uint32_t crc)
{
    qCDebug(bar_) << "Packet Details (" << label << ") -" << "idx:" << idx << "total:" << total
                  << "size:" << data.size() << "CRC:" << utils::hexNumber(crc);
}

void BarDevice::logSettingsContent_(const QString& label, const QJsonObject& settings)
{
    barsettings::logSettingsContent(label, settings);
}

void BarDevice::logMessagePackContent_(const QString& label, const QByteArray& data)
{
    barsettings::logMessagePackContent(label, data);
}

void logMessagePackDataGlobal(BarDevice* device, const QString& operation, const QByteArray& data)
{
    if (device)
        barsettings::logReplyContent(operation, data);
}
