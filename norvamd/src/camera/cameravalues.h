// The camera's values, one row each (cameravalues.cpp): how the camera reads
// and writes the value over its command protocol, which property publishes
// it, and how the device controller offers it. The camera's operations and
// their non-blocking twins, the controller's operations and its forwarding of
// the camera's change signals all run from the row.
//
// A plain value is a one-byte query and a one-byte write: its row holds the
// requests, the wait, the failure value and the log texts. A special value
// is read or written by an operation of its own, which its row names.
#pragma once

#include "camera/cameraprotocol.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <variant>

class CameraDevice;

// In the order of the camera's properties; the last two belong to every
// device (the device model publishes them).
enum class CameraValue {
    EPtzAutoFraming,
    EPtzTiling,
    EPtzMaxZoom,
    EPtzMirroring,
    MicrophoneActive,
    EPtzHMirroring,
    EPtzRotate180,
    GoToEPtzPosition,
    SaveToEPtzPosition,
    ThumbnailDownload,
    MaxMaxZoom,
    UsbStandard,
    LensOptions,
    LensPosition,
    PeopleCount,
    UcProfile,
    FwAutoUpdate,
};

namespace camvalue {

constexpr int kCount = int(CameraValue::FwAutoUpdate) + 1;

using LogCategory = const QLoggingCategory& (*)();

// Which of the camera's waits (CameraTiming) each read of an answer takes.
enum class Wait { Ack, SlowAck };

enum class Byte { Unsigned, Signed };

// A one-byte query: the request without payload, the acknowledgement awaited
// (three reads at most), and byte 0 of its payload as the value.
struct Query
{
    const camcmd::Bytes* request;
    const camcmd::Bytes* ack;
    Wait wait;
    const char* label; // names the request in the wait's time-out warning; null: the unlabelled warning
    Byte byte;
    qint32 failure;    // when the request could not be written or no answer came
    const char* text;  // the debug line in "campoll" before the request
    // The debug line when no answer came: an optional first item (the
    // operation's signature), then the text, in its category.
    LogCategory noReplyCategory;
    const char* noReplySignature;
    const char* noReply;
};

// What a write sends as its one payload byte.
enum class Payload {
    LowByte, // the low 8 bits of the requested value
    Switch,  // 1 when the requested value is not 0, else 0
};

// A one-byte write. Without an acknowledgement the camera restarts to take
// the value: the write succeeds once it went out, and is announced with
// deviceWillRestart(true); no answer is read.
struct Command
{
    const camcmd::Bytes* request;
    const camcmd::Bytes* ack; // null: the camera restarts
    Wait wait;
    Payload payload;
    LogCategory category;
    const char* text; // the debug line before the request, followed by the requested value
};

using Getter = qint32 (CameraDevice::*)();
using Setter = bool (CameraDevice::*)(const qint32&);
using NoRead = std::monostate;
using NoWrite = std::monostate;

// How the value is read and written: by the row's query and command, by the
// camera's own operation for a special value, or not at all.
using Read = std::variant<NoRead, Query, Getter>;
using Write = std::variant<NoWrite, Command, Setter>;

// What the device controller checks and makes of a requested value before
// it is handed to the camera.
enum class Argument {
    None,  // no write is offered
    Value, // passed on unchanged
    Byte,  // refused outside 0-255
    Flag,  // 1 when the value is not 0, else 0
    Preset, // refused outside 0-255; the operation takes the preset as a byte
    Slot,   // a preset slot; the controller's public operation checks it
};

// How the device controller offers the value on the logical device's camera:
// the names of its operations, which the line "feature not supported" prints
// in their signatures, and the argument of the write. Null: not offered.
struct Offer
{
    const char* get;
    const char* set;
    Argument argument;
};

struct Row
{
    CameraValue value;
    // The camera's property; null for the values the device model publishes.
    int CameraDevice::*member;
    void (CameraDevice::*changed)(const int&);
    Read read;
    Write write;
    Offer offer;
};

// The row of `value`.
const Row& row(CameraValue value);

} // namespace camvalue
