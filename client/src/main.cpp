#include "app/runapplication.h"
#include "os/linux/terminationsignals.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits it: the termination signals reach the one thread that
    // takes them, whatever another thread is stuck in.
    TerminationSignals::blockInEveryThread();
    return runApplication(argc, argv);
}
