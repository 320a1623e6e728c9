// The live-picture benchmark's camera in a peer's process (gst-launch-1.0), loaded ahead of everything else after
// the emulated capture nodes (LD_PRELOAD="libnorva_emulated_v4l2.so libnorva_livepicture_probe.so"):
//
//   NORVA_LIVEPICTURE_NODE      the node to plug ("/dev/video0"): the benchmark's camera, 1920x1080 motion JPEG at
//                               30 frames a second, sending the pictures of
//   NORVA_LIVEPICTURE_PICTURES  the folder of the numbered pictures (00.jpg, 01.jpg, ...)
//   NORVA_LIVEPICTURE_REPORT    where to write, when the process ends, every picture the camera sent and every
//                               swap of the drawing that showed a picture the peer had not shown yet
//
// A peer's pipeline (v4l2src ! jpegdec ! ... ! glimagesink) takes, decodes and draws each picture on one thread, and
// the next is taken only once the last is drawn: the picture a swap shows is the one taken last. The report's lines:
//   sent <ns> <lost 0|1> <taken ns, 0 when never>
//   shown <swap ns> <picture number>
#include "emulatedv4l2.h"

#include <linux/videodev2.h>

#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::vector<std::vector<uint8_t>> readPictures(const char* folder)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (int number = 0;; ++number) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%02d.jpg", folder, number);
        std::FILE* file = std::fopen(path, "rb");
        if (!file)
            break;
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        size_t read = 0;
        while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + read);
        std::fclose(file);
        pictures.push_back(std::move(bytes));
    }
    return pictures;
}

class Probe
{
public:
    Probe()
    {
        const char* node = std::getenv("NORVA_LIVEPICTURE_NODE");
        const char* folder = std::getenv("NORVA_LIVEPICTURE_PICTURES");
        const char* report = std::getenv("NORVA_LIVEPICTURE_REPORT");
        if (!node || !folder || !report)
            return;
        emu::v4l2::CameraSpec spec;
        spec.formats = {{V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30}}}}};
        spec.controls = emu::v4l2::uvcControls();
        spec.jpegs = readPictures(folder);
        if (spec.jpegs.empty())
            return;
        m_report = report;
        m_camera = emu::v4l2::plug(node, spec);
    }

    ~Probe()
    {
        if (!m_camera)
            return;
        std::FILE* file = std::fopen(m_report.c_str(), "w");
        if (!file)
            return;
        for (const emu::v4l2::SentPicture& picture : m_camera->sentPictures())
            std::fprintf(file, "sent %lld %d %lld\n", static_cast<long long>(picture.sentNs), picture.lost ? 1 : 0,
                         static_cast<long long>(picture.takenNs));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [swapNs, picture] : m_shown)
            std::fprintf(file, "shown %lld %lld\n", static_cast<long long>(swapNs), static_cast<long long>(picture));
        std::fclose(file);
    }

    void swapped()
    {
        if (!m_camera)
            return;
        const int64_t now = monotonicNs();
        const int64_t picture = m_camera->lastPictureTaken();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (picture >= 0 && picture != m_lastShown)
            m_shown.emplace_back(now, picture);
        m_lastShown = picture;
    }

private:
    std::string m_report;
    std::shared_ptr<emu::v4l2::Camera> m_camera;
    std::mutex m_mutex;
    std::vector<std::pair<int64_t, int64_t>> m_shown;
    int64_t m_lastShown = -1;
};

Probe& probe()
{
    static Probe instance;
    return instance;
}

// Plugged before the peer's main, so that its v4l2src finds the node.
__attribute__((constructor)) void plugAtLoad()
{
    probe();
}

} // namespace

// The two ways GStreamer's OpenGL sink shows a drawn frame on X.
extern "C" void glXSwapBuffers(void* display, unsigned long drawable)
{
    using Swap = void (*)(void*, unsigned long);
    static const auto next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    next(display, drawable);
    probe().swapped();
}

extern "C" unsigned eglSwapBuffers(void* display, void* surface)
{
    using Swap = unsigned (*)(void*, void*);
    static const auto next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "eglSwapBuffers"));
    const unsigned result = next(display, surface);
    probe().swapped();
    return result;
}
