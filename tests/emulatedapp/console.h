// The commands norva-emulated-app reads on its standard input, one per line, run on the GUI thread:
//
//   enumerate               scans for devices, as the main window does when it opens    -> "ok enumerate"
//   list                    the controller's devices: "device <id> <camera|bar|unknown>" per device, then "end list"
//   plug <name>             plugs the scenario's device in                              -> "ok plug <name>"
//   unplug <name>           unplugs it                                                  -> "ok unplug <name>"
//   png <file> [<dialog>]   a picture of the main window, or of the dialog with that object name opened over it
//                                                                                       -> "ok png <file>"
//   text <object name>      the text of the main window's item of that name, line breaks as "\n":
//                                                              -> "text <name> visible|hidden <text>"
//   close                   closes the main window, as its title bar's close button does   -> "ok close"
//   camera                  the live picture's state, as the video view shows it        -> "camera <state>"
//   quit                    ends the event loop with exit code 0
//
// A command that fails answers "error <command> <reason>"; the application prints "ready" once it is initialised, and
// "qml-warning <text>" for every warning of its views.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class EmulatedScenario;
class MainApplication;
class QSocketNotifier;

class Console : public QObject
{
    Q_OBJECT

public:
    // A child of the application: it goes with it.
    Console(MainApplication& application, EmulatedScenario& scenario);

    // Runs one command line.
    void run(const QString& line);

private:
    void readInput();
    void listDevices();
    void writePicture(const QStringList& arguments);
    void printText(const QString& objectName);
    void printCameraState();

    MainApplication& m_application;
    EmulatedScenario& m_scenario;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
};

// Writes one line to standard output at once.
void printLine(const QString& line);
