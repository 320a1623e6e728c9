// The real HID library stays linked and working: it initialises and
// enumerates (this machine has no HID devices of ours, so the list is empty).
#include "usb/hidcontroller.h"

#include <QtTest>

class TestRealHidapi : public QObject
{
    Q_OBJECT

private slots:
    void initialisesAndEnumerates()
    {
        usb::hid::Controller controller;
        controller.enumerate();
        QVERIFY(controller.getUsagePages(QStringLiteral("/dev/hidraw-none")).isEmpty());
        QVERIFY(controller.open(QStringLiteral("/dev/hidraw-none")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRealHidapi)
#include "tst_realhidapi.moc"
