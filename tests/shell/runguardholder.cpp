// A process that runs as the instance of a user's private folder: `runguardholder <folder> [<run user root>
// [hold|gap|-] [report]]`, the root standing for /run/user (none when missing or empty). It prints "running" once it
// holds the instance, "second" when another instance ran, "restored" for every later start that reaches it, and ends
// with 0 when asked to quit. With "hold" it prints "locked" once it holds the lock and waits for a line on its standard
// input before it listens; with "gap" it prints "opened" once it has opened the lock's file, at its first try to take
// the lock, and waits for a line there, before the kernel lock; with "report" it tells a request to quit that it
// stopped the update of "Kato 280".
#include "app/runguard.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    if (argc < 2)
        return 2;
    RunGuard guard(&app, [] { say("restored"); }, QString::fromLocal8Bit(argv[1]),
                   argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    for (int index = 3; index < argc; ++index) {
        if (std::strcmp(argv[index], "report") == 0)
            guard.setQuitReport([](const auto& answer) { answer(QStringList{QStringLiteral("Kato 280")}); });
    }
    const auto waitForLine = [] {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
        }
    };
    if (argc > 3 && std::strcmp(argv[3], "hold") == 0) {
        guard.setBeforeListening([waitForLine] {
            say("locked");
            waitForLine();
        });
    }
    if (argc > 3 && std::strcmp(argv[3], "gap") == 0) {
        guard.setBeforeLocking([waitForLine, held = false]() mutable {
            if (std::exchange(held, true))
                return;
            say("opened");
            waitForLine();
        });
    }
    if (!guard.tryToRun()) {
        say("second");
        return 0;
    }
    say("running");
    return app.exec();
}
