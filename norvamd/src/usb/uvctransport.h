// The seam under the UVC controller: one class control request on a camera's
// video-control interface. On Linux the requests become V4L2 control calls on
// the camera's video node (os/linux/v4l2transport).
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace usb::uvc {

// A UVC class-specific control request, with the setup fields as the USB
// Video Class defines them and a data buffer of wLength bytes.
struct Request
{
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    uint8_t* data = nullptr;
};

enum RequestCode : uint8_t {
    SET_CUR = 0x01,
    GET_CUR = 0x81,
    GET_MIN = 0x82,
    GET_MAX = 0x83,
    GET_RES = 0x84,
    GET_DEF = 0x87,
};

inline constexpr uint8_t kRequestTypeGet = 0xA1; // device to host, class, interface
inline constexpr uint8_t kRequestTypeSet = 0x21; // host to device, class, interface

class RequestTransport
{
public:
    virtual ~RequestTransport() = default;
    // Sends one request; 0 on success, else an errno value.
    virtual int controlRequest(Request& request) = 0;
};

// A camera's capture node and the ids of the units its requests address.
struct CameraNode
{
    QString videoNode;         // the capture node, "/dev/videoN"
    int terminalId = 1;        // the camera terminal's id
    int processingUnitId = 2;  // the processing unit's id
};

// Opens the transport of one camera's capture node; null, with an errno value
// in `error`, when the node cannot be opened now.
using TransportFactory = std::function<std::shared_ptr<RequestTransport>(const CameraNode& node, int& error)>;

} // namespace usb::uvc
