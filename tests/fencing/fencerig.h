// What the fencing tests share: the camera rig with its fencing object, and
// helpers that plant a fence in the emulated camera, refuse chosen fence
// writes, read the request codes the camera received, capture the fencing's
// log lines and wait for the camera's HID pool.
#pragma once

#include "camera/camerarig.h"
#include "eventwait.h"
#include "logtap.h"
#include "norvamd/camerafencing.h"

#include <QPointF>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <functional>

namespace fencerig {

using State = emu::CameraCommands::State;
using Fault = emu::CameraCommands::Fault;
using Request = emu::CameraCommands::Request;

// A float as the camera holds it: four bytes, least significant first.
inline QByteArray floatBytes(float value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The camera holds these vertices and reports their number.
inline void plantVertices(State& state, const QList<QPointF>& vertices)
{
    state.fenceVertexCount = static_cast<quint8>(vertices.size());
    for (int i = 0; i < vertices.size(); ++i)
        state.fenceVertices[i] = floatBytes(float(vertices[i].x())) + floatBytes(float(vertices[i].y()));
}

// Refuses the writes of fence command `code`; for a vertex (60), of vertex `index` only.
inline std::function<bool(const QByteArray&)> refusing(quint8 code, int index = -1)
{
    return [code, index](const QByteArray& report) {
        return report.size() > 7 && quint8(report.at(4)) == code && (index < 0 || quint8(report.at(7)) == index);
    };
}

// The codes of the requests the camera received, in order.
inline QList<int> codes(const QList<Request>& requests)
{
    QList<int> result;
    for (const Request& request : requests)
        result.append(request.code);
    return result;
}

// Whole reports, each given before its zero fill.
inline QList<QByteArray> reports(const QStringList& texts)
{
    QList<QByteArray> result;
    for (const QString& text : texts)
        result.append(rig::report(text.toLatin1().constData()));
    return result;
}

// The lines the fencing writes to its log category while it lives; no message goes on.
class LogCapture
{
public:
    QStringList lines() const { return m_capture.texts(); }

    // Whether `expected` appear among the lines, in this order.
    bool containsInOrder(const QStringList& expected) const
    {
        const QStringList all = lines();
        qsizetype at = 0;
        for (const QString& line : expected) {
            at = all.indexOf(line, at);
            if (at < 0) {
                qWarning().noquote() << "missing log line:" << line;
                return false;
            }
            ++at;
        }
        return true;
    }

private:
    norvatest::LogCapture m_capture{norvatest::inCategory("norva.camerafencing"), norvatest::noMessage};
};

// Waits until every job queued on the camera's HID pool before this call has
// run and its publication has been delivered.
inline bool drainJobs(CameraDevice& camera)
{
    bool drained = false;
    camera.queueCommandJob([&drained] { return [&drained] { drained = true; }; });
    return norvatest::waitFor([&drained] { return drained; });
}

// A camera rig whose fencing is at hand.
struct FencingRig : rig::CameraRig
{
    explicit FencingRig(const rig::Options& options = rig::withoutRestarts())
        : rig::CameraRig(options)
    {
        commands().clearRequests();
    }

    CameraFencing& fencing() { return *camera->getCameraFencing(); }
    QList<Request> takeRequests()
    {
        const QList<Request> requests = commands().requests();
        commands().clearRequests();
        return requests;
    }
};

} // namespace fencerig
