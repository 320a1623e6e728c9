// What the two firmware updaters share: their clock, the time stamp and text of
// their log lines and the rule line of their banners.
#pragma once

#include <QString>

#include <functional>

namespace fwupdate {

// Milliseconds of a monotonic clock; tests give their own.
using Clock = std::function<qint64()>;
qint64 monotonicMilliseconds();

// The local date and time as a log line's stamp: "yyyy-MM-dd HH:mm:ss".
QString timestamp();

// A bundle whose members did not fit the temporary folder's file system: the failure's line, and why with the way
// on (where, how much is needed and free, what to do), as a line of its own. The sizes are bytes.
inline const QString kNoRoomToUnpack = QStringLiteral("Not enough room to unpack the firmware bundle");
QString roomShortageReason(const QString& folder, qint64 needed, qint64 free);

inline const QString kRule = QStringLiteral("========================================");

} // namespace fwupdate
