/*
 * Gathers what Qt reports about the application, the system and its screens into one string, and
 * appends that string to a log file. The text is built anew on each call, so it shows the values
 * of that moment, and the file is written through a raw descriptor that is opened and closed here.
 */
#include "app/systeminfo.h"

#include "os/linux/privatefiles.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSysInfo>
#include <QThread>

#include <unistd.h>

QString systemInfoText()
{
    QString text;
    text += QStringLiteral("=== Application Information ===\n");
    text += QStringLiteral("Application: %1 %2\n")
                .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
    text += QStringLiteral("Qt Runtime Version: %1\n").arg(QString::fromLatin1(qVersion()));
    text += QStringLiteral("\n=== System Information ===\n");
    text += QStringLiteral("OS: %1\n").arg(QSysInfo::prettyProductName());
    text += QStringLiteral("Kernel: %1 %2\n").arg(QSysInfo::kernelType(), QSysInfo::kernelVersion());
    text += QStringLiteral("CPU Architecture: %1\n").arg(QSysInfo::currentCpuArchitecture());
    text += QStringLiteral("\n=== Hardware Information ===\n");
    text += QStringLiteral("Logical CPU Cores: %1\n").arg(QThread::idealThreadCount());
    text += QStringLiteral("\n=== Display Information ===\n");
    // Screens belong to a GUI application: under a plain QCoreApplication, or before there is an
    // instance, the cast gives null and the display heading stays without entries.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            text += QStringLiteral("Screen %1:\n").arg(screen->name());
            text += QStringLiteral("  Resolution: %1x%2\n").arg(screen->geometry().width()).arg(screen->geometry().height());
            text += QStringLiteral("  Physical DPI: %1x%2\n")
                        .arg(screen->physicalDotsPerInchX())
                        .arg(screen->physicalDotsPerInchY());
            text += QStringLiteral("  Refresh Rate: %1Hz\n").arg(screen->refreshRate());
        }
    }
    text += QStringLiteral("\n=== Log Start ===\n\n");
    return text;
}

void writeSystemInfoToLog(const QString& filePath)
{
    // Append mode puts the block after what the file already holds; a negative descriptor returns
    // before anything is written or closed.
    const int fd = os::openPrivateFile(filePath, os::OpenMode::Append);
    if (fd < 0) {
        qWarning() << "Failed to write system info to log file:" << filePath;
        return;
    }
    os::writeAll(fd, systemInfoText().toUtf8());
    ::close(fd);
}
