// The program's own log of an end-to-end run that failed, for a look at what it did: the run's folder goes with the
// test. As the test function ends failed, its last lines are printed among the test's output (which a CI lane keeps),
// and the whole log is copied into the folder that the environment variable named at construction names, when set.
// The program's own rules log little; the run is given rules of its own for what the test is about (the form of
// QT_LOGGING_RULES, which the program's rules give way to).
#pragma once

#include "appprocess.h"

#include <QtTest/qtestcase.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace apptest {

class KeptLog
{
public:
    // `app` outlives this object: declare it after the run, before its start.
    KeptLog(App& app, const char* folderVariable, const QString& rules)
        : m_app(app)
        , m_folderVariable(folderVariable)
    {
        app.setEnvironment(QStringLiteral("QT_LOGGING_RULES"), rules);
    }
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;

    ~KeptLog()
    {
        if (!QTest::currentTestFailed())
            return;
        const QString log = m_app.logFolder() + QStringLiteral("/ncc.log");
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("the program's log cannot be read: %s", qPrintable(log));
            return;
        }
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        qWarning("the program's log, its last %d lines of %d:\n%s", int(qMin(lines.size(), kLinesShown)),
                 int(lines.size()), qPrintable(lines.mid(qMax(qsizetype(0), lines.size() - kLinesShown)).join(u'\n')));
        const QString folder = qEnvironmentVariable(m_folderVariable);
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        // The test function and its row name the copy.
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (const char* tag = QTest::currentDataTag(); tag && *tag)
            name += u'-' + QString::fromUtf8(tag);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
        const QString copy = QDir(folder).filePath(name + QStringLiteral("-ncc.log"));
        QFile::remove(copy);
        if (QFile::copy(log, copy))
            qWarning("the program's log: %s", qPrintable(copy));
    }

    // What a restart's end is made of: the view model's locks and words, the logical devices' locks, members and
    // returns, the registry's devices and restarts, the device monitor's attaches and detaches.
    static QString restartRules()
    {
        return QStringLiteral("dvm_.info=true;ldev.debug=true;ctrl.debug=true;dmon.info=true");
    }

private:
    static constexpr qsizetype kLinesShown = 400;

    const App& m_app;
    const char* m_folderVariable;
};

} // namespace apptest
