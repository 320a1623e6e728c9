/*
 * Caps glibc's malloc arenas with mallopt, after checking the environment for a cap that takes
 * precedence.
 */
#include "app/os/linux/allocatorpolicy.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace allocatorpolicy {

namespace {

bool environmentSetsLimit()
{
    // An empty value counts as unset, so GLIBC_TUNABLES is still checked.
    if (const char* value = std::getenv("MALLOC_ARENA_MAX"); value && *value)
        return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // Found anywhere in the colon-separated list, whatever value follows.
    return tunables && std::strstr(tunables, "glibc.malloc.arena_max=");
}

} // namespace

void apply()
{
    if (!environmentSetsLimit())
        mallopt(M_ARENA_MAX, kMaxArenas);
}

} // namespace allocatorpolicy
