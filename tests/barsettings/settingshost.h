// The host side of settings exchanges with the emulated bar, on a virtual
// clock: writes go straight to the bar's settings side, its replies queue up
// with their delays, and a read waits only on the virtual clock. `exchange`
// follows the bar's retrying request: write, up to three reads of `readMs`
// each, a 250 ms pause after every failed try, no new try after 20 s.
#pragma once

#include "bar/barsettings.h"
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingstransfer.h"

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <map>
#include <optional>

class HostLink
{
public:
    explicit HostLink(emu::BarSettings& bar)
        : m_bar(bar)
    {
    }

    qint64 now() const { return m_now; }

    void write(const QByteArray& report)
    {
        for (const emu::Report& reply : m_bar.handle(report))
            m_queue.emplace(m_now + reply.delayMs, reply.data);
    }

    // True when `accept` took a reply before the deadline.
    bool exchange(const QByteArray& report, const std::function<bool(const QByteArray&)>& accept, int readMs)
    {
        const qint64 deadline = m_now + 20000;
        do {
            write(report);
            for (int read = 0; read < 3; ++read) {
                const std::optional<QByteArray> reply = this->read(readMs);
                if (reply && reply->startsWith(settings::ReplyReportId) && accept(*reply))
                    return true;
            }
            m_now += 250;
        } while (m_now < deadline);
        return false;
    }

private:
    std::optional<QByteArray> read(int timeoutMs)
    {
        const auto next = m_queue.begin();
        if (next == m_queue.end() || next->first > m_now + timeoutMs) {
            m_now += timeoutMs;
            return std::nullopt;
        }
        m_now = std::max(m_now, next->first);
        const QByteArray data = next->second;
        m_queue.erase(next);
        return data;
    }

    emu::BarSettings& m_bar;
    qint64 m_now = 0;
    std::multimap<qint64, QByteArray> m_queue;
};

// A settings read as the bar device makes it; nothing when it fails.
inline std::optional<QJsonObject> readSettings(HostLink& link, const QString& version, quint32 seq = 0x1234)
{
    const QJsonObject get = settings::envelope(QStringLiteral("get"), seq, version);
    std::optional<QJsonObject> first;
    link.exchange(getPreparedSettingsCommand(get), [&](const QByteArray& reply) {
        first = settings::acceptReply(get, reply);
        return first.has_value();
    }, 1000);
    if (!first)
        return std::nullopt;

    settings::PacketReception reception(*first, version);
    while (reception.wantsMore()) {
        bool received = false;
        link.exchange(getPreparedSettingsCommand(reception.nextAck()), [&](const QByteArray& reply) {
            return received = reception.accept(reply);
        }, 2000);
        if (!received)
            return std::nullopt;
    }
    if (const std::optional<QJsonObject> finalAck = reception.finalAck())
        link.write(getPreparedSettingsCommand(*finalAck));
    const settings::ReadResult result = reception.result();
    return result.ok() ? std::optional<QJsonObject>(result.settings) : std::nullopt;
}

// A settings write as the bar device makes it: three attempts per packet.
inline bool writeSettings(HostLink& link, const QJsonObject& values, const QString& version, quint32 seq = 0x4321)
{
    const settings::WritePlan plan = settings::prepareWrite(values, seq, version);
    if (!plan.ok())
        return false;
    for (const settings::Outgoing& outgoing : plan.reports) {
        bool acknowledged = false;
        for (int attempt = 0; attempt < (plan.multiPacket ? 3 : 1) && !acknowledged; ++attempt) {
            link.exchange(outgoing.report, [&](const QByteArray& reply) {
                return acknowledged = settings::acceptReply(outgoing.message, reply).has_value();
            }, 2000);
        }
        if (!acknowledged)
            return false;
    }
    return true;
}
