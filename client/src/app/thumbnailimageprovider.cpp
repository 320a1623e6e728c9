/*
 * Splits an image id into a device id and a preset number and passes both to the controller, which
 * supplies the picture.
 */
#include "app/thumbnailimageprovider.h"

#include "norvamd/devicecontroller.h"

#include <QDebug>
#include <QStringList>

ThumbnailImageProvider::ThumbnailImageProvider(DeviceController* controller)
    : QQuickImageProvider(QQmlImageProviderBase::Image)
    , m_controller(controller)
{
}

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    Q_UNUSED(size);
    Q_UNUSED(requestedSize);
    const QStringList parts = id.split(u'/');
    if (parts.size() < 2) {
        qCritical() << "Invalid thumbnail id:" << id;
        return {};
    }
    // For "abc/" the second part is empty, which is no number, so preset 0 is asked for.
    bool isNumber = false;
    int preset = parts.at(1).toInt(&isNumber, 10);
    if (!isNumber)
        preset = 0;
    return m_controller ? m_controller->getThumbnail(parts.at(0), preset) : QImage();
}
