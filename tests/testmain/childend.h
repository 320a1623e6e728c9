// What a test starts ends with the test, however the test ends: its own teardown ends its programs, and where the
// test is killed (SIGKILL, a CTest time-out, the kernel's out-of-memory killer), the kernel kills each of them as the
// test's process goes (PR_SET_PDEATHSIG), a bus daemon, an emulated program and an X server alike.
//
// The kernel sends that signal when the thread that started the child ends, not the process: a test starts such a
// program from its main thread (a QProcess of the main thread), whose end is the process's.
#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvatest {

// The step of a child-process modifier that ties the child to `parent` (the test's process id, read before the
// start): killed as the parent's thread that started it goes; ended at once where the parent has gone already, before
// the step ran. Bare system calls, as every step in Qt's vfork-style child (DEVELOPING.md, "A step in a vfork-style
// child"); the caller binds the syscall entry before the first start (bindSyscallEntry()).
inline void endWithParent(long parent)
{
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != parent)
        ::syscall(SYS_exit_group, 127);
}

// Binds the C library's syscall entry in the test's process, before any child: the child then resolves no symbol.
inline void bindSyscallEntry()
{
    static const long bound = ::syscall(SYS_getpid);
    Q_UNUSED(bound);
}

// For a program the test starts with no other step between the fork and the exec.
inline void endsWithTest(QProcess& process)
{
    bindSyscallEntry();
    const long parent = ::getpid();
    process.setChildProcessModifier([parent] { endWithParent(parent); });
}

} // namespace norvatest
