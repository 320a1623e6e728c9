// The "thumbnail" image provider of the views: "image://thumbnail/<device id>/<preset>" is the picture the camera
// holds for that ePTZ preset.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

class DeviceController;

class ThumbnailImageProvider : public QQuickImageProvider
{
public:
    // The controller must outlive the provider: the engine that owns the provider goes first.
    explicit ThumbnailImageProvider(DeviceController* controller);

    // Called on the engine's image-loading thread. `id` is "<device id>/<preset>"; a preset that is no decimal
    // number counts as 0 and parts after the second are ignored. A null image for an id without "/" (logged), an
    // unknown, locked or recovery device, or a preset other than 0, 1 and 2. The size is the stored one: `size` and
    // `requestedSize` are not used.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    DeviceController* const m_controller;
};
