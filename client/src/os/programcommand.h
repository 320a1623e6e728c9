// The program as the user who runs it can start it again from a shell, for the commands the program prints as
// advice: a user who built it with scripts/run, or runs it from a folder of their own, has no command of its name.
#pragma once

#include <QString>

namespace os {

// `name` (the program file's name) where looking it up on PATH finds this very program (`foundOnPath`, the lookup's
// answer, names the same file as `programFile`); else the program's full path. A shell word (utils::shellWord).
QString programCommand(const QString& programFile, const QString& foundOnPath);

// The same for this process: QCoreApplication::applicationFilePath() against PATH's answer for its name.
QString programCommand();

} // namespace os
