// What the firmware front end's three update flows share.
#pragma once

#include <QString>

#include <functional>

namespace firmware {

// The text of a start refused because another flow holds the updater it needs.
inline const QString kBusyMessage = QStringLiteral("Another firmware update is in progress");

// Whole seconds on the front end's clock; a duration is the difference of two readings.
using SecondsNow = std::function<int()>;

} // namespace firmware
