#include "cameracommands.h"

namespace emu {

namespace {

constexpr int kReportLength = 64;
constexpr int kHeaderLength = 7;

const QByteArray kMagic = QByteArray::fromHex("aabbcc");

struct Command
{
    quint8 group;
    quint8 code;
    quint8 ackCode;
};

constexpr Command kResetFactoryParameters{0x20, 0xA0, 0xA1};
constexpr Command kAgingComplete{0x24, 0x98, 0x99};
constexpr Command kKnownCommands[] = {kResetFactoryParameters, kAgingComplete};

const Command* findCommand(quint8 group, quint8 code)
{
    for (const Command& command : kKnownCommands) {
        if (command.group == group && command.code == code)
            return &command;
    }
    return nullptr;
}

QByteArray frame(quint8 group, quint8 code, const QByteArray& payload)
{
    QByteArray report = kMagic;
    report.append(static_cast<char>(group));
    report.append(static_cast<char>(code));
    report.append(static_cast<char>(payload.size()));
    report.append('\0');
    report.append(payload);
    if (report.size() < kReportLength)
        report.append(QByteArray(kReportLength - report.size(), '\0'));
    return report;
}

} // namespace

Responder CameraCommands::responder()
{
    return [this](const QByteArray& written) { return respond(written); };
}

QList<Report> CameraCommands::respond(const QByteArray& written)
{
    if (written.size() < kHeaderLength || !written.startsWith(kMagic))
        return {};
    const auto group = static_cast<quint8>(written.at(3));
    const auto code = static_cast<quint8>(written.at(4));
    const Command* command = findCommand(group, code);
    if (!command)
        return {};

    const int length = static_cast<quint8>(written.at(5));
    std::function<void()> onReset;
    quint8 status = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append({group, code, written.mid(kHeaderLength, length)});
        status = m_status.value({group, code}, 0);
        if (code == kResetFactoryParameters.code && group == kResetFactoryParameters.group && status == 0)
            onReset = m_onFactoryReset;
    }
    QList<Report> reports = answer(group, command->ackCode, QByteArray(1, static_cast<char>(status)));
    if (onReset)
        onReset();
    return reports;
}

QList<Report> CameraCommands::answer(quint8 group, quint8 ackCode, const QByteArray& payload) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<Report> reports;
    if (m_unrelatedFirst)
        reports.append({frame(group, static_cast<quint8>(ackCode + 2), QByteArray(1, '\x7f')), m_replyDelayMs});
    reports.append({frame(group, ackCode, payload), m_replyDelayMs});
    return reports;
}

QList<CameraCommands::Request> CameraCommands::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CameraCommands::setStatus(quint8 group, quint8 code, quint8 status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.insert({group, code}, status);
}

void CameraCommands::setOnFactoryReset(std::function<void()> onReset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onFactoryReset = std::move(onReset);
}

void CameraCommands::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyDelayMs = ms;
}

void CameraCommands::setUnrelatedReportFirst(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unrelatedFirst = on;
}

} // namespace emu
