#include "app/os/linux/heldprocess.h"

#include <QDir>
#include <QFile>

namespace heldprocess {

namespace {

// The state letter of a thread's stat line, "<tid> (<name>) <state> ...": the name may hold blanks and parentheses,
// the state follows the last ')'. 0 when the line cannot be read.
char threadState(const QString& statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || line.size() <= nameEnd + 2 || line.at(nameEnd + 1) != ' ')
        return 0;
    return line.at(nameEnd + 2);
}

} // namespace

bool heldInKernel(qint64 pid, const QString& procRoot)
{
    if (pid <= 0)
        return false;
    const QDir tasks(procRoot + QStringLiteral("/%1/task").arg(pid));
    const QString mainThread = QString::number(pid);
    const char mainState = threadState(tasks.filePath(mainThread + QStringLiteral("/stat")));
    if (mainState != 'Z' && mainState != 'X')
        return false;
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        if (thread != mainThread && threadState(tasks.filePath(thread + QStringLiteral("/stat"))) == 'D')
            return true;
    }
    return false;
}

} // namespace heldprocess
