// The program's own hidraw node functions (its usb/os/linux/hidrawnode.h),
// served by the emulated HID bus (hidbus.cpp). Unlike the library's
// enumeration, opens and closes they keep no process-wide state, so they are
// not checked against the library's process-wide calls; a handle's transfers
// are checked as the library's are.
#include "hidbushandles.h"

#include <hidapi/hidapi.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace usb::hid::node {

using CollectionFound =
    std::function<void(const QString& path, ushort vendorId, ushort productId, ushort usagePage, ushort usage)>;
void enumerate(const QString& sysfsRoot, const CollectionFound& each);
int open(const char* path);
int write(int node, const uint8_t* data, size_t length);
int read(int node, uint8_t* data, size_t length, int timeoutMs);
int wait(int node, int timeoutMs);
void close(int node);

namespace {

// The open nodes by number, as a process's file descriptors are.
struct OpenNodes
{
    std::mutex mutex;
    std::map<int, hid_device*> handles;
    int next = 3;
};

// Never destroyed: the readers of interfaces that a program leaves open (a
// fuzz target's devices) still read their nodes while the program exits.
OpenNodes& openNodes()
{
    static auto* nodes = new OpenNodes;
    return *nodes;
}

hid_device* handleOf(int node)
{
    OpenNodes& nodes = openNodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    const auto it = nodes.handles.find(node);
    return it == nodes.handles.end() ? nullptr : it->second;
}

} // namespace

// The bus stands for the whole machine: there is no sysfs tree to list.
void enumerate(const QString& /*sysfsRoot*/, const CollectionFound& each)
{
    emu::forEachCollection([&](const QString& path, const emu::HidInterfaceSpec& spec, ushort page, ushort usage) {
        each(path, spec.vendorId, spec.productId, page, usage);
    });
}

int open(const char* path)
{
    hid_device* handle = emu::openHandle(path);
    if (!handle)
        return -1;
    OpenNodes& nodes = openNodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    const int node = nodes.next++;
    nodes.handles.emplace(node, handle);
    return node;
}

int write(int node, const uint8_t* data, size_t length)
{
    hid_device* handle = handleOf(node);
    return handle ? hid_write(handle, data, length) : -1;
}

int read(int node, uint8_t* data, size_t length, int timeoutMs)
{
    hid_device* handle = handleOf(node);
    return handle ? emu::readReport(handle, data, length, timeoutMs, true) : -1;
}

int wait(int node, int timeoutMs)
{
    hid_device* handle = handleOf(node);
    return handle ? emu::waitForReport(handle, timeoutMs) : -1;
}

void close(int node)
{
    hid_device* handle = nullptr;
    {
        OpenNodes& nodes = openNodes();
        std::lock_guard<std::mutex> lock(nodes.mutex);
        const auto it = nodes.handles.find(node);
        if (it == nodes.handles.end())
            return;
        handle = it->second;
        nodes.handles.erase(it);
    }
    emu::closeHandle(handle);
}

} // namespace usb::hid::node
