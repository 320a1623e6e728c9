// norva-usb-server: puts the emulated devices on USB cables into a QEMU
// virtual machine (usb-redir), and takes the guest's plug and unplug commands
// on a virtio serial port.
//
//   norva-usb-server --qemu-args DIR   prints the QEMU arguments of the
//                                      machine's USB ports and control port,
//                                      one a line, with their sockets in DIR
//   norva-usb-server DIR               serves them; "ready" on standard
//                                      output once every socket listens
//
// The machine's ports: root ports 1 to 8 of its xHCI controller at high
// speed, and a full-speed hub (the machine's own) at root port 9 with cables
// at 9.1 to 9.4.
#include "devicelab.h"
#include "usbcable.h"

#include <QGuiApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>

#include <cstdio>

namespace {

struct Port
{
    QString name;
    usbserver::Speed speed;
};

constexpr int kRootPorts = 8;
constexpr int kHubPort = 9;
constexpr int kHubPorts = 4;

QList<Port> ports()
{
    QList<Port> list;
    for (int port = 1; port <= kRootPorts; ++port)
        list.append({QString::number(port), usbserver::Speed::High});
    for (int port = 1; port <= kHubPorts; ++port)
        list.append({QStringLiteral("%1.%2").arg(kHubPort).arg(port), usbserver::Speed::Full});
    return list;
}

QString idOf(const QString& port)
{
    return QStringLiteral("cable") + QString(port).replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString socketOf(const QString& dir, const QString& port)
{
    return QStringLiteral("%1/%2.sock").arg(dir, idOf(port));
}

QString controlSocket(const QString& dir)
{
    return dir + QStringLiteral("/control.sock");
}

void printQemuArguments(const QString& dir)
{
    QTextStream out(stdout);
    out << "-device\nqemu-xhci,id=xhci,p2=15,p3=15\n";
    out << "-device\nusb-hub,bus=xhci.0,port=" << kHubPort << ",id=hub" << kHubPort << "\n";
    for (const Port& port : ports()) {
        out << "-chardev\nsocket,id=" << idOf(port.name) << ",path=" << socketOf(dir, port.name) << "\n";
        out << "-device\nusb-redir,chardev=" << idOf(port.name) << ",id=redir_" << idOf(port.name)
            << ",bus=xhci.0,port=" << port.name << "\n";
    }
    out << "-chardev\nsocket,id=control,path=" << controlSocket(dir) << "\n";
    out << "-device\nvirtio-serial-pci\n";
    out << "-device\nvirtserialport,chardev=control,name=norva.control\n";
}

// Listens at `path` for the machine's one connection.
QLocalServer* listen(const QString& path, QObject* parent)
{
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(parent);
    if (!server->listen(path)) {
        std::fprintf(stderr, "cannot listen at %s\n", qPrintable(path));
        std::exit(1);
    }
    return server;
}

} // namespace

int main(int argc, char* argv[])
{
    // The cameras' pictures are drawn with Qt's painter, which needs the GUI's fonts but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--qemu-args")) {
        printQemuArguments(arguments.at(2));
        return 0;
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: norva-usb-server [--qemu-args] DIR\n");
        return 2;
    }
    const QString dir = arguments.at(1);

    QList<usbserver::UsbCable*> cables;
    for (const Port& port : ports()) {
        auto* cable = new usbserver::UsbCable(port.name, port.speed, &app);
        QLocalServer* server = listen(socketOf(dir, port.name), &app);
        QObject::connect(server, &QLocalServer::newConnection, cable, [server, cable] {
            while (QLocalSocket* socket = server->nextPendingConnection())
                cable->connectMachine(socket);
        });
        cables.append(cable);
    }
    usbserver::DeviceLab lab(cables);

    // The guest's commands, one a line; the machine going away ends the server.
    QLocalServer* control = listen(controlSocket(dir), &app);
    QObject::connect(control, &QLocalServer::newConnection, &lab, [control, &lab, &app] {
        while (QLocalSocket* socket = control->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, &lab, [socket, &lab] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    if (line.isEmpty())
                        continue;
                    const QString reply = lab.command(line);
                    std::fprintf(stderr, "control: %s -> %s\n", qPrintable(line), qPrintable(reply.left(200)));
                    socket->write(reply.toUtf8() + '\n');
                    socket->flush();
                }
            });
            QObject::connect(socket, &QLocalSocket::disconnected, &app, &QCoreApplication::quit);
        }
    });

    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
