// The USB bus as one piece of the window's work reads it. A selection looks at each record the window holds, traces
// the device it shows and reads that device's details: each of those reads the whole bus, and each read costs in
// proportion to the devices on it. Within a reading (Scope) the bus is read once, by the first that asks, and that
// reading answers the others; outside one, every ask reads it anew.
//
// On the GUI thread, as the records are.
#pragma once

#include <norvamd/usbsysfs.h>

#include <QString>

#include <optional>

class BusReading
{
public:
    // The bus under `sysfsRoot`: the reading's own within a scope (read now if it has none yet, or one of another
    // root), else read now.
    usb::os::Bus read(const QString& sysfsRoot)
    {
        if (m_depth == 0)
            return usb::os::readBus(sysfsRoot);
        if (!m_read || m_root != sysfsRoot) {
            m_read = usb::os::readBus(sysfsRoot);
            m_root = sysfsRoot;
        }
        return *m_read;
    }

    // One piece of work: the bus is read once within it; the outermost scope's end lets go of the reading.
    class Scope
    {
    public:
        explicit Scope(BusReading& reading)
            : m_reading(reading)
        {
            ++m_reading.m_depth;
        }
        ~Scope()
        {
            if (--m_reading.m_depth == 0)
                m_reading.m_read.reset();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusReading& m_reading;
    };

private:
    int m_depth = 0;
    QString m_root;
    std::optional<usb::os::Bus> m_read;
};
