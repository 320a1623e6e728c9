/*
 * Picks the dfu-util to run: the first candidate, in list order, whose path is absolute and names
 * an executable file, or an empty result when none does.
 */
#include "norvamd/dfuutillocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

QList<DfuUtilLocator::Candidate> DfuUtilLocator::defaultCandidates()
{
    QList<Candidate> candidates;
    // applicationDirPath() needs the application object; without one only the system's path is
    // offered.
    if (QCoreApplication::instance()) {
        candidates.append({QDir::cleanPath(QCoreApplication::applicationDirPath()
                                           + QStringLiteral("/../lib/norva-camera-controller/dfu-util/dfu-util")),
                           true});
    }
    candidates.append({QStringLiteral("/usr/bin/dfu-util"), false});
    return candidates;
}

DfuUtilLocator::DfuUtilLocator(QList<Candidate> candidates) : m_candidates(std::move(candidates)) {}

DfuUtilProgram DfuUtilLocator::locate() const
{
    for (const Candidate& candidate : m_candidates) {
        const QFileInfo info(candidate.path);
        // A relative path would depend on the working directory. QFileInfo follows links, so a
        // link to an executable file passes.
        if (info.isRelative() || !info.isFile() || !info.isExecutable())
            continue;
        const QString path = info.absoluteFilePath();
        // Only an own copy gets its folder, with a closing slash: "/a/dfu-util/dfu-util" gives
        // "/a/dfu-util/".
        return {path, candidate.ownCopy ? info.absolutePath() + QLatin1Char('/') : QString()};
    }
    return {};
}
