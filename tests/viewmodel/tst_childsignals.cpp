// Every child starts with no signal blocked and the dispositions a program expects, although the program blocks its
// termination signals in every thread (TerminationSignals::blockInEveryThread(), the first thing main() does): a
// child of GLib's spawn (a fork and exec), and GStreamer's plugin scanner, which GStreamer starts that way whenever
// its registry is built afresh. Each child writes the masks it started with, as the kernel has them. (dfu-util, which
// the program starts through QProcess, is held to the same by the firmware tests' stand-in.)
#include "os/linux/terminationsignals.h"
#include "signalmasks.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>
#include <gst/gst.h>

#include <csignal>
#include <optional>

namespace {

using ChildMasks = norvatest::SignalMasks;

std::optional<ChildMasks> masksInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return norvatest::signalMasksIn(file.readAll());
}

quint64 bitOf(int signalNumber)
{
    return quint64(1) << (signalNumber - 1);
}

// A shell script that writes its own masks into `record` (read by the shell itself: no child of its own), then
// runs `then` with its arguments.
bool writeRecorder(const QString& path, const QString& record, const QByteArray& then)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray script = "#!/bin/sh\nwhile read -r key value; do case $key in SigBlk:|SigIgn:) "
                              "printf '%s %s\\n' \"$key\" \"$value\";; esac; done < /proc/$$/status > '"
                              + QFile::encodeName(record) + "'\n" + then + "\n";
    return file.write(script) == script.size() && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner
                                                                        | QFile::ExeOwner);
}

} // namespace

class TestChildSignals : public QObject
{
    Q_OBJECT

private slots:
    // As the program's start makes them: the termination signals blocked in this thread, then SIGPIPE ignored by a
    // library on the way. A child starts with what was ignored when this process started, and SIGPIPE back at its
    // default. (GLib's child sets SIGHUP, SIGINT, SIGTERM and SIGCHLD to their defaults itself, nohup's SIGHUP too.)
    void initTestCase()
    {
        QFile self(QStringLiteral("/proc/self/status"));
        QVERIFY(self.open(QIODevice::ReadOnly));
        const std::optional<ChildMasks> atStart = norvatest::signalMasksIn(self.readAll());
        QVERIFY(atStart);
        QVERIFY2(!(atStart->ignored & bitOf(SIGPIPE)), "started with SIGPIPE ignored: the test would show nothing");
        m_expectedIgnored = atStart->ignored;

        TerminationSignals::blockInEveryThread();
        std::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
        QVERIFY(sigismember(&blocked, SIGTERM) && sigismember(&blocked, SIGINT));
        QVERIFY(m_folder.isValid());
    }

    // GLib's spawn, as GStreamer and the other libraries start programs: a fork, then the exec.
    void glibSpawnStartsClean()
    {
        const QString recorder = m_folder.filePath(QStringLiteral("spawned"));
        const QString record = m_folder.filePath(QStringLiteral("spawned.masks"));
        QVERIFY(writeRecorder(recorder, record, "exit 0"));
        const QByteArray program = QFile::encodeName(recorder);
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        GError* error = nullptr;
        gint waitStatus = -1;
        const gboolean spawned = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                              nullptr, &waitStatus, &error);
        QVERIFY2(spawned, error ? error->message : "");
        QCOMPARE(waitStatus, 0);
        const std::optional<ChildMasks> masks = masksInFile(record);
        QVERIFY(masks);
        QCOMPARE(QString::number(masks->blocked, 16), QStringLiteral("0"));
        QCOMPARE(QString::number(masks->ignored, 16), QString::number(m_expectedIgnored, 16));
    }

    // GStreamer's plugin scanner, started while GStreamer builds a registry of its own (one plugin, a new registry
    // file): the scanner named by its variable records, then runs the real one.
    void pluginScannerStartsClean()
    {
        const QString plugins = m_folder.filePath(QStringLiteral("plugins"));
        QVERIFY(QDir().mkpath(plugins));
        QVERIFY(QFile::link(QStringLiteral(NORVA_CHILDSIGNALS_PLUGINS "/libgstcoreelements.so"),
                            plugins + QStringLiteral("/libgstcoreelements.so")));
        const QString scanner = m_folder.filePath(QStringLiteral("scanner"));
        const QString record = m_folder.filePath(QStringLiteral("scanner.masks"));
        QVERIFY(writeRecorder(scanner, record, "exec '" NORVA_CHILDSIGNALS_SCANNER "/gst-plugin-scanner' \"$@\""));
        for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0"})
            qputenv(name, QFile::encodeName(plugins));
        qputenv("GST_REGISTRY_1_0", QFile::encodeName(m_folder.filePath(QStringLiteral("registry.bin"))));
        qputenv("GST_PLUGIN_SCANNER_1_0", QFile::encodeName(scanner));
        qunsetenv("GST_REGISTRY_FORK");

        GError* error = nullptr;
        QVERIFY2(gst_init_check(nullptr, nullptr, &error), error ? error->message : "");
        const std::optional<ChildMasks> masks = masksInFile(record);
        QVERIFY2(masks, "GStreamer started no plugin scanner");
        QCOMPARE(QString::number(masks->blocked, 16), QStringLiteral("0"));
        QCOMPARE(QString::number(masks->ignored, 16), QString::number(m_expectedIgnored, 16));
        // The real scanner did its work: the plugin is in the registry.
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "coreelements");
        QVERIFY(plugin);
        gst_object_unref(plugin);
    }

private:
    QTemporaryDir m_folder;
    quint64 m_expectedIgnored = 0;
};

NORVA_TEST_GUILESS_MAIN(TestChildSignals)
#include "tst_childsignals.moc"
