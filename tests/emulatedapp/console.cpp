#include "console.h"

#include "scenario.h"

#include "app/mainapplication.h"
#include "app/viewgrab.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/deviceviewmodel.h"

#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

namespace {

// Drawing through a software OpenGL driver on a busy machine may take a while.
constexpr int kPictureTimeoutMs = 20000;

QString typeName(nmd::DeviceType type)
{
    switch (type) {
    case nmd::DeviceType::Camera:
        return QStringLiteral("camera");
    case nmd::DeviceType::Bar:
        return QStringLiteral("bar");
    case nmd::DeviceType::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

Console::Console(MainApplication& application, EmulatedScenario& scenario)
    : QObject(&application)
    , m_application(application)
    , m_scenario(scenario)
    , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &Console::readInput);
    // The views' warnings, where a test sees them.
    connect(m_application.engine(), &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            printLine(QStringLiteral("qml-warning ") + warning.toString().replace(u'\n', u' '));
    });
}

void Console::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        // The end of the input (or an error): no more commands; the application runs on until it is quit.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(buffer, count);
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            run(line);
    }
}

void Console::run(const QString& line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString command = words.value(0);
    if (command == QLatin1String("enumerate")) {
        m_application.enumerateDevices();
        printLine(QStringLiteral("ok enumerate"));
    } else if (command == QLatin1String("list")) {
        listDevices();
    } else if ((command == QLatin1String("plug") || command == QLatin1String("unplug")) && words.size() == 2) {
        const bool done = command == QLatin1String("plug") ? m_scenario.plug(words.at(1)) : m_scenario.unplug(words.at(1));
        printLine((done ? QStringLiteral("ok ") : QStringLiteral("error ")) + line);
    } else if (command == QLatin1String("png") && (words.size() == 2 || words.size() == 3)) {
        writePicture(words.mid(1));
    } else if (command == QLatin1String("text") && words.size() == 2) {
        printText(words.at(1));
    } else if (command == QLatin1String("close")) {
        auto* window = qobject_cast<QWindow*>(m_application.engine()->rootObjects().value(0));
        if (window) {
            printLine(QStringLiteral("ok close"));
            window->close();
        } else {
            printLine(QStringLiteral("error close the main window did not load"));
        }
    } else if (command == QLatin1String("camera")) {
        printCameraState();
    } else if (command == QLatin1String("quit")) {
        m_application.cleanup();
    } else {
        printLine(QStringLiteral("error ") + line + QStringLiteral(" unknown command"));
    }
}

void Console::listDevices()
{
    DeviceController* controller = m_application.deviceController();
    for (const QString& id : controller->getDeviceList())
        printLine(QStringLiteral("device %1 %2").arg(id, typeName(controller->getDeviceType(id))));
    printLine(QStringLiteral("end list"));
}

void Console::printCameraState()
{
    const auto* viewModel = m_application.findChild<DeviceViewModel*>();
    const char* state = viewModel ? QMetaEnum::fromType<DeviceViewModel::CameraState>().valueToKey(
                                        viewModel->getCameraState())
                                  : nullptr;
    printLine(QStringLiteral("camera ") + QLatin1String(state ? state : "none"));
}

void Console::writePicture(const QStringList& arguments)
{
    const QString path = arguments.at(0);
    const QString dialog = arguments.value(1);
    auto* window = qobject_cast<QQuickWindow*>(m_application.engine()->rootObjects().value(0));
    QString error = QStringLiteral("the main window did not load");
    if (window && utils::writeViewPng(window, dialog, path, &error, kPictureTimeoutMs)) {
        printLine(QStringLiteral("ok png ") + path);
    } else {
        printLine(QStringLiteral("error png ") + path + u' ' + error);
    }
    // The next picture starts from the bare window.
    if (window && !dialog.isEmpty()) {
        if (QObject* opened = window->findChild<QObject*>(dialog))
            QMetaObject::invokeMethod(opened, "close");
    }
}

void Console::printText(const QString& objectName)
{
    auto* window = qobject_cast<QQuickWindow*>(m_application.engine()->rootObjects().value(0));
    QObject* item = window ? window->findChild<QObject*>(objectName) : nullptr;
    if (!item) {
        printLine(QStringLiteral("error text ") + objectName + QStringLiteral(" no such item"));
        return;
    }
    const bool visible = item->property("visible").toBool();
    printLine(QStringLiteral("text %1 %2 %3")
                  .arg(objectName, visible ? QStringLiteral("visible") : QStringLiteral("hidden"),
                       item->property("text").toString().replace(u'\n', QStringLiteral("\\n"))));
}
