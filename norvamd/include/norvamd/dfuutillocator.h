// Where the DFU download program is. It receives firmware files, so it is
// looked for only in fixed places, in order: our own copy in the program's
// library folder, then the system's /usr/bin/dfu-util. Never on PATH.
#pragma once

#include <QList>
#include <QString>

// One dfu-util program to run.
struct DfuUtilProgram
{
    QString path;
    // Folder of the program's own shared libraries: set for our own copy
    // (the program's folder), empty for the system's program.
    QString libraryFolder;

    bool isNull() const { return path.isEmpty(); }
};

class DfuUtilLocator
{
public:
    struct Candidate
    {
        QString path;    // absolute; a relative path is never taken
        bool ownCopy;    // ours, with its shared libraries beside it
    };

    // <program folder>/../lib/norva-camera-controller/dfu-util/dfu-util, then /usr/bin/dfu-util.
    static QList<Candidate> defaultCandidates();

    explicit DfuUtilLocator(QList<Candidate> candidates = defaultCandidates());

    // The first candidate that is a regular, executable file (a symbolic
    // link counts by its target); a null program when there is none.
    DfuUtilProgram locate() const;
    QList<Candidate> candidates() const { return m_candidates; }

private:
    QList<Candidate> m_candidates;
};
