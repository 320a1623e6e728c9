// The commands that the programs over the application (norva-emulated-app, the real-kernel lane's norva-lane-app)
// read on their standard input, one per line, run on the GUI thread:
//
//   enumerate               scans for devices, as the main window does when it opens    -> "ok enumerate"
//   list                    the controller's devices: "device <id> <camera|bar|unknown>" per device, then "end list"
//   plug <name>             plugs the scenario's device in                              -> "ok plug <name>"
//   unplug <name>           unplugs it                                                  -> "ok unplug <name>"
//   release <name>          lets a bar that holds its DFU entry (the scenario's "dfuLeaveHeld") leave for its
//                           bootloader, or a camera that holds its upload ("stallsOnce": "upload") go on with it
//                                                                                       -> "ok release <name>"
//                           (where the program has devices to plug)
//   select <id>             selects the device, as its entry in the Devices menu does   -> "ok select <id>"
//   press <object name>     clicks the main window's button of that name                -> "ok press <object name>"
//                           ("<dialog>/<object name>": the button of that name in that dialog; text alike); as a
//                           person's click, it does not reach beneath a modal popup shown: "error press <object
//                           name> under the modal <popup>" (select, toggle, focus and set alike; a popup's own
//                           items, a dialog's buttons or a menu's, are left to the program); "configurationDialog/<object
//                           name>": the item of that name in the Configuration window (opened by the main window's
//                           configurationMenuItem), reached as a person reaches it: only while that window is open
//                           ("error press <object name> in the closed window configurationDialog") and the item shown
//                           there and enabled ("error press <object name> not shown and enabled"), beneath a modal popup
//                           of its own window only (the commands below that act on an item alike)
//   pick <object name> <text>
//                           opens the picker (a combo box) of that name and clicks its entry that reads so: it becomes
//                           the current one, as the user's choice            -> "ok pick <object name>"; "error pick
//                           <object name> no such entry", or "... several entries read so" (a person tells them apart
//                           by what they read only)
//   entries <object name>   what the picker's list reads: "entry <object name> <text>" each, then "end entries <object
//                           name>"
//   focus <object name>     gives the item (a text field: "<row>/field") the keyboard, as a click into it does
//                                                                                  -> "ok focus <object name>"
//   focused                 the item that has the keyboard: "focused <item>/<object name>" (the item that holds it
//                           named first when it has a name), "focused -" for none
//   key <Return|Enter|Tab|Escape>
//                           the key pressed and let go, to the item that has the keyboard     -> "ok key <name>"
//   type <text>             each character of the text as a key, to the item that has the keyboard   -> "ok type"
//   toggle <object name>    switches the main window's settings switch of that name, as a click on it does (a switch
//                           that asks first opens its question)                       -> "ok toggle <object name>"
//   choose <file>           the firmware dialog's file chooser accepts that file           -> "ok choose"
//   png <file> [<dialog>]   a picture of the main window, or of the dialog with that object name opened over it
//                                                                                       -> "ok png <file>"
//   text <object name>      the text of the main window's item of that name, line breaks as "\n" (visible: a person
//                           sees it, shown and not wholly transparent; state and watch alike):
//                                                              -> "text <name> visible|hidden <text>"
//   state <object name>     whether the main window's item of that name is shown and can be used, as a person sees it
//                                                   -> "state <name> visible|hidden enabled|disabled"
//   watch <object name>     follows the main window's item of that name: "watch <name> visible|hidden <text>" (line
//                           breaks as "\n") now and whenever what it shows changes, printed as the change is made,
//                           so that a state however short is told in its order among the other lines
//                                                                                   -> "ok watch <object name>" first
//   window                  whether the main window is shown          -> "window visible" or "window hidden"
//   close                   closes the main window, as its title bar's close button does   -> "ok close"
//   camera                  the live picture's state, as the video view shows it, and in the state Error the kind
//                           of error                                       -> "camera <state>" or "camera Error <kind>"
//   update <camera|bar|audio> <id> <file>
//                           starts that update of the device through the firmware update manager, as the Firmware
//                           tab and the Settings tab's "Upgrade Firmware" do            -> "ok update"; then a bar
//                           update's course: "update status <text>", "update bar-camera <phase> <text>" and "update
//                           bar-audio <phase> <text>", a camera update's "update camera <phase> <text>"; once the
//                           manager reports the outcome: "update complete" or "update failed <message>", then
//                           "update reason <line>" for each line of the failure's reason as the firmware dialog
//                           shows it; as where the device is changes, "update message <message as it stands now>"
//                           and the reason's lines again
//   upgrade <id> <file>     starts the device library's upgrade of the device from the file, as the upgrade dialog
//                           that a device in recovery opens does: the file is announced, and the upgrade sent once
//                           the device's upgrade is Pending
//                                                                                     -> "ok upgrade"; then, as the
//                           controller reports them: "upgrade <id> state <UpgradeState>", "upgrade <id> progress
//                           <percent>", "upgrade <id> installed" (a camera, a bar's too, has installed its image
//                           and restarts), "upgrade <id> completed" (the upgrade's end, its devices back),
//                           "upgrade <id> error <text>" (line breaks as "\n") and
//                           "upgrade <id> failed"; "upgrade <id> device <DeviceState>" as the device enters or
//                           leaves its upgrading state; "upgrade shown <text>" (line breaks as "\n"): the selected
//                           device's failure as the upgrade dialog shows it; "upgrade notice <text>" as the dialog's
//                           notice changes ("" once it goes); "upgrade <id> refused" for a start or send that the
//                           controller refused while the device's upgrade runs
//   send <id>               sends the device's upgrade at once, as the upgrade dialog's Start does whatever its file
//                           chooser's start came to (see upgrade)                      -> "ok send <id>"
//   cancel <id>             stops the device library's upgrade of the device, as a quit does   -> "ok cancel <id>"
//   open <file>             opens the file on the GUI thread, as the program opens a file of the user's there
//                                                                  -> "opened" or "error open"
//   certificate <file>      reads the certificate file as the 802.1X form does, off the GUI thread
//                                  -> "ok certificate", then once read "certificate <characters of its Base64>", or
//                                     "certificate refused" for a file over the limit, missing or not a regular file
//   writes <name>           what changed the device of that name (and its camera part) since the start, through its
//                           unplugs (scenario.h, EmulatedScenario::writes): "write <name> <kind> <bytes>" each, then
//                           "end writes <name>"                       (where the program has devices to plug)
//   holds <name>            what the device of that name holds now, or kept when it was last unplugged (scenario.h,
//                           EmulatedScenario::holds): "holds <name> fence ..." for a camera (and a bar's camera part),
//                           "holds <name> settings <JSON>" for a bar, then "end holds <name>"
//                                                                         (where the program has devices to plug)
//   selected                the id of the device the window shows          -> "selected <id>", "selected -" for none
//   popups                  the popups (dialogs) shown now: "popup <object name or type> modal|modeless <title>" each,
//                           then "end popups"; one in its closing transition (visible, fading) is no longer shown
//   watch popups            "popups <name>,<name>..." (the modal popups shown, "-" for none) now and whenever that
//                           changes, looked at each time the program is about to wait for events, so that no state
//                           the window shows is missed                               -> "ok watch popups" first
//   set <object name> <property> <value>
//                           writes the property of the main window's item of that name as an edit of the user's does
//                           ("true", "false", a number or a text, "" for the empty text; "<dialog>/<object name>" as
//                           for press, "<item>/<object name>" an item of that name within the window's item), then calls
//                           its handler of a user's edit where it has one (toggled, moved, textEdited, activated)
//                                                                                 -> "ok set <object name> <property>"
//   click <dialog> <text>   clicks the button with that text in the shown dialog of that object name (a standard
//                           button, which has no name of its own)                   -> "ok click <dialog> <text>"
//   tray <text>             chooses the tray menu's action of that text ("About"), as a click on it does, whatever
//                           dialog the window shows                                       -> "ok tray <text>"
//   quit                    chooses the tray menu's Quit, as Exit ends the program       -> "ok quit"; while an update
//                           runs the window asks first, and the console presses "Stop Update and Quit"
//                                                                        -> "ok quit asked", "ok press quitAnywayButton"
// For a test that clicks and types through the X server itself (xdotool), the program on the xcb platform:
//   where <object name>     the centre of the item shown, in screen coordinates ("<dialog>/<name>" as for press), a
//                           list it is in scrolled first to show it, as a person scrolls
//                                                                                   -> "where <object name> <x> <y>"
//   xsync                   takes and handles every event the X server queued for the program before it (the
//                           test's clicks and keys); whether the window then has the keyboard
//                                                                                   -> "ok xsync active|inactive"
//   activate                the window asks for the keyboard                                      -> "ok activate"
//
// A command that fails answers "error <command> <reason>"; the application prints "ready" once it is initialised, and
// "qml-warning <text>" for every warning of its views.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class MainApplication;
class QQuickWindow;
class QSocketNotifier;

class Console : public QObject
{
    Q_OBJECT

public:
    // Plugs in (`step` "plug"), unplugs ("unplug") or releases ("release") the device of that name; false when there
    // is none, or it cannot.
    using DevicePlugs = std::function<bool(const QString& step, const QString& name)>;
    // The writes the device of that name took (see writes above); what it holds (see holds above).
    using DeviceWrites = std::function<QStringList(const QString& name)>;
    using DeviceHolds = std::function<QStringList(const QString& name)>;

    // A child of the application: it goes with it. Without `plugs`, plug, unplug and release are unknown commands;
    // without `writes`, writes is, and without `holds`, holds.
    explicit Console(MainApplication& application, DevicePlugs plugs = {}, DeviceWrites writes = {},
                     DeviceHolds holds = {});

    // Runs one command line.
    void run(const QString& line);

private:
    void readInput();
    void listDevices();
    void writePicture(const QStringList& arguments);
    static bool seen(const QObject* item);
    void printText(const QString& objectName);
    void watch(const QString& objectName);
    // The watched item's line, when what it shows differs from what was printed last.
    void printWatched(QObject* item);
    void printCameraState();
    void select(const QString& id);
    void press(const QString& objectName);
    void pick(const QString& objectName, const QString& text);
    void printEntries(const QString& objectName);
    void focus(const QString& objectName);
    void key(const QString& name);
    void type(const QString& text);
    void toggle(const QString& objectName);
    void choose(const QString& file);
    void startUpdate(const QString& kind, const QString& id, const QString& file);
    void startUpgrade(const QString& id, const QString& file);
    void quit();
    void trayAction(const QString& text);
    void readCertificate(const QString& path);
    // The commands of a test that clicks and types through the X server (where, xsync, activate); false for others.
    bool runRealInputCommand(const QStringList& words);
    void printPopups();
    void watchPopups();
    // "popups ..." as watch popups prints it, for the modal popups shown now.
    QString modalPopupsLine();
    // The popups shown now: visible, and not in their closing transition.
    QList<QObject*> shownPopups();
    void setProperty(const QStringList& arguments);
    void click(const QString& dialogName, const QString& text);
    // True, with "error <command> under the modal <popup>" printed, when a modal popup shown keeps a person from
    // reaching `target` (an item beneath it in its window); with "error <command> in the closed window <window>" or
    // "error <command> not shown and enabled", when `target` is an item of a window beside the main one that is closed,
    // or that it does not show or lets be used.
    bool refusedOutOfReach(const QString& command, QObject* target);
    QQuickWindow* mainWindow() const;
    QObject* findObject(const QString& objectName) const;
    // Every object of the main window: its children and its items' children, whatever made them.
    QList<QObject*> windowObjects() const;

    MainApplication& m_application;
    DevicePlugs m_plugs;
    DeviceWrites m_writes;
    DeviceHolds m_holds;
    // What watch popups printed last; empty: not watching.
    QString m_popupsShown;
    // The popups followed (their aboutToHide and aboutToShow), and those of them in their closing transition: still
    // visible, no longer shown.
    QSet<QObject*> m_followedPopups;
    QSet<QObject*> m_closingPopups;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    bool m_watchingUpdates = false;
    // A failure of an update started here is shown (until the next start): its reason lines follow its changes.
    bool m_failureShown = false;
    bool m_watchingUpgrades = false;
    // The window whose popups open without transitions, from its first picture on (utils::writeViewPng).
    QPointer<QQuickWindow> m_stillWindow;
    // The devices whose upgrade is sent once they report Pending.
    QStringList m_upgradesToSend;

private slots:
    // An item that watch follows changed what it shows.
    void watchedChanged();
    // A followed popup begins to close, or to open.
    void popupHiding();
    void popupShowing();

private:
    // What each followed item showed last, as printed.
    QHash<QObject*, QString> m_watched;
};

// Writes one line to standard output at once.
void printLine(const QString& line);
