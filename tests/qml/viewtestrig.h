// What the view tests reach besides the module: the main window's address, a camera on the emulated machine whose
// fencing object the fencing dialog works on, and the requests the camera received.
#pragma once

#include "../fencing/fencerig.h"
#include "app/qmlmodule.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>

#include <memory>

class ViewTestRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl mainWindowUrl READ mainWindowUrl CONSTANT)

public:
    using QObject::QObject;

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

    Q_INVOKABLE void dropFencingCamera() { m_rig.reset(); }

    // A file of `size` bytes in a folder of the run; its URL.
    Q_INVOKABLE QUrl writeFile(const QString& name, int size)
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(QByteArray(size, 'A'));
        return QUrl::fromLocalFile(file.fileName());
    }

    // The path of a file of writeFile().
    Q_INVOKABLE QString localFile(const QString& name) const { return m_files.filePath(name); }

    Q_INVOKABLE QUrl missingFile() const { return QUrl::fromLocalFile(m_files.filePath(QStringLiteral("missing.pem"))); }

private:
    QTemporaryDir m_files;
    std::unique_ptr<fencerig::FencingRig> m_rig;
};
