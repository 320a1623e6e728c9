// A picture like a conference camera's of a meeting room, for the pictures of the views: a wall, a window, a table
// and two people sitting at it (where the face overlay's pictures put their two faces).
#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace testpicture {

inline QImage meetingRoom(const QSize& size = QSize(1920, 1080))
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / 100.0, size.height() / 100.0);
    painter.setPen(Qt::NoPen);

    QLinearGradient wall(0, 0, 0, 70);
    wall.setColorAt(0, QColor(0xd8, 0xd4, 0xcb));
    wall.setColorAt(1, QColor(0xb9, 0xb2, 0xa6));
    painter.fillRect(QRectF(0, 0, 100, 70), wall);
    painter.fillRect(QRectF(0, 70, 100, 30), QColor(0x6b, 0x5a, 0x4a)); // floor
    QLinearGradient sky(0, 8, 0, 45);
    sky.setColorAt(0, QColor(0x8e, 0xc3, 0xe8));
    sky.setColorAt(1, QColor(0xd6, 0xea, 0xf5));
    painter.fillRect(QRectF(40, 8, 22, 37), sky); // window
    painter.fillRect(QRectF(50.6, 8, 0.8, 37), QColor(0xf2, 0xf2, 0xf0));

    // Two people: a body, then a head where the overlay draws each face.
    const struct {
        QPointF head;
        QColor shirt;
    } people[] = {{{25, 42}, QColor(0x3c, 0x5a, 0x8c)}, {{72, 36}, QColor(0x8c, 0x3c, 0x46)}};
    for (const auto& person : people) {
        painter.setBrush(person.shirt);
        painter.drawRoundedRect(QRectF(person.head.x() - 7, person.head.y() + 8, 14, 30), 4, 4);
        painter.setBrush(QColor(0xe0, 0xb8, 0x98));
        painter.drawEllipse(person.head, 4.5, 8);
        painter.setBrush(QColor(0x40, 0x30, 0x28));
        painter.drawChord(QRectF(person.head.x() - 4.6, person.head.y() - 8.2, 9.2, 9), 0, 180 * 16);
    }
    painter.setBrush(QColor(0x4a, 0x3a, 0x2e)); // table
    painter.drawRect(QRectF(5, 64, 90, 6));
    painter.fillRect(QRectF(5, 70, 90, 30), QColor(0x3a, 0x2d, 0x24));
    return picture;
}

} // namespace testpicture
