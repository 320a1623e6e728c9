// Small Qt helpers shared by the device library and the application.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace utils {

// Bytes as lower-case hexadecimal, two digits a byte ("5aa52023"); with a
// separator, every byte is followed by it ("03 04 " with a blank).
QString hexString(const QByteArray& bytes, QChar separator = QChar());
QString hexString(const std::vector<uint8_t>& bytes, QChar separator = QChar());

// A number as lower-case hexadecimal digits, zero-filled to `width` digits
// (255 and width 4 give "00ff"); a negative number keeps its minus sign.
QString hexNumber(qint64 value, int width = 0);

// Milliseconds on a steady clock since the first call: for measuring waits, unaffected by changes of the date.
qint64 steadyMilliseconds();

} // namespace utils
