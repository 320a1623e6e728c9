#include "console.h"

#include "app/mainapplication.h"
#include "app/viewgrab.h"
#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/devicecontroller.h"
#include "userfiles.h"
#include "viewmodel/certificatehelper.h"
#include "viewmodel/deviceviewmodel.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSocketNotifier>
#include <QUrl>

#include <cstdio>
#include <unistd.h>
#include <utility>

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

namespace {

// Drawing through a software OpenGL driver on a busy machine may take a while: this bounds a hang only.
constexpr int kPictureTimeoutMs = 120000;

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

Console::Console(MainApplication& application, DevicePlugs plugs, DeviceWrites writes, DeviceHolds holds)
    : QObject(&application)
    , m_application(application)
    , m_plugs(std::move(plugs))
    , m_writes(std::move(writes))
    , m_holds(std::move(holds))
    , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &Console::readInput);
    // The views' warnings, where a test sees them (a command-line operation has no views).
    if (QQmlApplicationEngine* engine = m_application.engine()) {
        connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                printLine(QStringLiteral("qml-warning ") + warning.toString().replace(u'\n', u' '));
        });
    }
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
    } else if ((command == QLatin1String("plug") || command == QLatin1String("unplug")
                || command == QLatin1String("release"))
               && words.size() == 2 && m_plugs) {
        const bool done = m_plugs(command, words.at(1));
        printLine((done ? QStringLiteral("ok ") : QStringLiteral("error ")) + line);
    } else if (command == QLatin1String("writes") && words.size() == 2 && m_writes) {
        for (const QString& written : m_writes(words.at(1)))
            printLine(written);
        printLine(QStringLiteral("end writes ") + words.at(1));
    } else if (command == QLatin1String("holds") && words.size() == 2 && m_holds) {
        for (const QString& held : m_holds(words.at(1)))
            printLine(held);
        printLine(QStringLiteral("end holds ") + words.at(1));
    } else if (command == QLatin1String("selected") && words.size() == 1) {
        const auto* viewModel = m_application.findChild<DeviceViewModel*>();
        const QString id = viewModel ? viewModel->property("id").toString() : QString();
        printLine(QStringLiteral("selected ") + (id.isEmpty() ? QStringLiteral("-") : id));
    } else if (command == QLatin1String("popups") && words.size() == 1) {
        printPopups();
    } else if (line == QLatin1String("watch popups")) {
        watchPopups();
    } else if (command == QLatin1String("set") && words.size() >= 4) {
        setProperty(QStringList{words.at(1), words.at(2), line.section(u' ', 3, -1, QString::SectionSkipEmpty)});
    } else if (command == QLatin1String("click") && words.size() >= 3) {
        click(words.at(1), line.section(u' ', 2, -1, QString::SectionSkipEmpty));
    } else if (command == QLatin1String("select") && words.size() == 2) {
        select(words.at(1));
    } else if (command == QLatin1String("press") && words.size() == 2) {
        press(words.at(1));
    } else if (command == QLatin1String("pick") && words.size() >= 3) {
        pick(words.at(1), line.section(u' ', 2, -1, QString::SectionSkipEmpty));
    } else if (command == QLatin1String("entries") && words.size() == 2) {
        printEntries(words.at(1));
    } else if (line == QLatin1String("focused")) {
        // The item that has the keyboard, named with the item that holds it (a field of a settings row).
        QQuickWindow* window = mainWindow();
        QQuickItem* item = window ? window->activeFocusItem() : nullptr;
        const QString parent = item && item->parentItem() ? item->parentItem()->objectName() : QString();
        printLine(QStringLiteral("focused ")
                  + (item ? (parent.isEmpty() ? QString() : parent + u'/') + item->objectName() : QStringLiteral("-")));
    } else if (command == QLatin1String("focus") && words.size() == 2) {
        focus(words.at(1));
    } else if (command == QLatin1String("key") && words.size() == 2) {
        key(words.at(1));
    } else if (command == QLatin1String("type") && words.size() >= 2) {
        type(line.section(u' ', 1, -1, QString::SectionSkipEmpty));
    } else if (command == QLatin1String("choose") && words.size() >= 2) {
        choose(line.section(u' ', 1));
    } else if (command == QLatin1String("toggle") && words.size() == 2) {
        toggle(words.at(1));
    } else if (command == QLatin1String("png") && (words.size() == 2 || words.size() == 3)) {
        writePicture(words.mid(1));
    } else if (command == QLatin1String("text") && words.size() == 2) {
        printText(words.at(1));
    } else if (command == QLatin1String("state") && words.size() == 2) {
        QObject* item = findObject(words.at(1));
        if (!item)
            printLine(QStringLiteral("error state ") + words.at(1) + QStringLiteral(" no such item"));
        else
            printLine(QStringLiteral("state %1 %2 %3")
                          .arg(words.at(1),
                               seen(item) ? QStringLiteral("visible") : QStringLiteral("hidden"),
                               item->property("enabled").toBool() ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    } else if (command == QLatin1String("watch") && words.size() == 2) {
        watch(words.at(1));
    } else if (command == QLatin1String("window")) {
        if (QQuickWindow* window = mainWindow())
            printLine(window->isVisible() ? QStringLiteral("window visible") : QStringLiteral("window hidden"));
        else
            printLine(QStringLiteral("error window the main window did not load"));
    } else if (command == QLatin1String("close")) {
        if (QQuickWindow* window = mainWindow()) {
            printLine(QStringLiteral("ok close"));
            window->close();
        } else {
            printLine(QStringLiteral("error close the main window did not load"));
        }
    } else if (command == QLatin1String("camera")) {
        printCameraState();
    } else if (command == QLatin1String("update") && words.size() >= 4) {
        startUpdate(words.at(1), words.at(2), line.section(u' ', 3, -1, QString::SectionSkipEmpty));
    } else if (command == QLatin1String("upgrade") && words.size() >= 3) {
        startUpgrade(words.at(1), line.section(u' ', 2, -1, QString::SectionSkipEmpty));
    } else if (command == QLatin1String("send") && words.size() == 2) {
        // The upgrade dialog's Start, whatever its file chooser's start came to.
        if (DeviceController* controller = m_application.deviceController()) {
            m_upgradesToSend.removeAll(words.at(1));
            controller->sendFwUpgrade(words.at(1));
        }
        printLine(QStringLiteral("ok send ") + words.at(1));
    } else if (command == QLatin1String("cancel") && words.size() == 2) {
        // The upgrade's stop, as a quit asks it.
        if (DeviceController* controller = m_application.deviceController())
            controller->cancelFwUpgrade(words.at(1));
        printLine(QStringLiteral("ok cancel ") + words.at(1));
    } else if (command == QLatin1String("quit")) {
        quit();
    } else if (runRealInputCommand(words)) {
    } else if (command == QLatin1String("tray") && words.size() == 2) {
        trayAction(words.at(1));
    } else if (command == QLatin1String("open") && words.size() >= 2) {
        // As the program opens a file of the user's on the GUI thread (the log, the settings), under their rule.
        const userfiles::OpenedFile opened =
            userfiles::openFile(line.section(u' ', 1, -1, QString::SectionSkipEmpty), userfiles::FileMode::Read,
                                userfiles::Owner::Anyone);
        if (opened.fd >= 0)
            ::close(opened.fd);
        printLine(opened.fd >= 0 ? QStringLiteral("opened") : QStringLiteral("error open"));
    } else if (command == QLatin1String("certificate") && words.size() >= 2) {
        readCertificate(line.section(u' ', 1, -1, QString::SectionSkipEmpty));
    } else {
        printLine(QStringLiteral("error ") + line + QStringLiteral(" unknown command"));
    }
}

// As the 802.1X form reads a certificate file the user chose: with a helper of its own, whose outcome comes later.
void Console::readCertificate(const QString& path)
{
    auto* helper = new CertificateHelper(this);
    connect(helper, &CertificateHelper::certificateRead, this,
            [helper](int, const QUrl&, CertificateHelper::Outcome outcome, const QString& data, const QString&) {
                printLine(outcome == CertificateHelper::Read ? QStringLiteral("certificate %1").arg(data.size())
                                                             : QStringLiteral("certificate refused"));
                helper->deleteLater();
            });
    printLine(QStringLiteral("ok certificate"));
    helper->readCertificate(QUrl::fromLocalFile(path));
}

// The tray menu's Quit as the user chooses it; while an update runs the window asks first, and the answer that stops
// it and quits is pressed, as the user presses it.
// The tray menu's action of that text (its mnemonic left out), as a click on it does: the tray stands beside every
// window, so a modal dialog of the window does not keep it from the user.
void Console::trayAction(const QString& text)
{
    QMenu* menu = m_application.trayIcon() ? m_application.trayIcon()->contextMenu() : nullptr;
    for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
        if (action->text().remove(u'&') == text) {
            action->trigger();
            printLine(QStringLiteral("ok tray ") + text);
            return;
        }
    }
    printLine(QStringLiteral("error tray ") + text + QStringLiteral(" no such action in the tray menu"));
}

void Console::quit()
{
    QMenu* menu = m_application.trayIcon() ? m_application.trayIcon()->contextMenu() : nullptr;
    QAction* quitAction = nullptr;
    for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
        if (action->text() == QLatin1String("&Quit"))
            quitAction = action;
    }
    if (!quitAction) {
        printLine(QStringLiteral("error quit no Quit in the tray menu"));
        return;
    }
    bool asked = false;
    const QMetaObject::Connection asking =
        connect(&m_application, &MainApplication::quitConfirmationRequested, this, [&asked] { asked = true; });
    quitAction->trigger();
    disconnect(asking);
    if (!asked) {
        printLine(QStringLiteral("ok quit"));
        return;
    }
    if (!findObject(QStringLiteral("quitAnywayButton"))) {
        printLine(QStringLiteral("error quit the question needs the window"));
        return;
    }
    printLine(QStringLiteral("ok quit asked"));
    press(QStringLiteral("quitAnywayButton"));
}

void Console::startUpdate(const QString& kind, const QString& id, const QString& file)
{
    DiagnosticUpdaterManager* manager = m_application.updaterManager();
    const QStringList kinds{QStringLiteral("camera"), QStringLiteral("bar"), QStringLiteral("audio")};
    if (!manager || !kinds.contains(kind)) {
        printLine(QStringLiteral("error update no such update"));
        return;
    }
    m_failureShown = false;
    if (!std::exchange(m_watchingUpdates, true)) {
        const auto complete = [] { printLine(QStringLiteral("update complete")); };
        // The failure as the firmware dialog shows it: the message, then each line of why and what it left.
        const auto failed = [this, manager](const QString& message) {
            printLine(QStringLiteral("update failed ") + message);
            m_failureShown = true;
            const QString reason = manager->failureReason();
            for (const QString& line : reason.split(u'\n', Qt::SkipEmptyParts))
                printLine(QStringLiteral("update reason ") + line);
        };
        using M = DiagnosticUpdaterManager;
        // Below a failure shown, where the device is follows the bus: the lines as the views show them again.
        connect(manager, &M::failureReasonChanged, this, [this, manager] {
            if (!m_failureShown)
                return;
            printLine(QStringLiteral("update message ") + manager->failureMessage());
            for (const QString& line : manager->failureReason().split(u'\n', Qt::SkipEmptyParts))
                printLine(QStringLiteral("update reason ") + line);
        });
        connect(manager, &M::updateCompleted, this, complete);
        connect(manager, &M::cameraUpdateCompleted, this, complete);
        connect(manager, &M::barUpdateCompleted, this, complete);
        connect(manager, &M::updateErrorOccurred, this, failed);
        connect(manager, &M::cameraUpdateErrorOccurred, this, failed);
        connect(manager, &M::barUpdateErrorOccurred, this, failed);
        // A bar update's course, as its dialog shows it.
        connect(manager, &M::barUpdateStatusChanged, this,
                [](const QString& status) { printLine(QStringLiteral("update status ") + status); });
        connect(manager, &M::barCameraPhaseStatusChanged, this, [](int phase, const QString& status, int) {
            printLine(QStringLiteral("update bar-camera %1 %2").arg(phase).arg(status));
        });
        connect(manager, &M::barPhaseStatusChanged, this, [](int phase, const QString& status) {
            printLine(QStringLiteral("update bar-audio %1 %2").arg(phase).arg(status));
        });
        // A camera update's phases, as its dialog shows them.
        connect(manager, &M::cameraPhaseStatusChanged, this, [](int phase, const QString& status, int) {
            printLine(QStringLiteral("update camera %1 %2").arg(phase).arg(status));
        });
    }
    printLine(QStringLiteral("ok update"));
    if (kind == QLatin1String("camera"))
        manager->startCameraUpdate(file, id);
    else if (kind == QLatin1String("bar"))
        manager->startBarUpdate(file, id);
    else
        manager->startUpdate(file, id);
}

void Console::startUpgrade(const QString& id, const QString& file)
{
    DeviceController* controller = m_application.deviceController();
    if (!controller || !controller->getDeviceList().contains(id)) {
        printLine(QStringLiteral("error upgrade no such device"));
        return;
    }
    if (!std::exchange(m_watchingUpgrades, true)) {
        // Connected after the application's own receivers: a line is printed once they have taken the report.
        connect(controller, &DeviceController::fwUpgradeStateChanged, this,
                [this, controller](const QString& device, nmd::fw::UpgradeState state) {
                    printLine(QStringLiteral("upgrade %1 state %2")
                                  .arg(device, QLatin1String(QMetaEnum::fromType<nmd::fw::UpgradeState>().valueToKey(
                                                   int(state)))));
                    // The Start button of the upgrade dialog, once it shows the file accepted.
                    if (state == nmd::fw::UpgradeState::Pending && m_upgradesToSend.removeOne(device))
                        controller->sendFwUpgrade(device);
                });
        connect(controller, &DeviceController::fwUpgradeProgressChanged, this,
                [](const QString& device, uchar progress) {
                    printLine(QStringLiteral("upgrade %1 progress %2").arg(device).arg(int(progress)));
                });
        connect(controller, &DeviceController::fwImageInstalled, this,
                [](const QString& device) { printLine(QStringLiteral("upgrade %1 installed").arg(device)); });
        connect(controller, &DeviceController::fwUpgradeCompleted, this,
                [](const QString& device) { printLine(QStringLiteral("upgrade %1 completed").arg(device)); });
        connect(controller, &DeviceController::fwUpgradeErrorOccured, this,
                [](const QString& device) { printLine(QStringLiteral("upgrade %1 failed").arg(device)); });
        // What the upgrade dialog shows of a failure.
        connect(controller, &DeviceController::errorStringChanged, this,
                [](const QString& device, const QString& text) {
                    if (!text.isEmpty())
                        printLine(QStringLiteral("upgrade %1 error %2")
                                      .arg(device, QString(text).replace(u'\n', QLatin1String("\\n"))));
                });
        connect(controller, &DeviceController::fwUpgradeRefused, this,
                [](const QString& device) { printLine(QStringLiteral("upgrade %1 refused").arg(device)); });
        // The selected device's failure text, as the upgrade dialog's failure shows it, and its notice.
        if (auto* viewModel = m_application.findChild<DeviceViewModel*>()) {
            connect(viewModel, &DeviceViewModel::lastErrorStringChanged, this, [viewModel] {
                if (const QString text = viewModel->getLastErrorString(); !text.isEmpty())
                    printLine(QStringLiteral("upgrade shown ") + QString(text).replace(u'\n', QLatin1String("\\n")));
            });
            connect(viewModel, &DeviceViewModel::upgradeNoticeChanged, this, [viewModel] {
                printLine(QStringLiteral("upgrade notice ") + viewModel->getUpgradeNotice());
            });
        }
        connect(controller, &DeviceController::deviceStateChanged, this,
                [](const QString& device, nmd::DeviceState state) {
                    printLine(QStringLiteral("upgrade %1 device %2")
                                  .arg(device, QLatin1String(QMetaEnum::fromType<nmd::DeviceState>().valueToKey(
                                                   int(state)))));
                });
    }
    printLine(QStringLiteral("ok upgrade"));
    m_upgradesToSend.append(id);
    controller->startFwUpgrade(id, file);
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
    if (!viewModel) {
        printLine(QStringLiteral("camera none"));
        return;
    }
    QString line = QStringLiteral("camera ")
                   + QLatin1String(QMetaEnum::fromType<DeviceViewModel::CameraState>().valueToKey(
                       viewModel->getCameraState()));
    if (viewModel->getCameraState() == DeviceViewModel::Error)
        line += u' '
                + QLatin1String(QMetaEnum::fromType<DeviceViewModel::CameraError>().valueToKey(
                    viewModel->getCameraError()));
    printLine(line);
}

QQuickWindow* Console::mainWindow() const
{
    QQmlApplicationEngine* engine = m_application.engine();
    return engine ? qobject_cast<QQuickWindow*>(engine->rootObjects().value(0)) : nullptr;
}

// The main window's object of that name: declared in it, or an item made later (a repeater's, a dialog's); of several,
// one that is shown.
QObject* Console::findObject(const QString& objectName) const
{
    QQuickWindow* window = mainWindow();
    if (!window)
        return nullptr;
    const auto shownFirst = [](const QList<QObject*>& found) -> QObject* {
        for (QObject* object : found) {
            if (object->property("visible").toBool())
                return object;
        }
        return found.value(0);
    };
    // "<dialog>/<name>": the item of that name in that dialog (several dialogs hold items of one name), its header
    // and footer too.
    if (const qsizetype slash = objectName.indexOf(u'/'); slash > 0) {
        QObject* dialog = findObject(objectName.left(slash));
        auto* content = dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
        QQuickItem* popupItem = content && content->parentItem() ? content->parentItem() : content;
        // An item of the window: its own items; a window of its own (the Configuration window): its items.
        if (auto* ownWindow = qobject_cast<QQuickWindow*>(dialog))
            popupItem = ownWindow->contentItem();
        else if (!dialog || !dialog->inherits("QQuickPopup"))
            popupItem = qobject_cast<QQuickItem*>(dialog);
        QList<QQuickItem*> inside = popupItem ? QList<QQuickItem*>{popupItem} : QList<QQuickItem*>();
        QList<QObject*> found;
        while (!inside.isEmpty()) {
            QQuickItem* item = inside.takeFirst();
            if (item->objectName() == objectName.mid(slash + 1))
                found.append(item);
            inside += item->childItems();
        }
        return shownFirst(found);
    }
    QList<QObject*> found;
    for (QObject* object : windowObjects()) {
        if (object->objectName() == objectName)
            found.append(object);
    }
    return shownFirst(found);
}

QList<QObject*> Console::windowObjects() const
{
    QQuickWindow* window = mainWindow();
    if (!window)
        return {};
    QList<QObject*> objects = window->findChildren<QObject*>();
    QList<QQuickItem*> items{window->contentItem()};
    while (!items.isEmpty()) {
        QQuickItem* item = items.takeFirst();
        objects.append(item);
        objects += item->findChildren<QObject*>();
        items += item->childItems();
    }
    QList<QObject*> unique;
    QSet<QObject*> seen;
    for (QObject* object : objects) {
        if (!seen.contains(object)) {
            seen.insert(object);
            unique.append(object);
        }
    }
    return unique;
}

namespace {

QString popupName(const QObject* popup)
{
    return popup->objectName().isEmpty() ? QLatin1String(popup->metaObject()->className()) : popup->objectName();
}

} // namespace

QList<QObject*> Console::shownPopups()
{
    QList<QObject*> shown;
    for (QObject* object : windowObjects()) {
        if (!object->inherits("QQuickPopup"))
            continue;
        if (!m_followedPopups.contains(object)) {
            m_followedPopups.insert(object);
            connect(object, SIGNAL(aboutToHide()), this, SLOT(popupHiding()));
            connect(object, SIGNAL(aboutToShow()), this, SLOT(popupShowing()));
            connect(object, &QObject::destroyed, this, [this, object] {
                m_followedPopups.remove(object);
                m_closingPopups.remove(object);
            });
        }
        if (object->property("visible").toBool() && !m_closingPopups.contains(object))
            shown.append(object);
    }
    return shown;
}

void Console::popupHiding()
{
    m_closingPopups.insert(sender());
}

void Console::popupShowing()
{
    m_closingPopups.remove(sender());
}

// A modal popup takes every click and key of the window beneath it: what a person cannot reach there, the console does
// not reach either, whatever it looked at before (a dialog that opened itself since is in the way). The items of a
// popup (a dialog's buttons, the File menu's Exit) are left to the program's own stacking.
bool Console::refusedOutOfReach(const QString& command, QObject* target)
{
    // A window of its own beside the main one (the Configuration window): reached only while it is open, and only
    // what it shows and lets be used.
    auto* targetItem = qobject_cast<QQuickItem*>(target);
    QQuickWindow* window = targetItem ? targetItem->window() : nullptr;
    if (window && window != mainWindow()) {
        if (!window->isVisible()) {
            printLine(QStringLiteral("error %1 in the closed window %2")
                          .arg(command, window->objectName().isEmpty() ? QStringLiteral("-") : window->objectName()));
            return true;
        }
        if (!seen(target) || !target->property("enabled").toBool()) {
            printLine(QStringLiteral("error %1 not shown and enabled").arg(command));
            return true;
        }
    }
    // An item of a popup (a dialog, a menu) is the popup's: which of two popups is above is the program's to keep.
    for (auto* item = qobject_cast<QQuickItem*>(target); item; item = item->parentItem()) {
        if (item->inherits("QQuickPopupItem"))
            return false;
    }
    QObject* over = nullptr;
    for (QObject* popup : shownPopups()) {
        if (!popup->property("modal").toBool())
            continue;
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        const QQuickItem* popupItem = content && content->parentItem() ? content->parentItem() : content;
        // A modal popup holds its own window only: the other window stays in reach.
        if (window && popupItem && popupItem->window() && popupItem->window() != window)
            continue;
        for (auto* item = qobject_cast<QQuickItem*>(target); item; item = item->parentItem()) {
            // In a modal popup: reached (of two, the one above is taken to hold it).
            if (item == popupItem)
                return false;
        }
        if (!over)
            over = popup;
    }
    if (!over)
        return false;
    printLine(QStringLiteral("error %1 under the modal %2").arg(command, popupName(over)));
    return true;
}

void Console::printPopups()
{
    for (QObject* object : shownPopups()) {
        printLine(QStringLiteral("popup %1 %2 %3")
                      .arg(popupName(object),
                           object->property("modal").toBool() ? QStringLiteral("modal") : QStringLiteral("modeless"),
                           object->property("title").toString().replace(u'\n', QStringLiteral("\\n"))));
    }
    printLine(QStringLiteral("end popups"));
}

QString Console::modalPopupsLine()
{
    QStringList shown;
    for (QObject* object : shownPopups()) {
        if (object->property("modal").toBool())
            shown.append(popupName(object));
    }
    shown.sort();
    return QStringLiteral("popups ") + (shown.isEmpty() ? QStringLiteral("-") : shown.join(u','));
}

// Looked at whenever the GUI thread is about to wait: every state the window reaches is one it stays in until then.
void Console::watchPopups()
{
    const bool watching = !m_popupsShown.isEmpty();
    printLine(QStringLiteral("ok watch popups"));
    m_popupsShown = modalPopupsLine();
    printLine(m_popupsShown);
    if (watching)
        return;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            const QString shown = modalPopupsLine();
            if (shown != m_popupsShown) {
                m_popupsShown = shown;
                printLine(shown);
            }
        });
    }
}

// As the user's edit of a control: its value, then what the control tells of a user's change.
void Console::setProperty(const QStringList& arguments)
{
    const QString& objectName = arguments.at(0);
    QString property = arguments.at(1);
    const QString& text = arguments.at(2);
    QObject* target = findObject(objectName);
    if (target && refusedOutOfReach(QStringLiteral("set ") + objectName, target))
        return;
    // "first.value": a property of a grouped part (a range slider's handle).
    while (target && property.contains(u'.')) {
        target = target->property(qPrintable(property.section(u'.', 0, 0))).value<QObject*>();
        property = property.section(u'.', 1);
    }
    if (!target || target->metaObject()->indexOfProperty(qPrintable(property)) < 0) {
        printLine(QStringLiteral("error set ") + objectName + QStringLiteral(" no such property"));
        return;
    }
    // "" stands for the empty text.
    QVariant value = text == QLatin1String("\"\"") ? QString() : text;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        value = text == QLatin1String("true");
    else if (isNumber)
        value = number;
    if (!target->setProperty(qPrintable(property), value)) {
        printLine(QStringLiteral("error set ") + objectName + QStringLiteral(" refused"));
        return;
    }
    const QMetaObject* meta = target->metaObject();
    if (property == QLatin1String("checked") && meta->indexOfSignal("toggled()") >= 0)
        QMetaObject::invokeMethod(target, "toggled");
    else if (property == QLatin1String("value") && meta->indexOfSignal("moved()") >= 0)
        QMetaObject::invokeMethod(target, "moved");
    else if (property == QLatin1String("text") && meta->indexOfSignal("textEdited()") >= 0)
        QMetaObject::invokeMethod(target, "textEdited");
    else if (property == QLatin1String("currentIndex") && meta->indexOfSignal("activated(int)") >= 0)
        QMetaObject::invokeMethod(target, "activated", Q_ARG(int, value.toInt()));
    printLine(QStringLiteral("ok set %1 %2").arg(objectName, arguments.at(1)));
}

// A standard button has no name of its own: it is found by its text in the dialog shown.
void Console::click(const QString& dialogName, const QString& text)
{
    QObject* dialog = findObject(dialogName);
    auto* content = dialog && dialog->property("visible").toBool()
                        ? dialog->property("contentItem").value<QQuickItem*>()
                        : nullptr;
    QQuickItem* popupItem = content && content->parentItem() ? content->parentItem() : content;
    QList<QQuickItem*> inside = popupItem ? QList<QQuickItem*>{popupItem} : QList<QQuickItem*>();
    while (!inside.isEmpty()) {
        QQuickItem* item = inside.takeFirst();
        if (item->isVisible() && item->property("text").toString() == text
            && item->metaObject()->indexOfSignal("clicked()") >= 0) {
            QMetaObject::invokeMethod(item, "clicked");
            printLine(QStringLiteral("ok click %1 %2").arg(dialogName, text));
            return;
        }
        inside += item->childItems();
    }
    printLine(QStringLiteral("error click ") + dialogName + QStringLiteral(" no such button shown"));
}

// As the Devices menu does: the selector's row of that device becomes the current one.
void Console::select(const QString& id)
{
    QObject* selector = findObject(QStringLiteral("deviceSelector"));
    if (!selector) {
        printLine(QStringLiteral("error select ") + id + QStringLiteral(" no device selector"));
        return;
    }
    if (refusedOutOfReach(QStringLiteral("select ") + id, selector))
        return;
    const int rows = selector->property("count").toInt();
    for (int row = 0; row < rows; ++row) {
        QVariant rowId;
        QMetaObject::invokeMethod(selector, "idAt", Q_RETURN_ARG(QVariant, rowId), Q_ARG(QVariant, row));
        if (rowId.toString() == id) {
            QMetaObject::invokeMethod(selector, "choose", Q_ARG(QVariant, row));
            printLine(QStringLiteral("ok select ") + id);
            return;
        }
    }
    printLine(QStringLiteral("error select ") + id + QStringLiteral(" not in the device list"));
}

// A click as a person's, which Qt 6.4's buttons cannot make themselves: a checkable button changes its state (a tab
// becomes the current one; one already current stays so), then the button's handler runs.
void Console::press(const QString& objectName)
{
    QObject* button = findObject(objectName);
    if (!button || button->metaObject()->indexOfSignal("clicked()") < 0) {
        printLine(QStringLiteral("error press ") + objectName + QStringLiteral(" no such button"));
        return;
    }
    if (refusedOutOfReach(QStringLiteral("press ") + objectName, button))
        return;
    const bool staysChecked = button->property("checked").toBool() && button->property("autoExclusive").toBool();
    if (button->property("checkable").toBool() && !staysChecked)
        QMetaObject::invokeMethod(button, "toggle");
    QMetaObject::invokeMethod(button, "clicked");
    printLine(QStringLiteral("ok press ") + objectName);
}

// As a person opens a picker's list and clicks the entry that reads so: it becomes the current one, and the picker
// tells that the user chose it. Two entries that read alike are not told apart.
void Console::pick(const QString& objectName, const QString& text)
{
    QObject* picker = findObject(objectName);
    if (!picker || picker->metaObject()->indexOfSignal("activated(int)") < 0
        || picker->metaObject()->indexOfMethod("textAt(int)") < 0) {
        printLine(QStringLiteral("error pick ") + objectName + QStringLiteral(" no such picker"));
        return;
    }
    if (refusedOutOfReach(QStringLiteral("pick ") + objectName, picker))
        return;
    QList<int> reading;
    const int count = picker->property("count").toInt();
    for (int index = 0; index < count; ++index) {
        QString entry;
        QMetaObject::invokeMethod(picker, "textAt", Q_RETURN_ARG(QString, entry), Q_ARG(int, index));
        if (entry == text)
            reading.append(index);
    }
    if (reading.size() != 1) {
        printLine(QStringLiteral("error pick %1 %2").arg(objectName, reading.isEmpty()
                                                                       ? QStringLiteral("no such entry")
                                                                       : QStringLiteral("several entries read so")));
        return;
    }
    picker->setProperty("currentIndex", reading.constFirst());
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, reading.constFirst()));
    if (auto* list = picker->property("popup").value<QObject*>())
        QMetaObject::invokeMethod(list, "close");
    printLine(QStringLiteral("ok pick ") + objectName);
}

// What a picker's list shows, entry by entry.
void Console::printEntries(const QString& objectName)
{
    QObject* picker = findObject(objectName);
    if (!picker || picker->metaObject()->indexOfMethod("textAt(int)") < 0) {
        printLine(QStringLiteral("error entries ") + objectName + QStringLiteral(" no such picker"));
        return;
    }
    const int count = picker->property("count").toInt();
    for (int index = 0; index < count; ++index) {
        QString entry;
        QMetaObject::invokeMethod(picker, "textAt", Q_RETURN_ARG(QString, entry), Q_ARG(int, index));
        printLine(QStringLiteral("entry %1 %2").arg(objectName, entry));
    }
    printLine(QStringLiteral("end entries ") + objectName);
}

// As a click into a text field gives it the keyboard.
void Console::focus(const QString& objectName)
{
    auto* item = qobject_cast<QQuickItem*>(findObject(objectName));
    if (!item || !item->isVisible() || !item->isEnabled()) {
        printLine(QStringLiteral("error focus ") + objectName + QStringLiteral(" no such item shown and enabled"));
        return;
    }
    if (refusedOutOfReach(QStringLiteral("focus ") + objectName, item))
        return;
    item->forceActiveFocus(Qt::MouseFocusReason);
    printLine(QStringLiteral("ok focus ") + objectName);
}

namespace {

// A key pressed and let go, as the window receives it from the keyboard: to the item that has the keyboard.
void sendKey(QQuickWindow* window, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(window, &release);
}

} // namespace

void Console::key(const QString& name)
{
    static const QMap<QString, QPair<int, QString>> keys{
        {QStringLiteral("Return"), {Qt::Key_Return, QStringLiteral("\r")}},
        {QStringLiteral("Enter"), {Qt::Key_Enter, QStringLiteral("\r")}},
        {QStringLiteral("Tab"), {Qt::Key_Tab, QStringLiteral("\t")}},
        {QStringLiteral("Escape"), {Qt::Key_Escape, QString(QChar(0x1b))}},
    };
    QQuickWindow* window = mainWindow();
    if (!window || !keys.contains(name)) {
        printLine(QStringLiteral("error key ") + name + QStringLiteral(" no such key or no window"));
        return;
    }
    sendKey(window, keys.value(name).first, keys.value(name).second);
    printLine(QStringLiteral("ok key ") + name);
}

void Console::type(const QString& text)
{
    QQuickWindow* window = mainWindow();
    if (!window) {
        printLine(QStringLiteral("error type no window"));
        return;
    }
    for (const QChar character : text)
        sendKey(window, character.toUpper().unicode(), QString(character));
    printLine(QStringLiteral("ok type"));
}

// As the firmware dialog's file chooser does when the user accepts a file.
void Console::choose(const QString& file)
{
    QObject* dialog = findObject(QStringLiteral("diagnosticFwUpgradeDialog"));
    if (!dialog || !dialog->property("visible").toBool()) {
        // A file chooser open by itself (the Firmware tab's Browse...): the file selected in it, then accepted, as
        // the user's click does.
        for (QObject* chooser : windowObjects()) {
            if (chooser->inherits("QQuickFileDialogImpl") && chooser->property("visible").toBool()) {
                chooser->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
                chooser->setProperty("selectedFile", QUrl::fromLocalFile(file));
                QMetaObject::invokeMethod(chooser, "accept");
                printLine(QStringLiteral("ok choose"));
                return;
            }
        }
        printLine(QStringLiteral("error choose the firmware dialog is not open"));
        return;
    }
    QMetaObject::invokeMethod(dialog, "fileChosen", Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(file))));
    printLine(QStringLiteral("ok choose"));
}

// As a click on the switch does: its state turns, and it tells that the user turned it.
void Console::toggle(const QString& objectName)
{
    QObject* row = findObject(objectName);
    QObject* control = row ? row->findChild<QObject*>(QStringLiteral("settingsSwitchControl")) : nullptr;
    if (!control || !control->property("enabled").toBool()) {
        printLine(QStringLiteral("error toggle ") + objectName + QStringLiteral(" no such switch enabled"));
        return;
    }
    if (refusedOutOfReach(QStringLiteral("toggle ") + objectName, control))
        return;
    QMetaObject::invokeMethod(control, "toggle");
    QMetaObject::invokeMethod(control, "toggled");
    printLine(QStringLiteral("ok toggle ") + objectName);
}

void Console::writePicture(const QStringList& arguments)
{
    const QString path = arguments.at(0);
    const QString dialog = arguments.value(1);
    QQuickWindow* window = mainWindow();
    // A picture waits for a popup to be open, never for its opening animation, which was seen to stall on a busy
    // machine.
    if (window && window != m_stillWindow && utils::switchOffPopupTransitions(window))
        m_stillWindow = window;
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

// Whether a person sees the item: shown, and not wholly transparent (a dialog that stands over the window while it
// loads, unseen, is not seen yet).
bool Console::seen(const QObject* item)
{
    const QVariant opacity = item->property("opacity");
    return item->property("visible").toBool() && (!opacity.isValid() || opacity.toReal() > 0);
}

void Console::printText(const QString& objectName)
{
    QObject* item = findObject(objectName);
    if (!item) {
        printLine(QStringLiteral("error text ") + objectName + QStringLiteral(" no such item"));
        return;
    }
    const bool visible = seen(item);
    printLine(QStringLiteral("text %1 %2 %3")
                  .arg(objectName, visible ? QStringLiteral("visible") : QStringLiteral("hidden"),
                       item->property("text").toString().replace(u'\n', QStringLiteral("\\n"))));
}

void Console::watch(const QString& objectName)
{
    QObject* item = findObject(objectName);
    const QMetaObject* meta = item ? item->metaObject() : nullptr;
    const int text = meta ? meta->indexOfProperty("text") : -1;
    const int visible = meta ? meta->indexOfProperty("visible") : -1;
    if (text < 0 || visible < 0 || !meta->property(text).hasNotifySignal()
        || !meta->property(visible).hasNotifySignal()) {
        printLine(QStringLiteral("error watch ") + objectName + QStringLiteral(" no such item"));
        return;
    }
    if (!m_watched.contains(item)) {
        const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSlot("watchedChanged()"));
        connect(item, meta->property(text).notifySignal(), this, changed);
        connect(item, meta->property(visible).notifySignal(), this, changed);
        const int opacity = meta->indexOfProperty("opacity");
        if (opacity >= 0 && meta->property(opacity).hasNotifySignal())
            connect(item, meta->property(opacity).notifySignal(), this, changed);
    }
    m_watched.insert(item, QString());
    printLine(QStringLiteral("ok watch ") + objectName);
    printWatched(item);
}

void Console::watchedChanged()
{
    printWatched(sender());
}

void Console::printWatched(QObject* item)
{
    if (!item || !m_watched.contains(item))
        return;
    const QString shown = QStringLiteral("%1 %2").arg(
        seen(item) ? QStringLiteral("visible") : QStringLiteral("hidden"),
        item->property("text").toString().replace(u'\n', QStringLiteral("\\n")));
    QString& last = m_watched[item];
    if (shown == last)
        return;
    last = shown;
    printLine(QStringLiteral("watch %1 %2").arg(item->objectName(), shown));
}
