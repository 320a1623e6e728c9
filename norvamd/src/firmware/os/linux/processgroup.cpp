#include "firmware/os/linux/processgroup.h"

#include <QProcess>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace firmware::os {

namespace {

// The kernel's signal set, all clear: what rt_sigprocmask takes (its size is the kernel's, not the C library's
// sigset_t).
const unsigned long kNoSignals = 0;

} // namespace

void runInProcessGroupOfItsOwn(QProcess& process)
{
    // Qt 6.4 runs the modifier in the child between a vfork-style clone (the parent's memory, the parent's stack) and
    // exec: bare system calls, through an entry of the C library bound here, before any child, so that the child
    // resolves no symbol (the dynamic linker binds lazily, and Qt's own child code is bound at load) and meets no
    // sanitizer's interceptor. Neither can fail there: the child is no session leader and runs no other program yet,
    // and the set is valid.
    static const long bound = ::syscall(SYS_getpid);
    Q_UNUSED(bound);
    process.setChildProcessModifier([] {
        ::syscall(SYS_setpgid, 0, 0);
        // The program blocks its termination signals in every thread (they reach one thread of its own), and exec
        // keeps a blocked mask: dfu-util starts with none blocked, so that SIGTERM and the others end it. Their
        // handlers become the default at exec; a signal the program was started with ignored stays ignored.
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kNoSignals, nullptr, sizeof kNoSignals);
    });
}

} // namespace firmware::os
