// The block of system information that begins every log file.
#pragma once

#include <QList>
#include <QString>

// The facts the block tells.
struct SystemInfo {
    struct Screen {
        QString name;
        int width = 0; // geometry in device-independent pixels
        int height = 0;
        double physicalDpiX = 0;
        double physicalDpiY = 0;
        double refreshRate = 0;
    };

    QString applicationName;
    QString applicationVersion;
    QString qtRuntimeVersion; // the library in use, not the one built against
    QString prettyProductName;
    QString kernelType;
    QString kernelVersion;
    QString cpuArchitecture;
    int logicalCpuCores = 0;
    QList<Screen> screens; // in the order of the application's screen list

    // The facts of this process and machine; no screens without a GUI application.
    static SystemInfo current();
};

// The block's text: application, Qt run time, operating system, processor and displays, ending with
// "=== Log Start ===" and an empty line.
QString systemInfoText(const SystemInfo& info);

// Appends the block with the current facts to the log file at `filePath`, opened as the log file is (a private file,
// never reached through a symbolic link). "" when it went in; else, with one warning, what the user reads when the
// log file takes no line (logFileStopNotice): why, and what to do. A file that cannot be opened gets nothing.
QString writeSystemInfoToLog(const QString& filePath);
QString writeSystemInfoToLog(const QString& filePath, const SystemInfo& info);
