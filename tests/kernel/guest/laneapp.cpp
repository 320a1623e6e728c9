// norva-lane-app [arguments of the program]: the application itself (runApplication, as norva-camera-controller
// runs it) on the real kernel, its device library on the real hidraw, libusb, sysfs and V4L2, and the console's
// commands on its standard input (tests/emulatedapp/console.h), by which the guest's checks select devices, read
// the state of the live picture and take pictures of the main window. It prints "ready" once it is initialised.
#include "console.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "norvamd/devicecontroller.h"

int main(int argc, char** argv)
{
    ApplicationSeams seams;
    seams.createController = [](QObject* parent) {
        // Made before the views load, so that it reports their warnings from the start.
        if (auto* application = qobject_cast<MainApplication*>(parent))
            new Console(*application);
        return new DeviceController(parent);
    };
    seams.initialised = [](MainApplication&) { printLine(QStringLiteral("ready")); };
    return runApplication(argc, argv, seams);
}
