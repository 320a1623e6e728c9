// The emulated bar's fixed command set: its firmware identity and DFU entry on
// the command interface, its UC profile and firmware auto-update switch on the
// auxiliary interface. Written from the wire tables:
//
//   command interface    03 04 -> 04 major minor patch      firmware version
//                        03 08 -> 05 s0 s1 s2 s3            source revision
//                        03 10 -> 06 type                   machine type
//                        03 01 -> (no reply)                enter DFU mode
//   auxiliary interface  20 01 -> 22 profile                read UC profile
//                        21 pp -> 22 pp                     write UC profile
//                        23 01 -> 25 status                 read auto-update
//                        24 ss -> 25 ss                     write auto-update
//
// A request the bar does not know gets no reply.
#pragma once

#include "hidbus.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace emu {

class BarCommands
{
public:
    // Replies to reports written on each interface.
    QList<Report> respondCommand(const QByteArray& written);
    QList<Report> respondAuxiliary(const QByteArray& written);

    // What the bar reports and keeps.
    void setFirmwareVersion(quint8 major, quint8 minor, quint8 patch);
    void setRevision(const QByteArray& fourBytes);
    void setMachineType(quint8 type);
    void setUcProfile(quint8 profile);
    void setAutoUpdate(quint8 status);
    int ucProfile() const;
    int autoUpdate() const;
    int dfuRequests() const;
    // Called (outside the bar's lock) when the bar is told to enter DFU mode.
    void setOnDfu(std::function<void()> onDfu);

    // Fault switches.
    // Every reply is produced this long after the request.
    void setReplyDelay(int ms);
    // Every reply is cut, or padded with zero bytes, to this many bytes.
    void setReplyLength(std::optional<int> length);
    // An unrelated report comes before every reply.
    void setUnrelatedReportFirst(bool on);

private:
    QList<Report> reply(QByteArray data) const;

    mutable std::mutex m_mutex;
    std::array<quint8, 3> m_version{1, 2, 30};
    QByteArray m_revision = QByteArray::fromHex("0a1b2c3d");
    quint8 m_machineType = 1;
    quint8 m_ucProfile = 0;
    quint8 m_autoUpdate = 1;
    int m_dfuRequests = 0;
    std::function<void()> m_onDfu;
    int m_replyDelayMs = 0;
    std::optional<int> m_replyLength;
    bool m_unrelatedFirst = false;
};

} // namespace emu
