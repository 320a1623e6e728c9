/*
 * Gathers facts about the running process and its machine, renders them as a plain text block and
 * appends that block to a log file. SystemInfo::current() takes the snapshot, systemInfoText()
 * turns it into text without querying the system again, and writeSystemInfoToLog() opens the file,
 * writes and closes it. Nothing is kept between calls. An empty string returned means success;
 * other text is the notice for the user.
 */
#include "logging/systeminfo.h"

#include "logging/messagehandler.h"
#include "settings/os/linux/privatefiles.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <unistd.h>

SystemInfo SystemInfo::current()
{
    SystemInfo info;
    info.applicationName = QCoreApplication::applicationName();
    info.applicationVersion = QCoreApplication::applicationVersion();
    info.qtRuntimeVersion = QString::fromLatin1(qVersion());
    info.prettyProductName = QSysInfo::prettyProductName();
    info.kernelType = QSysInfo::kernelType();
    info.kernelVersion = QSysInfo::kernelVersion();
    info.cpuArchitecture = QSysInfo::currentCpuArchitecture();
    info.logicalCpuCores = QThread::idealThreadCount();
    // The screen list belongs to QGuiApplication, so a console application, or a call before any
    // application object exists (the cast of null gives null), leaves info.screens empty.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            info.screens.append({screen->name(), screen->geometry().width(), screen->geometry().height(),
                                 screen->physicalDotsPerInchX(), screen->physicalDotsPerInchY(),
                                 screen->refreshRate()});
        }
    }
    return info;
}

QString systemInfoText(const SystemInfo& info)
{
    QString text;
    text += QStringLiteral("=== Application Information ===\n");
    // Both values go into one arg() call, so a "%2" inside the application name is not taken for a
    // placeholder, as it would be with chained calls.
    text += QStringLiteral("Application: %1 %2\n").arg(info.applicationName, info.applicationVersion);
    text += QStringLiteral("Qt Runtime Version: %1\n").arg(info.qtRuntimeVersion);
    text += QStringLiteral("\n=== System Information ===\n");
    text += QStringLiteral("OS: %1\n").arg(info.prettyProductName);
    text += QStringLiteral("Kernel: %1 %2\n").arg(info.kernelType, info.kernelVersion);
    text += QStringLiteral("CPU Architecture: %1\n").arg(info.cpuArchitecture);
    text += QStringLiteral("\n=== Hardware Information ===\n");
    text += QStringLiteral("Logical CPU Cores: %1\n").arg(info.logicalCpuCores);
    text += QStringLiteral("\n=== Display Information ===\n");
    // With no screens the heading above stays, with nothing under it.
    for (const SystemInfo::Screen& screen : info.screens) {
        text += QStringLiteral("Screen %1:\n").arg(screen.name);
        text += QStringLiteral("  Resolution: %1x%2\n").arg(screen.width).arg(screen.height);
        text += QStringLiteral("  Physical DPI: %1x%2\n").arg(screen.physicalDpiX).arg(screen.physicalDpiY);
        text += QStringLiteral("  Refresh Rate: %1Hz\n").arg(screen.refreshRate);
    }
    text += QStringLiteral("\n=== Log Start ===\n\n");
    return text;
}

QString writeSystemInfoToLog(const QString& filePath)
{
    return writeSystemInfoToLog(filePath, SystemInfo::current());
}

QString writeSystemInfoToLog(const QString& filePath, const SystemInfo& info)
{
    QString refusal;
    const int fd = os::openPrivateFile(filePath, os::OpenMode::Append, &refusal);
    if (fd < 0) {
        // Saved before the warning below, since logging can itself change errno.
        const int error = errno;
        qWarning() << "Failed to write system info to log file:" << filePath;
        return logFileStopNotice(filePath, refusal, error);
    }
    const QByteArray text = systemInfoText(info).toUtf8();
    const bool written = userfiles::writeAll(fd, text.constData(), text.size());
    // Taken before close(), which may overwrite errno; it has meaning only when the write failed.
    const int error = errno;
    ::close(fd);
    if (written)
        return {};
    // The refusal is empty here because the file did open: errno alone gives the reason.
    const QString notice = logFileStopNotice(filePath, QString(), error);
    qWarning().noquote() << "Failed to write system info to log file:" << notice;
    return notice;
}
