#include "os/linux/launchatlogin.h"

namespace utils {

// Registration is not available yet: the application never starts at login, and a change is refused.

bool getLaunchOnStart()
{
    return false;
}

bool setLaunchOnStart(bool /*enable*/)
{
    return false;
}

} // namespace utils
