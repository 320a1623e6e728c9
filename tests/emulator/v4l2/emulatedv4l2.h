// Capture nodes of emulated UVC cameras, for every program of the test's own process that reaches a camera through
// the system calls (GStreamer's v4l2src among them): the library defines open, stat, ioctl, mmap, dup and close,
// answers them for the nodes a test plugged, and passes every other call on to the C library. Linked as a shared
// library ahead of the C library, its definitions are the ones a plugin loaded later finds.
//
// A node answers as the kernel's uvcvideo driver (Linux 6.1) answers:
//   - any number of opens; the first handle that sets the format or the frame rate, or asks for buffers, owns the
//     stream ("privileges"), and the others then get EBUSY for those requests and for every buffer request, until
//     the owner asks for no buffers or closes;
//   - the format cannot change while buffers exist (EBUSY), nor the rate while streaming;
//   - buffers are memory of their own, mapped through the node or exported as a descriptor (EXPBUF), filled at the
//     mode's rate while streaming, and readable through poll when one is done;
//   - controls by V4L2 id, every write recorded; requests uvcvideo does not implement give ENOTTY;
//   - a descriptor that dup() makes of a node's is the same open, released with its last descriptor;
//   - an unplugged node: gone from the path, ENODEV for the handles still open, which poll reports hung up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace emu::v4l2 {

struct FrameSize
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> framesPerSecond; // the discrete rates, fastest first
};

struct Format
{
    uint32_t fourcc = 0; // V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV
    std::vector<FrameSize> sizes;
};

struct Control
{
    uint32_t id = 0; // V4L2_CID_...
    uint32_t type = 0; // V4L2_CTRL_TYPE_...
    std::string name;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;
    std::vector<std::string> menu; // the items of a menu control, from `minimum` on
    uint32_t manualOf = 0; // the automatic control this one is inactive under while it is on
};

struct CameraSpec
{
    std::string card = "Kato 280";
    std::vector<Format> formats;
    std::vector<Control> controls;
    std::vector<uint8_t> jpeg;                 // every picture of a motion-JPEG mode
    std::vector<std::vector<uint8_t>> jpegs;   // when not empty, the pictures of a motion-JPEG mode in turn instead
    std::array<uint8_t, 4> yuyv{0, 128, 0, 128}; // Y0 U Y1 V, repeated over every picture of a YUYV mode
};

// A picture the camera sent while streaming: picture n is spec.jpegs[n % spec.jpegs.size()].
struct SentPicture
{
    int64_t sentNs = 0;  // when it was whole in its buffer (CLOCK_MONOTONIC), the buffer's timestamp
    bool lost = false;   // no buffer was queued for it, as a picture on the bus that the driver has no room for
    int64_t takenNs = 0; // when the program dequeued its buffer; 0 until then
};

// A UVC camera's controls as uvcvideo maps them: brightness, contrast, automatic white balance and the white
// balance temperature under it, backlight compensation, power line frequency.
std::vector<Control> uvcControls();

class Camera
{
public:
    virtual ~Camera() = default;

    // The control writes (id, value) that the node took, in order.
    virtual std::vector<std::pair<uint32_t, int32_t>> controlWrites() const = 0;
    virtual int32_t controlValue(uint32_t id) const = 0;
    // The mode set last: fourcc, width, height, frames per second.
    virtual std::array<uint32_t, 4> mode() const = 0;
    virtual bool streaming() const = 0;
    // Handles open now.
    virtual int openHandles() const = 0;
    // Every picture sent since the plug, in order.
    virtual std::vector<SentPicture> sentPictures() const = 0;
    // The number of the picture whose buffer the program dequeued last; -1 before the first.
    virtual int64_t lastPictureTaken() const = 0;
    // While held, the camera sends no picture; the stream stays on.
    virtual void holdPictures(bool hold) = 0;
    // The mappings of buffers through the node (mmap), and the buffers exported as descriptors (EXPBUF), so far.
    virtual int mappings() const = 0;
    virtual int exports() const = 0;
};

// Plugs a camera at `path` ("/dev/video0"); a node already there is unplugged first.
std::shared_ptr<Camera> plug(const std::string& path, const CameraSpec& spec);
// Takes the node away, as at an unplug.
void unplug(const std::string& path);

// The library holds the process's open(), so a test that must act right when the program opens a file of its own
// (rename another file over it, or keep the opening thread in the kernel) sets a hook here: it runs after each open,
// open64, openat and openat64 of a path that is no capture node has returned, on the thread that opened, with the
// path as given and the call's result. nullptr removes it. The hook's own opens do not reach it.
using OpenHook = void (*)(const char* path, int result);
void setOpenHook(OpenHook hook);

// A child of fork() has no capture node and calls no hook: its every call goes to the C library, and takes no lock
// that a thread of the parent may have held at the fork. For a test of that: runs `whileLocked` on the calling thread
// with the lock of the nodes and descriptors held.
void withRegistryLocked(const std::function<void()>& whileLocked);

} // namespace emu::v4l2
