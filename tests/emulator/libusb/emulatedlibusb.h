// The emulated libusb. This library exports the libusb functions the product
// calls for hot-plug events (init, exit, error names, the capability query,
// hot-plug registration and the event-handling calls), and the bus number and
// device address of an event's device, over an emulated USB bus, so that test
// programs link it in place of libusb-1.0.
//
// It behaves as libusb documents:
// - callbacks run on the thread that handles events, inside the event-handling
//   call, one at a time and outside any lock of the emulator;
// - an event reaches the callbacks registered when it is raised: a device
//   attached before a registration raises nothing for it (unless the
//   registration asks for LIBUSB_HOTPLUG_ENUMERATE, which calls the callback
//   for every attached device on the registering thread);
// - events raised while a callback runs are delivered after it returns;
// - deregistration wakes a waiting event handler, also one that starts to
//   wait after the deregistration (the wake-up stays pending until handled);
// - a callback that returns 1 is deregistered;
// - an event-handling call without a time-out waits at most 60 seconds.
#pragma once

#include <cstdint>

namespace emu::libusb {

// A USB device as the hot-plug events describe it.
struct UsbDevice
{
    int bus = 1;
    int devnum = 2;
    int vendorId = 0;
    int productId = 0;
    int deviceClass = 0;
};

// Raise a hot-plug event on every open context.
void deviceArrived(const UsbDevice& device);
void deviceLeft(const UsbDevice& device);

// Fault switches, cleared by reset().
void setInitResult(int result);         // libusb_init returns this (a LIBUSB_ERROR code) when negative
void setHotplugCapability(bool present); // libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)
// libusb_hotplug_register_callback refuses registrations for this event with `result`.
void setRegisterResult(int event, int result);

int openContextCount();
// Callbacks registered on all open contexts.
int registeredCallbackCount();
// Events raised and not yet delivered, on all open contexts.
int pendingEventCount();
// Whether every open context has delivered its events and a thread waits in
// its event handling again: the callbacks of earlier events have returned.
bool idle();

// Clears the fault switches and the list of attached devices. Open contexts stay.
void reset();

} // namespace emu::libusb
