#include "emulatedbar.h"

namespace emu {

UsbDeviceSpec barSpec(ushort vendorId, ushort productId, const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Video Bar 2800");
    spec.manufacturer = QStringLiteral("Emulated");
    spec.serialNumber = QStringLiteral("BAR0001");

    UsbInterfaceSpec audioControl;
    audioControl.number = 0;
    audioControl.interfaceClass = 0x01;
    audioControl.interfaceSubClass = 0x01;
    UsbInterfaceSpec audioStreaming;
    audioStreaming.number = 1;
    audioStreaming.interfaceClass = 0x01;
    audioStreaming.interfaceSubClass = 0x02;

    UsbInterfaceSpec command;
    command.number = 3;
    command.hidUsagePages = {EmulatedBar::CommandPage};
    UsbInterfaceSpec auxiliary;
    auxiliary.number = 4;
    auxiliary.hidUsagePages = {EmulatedBar::AuxiliaryPage};
    UsbInterfaceSpec settings;
    settings.number = 5;
    settings.hidUsagePages = {EmulatedBar::SettingsPage};

    spec.interfaces = {audioControl, audioStreaming, command, auxiliary, settings};
    return spec;
}

EmulatedBar::EmulatedBar(Machine& machine, const QString& schemaVersion, const UsbDeviceSpec& spec)
    : m_settings(std::make_shared<BarSettings>(schemaVersion))
    , m_device(machine.plug(spec))
{
    for (const std::shared_ptr<HidInterface>& iface : m_device.hid)
        iface->setResponder(responderFor(iface->spec().usagePages));
    // Weak: the interfaces hold the responders that hold the commands.
    QList<std::weak_ptr<HidInterface>> interfaces;
    for (const std::shared_ptr<HidInterface>& iface : m_device.hid)
        interfaces.append(iface);
    m_commands->setOnDfu([interfaces] {
        for (const std::weak_ptr<HidInterface>& weak : interfaces) {
            if (const std::shared_ptr<HidInterface> iface = weak.lock())
                iface->setSilent(true);
        }
    });
}

Responder EmulatedBar::responderFor(const QList<ushort>& usagePages)
{
    // Shared pointers: the bus may still call a responder while a test ends.
    const std::shared_ptr<BarCommands> commands = m_commands;
    const std::shared_ptr<BarSettings> settings = m_settings;
    return [usagePages, commands, settings](const QByteArray& written) {
        QList<Report> replies;
        if (usagePages.contains(CommandPage))
            replies += commands->respondCommand(written);
        if (usagePages.contains(AuxiliaryPage))
            replies += commands->respondAuxiliary(written);
        if (usagePages.contains(SettingsPage))
            replies += settings->handle(written);
        return replies;
    };
}

std::shared_ptr<HidInterface> EmulatedBar::interfaceFor(ushort usagePage) const
{
    return m_device.interfaceOnPage(usagePage);
}

QList<QJsonObject> EmulatedBar::hidRecords() const
{
    QList<QJsonObject> records;
    for (const std::shared_ptr<HidInterface>& iface : m_device.hid)
        records.append(m_device.interfaceRecord(iface->path(), static_cast<int>(records.size()) + 1));
    return records;
}

bool EmulatedBar::inDfuMode() const
{
    return m_commands->dfuRequests() > 0;
}

} // namespace emu
