/*
 * Takes snapshots of a process's CPU time from /proc, turns two of them into a rate, and matches
 * the pictures sent with those shown to get counts and a median delay. A caller samples before and
 * after its window, passes both samples to the CPU calculation, and uses their times as the window
 * for the frame count. Both results thus rest on one monotonic clock, and no state is kept between
 * calls.
 */
#include "measurement.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace livepicture {
namespace {

// The name and the user and system time (in clock ticks) of /proc/<pid>[/task/<tid>]/stat.
bool readStat(const std::string& path, std::string* name, long long* ticks)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // "pid (name) state ...": the name may hold spaces and parentheses; it ends at the last ')'.
    char* open = std::strchr(text, '(');
    char* close = std::strrchr(text, ')');
    if (!open || !close || close < open)
        return false;
    *name = std::string(open + 1, close);
    long long utime = 0;
    long long stime = 0;
    // After the name: state, then fields 4 to 13, then utime (14) and stime (15).
    if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        return false;
    *ticks = utime + stime;
    return true;
}

// Threads named alike with a number go together: "llvmpipe-3" is "llvmpipe-*".
std::string threadGroup(const std::string& name)
{
    std::string group = name;
    // The whole trailing number goes, so "llvmpipe-12" joins "llvmpipe-3"; a name of digits alone
    // becomes "*".
    while (!group.empty() && std::isdigit(static_cast<unsigned char>(group.back())))
        group.pop_back();
    return group.size() < name.size() ? group + '*' : group;
}

} // namespace

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CpuSample sampleCpu(pid_t pid)
{
    CpuSample sample;
    sample.atNs = monotonicNs();
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    const std::string process = "/proc/" + std::to_string(pid);
    std::string name;
    long long ticks = 0;
    if (readStat(process + "/stat", &name, &ticks))
        sample.seconds = double(ticks) * tick;
    if (DIR* tasks = opendir((process + "/task").c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            // A thread may end between the directory listing and this read; its file is then gone
            // and the thread is skipped. Threads of one group add up.
            if (readStat(process + "/task/" + entry->d_name + "/stat", &name, &ticks))
                sample.byThreads[threadGroup(name)] += double(ticks) * tick;
        }
        closedir(tasks);
    }
    return sample;
}

CpuUse cpuUse(const CpuSample& from, const CpuSample& to)
{
    CpuUse use;
    const double wall = double(to.atNs - from.atNs) / 1e9;
    if (wall <= 0)
        return use;
    double camera = 0;
    for (const auto& [group, seconds] : to.byThreads) {
        const auto before = from.byThreads.find(group);
        // A group that is new since the first sample counts from zero. One whose threads have
        // ended can come out negative and is left out of the list, though the process total still
        // holds their time.
        const double spent = seconds - (before == from.byThreads.end() ? 0 : before->second);
        if (group == kCameraThread)
            camera = spent;
        else if (spent > 0)
            use.byThreads.emplace_back(group, spent / wall);
    }
    // With 3.0 s spent over 2 s of wall time, 0.5 s of it the camera's, this gives 1.25: more than
    // one core's worth. The floor at zero absorbs differences between the total and the thread's
    // own count.
    use.perSecond = std::max(0.0, (to.seconds - from.seconds - camera) / wall);
    std::sort(use.byThreads.begin(), use.byThreads.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return use;
}

FrameCount countFrames(const std::vector<emu::v4l2::SentPicture>& sent, const std::vector<ShownPicture>& shown,
                       int64_t fromNs, int64_t toNs)
{
    FrameCount count;
    // A picture's number is its index in `sent`, so the range check must come before the lookup.
    // The window applies to the time of sending: a picture sent just before `toNs` counts even
    // when its swap came later.
    const auto inWindow = [&](int64_t picture) {
        return picture >= 0 && size_t(picture) < sent.size() && sent[size_t(picture)].sentNs >= fromNs
               && sent[size_t(picture)].sentNs < toNs;
    };
    for (size_t picture = 0; picture < sent.size(); ++picture) {
        if (!inWindow(int64_t(picture)))
            continue;
        ++count.sent;
        if (sent[picture].takenNs != 0)
            ++count.taken;
        if (sent[picture].lost)
            ++count.lost;
    }
    std::set<int64_t> seen;
    std::vector<double> latencies;
    for (const ShownPicture& picture : shown) {
        // The first entry for a picture gives its latency and later ones are dropped, so `shown`
        // must be in swap order.
        if (!inWindow(picture.picture) || !seen.insert(picture.picture).second)
            continue;
        latencies.push_back(double(picture.swapNs - sent[size_t(picture.picture)].sentNs) / 1e6);
    }
    count.shown = int(latencies.size());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // For 10, 20, 30 and 40 ms, `middle` is 2 and the median is (20 + 30) / 2 = 25 ms.
        const size_t middle = latencies.size() / 2;
        count.medianLatencyMs = latencies.size() % 2 ? latencies[middle]
                                                     : (latencies[middle - 1] + latencies[middle]) / 2;
    }
    return count;
}

} // namespace livepicture
