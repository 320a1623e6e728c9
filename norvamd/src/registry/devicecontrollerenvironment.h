// What the device controller is built on: the machine's sysfs tree, the way
// to reach a camera's video controls, the service coordinator, the sleep and
// wake notifier, and the timings of the devices it makes. The defaults are the
// real system's; tests point them at an emulated machine, a coordinator and a
// notifier of their own, and short timings.
#pragma once

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"
#include "usb/uvctransport.h"

#include <QString>

class ServiceCoordinator;
class SleepWakeNotifier;

struct DeviceControllerEnvironment
{
    // Where the device monitor scans for devices, the HID controller reads
    // report descriptors and the UVC controller finds cameras.
    QString sysfsRoot = QStringLiteral("/sys");
    // Opens a camera's video controls; empty: V4L2 on its capture node.
    usb::uvc::TransportFactory uvcTransport;
    // Null: the process's coordinator (ServiceCoordinator::instance()). One
    // given here must outlive the controller.
    ServiceCoordinator* coordinator = nullptr;
    // Null: the process's notifier on the system bus
    // (SleepWakeNotifier::instance()). One given here must outlive the
    // controller; the controller starts it.
    SleepWakeNotifier* notifier = nullptr;

    // Handed to every camera, bar and logical device the registry makes.
    CameraTiming camera;
    BarTiming bar;
    LogicalDeviceTiming logicalDevice;
    // Where every bar it makes looks for dfu-util.
    DfuUtilLocator dfuUtil;
};
