// The project's udev rule on the real kernel's nodes (run as root, as
// udevadm test needs): a camera's hidraw nodes and its capture node are tagged
// for the seat ("uaccess"), the hidraw nodes by the project's rule alone.
#include "lab.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

namespace {

struct UdevTest
{
    QString output;
    QStringList tags; // the event's own
};

// `udevadm test` of one class device: what it prints and the tags it ends with.
UdevTest udevTest(const QString& sysPath)
{
    QProcess udevadm;
    udevadm.setProcessChannelMode(QProcess::MergedChannels);
    udevadm.start(QStringLiteral("udevadm"), {QStringLiteral("test"), QStringLiteral("--action=add"), sysPath});
    udevadm.waitForFinished(60000);
    UdevTest result;
    result.output = QString::fromUtf8(udevadm.readAll());
    for (const QString& line : result.output.split(QLatin1Char('\n'))) {
        // TAGS keeps the tags of earlier events too; CURRENT_TAGS are this event's.
        if (line.startsWith(QLatin1String("CURRENT_TAGS=")))
            result.tags = line.mid(13).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    return result;
}

} // namespace

class KernelRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::Server::instance().plugCamera(QStringLiteral("r1"), QStringLiteral("1"));
        QVERIFY(lab::waitFor([] {
            const std::optional<lab::SysfsDevice> device = lab::deviceAt(QStringLiteral("1"));
            return device && lab::hidrawNodes(*device).size() == 2
                   && QDir(device->folder + QStringLiteral("/1-1:1.0/video4linux")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 2;
        }));
    }

    void cleanupTestCase() { lab::Server::instance().unplug({QStringLiteral("r1")}); }

    void nodesTaggedForTheSeat_data()
    {
        QTest::addColumn<QString>("kind");
        // Whether the tag is the project rule's own: without the rule, the node would not have it.
        QTest::addColumn<bool>("byTheProjectsRule");
        QTest::newRow("hidraw") << "hidraw" << true;
        QTest::newRow("video") << "video4linux" << false; // systemd's 70-uaccess.rules tags every capture node
    }

    void nodesTaggedForTheSeat()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byTheProjectsRule);
        const lab::SysfsDevice device = *lab::deviceAt(QStringLiteral("1"));
        QString node;
        if (kind == QLatin1String("hidraw")) {
            node = QStringLiteral("/sys/class/hidraw/") + QFileInfo(lab::hidrawNodes(device).first()).fileName();
        } else {
            const QStringList video = QDir(device.folder + QStringLiteral("/1-1:1.0/video4linux"))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            node = QStringLiteral("/sys/class/video4linux/") + video.first();
        }
        UdevTest test = udevTest(node);
        const auto shown = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qInfo().noquote() << test.output;
        });
        QVERIFY(test.tags.contains(QStringLiteral("uaccess")));
        if (!byTheProjectsRule)
            return;
        // The same device without the project's rule: no tag.
        const QString rule = QStringLiteral("/etc/udev/rules.d/70-norva-camera-controller.rules");
        const QString aside = QStringLiteral("/tmp/70-norva-camera-controller.rules");
        QVERIFY(QFile::rename(rule, aside));
        const auto restored = qScopeGuard([&] { QFile::rename(aside, rule); });
        test = udevTest(node);
        QVERIFY(!test.tags.contains(QStringLiteral("uaccess")));
    }
};

QTEST_GUILESS_MAIN(KernelRules)
#include "tst_kernelrules.moc"
