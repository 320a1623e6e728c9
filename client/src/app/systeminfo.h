// The block of system information that begins every log file.
#pragma once

#include <QString>

// The block's text: application, Qt run time, operating system, processor and displays, ending with
// "=== Log Start ===" and an empty line.
QString systemInfoText();

// Appends the block to the log file at `filePath` (a private file, never reached through a symbolic link).
// A file that cannot be opened gets nothing and leaves one warning.
void writeSystemInfoToLog(const QString& filePath);
