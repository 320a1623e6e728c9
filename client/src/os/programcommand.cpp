/*
 * Picks between the bare file name and the absolute path by comparing canonical paths, then quotes
 * the result as one shell word.
 */
#include "os/programcommand.h"

#include "textescape.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace os {

QString programCommand(const QString& programFile, const QString& foundOnPath)
{
    // canonicalFilePath() is empty for a file that does not exist; without the test for that, two
    // missing files would compare equal.
    const QFileInfo program(programFile);
    const QString name = program.fileName();
    // The same file, whichever link of it each names.
    const bool same = !foundOnPath.isEmpty() && !program.canonicalFilePath().isEmpty()
                      && QFileInfo(foundOnPath).canonicalFilePath() == program.canonicalFilePath();
    return utils::shellWord(same ? name : program.absoluteFilePath());
}

QString programCommand()
{
    const QString file = QCoreApplication::applicationFilePath();
    return programCommand(file, QStandardPaths::findExecutable(QFileInfo(file).fileName()));
}

} // namespace os
