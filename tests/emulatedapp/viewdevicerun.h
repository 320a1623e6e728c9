// The seeded random run of tst_emulatedviewdevice: what users and devices do to the window of norva-emulated-app,
// step by step, and the checks after every step (the helpers the cases share are in viewdevicesteps.h).
//
// A step is one of: a device unplugged, plugged in again at its port or at another (the same camera, the same bar of
// two parts), a second camera or bar of the same product, devices that share a serial number (two cameras, two bars
// whose parts all report one, a camera and a bar's camera part); a device selected; a dialog opened (the fencing dialog, the
// 802.1X form, the firmware dialog with an update started, the factory reset's and the Microphone switch's questions,
// the preset save), or acted in; a field of the Settings tab (Hostname, IP Address, the control password) given the
// keyboard and typed in, then left by Return, Tab, Escape or a click into another field; an address of the IP group
// changed and saved or discarded; a switch of the bar's Network Control; an image slider, the zoom, a pan or tilt
// arrow, a preset recalled; an update started from each of the Firmware tab's pickers (a camera, a bar's camera part,
// a bar, a bar's audio part); a second start of the program. The run ends with every device back as itself,
// every dialog closed through its own buttons, and the program ended by Exit, by `-t` from another start or by a
// termination signal.
//
// After every step: the program lives with nothing for the sanitizers; no device took a write that no view opened for
// it asked for (by device and content, whatever order the report lists them in; a camera's image controls, a preset's
// recall and the address settings a Save sends each by what was asked of that device); no two modal dialogs stood open at
// once (every state the window was in, from the popups watch).
// What a view must do with its device back: the fencing dialog's Cancel puts back the fence switch the camera had as
// it opened, the 802.1X form's Save writes to its bar back at its port (or stays open).
//
// Under an X server of its own (RealInput), half of the presses, field clicks and keys go through the X server's
// pointer and keyboard (xdotool) as a person's do, a double press as a real double click.
#pragma once

#include "viewdevicerealinput.h"
#include "viewdevicesteps.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <memory>
#include <optional>

namespace viewrun {

using namespace apptest;

class RandomRun
{
public:
    RandomRun(quint32 seed, App& app) : m_random(seed), m_seed(seed), m_app(app) {}

    // Half the presses, field clicks, switches and keys from here on go through the X server (the program on xcb).
    void useRealInput() { m_realInput.emplace(m_app); }

    // The run's machine (runMachine).
    static QJsonObject machine() { return runMachine(); }

    // The camera image and the bar's bundle the updates take.
    void setFirmware(const QString& cameraImage, const QString& barBundle)
    {
        m_firmware = cameraImage;
        m_bundle = barBundle;
    }

    // One step, then the checks; false once a check failed (the reason in failure()).
    bool step(int number)
    {
        const qsizetype first = m_trail.size();
        const QStringList shown = modalDialogs();
        if (!shown.isEmpty() && !shown.contains(kWaitOverlay) && m_random.bounded(2) > 0)
            actInDialog(shown.constFirst());
        else if (m_random.bounded(3) == 0)
            actOnDevices();
        else if (shown.isEmpty())
            actInWindow();
        else
            say(QStringLiteral("(waits)"));
        if (m_trail.size() == first)
            say(QStringLiteral("(nothing)"));
        m_trail[first].prepend(QStringLiteral("step %1: ").arg(number));
        return check();
    }

    // The end: every device back as itself, every dialog closed through its own buttons once its work has ended.
    bool closeEverything()
    {
        say(QStringLiteral("end: devices back, dialogs closed"));
        for (const QString& name : {QStringLiteral("katoMoved"), QStringLiteral("barAMoved"), QStringLiteral("barBoot")})
            setPlugged(name, false);
        setPlugged(QStringLiteral("kato"), false);
        setPlugged(QStringLiteral("kato"), true);
        setPlugged(QStringLiteral("barA"), true);
        // The updates started come to their outcome (a bar unplugged meanwhile fails its own).
        if (!norvatest::waitFor([&] { return !m_app.isRunning() || everyUpdateEnded(m_app.lines()); })
            || !m_app.isRunning())
            return fail(QStringLiteral("an update did not come to its outcome"));
        QStringList last;
        const bool closed = norvatest::waitFor([&] {
            last = modalDialogs();
            last.removeAll(kWaitOverlay);
            if (last.isEmpty() || !m_app.isRunning())
                return true;
            // Of two, the one beneath refuses: each is tried.
            for (const QString& dialog : last)
                actInDialog(dialog, true);
            return false;
        });
        if (!closed || !last.isEmpty())
            return fail(QStringLiteral("a dialog cannot be closed: ") + last.join(u','));
        return check();
    }

    // Ends the program as a user does, by Exit, by `-t` from another start or by a termination signal; false when it
    // did not end with 0.
    bool endProgram()
    {
        const int way = int(m_random.bounded(3));
        if (way == 0) {
            say(QStringLiteral("end: Exit"));
            if (!m_app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")).startsWith(QLatin1String("ok quit")))
                return fail(QStringLiteral("Exit was not taken"));
        } else if (way == 1) {
            say(QStringLiteral("end: -t"));
            App terminate(machine(), &m_app);
            if (m_realInput)
                RealInput::prepare(terminate);
            terminate.start({QStringLiteral("-t")});
            if (const int status = terminate.finish(); status != 0)
                return fail(QStringLiteral("-t ended with %1: %2").arg(status).arg(terminate.errors().right(2000)));
        } else {
            say(QStringLiteral("end: SIGTERM"));
            if (!m_app.signal(SIGTERM))
                return fail(QStringLiteral("SIGTERM was not sent"));
        }
        if (const int status = m_app.finish(); status != 0)
            return fail(QStringLiteral("the program ended with %1").arg(status));
        if (const QString report = sanitizerReport(m_app); !report.isEmpty())
            return fail(QStringLiteral("the sanitizers: ") + report);
        return true;
    }

    // After the program's end: what each device took, against what the views opened for it asked.
    bool checkWritesAtEnd()
    {
        for (const QString& line : m_app.lines().filter(QRegularExpression(QStringLiteral("^write ")))) {
            const QString device = physical(line.section(u' ', 1, 1));
            const QString kind = line.section(u' ', 2, 2);
            if (!askedByContent(device, line) || (!byContent(line) && !m_allowed.value(device).contains(kind)))
                return fail(QStringLiteral("a write no view opened for that device asked for: ") + line);
        }
        return true;
    }

    QStringList trail() const { return m_trail; }

    QString failure() const
    {
        return QStringLiteral("seed %1 (NORVA_VIEWDEVICE_SEED=%1 replays it): %2\n%3")
            .arg(m_seed)
            .arg(m_failure, m_trail.mid(qMax<qsizetype>(0, m_trail.size() - 80)).join(u'\n'));
    }

private:
    // The scenario's devices, and the physical device each is: the same camera and the same bar at another port.
    static QStringList names()
    {
        return {QStringLiteral("kato"),  QStringLiteral("katoMoved"), QStringLiteral("kato2"),
                QStringLiteral("kato3"), QStringLiteral("katoTwin"),  QStringLiteral("barA"),
                QStringLiteral("barAMoved"), QStringLiteral("barB"),  QStringLiteral("barBoot"),
                QStringLiteral("barS1"), QStringLiteral("barS2")};
    }
    static QString physical(const QString& name)
    {
        const QString device = name.section(u'/', 0, 0);
        if (device == QLatin1String("katoMoved"))
            return QStringLiteral("kato");
        if (device == QLatin1String("barAMoved"))
            return QStringLiteral("barA");
        return device;
    }
    // The other port of a device that has one; "" for the others.
    static QString otherPort(const QString& name)
    {
        static const QMap<QString, QString> ports{{QStringLiteral("kato"), QStringLiteral("katoMoved")},
                                                  {QStringLiteral("katoMoved"), QStringLiteral("kato")},
                                                  {QStringLiteral("barA"), QStringLiteral("barAMoved")},
                                                  {QStringLiteral("barAMoved"), QStringLiteral("barA")}};
        return ports.value(name);
    }

    // The scenario's device that holds the program's id (a location id: the bus, then one port per digit).
    static QString nameOf(const QString& id)
    {
        static const QMap<QString, QString> byPort{
            {QStringLiteral("011"), QStringLiteral("kato")},  {QStringLiteral("012"), QStringLiteral("barA")},
            {QStringLiteral("013"), QStringLiteral("katoMoved")}, {QStringLiteral("014"), QStringLiteral("barB")},
            {QStringLiteral("015"), QStringLiteral("barBoot")}, {QStringLiteral("016"), QStringLiteral("kato2")},
            {QStringLiteral("017"), QStringLiteral("barAMoved")}, {QStringLiteral("018"), QStringLiteral("kato3")},
            {QStringLiteral("019"), QStringLiteral("katoTwin")},  {QStringLiteral("01a"), QStringLiteral("barS1")},
            {QStringLiteral("01b"), QStringLiteral("barS2")}};
        return byPort.value(id.left(3));
    }
    static bool isBar(const QString& name) { return name.startsWith(QLatin1String("bar")); }

    // The name the physical device is plugged under now; "" when it is away.
    QString pluggedAs(const QString& device) const
    {
        for (const QString& name : m_plugged) {
            if (physical(name) == device)
                return name;
        }
        return QString();
    }

    QStringList modalDialogs()
    {
        m_app.send(QStringLiteral("popups"));
        QStringList taken;
        if (!m_app.waitFor(QStringLiteral("end popups"), &taken))
            return {};
        QStringList modal;
        for (const QString& line : taken) {
            if (line.startsWith(QLatin1String("popup ")) && line.section(u' ', 2, 2) == QLatin1String("modal"))
                modal.append(line.section(u' ', 1, 1));
        }
        return modal;
    }

    QString selectedDevice()
    {
        const QString line = m_app.ask(QStringLiteral("selected"), QStringLiteral("selected "));
        return nameOf(line.mid(9));
    }

    void say(const QString& what) { m_trail.append(what); }

    // Runs a console command, or half the time under an X server what a person does for it there; its answer when it
    // is no "ok".
    QString command(const QString& line)
    {
        if (m_realInput && m_random.bounded(2) == 0) {
            if (const std::optional<QString> answer = realCommand(line))
                return *answer;
        }
        say(line);
        const QString word = line.section(u' ', 0, 0);
        const QString answer = m_app.ask(line, QStringLiteral("ok ") + word);
        if (answer.startsWith(QLatin1String("ok ")))
            return QString();
        m_trail.last().append(QStringLiteral(" -> ") + (answer.isEmpty() ? QStringLiteral("no answer") : answer));
        return answer.isEmpty() ? QStringLiteral("no answer") : answer;
    }

    // What a person does through the X server for a console command: a click for press, focus and toggle, a key, keys
    // typed; "" when done, or why not. None for the others (select, set, click, choose, plug ...).
    std::optional<QString> realCommand(const QString& line, int clicks = 1)
    {
        const QString word = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1);
        QString answer;
        if (word == QLatin1String("press") || word == QLatin1String("focus"))
            answer = m_realInput->click(rest, clicks);
        else if (word == QLatin1String("toggle"))
            answer = m_realInput->click(rest + QStringLiteral("/settingsSwitchControl"), clicks);
        else if (word == QLatin1String("key"))
            answer = m_realInput->key(rest);
        else if (word == QLatin1String("type"))
            answer = m_realInput->type(rest);
        else
            return std::nullopt;
        say((clicks == 2 ? QStringLiteral("X double ") : QStringLiteral("X ")) + line);
        if (!answer.isEmpty())
            m_trail.last().append(QStringLiteral(" -> ") + answer);
        return answer;
    }

    // Plugs the device in (or unplugs it); one physical device is never at two ports at once.
    void setPlugged(const QString& name, bool plug)
    {
        if (m_plugged.contains(name) == plug)
            return;
        if (plug && !otherPort(name).isEmpty())
            setPlugged(otherPort(name), false);
        command((plug ? QStringLiteral("plug ") : QStringLiteral("unplug ")) + name);
        if (plug)
            followTwin(physical(name));
        if (plug)
            m_plugged.insert(name);
        else
            m_plugged.remove(name);
    }

    // `device`, just plugged in, may take the place of a device of its product and serial number that is away: the
    // views and the user's actions that hold that one may then write to it (the program cannot tell them apart).
    void followTwin(const QString& device)
    {
        QSet<QString> plugged;
        for (const QString& name : std::as_const(m_plugged))
            plugged.insert(physical(name));
        QSet<QString> held = m_views.held();
        for (auto it = m_allowed.cbegin(); it != m_allowed.cend(); ++it)
            held.insert(it.key());
        for (const QString& twin : m_serials.takesPlace(device, plugged, held)) {
            m_views.follow(twin, device);
            m_allowed[device].unite(m_allowed.value(twin));
            m_trail.last().append(QStringLiteral(" (as %1 moved)").arg(twin));
        }
    }

    // A device changes: plugged in, unplugged, replugged at its port, or moved to its other port.
    void actOnDevices()
    {
        QString name = names().at(int(m_random.bounded(quint32(names().size()))));
        // Half the time, while a view is open for a device, that device.
        const QList<OpenedViews::View> open = m_views.openViews();
        if (!open.isEmpty() && m_random.bounded(2) == 0) {
            const QString owner = open.constLast().owner;
            name = pluggedAs(owner).isEmpty() ? owner : pluggedAs(owner);
        }
        const bool here = m_plugged.contains(name);
        switch (here ? m_random.bounded(3) : 0) {
        case 0:
            setPlugged(name, !here);
            break;
        case 1:
            say(QStringLiteral("(replug %1 at its port)").arg(name));
            setPlugged(name, false);
            setPlugged(name, true);
            break;
        default:
            if (otherPort(name).isEmpty()) {
                setPlugged(name, false);
            } else {
                say(QStringLiteral("(move %1)").arg(name));
                setPlugged(otherPort(name), true);
            }
            break;
        }
    }

    // The Settings tab, and whether `item` is there to press; the device shown then.
    bool settingsItem(const QString& item, QString* owner)
    {
        command(QStringLiteral("press settingsTabButton"));
        if (!usable(m_app, item)) {
            say(item + QStringLiteral(" not shown"));
            return false;
        }
        *owner = selectedDevice();
        return !owner->isEmpty();
    }

    // Waits for a dialog that shows a while after its opener: until it shows, another modal dialog stands instead,
    // or the program ends. False when it did not show.
    bool awaitDialog(const QString& dialog)
    {
        QStringList shown;
        // What stands after the wait tells; a wait in vain is told below.
        [[maybe_unused]] const bool settled = norvatest::waitFor([&] {
            shown = modalDialogs();
            shown.removeAll(kWaitOverlay);
            return !m_app.isRunning() || !shown.isEmpty();
        });
        if (shown.contains(dialog))
            return true;
        say(QStringLiteral("%1 did not show (%2)").arg(dialog, shown.join(u',')));
        m_views.closeUnshown(dialog);
        return false;
    }

    // An opener of the Settings tab, pressed only when shown; the dialog it opens belongs to the device shown.
    void open(const QString& opener, const QString& kind, const QString& dialog)
    {
        QString owner;
        if (!settingsItem(opener, &owner))
            return;
        const QString device = physical(owner);
        m_allowed[device].insert(kind);
        if (kind == QLatin1String("fence"))
            m_fenceAtOpen = fenceSwitchOf(holdsOf(m_app, owner), owner);
        m_views.open(kind, device, dialog);
        // A double click, or a second press before the dialog shows: one dialog all the same.
        const bool twice = m_random.bounded(3) == 0;
        // Under an X server, a double press is a real double click half the time.
        if (twice && m_realInput && m_random.bounded(2) == 0) {
            if (!realCommand(QStringLiteral("press ") + opener, 2)->isEmpty())
                return m_views.closeUnshown(dialog);
            m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
            awaitDialog(dialog);
            return;
        }
        if (!command(QStringLiteral("press ") + opener).isEmpty())
            return m_views.closeUnshown(dialog);
        m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
        if (twice)
            command(QStringLiteral("press ") + opener);
        awaitDialog(dialog);
    }

    void actInWindow()
    {
        switch (m_random.bounded(18)) {
        case 0: {
            const QStringList listed = m_app.devices();
            if (!listed.isEmpty())
                command(QStringLiteral("select ")
                        + listed.at(int(m_random.bounded(quint32(listed.size())))).section(u' ', 0, 0));
            else
                say(QStringLiteral("(nothing to select)"));
            break;
        }
        case 1:
        case 2:
            open(QStringLiteral("fencingConfigurationButton"), QStringLiteral("fence"),
                 QStringLiteral("cameraFencingDialog"));
            break;
        case 3:
            m_typedIdentity.clear();
            open(QStringLiteral("authConfigurationButton"), QStringLiteral("settings"),
                 QStringLiteral("settings802_1xForm"));
            break;
        case 4: {
            QString owner;
            if (!settingsItem(QStringLiteral("upgradeFirmwareButton"), &owner))
                break;
            m_allowed[physical(owner)].insert(QStringLiteral("upgrade"));
            command(QStringLiteral("press upgradeFirmwareButton"));
            if (awaitDialog(QStringLiteral("diagnosticFwUpgradeDialog"))
                && usable(m_app, QStringLiteral("diagnosticFwUpgradeDialog/fwStartButton")) && m_random.bounded(2)) {
                command(QStringLiteral("choose ") + m_firmware);
                command(QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton"));
            }
            break;
        }
        case 5:
            open(QStringLiteral("resetFactoryButton"), QStringLiteral("reset"), QStringLiteral("confirmationDialog"));
            break;
        case 6: {
            QString owner;
            if (!settingsItem(QStringLiteral("microphoneSwitch"), &owner))
                break;
            m_allowed[physical(owner)].insert(QStringLiteral("microphone"));
            if (command(QStringLiteral("toggle microphoneSwitch")).isEmpty())
                awaitDialog(QStringLiteral("confirmationDialog"));
            break;
        }
        case 7: {
            const QString owner = selectedDevice();
            if (owner.isEmpty() || !usable(m_app, QStringLiteral("saveAsPresetButton"))) {
                say(QStringLiteral("saveAsPresetButton not usable"));
                break;
            }
            m_allowed[physical(owner)].insert(QStringLiteral("setting"));
            if (command(QStringLiteral("press saveAsPresetButton")).isEmpty())
                awaitDialog(QStringLiteral("savePresetDialog"));
            break;
        }
        case 8:
        case 9:
            editField();
            break;
        case 10: {
            QString owner;
            const QString control = m_random.bounded(2) ? QStringLiteral("sshSwitch") : QStringLiteral("telnetSwitch");
            if (!settingsItem(control, &owner))
                break;
            m_allowed[physical(owner)].insert(QStringLiteral("settings"));
            m_views.open(QStringLiteral("settings"), physical(owner), QString());
            command(QStringLiteral("toggle ") + control);
            m_views.closeField(QStringLiteral("settings"), physical(owner));
            break;
        }
        case 11:
            updateBar();
            break;
        case 12:
            moveImageSlider();
            break;
        case 13:
            moveCamera();
            break;
        case 14:
            recallPreset();
            break;
        case 15:
            editAddress();
            break;
        case 16:
            updateFromPicker();
            break;
        default:
            secondStart();
            break;
        }
    }

    // A field of the Settings tab given the keyboard, typed in, and left.
    void editField()
    {
        static const QStringList fields{QStringLiteral("hostname"), QStringLiteral("ipAddress"),
                                        QStringLiteral("controlPassword")};
        const QString field = fields.at(int(m_random.bounded(quint32(fields.size()))));
        QString owner;
        if (!settingsItem(field, &owner))
            return;
        if (!command(QStringLiteral("focus %1/field").arg(field)).isEmpty())
            return;
        // The field edited before has lost the keyboard to this one.
        if (m_editing)
            m_views.closeField(QStringLiteral("settings"), std::exchange(m_editing, std::nullopt)->second);
        const QString device = physical(owner);
        m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
        m_allowed[device].insert(QStringLiteral("settings"));
        m_views.open(QStringLiteral("settings"), device, QString());
        const int number = int(m_random.bounded(200));
        if (field == QLatin1String("ipAddress")) {
            // The address as a whole: what was there goes first.
            command(QStringLiteral("set ipAddress/field text 10.0.%1.").arg(number % 250));
            command(QStringLiteral("type %1").arg(1 + number % 250));
        } else {
            command(QStringLiteral("type %1%2").arg(field == QLatin1String("hostname") ? "host" : "pw").arg(number));
        }
        // Left: by a key, by a click into another field, or its device left or unselected first.
        switch (m_random.bounded(6)) {
        case 0:
            command(QStringLiteral("key Return"));
            break;
        case 1:
            command(QStringLiteral("key Tab"));
            break;
        case 2:
            command(QStringLiteral("key Escape"));
            break;
        case 3:
            command(field == QLatin1String("hostname") ? QStringLiteral("focus ipAddress/field")
                                                       : QStringLiteral("focus hostname/field"));
            break;
        case 4:
            setPlugged(owner, false);
            command(QStringLiteral("key Return"));
            break;
        default: {
            const QStringList listed = m_app.devices();
            for (const QString& entry : listed) {
                if (physical(nameOf(entry.section(u' ', 0, 0))) != device) {
                    command(QStringLiteral("select ") + entry.section(u' ', 0, 0));
                    break;
                }
            }
            command(QStringLiteral("key Return"));
            break;
        }
        }
        if (field == QLatin1String("ipAddress") && usable(m_app, QStringLiteral("ipSaveButton")))
            pressIpButton(m_random.bounded(2) > 0);
        // Escape leaves the keyboard in the field, Tab gives it to the next: an edit ends as the field loses it,
        // later (check()); meanwhile its bar may leave or another device be selected. Half the time the user clicks
        // a button first, which takes the keyboard.
        m_editing = {field + QStringLiteral("/field"), device};
        if (m_random.bounded(2) == 0)
            command(QStringLiteral("focus settingsTabButton"));
    }

    // The field edited last, while it still has the keyboard: its edit may still be written as it loses it.
    void followEdit()
    {
        if (!m_editing)
            return;
        if (m_app.ask(QStringLiteral("focused"), QStringLiteral("focused ")) == QStringLiteral("focused ") + m_editing->first)
            return;
        m_views.closeField(QStringLiteral("settings"), m_editing->second);
        m_editing.reset();
    }

    // A bar's update, as the Configuration window's Firmware tab starts it.
    void updateBar()
    {
        QStringList bars;
        for (const QString& entry : m_app.devices()) {
            if (entry.endsWith(QLatin1String(" bar")))
                bars.append(entry.section(u' ', 0, 0));
        }
        if (bars.isEmpty()) {
            say(QStringLiteral("(no bar to update)"));
            return;
        }
        const QString id = bars.at(int(m_random.bounded(quint32(bars.size()))));
        m_allowed[physical(nameOf(id))].insert(QStringLiteral("upgrade"));
        command(QStringLiteral("update bar %1 %2").arg(id, m_bundle));
    }

    // An update from the Firmware tab's camera picker (a camera, or a bar's camera part: every device with one) or its
    // audio picker (a bar's audio part), as the console starts it through the manager.
    void updateFromPicker()
    {
        const bool camera = m_random.bounded(2) == 0;
        QStringList ids;
        // As the list tells each device's kind: a bar's camera part listed apart is a camera, and no bar's audio.
        for (const QString& entry : m_app.devices()) {
            const QString name = nameOf(entry.section(u' ', 0, 0));
            const bool bar = entry.endsWith(QLatin1String(" bar"));
            const bool hasCamera = !bar || (name != QLatin1String("barB") && name != QLatin1String("barBoot"));
            if (!name.isEmpty() && (camera ? hasCamera : bar))
                ids.append(entry.section(u' ', 0, 0));
        }
        if (ids.isEmpty()) {
            say(camera ? QStringLiteral("(no camera to update)") : QStringLiteral("(no bar's audio to update)"));
            return;
        }
        const QString id = ids.at(int(m_random.bounded(quint32(ids.size()))));
        m_allowed[physical(nameOf(id))].insert(QStringLiteral("upgrade"));
        command(QStringLiteral("update %1 %2 %3")
                    .arg(camera ? QStringLiteral("camera") : QStringLiteral("audio"), id, camera ? m_firmware : m_bundle));
        m_trail.last().append(QStringLiteral(" (for %1)").arg(nameOf(id)));
    }

    // An image slider of the Settings tab moved: the camera shown takes that control, and no other camera does.
    void moveImageSlider()
    {
        struct Slider
        {
            const char* item;
            int selector;
            int minimum;
            int maximum;
            int step;
        };
        // The processing unit's controls (unit 2) and the ranges the emulated camera gives them.
        static const Slider sliders[] = {{"brightnessControl", 0x02, -64, 64, 1}, {"contrastControl", 0x03, 0, 95, 1},
                                         {"hueControl", 0x06, -40, 40, 1},        {"saturationControl", 0x07, 0, 100, 1},
                                         {"sharpnessControl", 0x08, 0, 7, 1},     {"gammaControl", 0x09, 100, 300, 1},
                                         {"whiteBalanceControl", 0x0A, 2800, 6500, 10}};
        const Slider& slider = sliders[m_random.bounded(quint32(std::size(sliders)))];
        const QString item = QString::fromLatin1(slider.item) + QStringLiteral("/settingsSliderControl");
        QString owner;
        if (!settingsItem(item, &owner))
            return;
        const int value = slider.minimum
                          + slider.step * int(m_random.bounded(quint32((slider.maximum - slider.minimum) / slider.step + 1)));
        askOfShown(owner,
                   QStringLiteral("uvc 02 %1 %2").arg(slider.selector, 2, 16, QLatin1Char('0')).arg(uvcData(value, 2)),
                   QStringLiteral("set %1 value %2").arg(item).arg(value));
    }

    // Asks `content` of the device shown as the run looked (`owner`), then does `action`. The window may turn to
    // another device between that look and the action (one that arrived or left): the device it shows right after
    // may have taken it too.
    void askOfShown(const QString& owner, const QString& content, const QString& action)
    {
        m_asked.ask(physical(owner), content);
        command(action);
        m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
        const QString after = selectedDevice();
        if (!after.isEmpty() && after != owner) {
            m_asked.ask(physical(after), content);
            m_trail.last().append(QStringLiteral(" (then %1 shown)").arg(after));
        }
    }

    // The zoom slider or a pan or tilt arrow of the video tab: the camera shown takes it, and no other camera does.
    void moveCamera()
    {
        static const QStringList arrows{QStringLiteral("upArrow"), QStringLiteral("downArrow"),
                                        QStringLiteral("leftArrow"), QStringLiteral("rightArrow")};
        command(QStringLiteral("press videoTabButton"));
        const bool zoom = m_random.bounded(2) == 0;
        const QString item = zoom ? QStringLiteral("zoomSlider/settingsSliderControl")
                                  : arrows.at(int(m_random.bounded(quint32(arrows.size()))));
        const QString owner = selectedDevice();
        if (owner.isEmpty() || !usable(m_app, item)) {
            say(item + QStringLiteral(" not usable"));
            return;
        }
        // The camera terminal's (unit 1) zoom and pan and tilt, whose values the camera's range and place decide.
        askOfShown(owner, zoom ? QStringLiteral("uvc 01 0b *") : QStringLiteral("uvc 01 0d *"),
                   zoom ? QStringLiteral("set %1 value %2").arg(item).arg(100 + m_random.bounded(301))
                        : QStringLiteral("press ") + item);
    }

    // A preset recalled: the camera shown goes to it (its "go to a preset" command), no other camera does.
    void recallPreset()
    {
        const int preset = int(m_random.bounded(3));
        const QString button = QStringLiteral("presetButton%1").arg(preset);
        const QString owner = selectedDevice();
        if (owner.isEmpty() || !usable(m_app, button)) {
            say(button + QStringLiteral(" not usable"));
            return;
        }
        askOfShown(owner, QStringLiteral("setting 209e %1").arg(preset, 2, 16, QLatin1Char('0')),
                   QStringLiteral("press ") + button);
    }

    // An address of the IP group changed, then Save or Discard.
    void editAddress()
    {
        const QStringList fields = addressFields().keys();
        const QString field = fields.at(int(m_random.bounded(quint32(fields.size()))));
        QString owner;
        if (!settingsItem(field + QStringLiteral("/field"), &owner))
            return;
        const QString device = physical(owner);
        m_allowed[device].insert(QStringLiteral("settings"));
        m_views.open(QStringLiteral("settings"), device, QString());
        command(QStringLiteral("set %1/field text 10.%2.%3.%4")
                    .arg(field)
                    .arg(m_random.bounded(256))
                    .arg(m_random.bounded(256))
                    .arg(1 + m_random.bounded(254)));
        m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
        const bool save = m_random.bounded(2) == 0;
        if (usable(m_app, save ? QStringLiteral("ipSaveButton") : QStringLiteral("ipDiscardButton")))
            pressIpButton(save);
        else
            say(save ? QStringLiteral("ipSaveButton not usable") : QStringLiteral("ipDiscardButton not usable"));
        m_views.closeField(QStringLiteral("settings"), device);
    }

    // The IP group's Save or Discard. Save sends the group's addresses as they stand to the bar shown: those, and
    // only those, are asked of it; with the bar here, it takes them, or the window tells why not. Discard sends none.
    void pressIpButton(bool save)
    {
        if (!save) {
            command(QStringLiteral("press ipDiscardButton"));
            return;
        }
        const QString device = physical(selectedDevice());
        QString sent;
        for (auto field = addressFields().cbegin(); field != addressFields().cend(); ++field) {
            const QString address = QStringLiteral("address %1 %2")
                                        .arg(field.value(), m_app.text(field.key() + QStringLiteral("/field")).section(u' ', 1));
            m_asked.ask(device, address);
            if (field.key() == QLatin1String("ipAddress"))
                sent = address;
        }
        if (command(QStringLiteral("press ipSaveButton")).isEmpty() && !device.isEmpty() && !pluggedAs(device).isEmpty())
            m_expectedIpSave = ExpectedSave{device, sent, m_looks};
    }

    // The writes checked by their content alone: a camera's image controls, a preset's recall.
    static bool byContent(const QString& line)
    {
        const QString kind = line.section(u' ', 2, 2);
        return kind == QLatin1String("uvc") || kind == QLatin1String("v4l2")
               || line.section(u' ', 2, 3) == QLatin1String("setting 209e");
    }

    // Whether what the write carries was asked of that device: the whole of a write checked by content, the addresses
    // of a bar's settings write; true for the others.
    bool askedByContent(const QString& device, const QString& line) const
    {
        if (byContent(line))
            return m_asked.asked(device, line.section(u' ', 2));
        if (line.section(u' ', 2, 2) != QLatin1String("settings"))
            return true;
        const QStringList addresses = addressesWritten(line);
        return std::all_of(addresses.cbegin(), addresses.cend(),
                           [&](const QString& address) { return m_asked.asked(device, address); });
    }

    // The program started again by the user: it brings the window forward and ends.
    void secondStart()
    {
        say(QStringLiteral("second start"));
        App second(machine(), &m_app);
        if (m_realInput)
            RealInput::prepare(second);
        second.start({});
        if (const int status = second.finish(); status != 0)
            m_trail.last().append(QStringLiteral(" -> ended with %1: %2").arg(status).arg(second.errors().right(600)));
    }

    // What the user does in the dialog shown; `closing`: only what ends it.
    void actInDialog(const QString& dialog, bool closing = false)
    {
        const bool edit = !closing && m_random.bounded(2) == 0;
        const bool keep = m_random.bounded(2) == 0;
        if (dialog == QLatin1String("cameraFencingDialog")) {
            if (edit && keep)
                command(QStringLiteral("set rightWidthSlider value %1").arg(m_random.bounded(301)));
            else if (edit && m_random.bounded(2))
                command(QStringLiteral("set depthSlider first.value %1").arg(1 + m_random.bounded(300)));
            else if (edit)
                command(QStringLiteral("set enableSwitch checked %1").arg(m_random.bounded(2) ? "true" : "false"));
            else if (keep)
                command(QStringLiteral("press fencingSaveButton"));
            else
                cancelFencing();
        } else if (dialog == QLatin1String("settings802_1xForm")) {
            if (edit) {
                m_typedIdentity = QStringLiteral("user%1").arg(m_random.bounded(100));
                command(QStringLiteral("set identityField text ") + m_typedIdentity);
            } else if (keep) {
                save8021x();
            } else {
                command(QStringLiteral("press authCancelButton"));
            }
        } else if (dialog == QLatin1String("confirmationDialog")) {
            command(keep && !closing ? QStringLiteral("press confirmationOkButton")
                                     : QStringLiteral("click confirmationDialog Cancel"));
        } else if (dialog == QLatin1String("savePresetDialog")) {
            if (edit)
                command(QStringLiteral("press savePresetDialog/presetChoice%1").arg(m_random.bounded(3)));
            else
                command(keep && !closing ? QStringLiteral("click savePresetDialog Save")
                                         : QStringLiteral("click savePresetDialog Cancel"));
        } else if (dialog == QLatin1String("fwUpgradeStatusDialog")) {
            command(QStringLiteral("click fwUpgradeStatusDialog OK"));
        } else if (dialog == QLatin1String("restartEndingDialog")) {
            command(QStringLiteral("press restartEndingOkButton"));
        } else if (dialog == QLatin1String("fwUpgradeDialog") || dialog == QLatin1String("diagnosticFwUpgradeDialog")) {
            // Close is there once the dialog's work has ended (or before it began).
            if (usable(m_app, dialog + QStringLiteral("/fwCloseButton")))
                command(QStringLiteral("press %1/fwCloseButton").arg(dialog));
            else
                say(dialog + QStringLiteral(" works"));
        } else if (dialog == QLatin1String("notificationPopup")) {
            command(QStringLiteral("press notificationOkButton"));
        } else if (!command(QStringLiteral("click %1 OK").arg(dialog)).isEmpty()) {
            command(QStringLiteral("click %1 Close").arg(dialog));
        }
    }

    // The fencing dialog's Cancel: the camera, here, holds the fence switch it had as the dialog opened.
    void cancelFencing()
    {
        const QList<OpenedViews::View> open = m_views.openViews();
        const QString owner = open.isEmpty() ? QString() : open.constLast().owner;
        command(QStringLiteral("press fencingCancelButton"));
        const QString name = pluggedAs(owner);
        if (owner.isEmpty() || name.isEmpty() || m_fenceAtOpen < 0)
            return;
        // It closes once the fence is put back; a camera the window has not seen back yet is refused (the dialog
        // stays and says that nothing was put back).
        const QString dialog = QStringLiteral("cameraFencingDialog");
        bool closed = false;
        if (!norvatest::waitFor([&] {
                closed = !m_app.isRunning() || !m_app.text(dialog).startsWith(u"visible");
                return closed
                       || m_app.text(dialog + QStringLiteral("/deviceGoneText"))
                              .startsWith(QLatin1String("visible Nothing was put back"));
            })
            || !closed || !m_app.isRunning())
            return;
        const int now = fenceSwitchOf(holdsOf(m_app, name), name);
        if (now != m_fenceAtOpen)
            m_pendingFailure = QStringLiteral("Cancel left %1's fence switch at %2, where it was %3 as the dialog opened")
                                   .arg(name)
                                   .arg(now)
                                   .arg(m_fenceAtOpen);
    }

    // The 802.1X form's Save: with its bar here and an identity typed, the bar takes it, or the form stays open.
    void save8021x()
    {
        const QList<OpenedViews::View> open = m_views.openViews();
        const QString owner = open.isEmpty() ? QString() : open.constLast().owner;
        command(QStringLiteral("press authSaveButton"));
        if (!owner.isEmpty() && !pluggedAs(owner).isEmpty() && !m_typedIdentity.isEmpty())
            m_expectedSave = {owner, m_typedIdentity, m_looks};
        m_typedIdentity.clear();
    }

    bool fail(const QString& why)
    {
        m_failure = why;
        return false;
    }

    bool check()
    {
        if (!m_pendingFailure.isEmpty())
            return fail(std::exchange(m_pendingFailure, QString()));
        if (!m_app.isRunning())
            return fail(QStringLiteral("the program ended: ") + m_app.currentErrors().right(6000));
        if (const QString report = sanitizerReport(m_app); !report.isEmpty())
            return fail(QStringLiteral("the sanitizers: ") + report);
        const QStringList lines = m_app.lines();
        const QStringList watched = lines.mid(m_popupsChecked);
        if (const QString two = twoModalDialogs(watched); !two.isEmpty())
            return fail(QStringLiteral("two dialogs at once: ") + two);
        m_popupsChecked = lines.size();
        const QStringList shown = modalDialogs();
        m_views.look(++m_looks, dialogsSeen(watched), shown);
        followEdit();
        for (const QString& name : names()) {
            for (const QString& line : m_writes.takeNew(name, writesTo(m_app, name))) {
                const QString device = physical(line.section(u' ', 1, 1));
                const QString kind = line.section(u' ', 2, 2);
                const bool byView = kind == QLatin1String("fence") || kind == QLatin1String("settings");
                if (!askedByContent(device, line)
                    || (!byContent(line)
                        && (byView ? !m_views.allows(kind, device) : !m_allowed.value(device).contains(kind))))
                    return fail(QStringLiteral("a write no view open for that device asked for: ") + line);
                if (m_expectedSave && m_expectedSave->owner == device && line.contains(m_expectedSave->identity))
                    m_expectedSave.reset();
                if (m_expectedIpSave && m_expectedIpSave->owner == device && kind == QLatin1String("settings")
                    && addressesWritten(line).contains(m_expectedIpSave->identity))
                    m_expectedIpSave.reset();
            }
        }
        // The IP group's Save with its bar here writes to it, unless the window told that it did not.
        if (m_expectedIpSave && dialogsSeen(watched).contains(QStringLiteral("notificationPopup")))
            m_expectedIpSave.reset();
        if (m_expectedIpSave && m_looks - m_expectedIpSave->look > OpenedViews::kLateLooks) {
            const QString owner = m_expectedIpSave->owner;
            const QString sent = m_expectedIpSave->identity;
            m_expectedIpSave.reset();
            if (!pluggedAs(owner).isEmpty())
                return fail(QStringLiteral("the IP group's Save wrote nothing to %1, here (%2)").arg(owner, sent));
        }
        if (m_expectedSave && m_looks - m_expectedSave->look > OpenedViews::kLateLooks) {
            const bool formOpen = shown.contains(QStringLiteral("settings802_1xForm"));
            const QString owner = m_expectedSave->owner;
            m_expectedSave.reset();
            if (!formOpen && !pluggedAs(owner).isEmpty())
                return fail(QStringLiteral("the 802.1X form's Save wrote nothing to %1, here, and the form closed")
                                .arg(owner));
        }
        return true;
    }

    QRandomGenerator m_random;
    quint32 m_seed;
    App& m_app;
    QString m_firmware;
    QString m_bundle;
    // What the user's actions for each device may write to it in this run (updates, resets, restarts, presets).
    QMap<QString, QSet<QString>> m_allowed;
    OpenedViews m_views;
    WriteLedger m_writes;
    // The devices of one product that report one serial number.
    SharedSerials m_serials{{{QStringLiteral("kato2"), {QStringLiteral("kato3")}},
                             {QStringLiteral("kato3"), {QStringLiteral("kato2")}},
                             {QStringLiteral("barS1"), {QStringLiteral("barS2")}},
                             {QStringLiteral("barS2"), {QStringLiteral("barS1")}}}};
    int m_looks = 0;
    // The fence switch of the camera the fencing dialog was last opened for, as it opened; -1: not known.
    int m_fenceAtOpen = -1;
    QString m_typedIdentity;
    // The field that had the keyboard after the last edit, and its device.
    std::optional<QPair<QString, QString>> m_editing;
    struct ExpectedSave
    {
        QString owner;
        QString identity;
        int look = 0;
    };
    std::optional<ExpectedSave> m_expectedSave;
    // The IP group's Save last pressed: its bar, and one of the addresses it sends ("address <member> <value>").
    std::optional<ExpectedSave> m_expectedIpSave;
    // What the steps asked each device to take, for the writes checked by content.
    AskedContents m_asked;
    QString m_pendingFailure;
    std::optional<RealInput> m_realInput;
    QSet<QString> m_plugged{QStringLiteral("kato"), QStringLiteral("barA")};
    QStringList m_trail;
    QString m_failure;
    qsizetype m_popupsChecked = 0;
};

} // namespace viewrun
