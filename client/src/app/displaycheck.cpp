#include "app/displaycheck.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether the X server named by DISPLAY accepts this client (its authorisation included), asked through libxcb as
// Qt's xcb platform asks it. The library is the platform's own and is loaded for the question only, so that the
// program does not link it; where it cannot be loaded, Qt decides.
bool xServerAnswers()
{
    // Kept loaded: the platform plugin loads it again right after.
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return true;
    using Connect = void* (*)(const char* display, int* screen);
    using HasError = int (*)(void* connection);
    using Disconnect = void (*)(void* connection);
    const auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return true;
    void* connection = connect(nullptr, nullptr);
    const bool answered = connection && hasError(connection) == 0;
    // Also for a connection in error, which the library frees or keeps as its own.
    disconnect(connection);
    return answered;
}

// Whether the Wayland compositor's socket takes a connection: WAYLAND_DISPLAY is its path, or its name in
// XDG_RUNTIME_DIR.
bool waylandAnswers(const QString& display)
{
    const QString path = QDir::isAbsolutePath(display)
                             ? display
                             : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + display;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (!QDir::isAbsolutePath(path) || size_t(native.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

} // namespace

QString displayProblem()
{
    const QString x = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (x.isEmpty() && wayland.isEmpty())
        return QStringLiteral("none is set (neither DISPLAY nor WAYLAND_DISPLAY)");
    if ((!x.isEmpty() && xServerAnswers()) || (!wayland.isEmpty() && waylandAnswers(wayland)))
        return QString();
    if (!x.isEmpty())
        return QStringLiteral("the X display \"%1\" cannot be reached").arg(x);
    return QStringLiteral("the Wayland display \"%1\" cannot be reached").arg(wayland);
}

QString noDisplayMessage(const QString& problem)
{
    return QStringLiteral("Error: The window needs a display, and %1.\n"
                          "Start the program on the desktop, or over ssh with X forwarding (ssh -X). Its command-line "
                          "options work without a display: --list-devices, --update-firmware (--help lists them).\n")
        .arg(problem);
}
