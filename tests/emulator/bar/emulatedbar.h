// An emulated video bar on the emulated machine: an audio function and three
// vendor HID interfaces, one per role of the bar:
//
//   usage page 0xFF00  command     firmware identity, DFU entry
//   usage page 0xFF02  auxiliary   UC profile, firmware auto-update
//   usage page 0xFFAA  settings    settings messages (get/set, packets)
//
// Each interface answers the requests of its own role and ignores the rest.
#pragma once

#include "bar/barcommands.h"
#include "bar/barsettings.h"
#include "machine.h"

#include <QJsonObject>

#include <memory>

namespace emu {

// A bar with its HID interfaces on the pages above, behind an audio function.
UsbDeviceSpec barSpec(ushort vendorId, ushort productId, const QString& devpath);

class EmulatedBar
{
public:
    static constexpr ushort CommandPage = 0xFF00;
    static constexpr ushort AuxiliaryPage = 0xFF02;
    static constexpr ushort SettingsPage = 0xFFAA;

    // Plugs a bar that speaks settings schema `schemaVersion` into `machine`;
    // the destructor leaves it plugged (the machine unplugs everything when it goes).
    explicit EmulatedBar(Machine& machine, const QString& schemaVersion = QStringLiteral("1.1.0"),
                         const UsbDeviceSpec& spec = barSpec(0x1234, 0x5678, QStringLiteral("2")));

    BarCommands& commands() { return *m_commands; }
    BarSettings& settings() { return *m_settings; }
    const BarSettings& settings() const { return *m_settings; }
    const PluggedDevice& plugged() const { return m_device; }

    // The HID interface that carries `usagePage`.
    std::shared_ptr<HidInterface> interfaceFor(ushort usagePage) const;
    // The interface records of the HID interfaces, as device discovery reports them.
    QList<QJsonObject> hidRecords() const;

    // After DFU entry the bar no longer answers on any HID interface.
    bool inDfuMode() const;

private:
    Responder responderFor(const QList<ushort>& usagePages);

    std::shared_ptr<BarCommands> m_commands = std::make_shared<BarCommands>();
    std::shared_ptr<BarSettings> m_settings;
    PluggedDevice m_device;
};

} // namespace emu
