/*
 * Answers the reports written to the emulated bar's two interfaces from a small set of stored
 * values. A request is matched by its leading bytes, its answer is built under the lock, and
 * reply() then shapes it with the configured delay, length and extra report. The mutex is not
 * recursive, so it is released before reply() or the DFU callback runs. Setters and getters use
 * the same mutex and may be called while requests are being answered.
 */
#include "barcommands.h"

namespace emu {

namespace {

QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray data;
    for (const quint8 value : values)
        data.append(static_cast<char>(value));
    return data;
}

// A missing byte reads as 0, so a report that is too short can be examined without a size check.
// The index must not be negative.
quint8 byteAt(const QByteArray& data, int index)
{
    return index < data.size() ? static_cast<quint8>(data.at(index)) : 0;
}

} // namespace

QList<Report> BarCommands::respondCommand(const QByteArray& written)
{
    if (byteAt(written, 0) != 0x03)
        return {};
    // The callback is copied under the lock and run after it, so it may call back into this object
    // without deadlock.
    std::function<void()> onDfu;
    QByteArray data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (byteAt(written, 1)) {
        case 0x04:
            data = bytes({0x04, m_version[0], m_version[1], m_version[2]});
            break;
        case 0x08:
            data = bytes({0x05}) + m_revision;
            break;
        case 0x10:
            data = bytes({0x06, m_machineType});
            break;
        case 0x01:
            // data stays empty here, which is how this request ends without a reply.
            ++m_dfuRequests;
            onDfu = m_onDfu;
            break;
        default:
            break;
        }
    }
    if (onDfu)
        onDfu();
    return data.isEmpty() ? QList<Report>{} : reply(data);
}

QList<Report> BarCommands::respondAuxiliary(const QByteArray& written)
{
    QByteArray data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const quint8 value = byteAt(written, 1);
        switch (byteAt(written, 0)) {
        case 0x20:
            data = bytes({0x22, m_ucProfile});
            break;
        case 0x21:
            m_ucProfile = value;
            // A write is answered from the member just stored, in the same form as a read.
            data = bytes({0x22, m_ucProfile});
            break;
        case 0x23:
            data = bytes({0x25, m_autoUpdate});
            break;
        case 0x24:
            m_autoUpdate = value;
            data = bytes({0x25, m_autoUpdate});
            break;
        default:
            break;
        }
    }
    return data.isEmpty() ? QList<Report>{} : reply(data);
}

QList<Report> BarCommands::reply(QByteArray data) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_replyLength) {
        // truncate() shortens only, and the padding then fills what is missing. The reply 04 01 02
        // 1E becomes 04 01 at length 2 and 04 01 02 1E 00 00 at length 6.
        data.truncate(*m_replyLength);
        data.append(QByteArray(*m_replyLength - data.size(), '\0'));
    }
    QList<Report> replies;
    // The extra report keeps its own two bytes whatever length is set, and carries the same delay
    // as the real reply.
    if (m_unrelatedFirst)
        replies.append({bytes({0x7E, 0x00}), m_replyDelayMs});
    replies.append({data, m_replyDelayMs});
    return replies;
}

void BarCommands::setFirmwareVersion(quint8 major, quint8 minor, quint8 patch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = {major, minor, patch};
}

void BarCommands::setRevision(const QByteArray& fourBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Longer input is cut to four bytes; shorter input is kept as it is and makes the reply
    // shorter.
    m_revision = fourBytes.left(4);
}

void BarCommands::setMachineType(quint8 type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_machineType = type;
}

void BarCommands::setUcProfile(quint8 profile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ucProfile = profile;
}

void BarCommands::setAutoUpdate(quint8 status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoUpdate = status;
}

int BarCommands::ucProfile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ucProfile;
}

int BarCommands::autoUpdate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_autoUpdate;
}

int BarCommands::dfuRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dfuRequests;
}

void BarCommands::setOnDfu(std::function<void()> onDfu)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onDfu = std::move(onDfu);
}

void BarCommands::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyDelayMs = ms;
}

void BarCommands::setReplyLength(std::optional<int> length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyLength = length;
}

void BarCommands::setUnrelatedReportFirst(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unrelatedFirst = on;
}

} // namespace emu
