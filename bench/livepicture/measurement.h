// What the live-picture benchmark measures of a process showing the camera's pictures, and how: the CPU time of its
// threads from /proc, and the pictures the emulated camera sent beside those that reached the screen.
#pragma once

#include "emulatedv4l2.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace livepicture {

int64_t monotonicNs();

// The CPU time of a process so far, in seconds: in all and by thread, threads named alike ("llvmpipe-0", "llvmpipe-1")
// taken together.
struct CpuSample
{
    int64_t atNs = 0;
    double seconds = 0;
    std::map<std::string, double> byThreads;
};
CpuSample sampleCpu(pid_t pid);

// The emulated camera's own thread, which fills the buffers: no work of the program's.
constexpr char kCameraThread[] = "emulated-camera";

// CPU seconds per second between two samples, the camera's thread left out: in all and by threads, the largest first.
struct CpuUse
{
    double perSecond = 0;
    std::vector<std::pair<std::string, double>> byThreads;
};
CpuUse cpuUse(const CpuSample& from, const CpuSample& to);

// A picture on the screen: the swap that showed it first, and its number (the emulator's, counted from the plug).
struct ShownPicture
{
    int64_t swapNs = 0;
    int64_t picture = -1;
};

// Of the pictures sent in [fromNs, toNs): how many, how many reached the screen, and the median time from each
// one's arrival (its buffer's completion) to the swap that showed it.
struct FrameCount
{
    int sent = 0;
    int shown = 0;
    int taken = 0; // dequeued by the program
    int lost = 0;  // no buffer was queued for them: the program had not given the last ones back in time
    double medianLatencyMs = -1;
};
FrameCount countFrames(const std::vector<emu::v4l2::SentPicture>& sent, const std::vector<ShownPicture>& shown,
                       int64_t fromNs, int64_t toNs);

// What one subject did in its measured window, and beside it in the program's other phases.
struct Result
{
    std::string name;
    CpuUse cpu;
    FrameCount frames;
    bool drawn = true; // it draws (the decoding peer does not)
    int swaps = -1;    // of its window
    double seconds = 0;
};

} // namespace livepicture
