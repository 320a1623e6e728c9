// The picture an emulated camera sends: eight colour bars over the whole
// picture, two light ovals where the camera's face detection reports its two
// faces, and below them a black band with the camera's name and the frame's
// number in white.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

namespace usbserver {

// Where the emulated camera's two faces are, as fractions of the picture.
constexpr QRectF kFaceBoxes[] = {{0.22, 0.18, 0.12, 0.30}, {0.64, 0.18, 0.12, 0.30}};

QImage testPattern(const QSize& size, const QString& name, quint32 frame);

// The picture as YUY2: for each pair of pixels Y0 U Y1 V, of BT.601 in its video range (Y 16-235).
QByteArray toYuy2(const QImage& picture);

} // namespace usbserver
