// What the view tests reach besides the module: the main window's address, a camera on the emulated machine whose
// fencing object the fencing dialog works on, and the requests the camera received; files for the views to read,
// and a hold on the reads of one of them.
#pragma once

#include "../fencing/fencerig.h"
#include "app/qmlmodule.h"
#include "userfiles.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>

// Reads of one file held where a network mount that stopped answering holds them: in the check of the opened file,
// which every read of a file the user names makes (the rule of userfiles), before a byte is read. A hold is of the
// file (its device and inode), whoever opens it, on whatever thread.
namespace heldreads {

struct Hold
{
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    dev_t device = 0;
    ino_t inode = 0;
    int waiting = 0; // reads held now
};

inline Hold& hold()
{
    static Hold* const instance = new Hold; // a held read may outlive the test
    return *instance;
}

inline int heldFstat(int fd, struct stat* info)
{
    const int result = ::fstat(fd, info);
    Hold& held = hold();
    std::unique_lock locker(held.lock);
    if (result != 0 || !held.holding || info->st_dev != held.device || info->st_ino != held.inode)
        return result;
    ++held.waiting;
    held.changed.wait(locker, [&held] { return !held.holding; });
    --held.waiting;
    return result;
}

} // namespace heldreads

class ViewTestRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl mainWindowUrl READ mainWindowUrl CONSTANT)

public:
    using QObject::QObject;
    ~ViewTestRig() override { releaseReads(); }

    QUrl mainWindowUrl() const { return QUrl(QString::fromLatin1(kMainWindowUrl)); }

    // A fresh emulated camera, its fence planted with the given values (centimetres) and switched as given; its
    // fencing object, owned by the camera, which lives until the next call or the end of the run.
    Q_INVOKABLE QObject* createFencingCamera(bool enabled, int depthMin, int depthMax, int leftWidth, int rightWidth)
    {
        m_rig.reset();
        m_rig = std::make_unique<fencerig::FencingRig>();
        m_rig->commands().modify([&](fencerig::State& state) {
            state.fenceSwitch = enabled ? 1 : 0;
            state.measurementMode = enabled ? 1 : 0;
            fencerig::plantVertices(state, {QPointF(-leftWidth, depthMin), QPointF(rightWidth, depthMin),
                                            QPointF(rightWidth, depthMax), QPointF(-leftWidth, depthMax)});
        });
        m_rig->commands().clearRequests();
        return &m_rig->fencing();
    }

    // The fence request codes the camera received since the last call.
    Q_INVOKABLE QVariantList takeFenceRequests()
    {
        QVariantList codes;
        if (!m_rig)
            return codes;
        for (const fencerig::Request& request : m_rig->takeRequests())
            codes.append(request.code);
        return codes;
    }

    // The measurement modes the camera was switched to since the last take of its requests (its first payload byte).
    Q_INVOKABLE QVariantList takeMeasurementModeWrites()
    {
        QVariantList modes;
        if (!m_rig)
            return modes;
        for (const fencerig::Request& request : m_rig->takeRequests()) {
            if (request.group == 0x20 && request.code == 0x58)
                modes.append(request.payload.isEmpty() ? 0 : int(quint8(request.payload.at(0))));
        }
        return modes;
    }

    Q_INVOKABLE void dropFencingCamera() { m_rig.reset(); }

    // The camera leaves its next `count` reads of the fence switch (20 5e) unanswered, as a busy one does, then
    // answers again; everything else it answers throughout.
    Q_INVOKABLE void leaveSwitchReadsUnanswered(int count)
    {
        auto left = std::make_shared<std::atomic<int>>(count);
        emu::CameraCommands* commands = &m_rig->commands();
        m_rig->command()->setResponder([commands, left](const QByteArray& written) -> QList<emu::Report> {
            if (written.size() > 4 && quint8(written.at(3)) == 0x20 && quint8(written.at(4)) == 0x5e
                && left->fetch_sub(1) > 0)
                return {};
            return commands->respond(written);
        });
    }

    // The camera unplugged and plugged in again: a new fencing object over a camera that kept its fence (a measurement
    // mode does not outlive the camera's power).
    Q_INVOKABLE QObject* replugFencingCamera()
    {
        fencerig::State kept;
        m_rig->commands().modify([&kept](fencerig::State& state) { kept = state; });
        m_rig.reset();
        m_rig = std::make_unique<fencerig::FencingRig>();
        m_rig->commands().modify([&kept](fencerig::State& state) {
            state = kept;
            state.measurementMode = 0;
        });
        m_rig->commands().clearRequests();
        return &m_rig->fencing();
    }

    // A file of `size` bytes in a folder of the run; its URL.
    Q_INVOKABLE QUrl writeFile(const QString& name, int size)
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(QByteArray(size, 'A'));
        return QUrl::fromLocalFile(file.fileName());
    }

    // A file holding `text` (as UTF-8) in the folder of writeFile(); its URL.
    Q_INVOKABLE QUrl writeText(const QString& name, const QString& text)
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(text.toUtf8());
        return QUrl::fromLocalFile(file.fileName());
    }

    // Adds `size` bytes to a file of writeFile() or writeText().
    Q_INVOKABLE bool appendTo(const QString& name, int size)
    {
        QFile file(m_files.filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(QByteArray(size, 'B')) == size;
    }

    // Holds every read of the file `name` of writeFile() or writeText() before its first byte, until
    // releaseReads(); false when there is no such file.
    Q_INVOKABLE bool holdReads(const QString& name)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(m_files.filePath(name)).constData(), &info) != 0)
            return false;
        heldreads::Hold& held = heldreads::hold();
        {
            const std::lock_guard locker(held.lock);
            held.holding = true;
            held.device = info.st_dev;
            held.inode = info.st_ino;
        }
        userfiles::setFstatFunction(&heldreads::heldFstat);
        return true;
    }

    // How many reads the hold keeps now.
    Q_INVOKABLE int heldReads() const
    {
        heldreads::Hold& held = heldreads::hold();
        const std::lock_guard locker(held.lock);
        return held.waiting;
    }

    Q_INVOKABLE void releaseReads()
    {
        heldreads::Hold& held = heldreads::hold();
        {
            const std::lock_guard locker(held.lock);
            held.holding = false;
        }
        held.changed.notify_all();
    }

    // The path of a file of writeFile().
    Q_INVOKABLE QString localFile(const QString& name) const { return m_files.filePath(name); }

    Q_INVOKABLE QUrl missingFile() const { return QUrl::fromLocalFile(m_files.filePath(QStringLiteral("missing.pem"))); }

private:
    QTemporaryDir m_files;
    std::unique_ptr<fencerig::FencingRig> m_rig;
};
