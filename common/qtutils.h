// Small Qt helpers shared by the device library and the application.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace utils {

// Bytes as lower-case hexadecimal, two digits a byte, no separators ("5aa52023").
QString hexString(const QByteArray& bytes);
QString hexString(const std::vector<uint8_t>& bytes);

} // namespace utils
