// The window of norva-emulated-app driven through an X server's own pointer and keyboard (xdotool), for the seeded run
// of tst_emulatedviewdevice under an X server of its own (viewdevicerun.h).
#pragma once

#include "viewdevicesteps.h"

#include <QProcess>
#include <QStandardPaths>

namespace viewrun {

using namespace apptest;

// The window driven through the X server's own pointer and keyboard, as a person drives it: xdotool's clicks at an
// item's centre and its keys, sent to the X server under which the program runs on the xcb platform. xdotool ends
// once the server has taken its input (it closes its display, which waits for the server); the console's xsync then
// has the program take and handle every event the server queued for it before, so that what the next look sees
// follows from them, as a console command's does.
class RealInput
{
public:
    explicit RealInput(App& app) : m_app(app) {}

    // A start of the program on the X server, drawn in software; no OpenGL driver is loaded (its own allocations
    // would stand in the leak report).
    static void prepare(App& app)
    {
        app.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setEnvironment(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        // The keyboard library of X copies its counted names with strndup, which reads no further than the count:
        // the strict check of string functions takes that for a read beyond the buffer.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        app.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("strict_string_checks=0"));
    }

    // xdotool's path; "" when it is not installed.
    static QString tool() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

    // The window takes the keyboard (the X server has no window manager to give it): false when it did not.
    bool activate()
    {
        if (m_app.ask(QStringLiteral("activate"), QStringLiteral("ok activate")) != QLatin1String("ok activate"))
            return false;
        return norvatest::waitFor([this] { return !m_app.isRunning() || sync() == QLatin1String("ok xsync active"); })
               && m_app.isRunning();
    }

    // Clicks the item's centre `count` times (2: a double click); "" when clicked, or why not.
    QString click(const QString& item, int count = 1)
    {
        const QString where = m_app.ask(QStringLiteral("where ") + item, QStringLiteral("where "));
        const QStringList words = where.split(u' ');
        if (!where.startsWith(QLatin1String("where ")) || words.size() != 4)
            return where.isEmpty() ? QStringLiteral("no answer") : where;
        return run({QStringLiteral("mousemove"), words.at(2), words.at(3), QStringLiteral("click"),
                    QStringLiteral("--repeat"), QString::number(count), QStringLiteral("--delay"),
                    QStringLiteral("30"), QStringLiteral("1")});
    }

    // A key pressed and let go (its X name: Return, Tab, Escape), to the window that has the keyboard.
    QString key(const QString& name) { return run({QStringLiteral("key"), name}); }

    // Text typed, key by key.
    QString type(const QString& text)
    {
        return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    }

private:
    QString sync() { return m_app.ask(QStringLiteral("xsync"), QStringLiteral("ok xsync")); }

    // Runs xdotool, then lets the program take what it sent; "" when both went well.
    QString run(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.setProcessChannelMode(QProcess::MergedChannels);
        xdotool.start(tool(), arguments);
        if (!xdotool.waitForFinished(norvatest::kEventWaitMs) || xdotool.exitStatus() != QProcess::NormalExit
            || xdotool.exitCode() != 0)
            return QStringLiteral("xdotool %1 failed: %2")
                .arg(arguments.join(u' '), QString::fromLocal8Bit(xdotool.readAll()).trimmed());
        const QString synced = sync();
        if (!synced.startsWith(QLatin1String("ok xsync")))
            return synced.isEmpty() ? QStringLiteral("no answer") : synced;
        // A window that lost the keyboard takes it again, as a person's next click would give it back.
        if (synced != QLatin1String("ok xsync active") && !activate())
            return QStringLiteral("the window did not take the keyboard");
        return QString();
    }

    App& m_app;
};

} // namespace viewrun
