/*
 * Formats bytes and numbers as hexadecimal and reads a steady clock shared by the whole process.
 */
#include "qtutils.h"

#include <QElapsedTimer>

namespace utils {

QString hexString(const QByteArray& bytes, QChar separator)
{
    if (separator.isNull())
        return QString::fromLatin1(bytes.toHex());
    QString text;
    // Two digits and the separator make three characters a byte.
    text.reserve(bytes.size() * 3);
    // The cast to uchar matters where char is signed: byte 0xff must give "ff", not a negative
    // number.
    for (const char byte : bytes)
        text += hexNumber(static_cast<uchar>(byte), 2) + separator;
    return text;
}

QString hexString(const std::vector<uint8_t>& bytes, QChar separator)
{
    return hexString(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                     separator);
}

QString hexNumber(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

qint64 steadyMilliseconds()
{
    // Started once, by whichever thread calls first.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace utils
