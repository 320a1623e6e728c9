// The helpers that the cases of tst_emulatedviewdevice and tst_emulatedviewreplug share: the machines they start,
// and the looks and presses at norva-emulated-app's window through its console.
#pragma once

#include "appprocess.h"
#include "consolelines.h"
#include "updatedevices.h"
#include "viewdeviceledger.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace viewrun {

using namespace apptest;

// A busy overlay, not a dialog the user answers: it may stand over one.
inline const QString kWaitOverlay = QStringLiteral("waitDialog");
// The restart's bound of the restart tests: far above the program's own steps on a busy machine.
constexpr int kViewDeviceRestartBoundMs = 4000;

// The settings a bar reports that make the Network section and its 802.1X form appear.
inline QJsonObject networkedBarSettings(const QString& identity)
{
    return {{QStringLiteral("network"),
             QJsonObject{{QStringLiteral("enabled"), true},
                         {QStringLiteral("auth_mode"), QStringLiteral("EAP-MD5")},
                         {QStringLiteral("auth_identity"), identity},
                         {QStringLiteral("auth_anonymous_identity"), QString()},
                         {QStringLiteral("auth_password"), QString()},
                         {QStringLiteral("auth_prov_mode"), false},
                         {QStringLiteral("hostname"), identity + QStringLiteral("-bar")},
                         {QStringLiteral("dhcp"), false},
                         {QStringLiteral("ip"), QStringLiteral("192.168.1.20")},
                         {QStringLiteral("ssh"), true}}},
            {QStringLiteral("control"), QJsonObject{{QStringLiteral("enabled"), true},
                                                    {QStringLiteral("username"), QStringLiteral("admin")}}}};
}

inline QJsonObject katoEntry(const QString& name, const QString& location, const QJsonObject& extra = {},
                             const QString& serial = QStringLiteral("KT280A1"))
{
    return withScenarioOptions(
        device(name, QStringLiteral("7c1a"), QStringLiteral("407b"), serial, location), extra);
}

// A bar of two parts (its camera part fences too) at `location`, networked.
inline QJsonObject pairedBarEntry(const QString& name, const QString& serial, const QString& location,
                                  const QString& identity)
{
    QJsonObject bar = device(name, QStringLiteral("7c1a"), QStringLiteral("4074"), serial, location);
    bar.insert(QStringLiteral("settings"), networkedBarSettings(identity));
    bar.insert(QStringLiteral("camera"),
               QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")}, {QStringLiteral("serial"), serial}});
    return bar;
}

// A window's machine (nothing registered before the window starts).
inline QJsonObject windowMachine(const QJsonArray& cameras, const QJsonArray& bars, const QJsonObject& options = {})
{
    QJsonObject machine = withScenarioOptions(apptest::scenario(cameras, bars), options);
    machine.remove(QStringLiteral("registeredAtStart"));
    return machine;
}

// What the sanitizers said on standard error so far: "" when nothing.
inline QString sanitizerReport(App& app)
{
    const QString errors = app.currentErrors();
    for (const char* marker : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                               "UndefinedBehaviorSanitizer", "free(): invalid pointer"}) {
        if (const qsizetype at = errors.indexOf(QLatin1String(marker)); at >= 0)
            return errors.mid(qMax<qsizetype>(0, at - 200), 4000);
    }
    return QString();
}

// The modal dialogs of a "popups ..." line of watch popups, the busy overlay left out.
inline QStringList modalDialogsOf(const QString& line)
{
    QStringList shown = line.mid(7).split(u',', Qt::SkipEmptyParts);
    shown.removeAll(QStringLiteral("-"));
    shown.removeAll(kWaitOverlay);
    return shown;
}

// The first line of watch popups that shows two modal dialogs at once; "" when none does.
inline QString twoModalDialogs(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("popups ")) && modalDialogsOf(line).size() > 1)
            return line;
    }
    return QString();
}

inline bool pressed(App& app, const QString& name)
{
    return app.ask(QStringLiteral("press ") + name, QStringLiteral("ok press")) == QStringLiteral("ok press ") + name;
}

// Waits until the item is shown (or the program has ended).
inline bool waitShown(App& app, const QString& name)
{
    return norvatest::waitFor([&] { return !app.isRunning() || app.text(name).startsWith(u"visible"); })
           && app.isRunning();
}

// Waits until the item is hidden or gone (a dialog that destroys itself as it closes).
inline bool waitHidden(App& app, const QString& name)
{
    return norvatest::waitFor([&] { return !app.isRunning() || !app.text(name).startsWith(u"visible"); })
           && app.isRunning();
}

// Waits until the dialog no longer stands as a modal popup: unseen once its exit transition has made it transparent,
// it still stands over the window until that transition ends.
inline bool waitGone(App& app, const QString& dialog)
{
    const QString standing = QStringLiteral("popup ") + dialog + u' ';
    return norvatest::waitFor([&] {
               if (!app.isRunning())
                   return true;
               app.send(QStringLiteral("popups"));
               QStringList taken;
               return app.waitFor(QStringLiteral("end popups"), &taken)
                      && std::none_of(taken.cbegin(), taken.cend(),
                                      [&standing](const QString& line) { return line.startsWith(standing); });
           })
           && app.isRunning();
}

// Whether the user can press the item now: shown and enabled.
inline bool usable(App& app, const QString& name)
{
    return app.ask(QStringLiteral("state ") + name, QStringLiteral("state ")) == QStringLiteral("state ") + name
                                                                                    + QStringLiteral(" visible enabled");
}

// The writes the emulated device of that name took since the start.
inline QStringList writesTo(App& app, const QString& name)
{
    app.send(QStringLiteral("writes ") + name);
    QStringList taken;
    if (!app.waitFor(QStringLiteral("end writes ") + name, &taken))
        return {QStringLiteral("no answer")};
    return taken.filter(QRegularExpression(QStringLiteral("^write ")));
}

// What the emulated device of that name holds (or kept while unplugged): its "holds ..." lines.
inline QStringList holdsOf(App& app, const QString& name)
{
    app.send(QStringLiteral("holds ") + name);
    QStringList taken;
    if (!app.waitFor(QStringLiteral("end holds ") + name, &taken))
        return {QStringLiteral("no answer")};
    return taken.filter(QRegularExpression(QStringLiteral("^holds ")));
}

// The fence switch of a "holds <name> fence <switch> ..." line; -1 when there is none.
inline int fenceSwitchOf(const QStringList& holds, const QString& part)
{
    for (const QString& line : holds) {
        if (line.startsWith(QStringLiteral("holds %1 fence ").arg(part)))
            return line.section(u' ', 3, 3).toInt();
    }
    return -1;
}

// Whether a start of an update was refused because another update runs: its words, as the console prints them
// ("update status ..."), are its only outcome, and the running one goes on.
inline bool refusedWhileAnotherRuns(const QString& line)
{
    static const QRegularExpression refusal(
        QStringLiteral("^update status The firmware update of .* is (already )?running: wait for its end"));
    return refusal.match(line).hasMatch();
}

// Whether every update the console started (its "ok update" lines) came to its outcome, a refused start's words
// included.
inline bool everyUpdateEnded(const QStringList& lines)
{
    qsizetype started = 0;
    qsizetype ended = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("ok update")))
            ++started;
        else if (line == QLatin1String("update complete") || line.startsWith(QLatin1String("update failed "))
                 || refusedWhileAnotherRuns(line))
            ++ended;
    }
    return started <= ended;
}

// A bar's entry with its addresses, DNS servers among them: the `n`th network's (a bar at two ports keeps its own).
inline QJsonObject withAddresses(QJsonObject bar, int n)
{
    QJsonObject settings = bar.value(QStringLiteral("settings")).toObject();
    QJsonObject network = settings.value(QStringLiteral("network")).toObject();
    network.insert(QStringLiteral("ip"), QStringLiteral("192.168.%1.20").arg(n));
    network.insert(QStringLiteral("nm"), QStringLiteral("255.255.255.0"));
    network.insert(QStringLiteral("gw"), QStringLiteral("192.168.%1.1").arg(n));
    network.insert(QStringLiteral("dns"), false);
    network.insert(QStringLiteral("pri_dns"), QStringLiteral("192.168.%1.2").arg(n));
    network.insert(QStringLiteral("sec_dns"), QStringLiteral("192.168.%1.3").arg(n));
    settings.insert(QStringLiteral("network"), network);
    bar.insert(QStringLiteral("settings"), settings);
    return bar;
}

// The machine of the seeded random run (viewdevicerun.h): a Kato 280 with its fence on that comes back from a restart
// in its recovery mode, the same camera at another port, a second Kato 280 (another serial number) and a third with
// the second's serial number, a fourth with the serial number of the first bar's camera part; a bar of two parts, the
// same bar at another port, a second bar, a bar in its bootloader and two more bars of two parts whose parts all
// report one serial number. Every bar tells its addresses (its DNS servers too), each bar its own, so that the IP
// group can be saved.
inline QJsonObject runMachine()
{
    QJsonObject barB = device(QStringLiteral("barB"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                       QStringLiteral("QTX28B1"), QStringLiteral("4"));
    barB.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("bob")));
    barB.insert(QStringLiteral("plugged"), false);
    QJsonObject barAMoved = pairedBarEntry(QStringLiteral("barAMoved"), QStringLiteral("QTX28A1"),
                                           QStringLiteral("7"), QStringLiteral("alice"));
    barAMoved.insert(QStringLiteral("plugged"), false);
    QJsonObject barS1 = pairedBarEntry(QStringLiteral("barS1"), QStringLiteral("QTX28S1"), QStringLiteral("10"),
                                       QStringLiteral("sam"));
    barS1.insert(QStringLiteral("plugged"), false);
    QJsonObject barS2 = pairedBarEntry(QStringLiteral("barS2"), QStringLiteral("QTX28S1"), QStringLiteral("11"),
                                       QStringLiteral("sue"));
    barS2.insert(QStringLiteral("plugged"), false);
    QJsonObject bootloader = device(QStringLiteral("barBoot"), QStringLiteral("7c1a"),
                                             QStringLiteral("4074"), QStringLiteral("QTX28C1"), QStringLiteral("5"));
    bootloader.insert(QStringLiteral("inBootloader"), true);
    bootloader.insert(QStringLiteral("plugged"), false);
    const QJsonObject away{{QStringLiteral("plugged"), false}};
    return windowMachine(
        {katoEntry(QStringLiteral("kato"), QStringLiteral("1"),
                   {{QStringLiteral("fenceOn"), true}, {QStringLiteral("restartsAs"), QStringLiteral("4078")}}),
         katoEntry(QStringLiteral("katoMoved"), QStringLiteral("3"), away),
         katoEntry(QStringLiteral("kato2"), QStringLiteral("6"), away, QStringLiteral("KT280B1")),
         katoEntry(QStringLiteral("kato3"), QStringLiteral("8"), away, QStringLiteral("KT280B1")),
         katoEntry(QStringLiteral("katoTwin"), QStringLiteral("9"), away, QStringLiteral("QTX28A1"))},
        {withAddresses(pairedBarEntry(QStringLiteral("barA"), QStringLiteral("QTX28A1"), QStringLiteral("2"),
                                      QStringLiteral("alice")),
                       1),
         withAddresses(barAMoved, 1), withAddresses(barB, 2), bootloader, withAddresses(barS1, 3),
         withAddresses(barS2, 4)},
        // A bar that leaves in the middle of its update and stays away fails it within the end's wait: its
        // camera stage's silence, its return and its return from its DFU bootloader are bounded well below it
        // (by default 90 s, 3000 polls and 300 s, which a busy machine stretches past that wait).
        {{QStringLiteral("cameraReturnMs"), 3000},
         {QStringLiteral("dfuReconnectMaxS"), 30},
         {QStringLiteral("restartUnlockMs"), kViewDeviceRestartBoundMs},
         {QStringLiteral("barCameraQuietMs"), 10000},
         {QStringLiteral("barReturnPolls"), 500},
         {QStringLiteral("reportAtEnd"), true}});
}

} // namespace viewrun
