// Pictures of the program's views for a person to look at: norva-emulated-app under an X server
// (tests/testmain/xserver-run) writes the main window, showing the selected camera's picture, the About dialog and the
// licence list, and the message box of a start that was refused, into the folder given at build time. A QML warning or a blank picture fails.
#include "appprocess.h"

#include <QImage>
#include <QRegularExpression>

#include <csignal>

using namespace apptest;

namespace {

bool isOneColour(const QImage& picture)
{
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Takes a picture of the main window, with `dialog` ("" for none) opened over it, into the folder.
void takePicture(App& app, const QString& folder, const char* file, const char* dialog)
{
    const QString path = folder + u'/' + QLatin1String(file);
    QFile::remove(path);
    app.send((QStringLiteral("png ") + path + u' ' + QLatin1String(dialog)).trimmed());
    QStringList taken;
    QVERIFY(app.waitForAny({QStringLiteral("ok png "), QStringLiteral("error png ")}, &taken));
    QVERIFY2(taken.constLast() == QStringLiteral("ok png ") + path, qPrintable(taken.join(u'\n')));
    const QImage picture(path);
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() >= 300 && picture.height() >= 300);
    QVERIFY2(!isOneColour(picture), file);
}

} // namespace

class TestEmulatedAppViews : public QObject
{
    Q_OBJECT

private slots:
    void pictures();
    void accessRefused();
    void fencingDialogWhoseCameraLeft();
    void startRefused();
    void signalWhileTheRefusedBoxShows();
};

void TestEmulatedAppViews::pictures()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under tests/testmain/xserver-run");
    const QString folder = QStringLiteral(NORVA_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);

    App app(cameraAndBar());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY(app.waitForDevices(2, &devices));
    // The selected camera's picture, from its emulated capture node through GStreamer, in the video view.
    QStringList state;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     app.send(QStringLiteral("camera"));
                     return app.waitFor(QStringLiteral("camera "), &state)
                            && state.constLast() == QStringLiteral("camera Rendering");
                 },
                 kWaitMs),
             qPrintable(state.join(u'\n')));

    struct Shot {
        const char* file;
        const char* dialog;
    };
    for (const Shot& shot : {Shot{"app-main-window.png", ""}, Shot{"app-about-dialog.png", "aboutDialog"},
                            Shot{"app-legal-notices.png", "licensesDialog"}}) {
        takePicture(app, folder, shot.file, shot.dialog);
        if (QTest::currentTestFailed())
            return;
    }
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    const QStringList warnings = app.lines().filter(QStringLiteral("qml-warning"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

// A camera whose nodes this user may not open: the video area with what to install.
void TestEmulatedAppViews::accessRefused()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under tests/testmain/xserver-run");
    const QString folder = QStringLiteral(NORVA_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);

    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("refusesAccess"), true);
    App app({{QStringLiteral("cameras"), QJsonArray{camera}}});
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY(app.waitForDevices(1, &devices));
    QTRY_VERIFY_WITH_TIMEOUT(app.text(QStringLiteral("videoAccessNotice")).startsWith(QLatin1String("visible ")),
                             kWaitMs);
    takePicture(app, folder, "app-access-refused.png", "");
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    const QStringList warnings = app.lines().filter(QStringLiteral("qml-warning"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

// The fencing dialog open for a Kato 280 that was then unplugged, a bar of two parts beside it: what the dialog says.
void TestEmulatedAppViews::fencingDialogWhoseCameraLeft()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under tests/testmain/xserver-run");
    const QString folder = QStringLiteral(NORVA_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);

    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("fenceOn"), true);
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    App app({{QStringLiteral("cameras"), QJsonArray{camera}}, {QStringLiteral("bars"), QJsonArray{bar}}});
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QStringList devices;
    QVERIFY(app.waitForDevices(2, &devices));
    for (const char* command : {"select 01100000", "press settingsTabButton"}) {
        app.send(QLatin1String(command));
        QVERIFY(app.waitFor(QStringLiteral("ok ")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(app.text(QStringLiteral("fencingConfigurationButton")).startsWith(QLatin1String("visible")),
                             kWaitMs);
    app.send(QStringLiteral("press fencingConfigurationButton"));
    QVERIFY(app.waitFor(QStringLiteral("ok press")));
    QTRY_VERIFY_WITH_TIMEOUT(app.text(QStringLiteral("cameraFencingDialog")).startsWith(QLatin1String("visible")),
                             kWaitMs);
    app.send(QStringLiteral("unplug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug")));
    QVERIFY(app.waitForDevices(1, &devices));
    QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("cameraFencingDialog/deviceGoneText")),
                              QStringLiteral("visible Kato 280 is no longer connected."), kWaitMs);
    takePicture(app, folder, "app-fencing-camera-gone.png", "");
    // Cancel while the camera is away: nothing can be put back, and the dialog stays to say so.
    app.send(QStringLiteral("press fencingCancelButton"));
    QVERIFY(app.waitFor(QStringLiteral("ok press")));
    QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("cameraFencingDialog/deviceGoneText")),
                              QStringLiteral("visible Nothing was put back: Kato 280 is no longer connected."),
                              kWaitMs);
    takePicture(app, folder, "app-fencing-nothing-put-back.png", "");
    // Back as itself: the dialog is its own again, and its Cancel puts the fence back.
    app.send(QStringLiteral("plug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok plug")));
    QVERIFY(app.waitForDevices(2, &devices));
    QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("cameraFencingDialog/deviceGoneText")),
                              QStringLiteral("visible Nothing was put back while Kato 280 was away: it is back."),
                              kWaitMs);
    takePicture(app, folder, "app-fencing-camera-back.png", "");
    app.send(QStringLiteral("press fencingCancelButton"));
    QVERIFY(app.waitFor(QStringLiteral("ok press")));
    QTRY_VERIFY_WITH_TIMEOUT(!app.text(QStringLiteral("cameraFencingDialog")).startsWith(QLatin1String("visible")),
                             kWaitMs);
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    const QStringList warnings = app.lines().filter(QStringLiteral("qml-warning"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

// A window's start whose instance lock cannot be taken (the log folder a link to nothing): the message box that says
// why and what to do, which a start from the menu shows in place of the window.
void TestEmulatedAppViews::startRefused()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under tests/testmain/xserver-run");
    const QString folder = QStringLiteral(NORVA_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/app-start-refused.png");
    QFile::remove(path);

    App app({{QStringLiteral("startRefusedPicture"), path}});
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("home/.local/state"))));
    QVERIFY(QFile::link(app.path(QStringLiteral("nowhere")), app.logFolder()));
    app.start({});
    QCOMPARE(app.finish(), 1);
    const QStringList lines = app.lines();
    QVERIFY2(!lines.contains(QStringLiteral("ready")), qPrintable(lines.join(u'\n')));
    const QStringList box = lines.filter(QRegularExpression(QStringLiteral("^start-refused-box ")));
    QCOMPARE(box.size(), 1);
    QVERIFY2(box.constFirst().startsWith(QStringLiteral("start-refused-box Norva Camera Controller cannot start. | "
                                                        "Cannot tell whether another instance runs: ")),
             qPrintable(box.constFirst()));
    QVERIFY2(box.constFirst().contains(QStringLiteral("The program keeps its lock and its log in ") + app.logFolder()),
             qPrintable(box.constFirst()));
    QVERIFY2(lines.contains(QStringLiteral("ok start-refused-picture")), qPrintable(lines.join(u'\n')));
    const QImage picture(path);
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() >= 200 && picture.height() >= 100);
    QVERIFY(!isOneColour(picture));
}

// A signal while the box of a refused window's start waits for the user: the start ends with its line and 1, the
// status of a start that was refused, never as a window's start that ran.
void TestEmulatedAppViews::signalWhileTheRefusedBoxShows()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under tests/testmain/xserver-run");
    App app({{QStringLiteral("holdStartRefused"), true}});
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("home/.local/state"))));
    QVERIFY(QFile::link(app.path(QStringLiteral("nowhere")), app.logFolder()));
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("holding the refused start's box")), qPrintable(app.errors()));
    QVERIFY(app.signal(SIGTERM));
    // Its line is waited for before the box's stand-in is let go: finish() closes the input that holds it, and a
    // start let go before the signal has ended it ends as refused, without the line.
    QVERIFY2(app.waitForError(QStringLiteral("SIGTERM: the program was asked to end\n")), qPrintable(app.errors()));
    QCOMPARE(app.finish(), 1);
    QVERIFY2(app.errors().endsWith(QLatin1String("SIGTERM: the program was asked to end\n")), qPrintable(app.errors()));
}

QTEST_GUILESS_MAIN(TestEmulatedAppViews)
#include "tst_emulatedappviews.moc"
