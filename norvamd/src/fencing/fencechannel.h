// What a camera's fencing uses of its camera: requests on the camera's
// Command interface, jobs on the camera's HID pool, and the camera's id,
// firmware version and liveness. The camera implements it and hands itself to
// the fencing it makes, which keeps it for the camera's life; so the fencing
// knows no more of the camera than this.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fence {

// A request or acknowledgement entry: the first bytes of its report.
using Bytes = std::vector<uint8_t>;

// The payload of an answer: report bytes 7 to 62.
constexpr int kMaxAnswerPayload = 56;

class CommandChannel
{
public:
    // The camera's device id ("vvvv:pppp-location").
    virtual QString channelDeviceId() const = 0;
    // The camera's firmware version as last read ("1.2.0"); empty when not known.
    virtual QString channelFirmwareVersion() = 0;
    // Whether the camera is alive and not being destroyed.
    virtual bool channelAlive() const = 0;

    // One request on the Command interface (its header `command`, then
    // `payload`) and the payload of its answer, the report that begins with
    // `ack`, waited for `timeoutMs` at a time: nothing when the request could
    // not be written, an empty payload when no answer came.
    virtual std::optional<QByteArray> exchange(const Bytes& command, const Bytes& ack, int timeoutMs,
                                               const QString& label = {}, const QByteArray& payload = {}) = 0;
    // Writes one request on the Command interface; no answer is awaited.
    virtual bool send(const Bytes& command, const QByteArray& payload) = 0;

    // Runs `work` on the camera's HID pool, after the jobs queued before it,
    // holding the camera's access guard: `work` is told whether the camera may
    // still be used. What it returns (a publication, as of the device's job
    // helper) runs on the camera's thread while the camera is alive.
    virtual void queueGuardedCommandJob(std::function<std::function<void()>(bool cameraUsable)> work) = 0;

protected:
    ~CommandChannel() = default;
};

} // namespace fence
