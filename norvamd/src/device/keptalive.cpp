#include "device/keptalive.h"

#include <mutex>
#include <utility>
#include <vector>

void keepUntilProcessEnd(std::shared_ptr<void> object)
{
    // Never destroyed, so that nothing kept is destroyed at the process's end either.
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::shared_ptr<void>>;
    const std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(std::move(object));
}
