// The camera object of the camera targets, made once per process on an
// emulated camera of the tests' emulated machine, with the shortest waits.
// The targets script what the camera answers on its command interface and
// what it streams on its thumbnail interface.
#pragma once

#include "hidbus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class CameraDevice;

namespace fuzz {

class CameraSetup
{
public:
    static CameraSetup& instance();

    // Answers the n-th request written on the command interface from now on
    // with the n-th reply, and none once they are used up.
    static emu::Responder repliesInOrder(const QList<QByteArray>& replies);
    void answerWith(emu::Responder responder);

    // Runs the events of the camera's thread (queued publications and signals).
    static void processEvents();

    CameraDevice* camera() const { return m_camera; }
    std::shared_ptr<emu::HidInterface> commandInterface() const { return m_command; }
    std::shared_ptr<emu::HidInterface> thumbnailInterface() const { return m_thumbnails; }
    // Where the thumbnail cache writes, and the serial number that names the camera's folder there.
    QString cacheRoot() const { return m_cacheRoot; }
    QString serialNumber() const { return m_serialNumber; }

private:
    CameraSetup() = default;

    CameraDevice* m_camera = nullptr;
    std::shared_ptr<emu::HidInterface> m_command;
    std::shared_ptr<emu::HidInterface> m_thumbnails;
    QString m_cacheRoot;
    QString m_serialNumber;
};

} // namespace fuzz
