/*
 * Paints one camera frame and packs pictures into YUY2 bytes. testPattern draws in layers, the
 * bars, then the ovals, then the band with its text, so each layer covers what lies beneath it.
 * toYuy2 works on a picture of its own caller's choosing, two pixels at a time, and passes its
 * sums through clampByte.
 */
#include "testpattern.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace usbserver {

namespace {

// White, yellow, cyan, green, magenta, red, blue, black: the usual bars, at 75 %.
constexpr QRgb kBars[] = {0xbfbfbf, 0xbfbf00, 0x00bfbf, 0x00bf00, 0xbf00bf, 0xbf0000, 0x0000bf, 0x000000};

// Rounds first and clamps after, so 254.6 gives 255 and -3 gives 0. The bounds are long because
// lround returns long and std::clamp wants one type.
quint8 clampByte(double value)
{
    return quint8(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

QImage testPattern(const QSize& size, const QString& name, quint32 frame)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    const int bars = int(std::size(kBars));
    for (int bar = 0; bar < bars; ++bar) {
        // Both edges come from one formula, so neighbouring bars meet without a gap at widths that
        // 8 does not divide: at 100 pixels the first bar is 0 to 12, the second 12 to 25.
        const int left = size.width() * bar / bars;
        const int right = size.width() * (bar + 1) / bars;
        painter.fillRect(left, 0, right - left, size.height(), QColor(kBars[bar]));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf0, 0xd0, 0xb0));
    for (const QRectF& face : kFaceBoxes) {
        painter.drawEllipse(QRectF(face.x() * size.width(), face.y() * size.height(), face.width() * size.width(),
                                   face.height() * size.height()));
    }
    // The band: from 3/5 of the height to 7/8, clear of the faces.
    const QRect band(0, size.height() * 3 / 5, size.width(), size.height() * 7 / 8 - size.height() * 3 / 5);
    painter.fillRect(band, Qt::black);
    QFont font;
    font.setPixelSize(std::max(8, band.height() * 2 / 5));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect top(band.x(), band.y(), band.width(), band.height() / 2);
    const QRect bottom(band.x(), band.y() + band.height() / 2, band.width(), band.height() - band.height() / 2);
    painter.drawText(top, Qt::AlignCenter, name);
    painter.drawText(bottom, Qt::AlignCenter, QStringLiteral("frame %1").arg(frame));
    // Painting has to be over before the picture is handed out, as the painter itself lives until
    // the function is left.
    painter.end();
    return picture;
}

QByteArray toYuy2(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    out.reserve(rgb.width() * rgb.height() * 2);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // A last column without a partner, at an odd width, is left out.
        for (int x = 0; x + 1 < rgb.width(); x += 2) {
            const QRgb pixels[2] = {line[x], line[x + 1]};
            double luma[2];
            double u = 0;
            double v = 0;
            for (int i = 0; i < 2; ++i) {
                const double r = qRed(pixels[i]);
                const double g = qGreen(pixels[i]);
                const double b = qBlue(pixels[i]);
                // For the white bar (191, 191, 191) Y is 16 + 219.859 * 191 / 256, about 180; U
                // and V stay at 128, since their factors add up to zero.
                luma[i] = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256;
                u += 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256;
                v += 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256;
            }
            out.append(char(clampByte(luma[0]))).append(char(clampByte(u / 2)));
            out.append(char(clampByte(luma[1]))).append(char(clampByte(v / 2)));
        }
    }
    return out;
}

} // namespace usbserver
