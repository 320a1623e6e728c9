// dfu-util in a process group of its own, away from the terminal the program may run in.
//
// A terminal sends the signals its keys make to its whole foreground process group, the program's children
// included: Ctrl+C SIGINT, Ctrl+\ SIGQUIT, Ctrl+Z SIGTSTP; and when the terminal hangs up, the kernel sends SIGHUP to
// the session's leader (the shell, which sends it on to each of its jobs' process groups), and to the foreground group
// once that leader has gone. A dfu-util in the program's group would be ended by them in the middle of its write,
// behind the program's back, and its end reported as a failed transfer. In a group of its own it hears none of them:
// the program hears them, stops it (SIGTERM, then SIGKILL) and reports its one outcome, the stop.
//
// The group stays in the program's session, in the background: job control stops a background process that reads
// its terminal (SIGTTIN) or, under `stty tostop`, writes to it (SIGTTOU), and dfu-util does neither, its standard
// input being /dev/null and its output pipes to the program. Ctrl+Z stops the program alone: dfu-util goes on with
// its write (it prints a few kilobytes, which its pipes hold) and the program reads its end once it runs again.
//
// A program that ends by its own way out (its event loop, after its stop of the updates) has stopped dfu-util by then.
// One that dies at once (SIGKILL, a crash, Ctrl+\, a second signal) leaves dfu-util to itself, as a signal sent to the
// program alone always did: its next write to its output, a pipe nobody reads any more, ends it (SIGPIPE, whose
// default the program leaves alone).
#pragma once

class QProcess;

namespace firmware::os {

// From its next start on, `process` runs its program as the leader of a new process group, made in the child before
// the program runs, with no signal blocked (the program blocks its termination signals in all its threads but one,
// and a child would inherit that).
void runInProcessGroupOfItsOwn(QProcess& process);

} // namespace firmware::os
