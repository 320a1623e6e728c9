/*
 * Plays the camera's side of a firmware upload. An announced size arms it, data reports then fill
 * the image and a running checksum, and a completion request compares both with what was announced
 * before it hands back timed progress reports. A mutex guards the state shared by the writing
 * thread, the scheduled callbacks and the test's setters. Scheduled work carries the generation it
 * was made in, so a new start or a detach turns it into a no-op. Faults such as a lost, altered or
 * stalled report are picked by report number, counted from 1 after each start.
 */
#include "cameraupload.h"

#include <QtEndian>

#include <algorithm>

namespace emu {

namespace {

constexpr int kCommandReportLength = 64; // the command interface's reports
constexpr int kChunk = 510;
constexpr int kDataReportLength = kChunk + 2;
constexpr quint8 kStart = 0x00;
constexpr quint8 kComplete = 0x02;
constexpr quint8 kRefused = 0x01;

const QByteArray kDataHeader = QByteArray::fromHex("bb00");

// AA BB CC 22 04 00 00 pp, zero-filled to 64 bytes.
QByteArray progressReport(qint8 progress)
{
    // Seven header bytes and the progress byte leave 56 zeros of fill. A negative progress goes
    // out as its two's complement byte, so -1 is sent as FF.
    QByteArray report = QByteArray::fromHex("aabbcc22040000");
    report.append(static_cast<char>(progress));
    report.append(QByteArray(kCommandReportLength - report.size(), '\0'));
    return report;
}

// AA BB CC 20 15 05 00 "1.0.0", zero-filled to 64 bytes: a firmware version answer.
QByteArray versionAnswer()
{
    QByteArray report = QByteArray::fromHex("aabbcc20150500") + QByteArray("1.0.0");
    report.append(QByteArray(kCommandReportLength - report.size(), '\0'));
    return report;
}

bool isDataReport(const QByteArray& report)
{
    return report.startsWith(kDataHeader);
}

} // namespace

CameraUpload::Answer CameraUpload::request(quint8 code, const QByteArray& payload)
{
    if (code == kStart)
        return start(payload);
    if (code == kComplete)
        return complete(payload);
    return {kRefused, {}};
}

CameraUpload::Answer CameraUpload::start(const QByteArray& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Repeats and restarts still scheduled from an earlier upload see another generation and stop.
    ++m_generation;
    m_armed = payload.size() == 4;
    // The size is big-endian: 00 00 04 00 announces 1024 bytes. A payload of any other length
    // leaves no size and the upload unarmed.
    m_size = m_armed ? std::optional<quint32>(qFromBigEndian<quint32>(payload.constData())) : std::nullopt;
    m_broken = false;
    m_written = 0;
    m_received = 0;
    m_image.clear();
    m_sum = 0;
    m_attempts = 0;
    return {m_armed ? quint8(0) : kRefused, {}};
}

CameraUpload::Answer CameraUpload::complete(const QByteArray& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Even a refused completion disarms, so another try needs a new start.
    const bool wasArmed = std::exchange(m_armed, false);
    // Rounds up to whole reports: 1024 bytes give (1024 + 509) / 510 = 3. The 64-bit sum keeps
    // sizes near the 32-bit limit from wrapping.
    const quint64 expected = m_size ? (quint64(*m_size) + kChunk - 1) / kChunk : 0;
    const bool whole = wasArmed && !m_broken && quint64(m_received) == expected && payload.size() == 1
                       && quint8(payload.at(0)) == m_sum;
    if (!whole)
        return {kRefused, {}};

    ++m_installs;
    Answer answer;
    const Install& install = m_install;
    // Reports due at one time come in the order given, after the answer.
    const int interval = std::max(install.intervalMs, 0);
    // Delays count from the answer: with an interval of 100 ms the first progress is due at 100,
    // the third at 300.
    for (qsizetype i = 0; i < install.progress.size(); ++i) {
        for (int other = 0; other < install.otherAnswers; ++other)
            answer.after.append({versionAnswer(), interval * int(i + 1)});
        answer.after.append({progressReport(install.progress.at(i)), interval * int(i + 1)});
    }
    const int lastAt = interval * int(install.progress.size());
    // Repeating takes precedence over restarting: a camera stuck on its last progress never
    // restarts by itself.
    if (install.repeatLast && !install.progress.isEmpty() && m_scheduler) {
        const quint64 generation = m_generation;
        const QByteArray last = progressReport(install.progress.last());
        // At least 1 ms, so that a zero interval does not reschedule without pause.
        const int every = std::max(interval, 1);
        m_scheduler(lastAt + every, [this, generation, last, every] { repeat(generation, last, every); });
    } else if (install.restarts && m_scheduler && m_onRestart) {
        const quint64 generation = m_generation;
        m_scheduler(lastAt + install.restartDelayMs, [this, generation] { restartAfterInstall(generation); });
    }
    return answer;
}

// The camera restarts after its last install report has gone out: the writer
// that asked for them has queued them (they are due from then on, however late
// its thread ran) and the last is due.
void CameraUpload::restartAfterInstall(quint64 generation)
{
    // Copied under the lock and used after it is released, because the restart callback may call
    // setters that take the same non-recursive mutex.
    std::shared_ptr<HidInterface> command;
    std::function<void()> onRestart;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (generation != m_generation)
            return;
        command = m_command;
        onRestart = m_onRestart;
    }
    if (command) {
        command->settle();
        // Reports are still queued, so look again 1 ms later instead of cutting them off.
        if (command->pendingCount() > 0) {
            m_scheduler(1, [this, generation] { restartAfterInstall(generation); });
            return;
        }
    }
    if (onRestart)
        onRestart();
}

// A stuck camera keeps telling the same progress, until it is detached or
// starts another upgrade.
void CameraUpload::repeat(quint64 generation, QByteArray report, int intervalMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation != m_generation || !m_command || !m_scheduler)
        return;
    m_command->sendReport(report);
    m_scheduler(intervalMs, [this, generation, report, intervalMs] { repeat(generation, report, intervalMs); });
}

QList<Report> CameraUpload::data(const QByteArray& written)
{
    bool unplug = false;
    bool stall = false;
    std::function<void()> onUnplug;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_armed || !isDataReport(written))
            return {};
        const int index = ++m_written;
        unplug = index == m_faults.unplugAfter;
        stall = index == m_stallAt;
        onUnplug = m_onUnplug;
        // A lost report adds neither to the count nor to the image or sum, yet it uses up its
        // number.
        if (index != m_faults.loseReport) {
            ++m_received;
            if (written.size() != kDataReportLength)
                m_broken = true;
            // The camera keeps the image's bytes and drops the fill after its end.
            const qsizetype room = qsizetype(m_size.value_or(0)) - m_image.size();
            // With 1024 bytes announced, three reports give 510, 510 and 4 bytes. Reports beyond
            // the size add nothing to the image but still count as received.
            const qsizetype taken = std::clamp<qsizetype>(written.size() - 2, 0, std::max<qsizetype>(room, 0));
            const qsizetype start = m_image.size();
            m_image.append(written.constData() + 2, taken);
            // Altered before summing, so the sum ends up one higher (modulo 256) than the
            // writer's.
            if (index == m_faults.alterReport && taken > 0)
                m_image[start] = static_cast<char>(m_image.at(start) + 1);
            const auto* bytes = reinterpret_cast<const quint8*>(m_image.constData() + start);
            unsigned sum = m_sum;
            for (qsizetype i = 0; i < taken; ++i)
                sum += bytes[i];
            // Keeps the sum modulo 256: 200 + 100 is held as 44.
            m_sum = quint8(sum);
        }
    }
    if (stall) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stalling = true;
        // Waiting releases the mutex, so writeStalled() and resume() can run meanwhile. If
        // resume() came first, the write does not block.
        m_resumedChanged.wait(lock, [this] { return m_resumed; });
        m_stalling = false;
    }
    if (unplug && onUnplug)
        onUnplug();
    return {};
}

// Call it before that report is written; the number is matched only as the report arrives.
void CameraUpload::stallWriteOf(int report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallAt = report;
    m_resumed = false;
}

bool CameraUpload::writeStalled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalling;
}

void CameraUpload::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resumed = true;
    }
    m_resumedChanged.notify_all();
}

bool CameraUpload::refusesWrite(const QByteArray& report)
{
    if (!isDataReport(report))
        return false;
    const int refused = m_refuseWrite;
    // Attempts have their own count, so a retry of the refused report gets the next number and
    // passes.
    return ++m_attempts == refused && refused > 0;
}

void CameraUpload::setInstall(const Install& install)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_install = install;
}

void CameraUpload::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    // refusesWrite() reads this copy because it does not take the mutex.
    m_refuseWrite = faults.refuseWrite;
}

std::optional<quint32> CameraUpload::announcedSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

int CameraUpload::dataReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Holds what was kept, including an altered byte, and stays readable after completion until the
// next start.
QByteArray CameraUpload::image() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_image;
}

int CameraUpload::installs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installs;
}

void CameraUpload::setCommandInterface(std::shared_ptr<HidInterface> command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!command) {
        // Detached: whatever it was doing ends, a stalled write too.
        ++m_generation;
        m_armed = false;
        // Stays true until stallWriteOf() is called again, so later writes do not block either.
        m_resumed = true;
        m_resumedChanged.notify_all();
    }
    m_command = std::move(command);
}

void CameraUpload::setScheduler(Scheduler scheduler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduler = std::move(scheduler);
}

void CameraUpload::setOnRestart(std::function<void()> onRestart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onRestart = std::move(onRestart);
}

void CameraUpload::setOnUnplug(std::function<void()> onUnplug)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onUnplug = std::move(onUnplug);
}

} // namespace emu
