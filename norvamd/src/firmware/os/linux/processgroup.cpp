#include "firmware/os/linux/processgroup.h"

#include <QProcess>

#include <unistd.h>

namespace firmware::os {

void runInProcessGroupOfItsOwn(QProcess& process)
{
    // In the forked child, before exec: only async-signal-safe calls. It cannot fail there (the child is no
    // session leader and has not run another program yet).
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

} // namespace firmware::os
