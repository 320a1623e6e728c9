#include "firmware/os/linux/processgroup.h"

#include <QProcess>

#include <sys/syscall.h>
#include <unistd.h>

namespace firmware::os {

void runInProcessGroupOfItsOwn(QProcess& process)
{
    // Qt 6.4 runs the modifier in the child between a vfork-style clone (the parent's memory, the parent's stack) and
    // exec: one system call, through an entry of the C library bound here, before any child, so that the child
    // resolves no symbol (the dynamic linker binds lazily, and Qt's own child code is bound at load). It cannot fail
    // there: the child is no session leader and runs no other program yet.
    static const long bound = ::syscall(SYS_getpid);
    Q_UNUSED(bound);
    process.setChildProcessModifier([] { ::syscall(SYS_setpgid, 0, 0); });
}

} // namespace firmware::os
