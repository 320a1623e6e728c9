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

inline const QString kRule = QStringLiteral("========================================");

} // namespace fwupdate
