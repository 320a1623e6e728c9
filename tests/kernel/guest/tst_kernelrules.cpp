// The project's udev rule on the real kernel's nodes (run as root, as
// udevadm test needs): a camera's hidraw nodes and its capture node are tagged
// for the seat ("uaccess"), the hidraw nodes by the project's rule.
#include "lab.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace {

struct UdevTest
{
    QString output;
    QStringList tags;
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
        if (line.startsWith(QLatin1String("TAGS=")))
            result.tags = line.mid(5).split(QLatin1Char(':'), Qt::SkipEmptyParts);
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
        QTest::addColumn<QString>("rule"); // the rule file that tags it, when it must be the project's
        QTest::newRow("hidraw") << "hidraw" << "70-norva-camera-controller.rules";
        QTest::newRow("video") << "video4linux" << "";
    }

    void nodesTaggedForTheSeat()
    {
        QFETCH(QString, kind);
        QFETCH(QString, rule);
        const lab::SysfsDevice device = *lab::deviceAt(QStringLiteral("1"));
        QString node;
        if (kind == QLatin1String("hidraw")) {
            node = QStringLiteral("/sys/class/hidraw/") + QFileInfo(lab::hidrawNodes(device).first()).fileName();
        } else {
            const QStringList video = QDir(device.folder + QStringLiteral("/1-1:1.0/video4linux"))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            node = QStringLiteral("/sys/class/video4linux/") + video.first();
        }
        const UdevTest test = udevTest(node);
        QVERIFY2(test.tags.contains(QStringLiteral("uaccess")), qPrintable(test.output));
        if (!rule.isEmpty())
            QVERIFY2(test.output.contains(rule + QLatin1Char(':')) && test.output.contains(QLatin1String("TAG+=\"uaccess\"")),
                     qPrintable(test.output));
    }
};

QTEST_GUILESS_MAIN(KernelRules)
#include "tst_kernelrules.moc"
