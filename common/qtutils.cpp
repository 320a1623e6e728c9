#include "qtutils.h"

namespace utils {

QString hexString(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString hexString(const std::vector<uint8_t>& bytes)
{
    return hexString(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

} // namespace utils
