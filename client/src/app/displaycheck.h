// Whether the program's window can be shown, asked before Qt would end the process for want of a display (over ssh,
// on a text console, as a service).
#pragma once

#include <QString>

// What keeps a window from being shown, "" when there is a display to show it on: neither DISPLAY nor
// WAYLAND_DISPLAY set, or neither display reachable. The X server is asked as Qt's xcb platform asks it.
QString displayProblem();

// The lines that tell a start of the window without a display what to do instead; they end with a line feed.
QString noDisplayMessage(const QString& problem);
