// The emulated camera's side of its HID command protocol on the command
// interface (usage page 0xFF00). Written from the wire tables:
//
//   request   AA BB CC gg cc nn 00 <payload of nn bytes>, zero-filled to 64 bytes
//   answer    AA BB CC gg aa nn 00 <payload of nn bytes>, zero-filled to 64 bytes
//
//   gg cc     aa   request payload   answer payload
//   20 A0     A1   none              status       reset to factory parameters
//   24 98     99   01                status       aging complete
//
// Status 0 means accepted. A request the camera does not know gets no answer.
#pragma once

#include "hidbus.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <functional>
#include <mutex>

namespace emu {

class CameraCommands
{
public:
    struct Request
    {
        quint8 group = 0;
        quint8 code = 0;
        QByteArray payload;
    };

    // For `interface->setResponder(camera.responder())`; the camera must stay
    // until the interface is unplugged or given another responder.
    Responder responder();
    QList<Report> respond(const QByteArray& written);

    // Requests the camera understood, in order.
    QList<Request> requests() const;

    // The status byte the camera answers the request (group, code) with.
    void setStatus(quint8 group, quint8 code, quint8 status);
    // Called (outside the camera's lock) when the camera accepted a factory reset.
    void setOnFactoryReset(std::function<void()> onReset);

    // Fault switches.
    // Every answer is produced this long after the request.
    void setReplyDelay(int ms);
    // An unrelated report comes before every answer.
    void setUnrelatedReportFirst(bool on);

private:
    QList<Report> answer(quint8 group, quint8 ackCode, const QByteArray& payload) const;

    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    QMap<QPair<quint8, quint8>, quint8> m_status;
    std::function<void()> m_onFactoryReset;
    int m_replyDelayMs = 0;
    bool m_unrelatedFirst = false;
};

} // namespace emu
