// Pictures of the program's views for a person to look at: the main window, or the window with one of its dialogs
// open.
#pragma once

#include <QString>

class QQuickWindow;

namespace utils {

// Opens the dialog whose object name is `dialogName` (none: the window alone), waits until it is shown and drawn,
// and writes the picture as PNG to `path`: the window with the dialog over it, or the dialog's own window when it is
// a separate one. False, with the reason in `error`, when there is no such dialog, nothing is drawn within
// `timeoutMs`, the picture is blank (one colour) or the file cannot be written.
bool writeViewPng(QQuickWindow* window, const QString& dialogName, const QString& path, QString* error = nullptr,
                  int timeoutMs = 10000);

} // namespace utils
