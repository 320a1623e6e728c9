// The emulated camera's side of its firmware upload. Written from the wire
// format:
//
//   command interface (usage page 0xFF00)
//     AA BB CC 22 00 04 00 s3 s2 s1 s0   upgrade: the image size, 32 bits, big-endian
//     AA BB CC 22 01 01 00 st            its answer: 0 accepted, a transfer of that size armed
//     AA BB CC 22 02 01 00 cs            the upload is complete: cs, the 8-bit sum of the image
//     AA BB CC 22 03 01 00 st            its answer: 0 when ceil(size / 510) data reports came and
//                                        the image bytes they carried sum to cs; then it installs
//     AA BB CC 22 04 00 00 pp            pushed while it installs: pp the progress, signed, in percent
//     AA BB CC 20 15 05 00 "1.0.0"       the answer to a firmware version request (20 14) of another
//                                        handle, which every handle open on the interface receives
//   data interface (usage page 0xFF01)
//     BB 00 <510 bytes>                  512 bytes: the next 510 bytes of the image, the last
//                                        report zero-filled after the image's end
//
// Every request is answered with its status; any other answer refuses. The
// install pushes the progress values the test gives, one each interval after
// the answer, and then the camera restarts.
#pragma once

#include "camera/cameracommands.h"
#include "hidbus.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace emu {

class CameraUpload
{
public:
    struct Install
    {
        QList<qint8> progress{0, 50, 100}; // pushed in order, repeats and negatives as they stand
        int intervalMs = 2;                // from the answer to the first report, and between reports (0: at once)
        bool repeatLast = false;           // stuck: the last value again every interval, for ever
        bool restarts = true;              // the camera restarts once the last value is out
        int restartDelayMs = 50;           // after the last value
        int otherAnswers = 0;              // answers to another handle's requests right before each value
    };

    // Data reports are counted from 1 as they are written.
    struct Faults
    {
        int loseReport = 0;  // this report never reaches the camera
        int alterReport = 0; // this report reaches it with its first image byte changed
        int refuseWrite = 0; // writing this report fails (the HID bus's write refusal)
        int unplugAfter = 0; // the camera is unplugged for good once this report came
    };

    using Answer = CameraCommands::UpgradeAnswer;

    using Scheduler = std::function<void(int delayMs, std::function<void()> task)>;

    // START_UPGRADE (code 00) and UPLOAD_FILE_COMPLETE (code 02) that the camera accepted.
    Answer request(quint8 code, const QByteArray& payload);
    // A report written to the data interface.
    QList<Report> data(const QByteArray& written);
    // The data interface's write refusal; runs under the HID bus's lock.
    bool refusesWrite(const QByteArray& report);

    void setInstall(const Install& install);
    void setFaults(const Faults& faults);
    // A write that stalls, as at a device that stops taking reports: data report `report` (counted from 1 as
    // written since the start; 0: none) reaches the camera, and its write returns only once resume() is called or
    // the camera is detached.
    void stallWriteOf(int report);
    // The write of that report waits now.
    bool writeStalled() const;
    void resume();

    // What the camera saw of its last transfer.
    std::optional<quint32> announcedSize() const;
    int dataReports() const;  // data reports that reached it
    QByteArray image() const; // the image bytes they carried
    int installs() const;     // confirmations it accepted

    // Wiring by the emulated camera: where progress goes, how it schedules,
    // and what a restart and an unplug do.
    void setCommandInterface(std::shared_ptr<HidInterface> command);
    void setScheduler(Scheduler scheduler);
    void setOnRestart(std::function<void()> onRestart);
    void setOnUnplug(std::function<void()> onUnplug);

private:
    Answer start(const QByteArray& payload);
    Answer complete(const QByteArray& payload);
    void repeat(quint64 generation, QByteArray report, int intervalMs);
    void restartAfterInstall(quint64 generation);

    mutable std::mutex m_mutex;
    Install m_install;
    Faults m_faults;
    bool m_armed = false;
    bool m_broken = false;
    std::optional<quint32> m_size;
    int m_written = 0;  // data reports written since the start
    int m_received = 0; // of those, the ones that reached the camera
    QByteArray m_image;
    quint8 m_sum = 0;
    int m_installs = 0;
    quint64 m_generation = 0; // a new start or a detach ends the pushes of the one before
    std::shared_ptr<HidInterface> m_command;
    Scheduler m_scheduler;
    std::function<void()> m_onRestart;
    std::function<void()> m_onUnplug;
    int m_stallAt = 0;
    bool m_stalling = false;
    bool m_resumed = false;
    std::condition_variable m_resumedChanged;
    // Read by the write refusal under the bus's lock, so atomics of their own.
    std::atomic<int> m_refuseWrite{0};
    std::atomic<int> m_attempts{0};
};

} // namespace emu
