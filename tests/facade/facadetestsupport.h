// What the facade tests share: the log lines of "ctrl", the controller's
// signals as they are emitted, and reports framed as the camera's.
#pragma once

#include "logtap.h"
#include "norvamd/devicecontroller.h"

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <utility>

namespace facadetest {

// A camera command report: the bytes given, zero-filled to 64.
inline QByteArray cameraReport(const char* hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() < 64)
        bytes.append(QByteArray(64 - bytes.size(), '\0'));
    return bytes;
}

// Debug and info lines are dropped from the output, for the rest of the test program; the rest goes on as before.
inline void quietDefaultOutput()
{
    norvatest::LogTap::forTheRun([](QtMsgType type, const QMessageLogContext&, const QString&) {
        return type == QtDebugMsg || type == QtInfoMsg ? norvatest::LogTap::Then::Drop
                                                       : norvatest::LogTap::Then::PassOn;
    });
}

// The lines logged in category "ctrl", with their level, while it lives; of the other lines, the critical and fatal
// ones go on.
class CtrlLog : public norvatest::LogCapture
{
public:
    CtrlLog()
        : LogCapture(norvatest::inCategory("ctrl"),
                     [](QtMsgType type, const QMessageLogContext& context, const QString&) {
                         return qstrcmp(context.category, "ctrl") != 0
                                && (type == QtCriticalMsg || type == QtFatalMsg);
                     })
    {
    }
};

// Every signal of the controller, in the order emitted, with the thread it
// was emitted on. Recorded by a direct connection: on the emitting thread.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    explicit SignalLog(DeviceController* controller)
    {
        const QMetaObject* meta = controller->metaObject();
        const int slot = metaObject()->indexOfSlot("hit()");
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                QMetaObject::connect(controller, i, this, slot, Qt::DirectConnection);
        }
    }

    // The names of the signals emitted, in order.
    QStringList names() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList all;
        for (const auto& [name, thread] : m_hits)
            all.append(name);
        return all;
    }
    // Those emitted on another thread than `thread`.
    QStringList emittedOffThread(QThread* thread) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList off;
        for (const auto& [name, emitter] : m_hits) {
            if (emitter != thread)
                off.append(name);
        }
        return off;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_hits.clear();
    }

public slots:
    void hit()
    {
        const QMetaMethod method = sender()->metaObject()->method(senderSignalIndex());
        QMutexLocker lock(&m_mutex);
        m_hits.append({QString::fromLatin1(method.name()), QThread::currentThread()});
    }

private:
    mutable QMutex m_mutex;
    QList<std::pair<QString, QThread*>> m_hits;
};

} // namespace facadetest
