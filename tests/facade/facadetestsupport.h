// What the facade tests share: the log lines of "ctrl", the controller's
// signals as they are emitted, and reports framed as the camera's.
#pragma once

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

// Debug and info lines are dropped from the output; the rest goes on as before.
inline void quietDefaultOutput()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            previous(type, context, text);
    });
}

// The lines logged in category "ctrl", with their level, while it lives.
class CtrlLog
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    CtrlLog()
    {
        QMutexLocker lock(&mutex());
        active() = this;
        m_previous = qInstallMessageHandler(&CtrlLog::handle);
    }
    ~CtrlLog()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }

    QList<Line> lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }
    QStringList texts(QtMsgType type) const
    {
        QStringList matching;
        for (const Line& line : lines()) {
            if (line.type == type)
                matching.append(line.text);
        }
        return matching;
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_lines.clear();
    }

private:
    static QMutex& mutex()
    {
        static QMutex instance;
        return instance;
    }
    static CtrlLog*& active()
    {
        static CtrlLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker lock(&mutex());
        if (!active())
            return;
        if (context.category && qstrcmp(context.category, "ctrl") == 0)
            active()->m_lines.append(Line{type, text});
        else if (type == QtCriticalMsg || type == QtFatalMsg)
            active()->m_previous(type, context, text);
    }

    QtMessageHandler m_previous = nullptr;
    QList<Line> m_lines;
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
