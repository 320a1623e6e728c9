// For tests of files their user may not read or write. Root reads and writes past a file's mode; a test run as root
// gives that up first, for itself and the programs it starts, so that a file of mode 0000 is one it cannot open.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvatest {

// Whether this process, and what it starts from now on, meets file modes as a user does: always for a user; for
// root once it has given up CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for good (false where it may not).
inline bool honourFileModes()
{
    if (::geteuid() != 0)
        return true;
    constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Out of the bounding set, so that a program started later does not get them back from its exec.
    for (const int capability : kOverrides) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : kOverrides) {
        const __u32 bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace norvatest
