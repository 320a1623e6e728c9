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

// Switches off the opening and closing transitions of every popup (dialog, menu) of `window`, those it has now and
// those it makes later, as each is shown: a popup is then open, as it looks once open, the moment it is opened, and
// a picture waits for that state rather than for an animation's end. For a program that takes pictures; false when
// the window has no overlay for popups yet (it has none of its own).
bool switchOffPopupTransitions(QQuickWindow* window);

} // namespace utils
