/*
 * Turns text commands into emulated USB devices on virtual cables. A command creates, moves or
 * removes a model on m_machine. The machine's observer then queues onMachineEvent, which wraps the
 * new device in a UsbFunction and plugs it into the cable whose port equals the device's devpath.
 * So a command's "ok" comes back before the cable has changed, and the event loop must run in
 * between. Devices are kept by the name given to plug, while bootloaders, image controls, presets
 * and request counts are kept by port, so they can outlive a restart of the device there.
 */
#include "devicelab.h"

#include "bar/dfubootloader.h"
#include "shippeddevices.h"
#include "testpattern.h"
#include "uvcstore.h"

#include <QCryptographicHash>

#include <cstring>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>

namespace usbserver {

namespace {

constexpr int kBootloaderRestartMs = 500;
constexpr int kInputTerminalSubtype = 0x02;
constexpr int kProcessingUnitSubtype = 0x05;
constexpr int kZoomSelector = 0x0B;
// Both selectors belong to the camera's input terminal, so they are used with the terminal's id
// and not with the processing unit's.
constexpr int kPanTiltSelector = 0x0D;
// Where a camera's presets 0, 1 and 2 hold its zoom until one is saved.
constexpr int kPresetZoom[] = {200, 300, 400};
// The faces' records are in pixels of a 3840 x 2160 picture.
constexpr double kFaceWidth = 3840;
constexpr double kFaceHeight = 2160;

// The first model with this name wins. An unknown name gives nullopt, which lets plug refuse the
// command instead of falling back to some default camera.
std::optional<emu::shipped::CameraModel> modelNamed(const QString& name)
{
    for (const emu::shipped::CameraModel& model : emu::shipped::cameraModels()) {
        if (model.name == name)
            return model;
    }
    return std::nullopt;
}

// What a camera's picture calls it: its model's name, else its product string.
QString pictureName(const emu::UsbDeviceSpec& spec)
{
    // The match is by product id alone, so a spec that was not built from a model still gets the
    // model's label if it carries the same id.
    for (const emu::shipped::CameraModel& model : emu::shipped::cameraModels()) {
        if (model.productId == spec.productId)
            return model.label;
    }
    return spec.product;
}

// The 18-byte face record of one face of the test pattern: index, inside-fence flag, the box in pixels, the floor
// position in centimetres (two floats).
QByteArray faceRecord(int index, bool inside, const QRectF& box, float floorX, float floorY)
{
    // The order of the appends is the record's layout: 2 bytes of index and flag, 4 of box
    // position, 4 of box size and 8 of floor position, 18 in all.
    QByteArray record;
    record.append(char(index)).append(char(inside ? 1 : 0));
    // The box comes in as fractions of the picture, and int() cuts off the rest of a pixel. An x
    // of 0.25 becomes 960 and a y of 0.5 becomes 1080.
    record += little16(int(box.x() * kFaceWidth)) + little16(int(box.y() * kFaceHeight));
    record += little16(int(box.width() * kFaceWidth)) + little16(int(box.height() * kFaceHeight));
    // The floats go out as their raw IEEE 754 bytes, not as rounded integers: -40.0f is 0xC2200000
    // and is appended as 00 00 20 c2.
    for (float value : {floorX, floorY}) {
        char bytes[4];
        std::memcpy(bytes, &value, 4);
        record.append(bytes, 4); // little-endian on this machine, as on the camera
    }
    return record;
}


// Subclass and protocol are not compared, so onMachineEvent gives a DFU bootloader to any device
// with an interface of kApplicationClass.
bool hasInterfaceOfClass(const emu::UsbDeviceSpec& spec, int interfaceClass)
{
    for (const emu::UsbInterfaceSpec& iface : spec.interfaces) {
        if (iface.interfaceClass == interfaceClass)
            return true;
    }
    return false;
}

QString error(const QString& text)
{
    return QStringLiteral("error ") + text;
}

} // namespace

// The lab keeps plain pointers to the cables and deletes none of them, so they must stay valid for
// as long as the lab handles events. If two cables name the same port, the later one in the list
// replaces the earlier.
DeviceLab::DeviceLab(const QList<UsbCable*>& cables, QObject* parent)
    : QObject(parent)
{
    for (UsbCable* cable : cables)
        m_cables.insert(cable->port(), cable);
    // The device is copied into the queued call because the reference may be gone by the time the
    // call runs. Queuing also moves the work to the lab's own thread and keeps the cables from
    // changing in the middle of a command.
    m_machine.setObserver([this](const emu::PluggedDevice& device, bool plugged) {
        QMetaObject::invokeMethod(this, [this, device, plugged] { onMachineEvent(device, plugged); },
                                  Qt::QueuedConnection);
    });
}

DeviceLab::~DeviceLab()
{
    // The observer goes first, so that whatever the devices do while they are destroyed no longer
    // queues calls to this object. The devices follow while m_machine, which they were built on,
    // still exists. The cables hear nothing of this: a function still on one is not unplugged
    // here.
    m_machine.setObserver({});
    m_devices.clear();
}

// Runs from the event loop for each arrival and departure, restarts included, so a device that
// comes back gets a new UsbFunction every time.
void DeviceLab::onMachineEvent(const emu::PluggedDevice& device, bool plugged)
{
    const emu::UsbDeviceSpec& spec = device.spec;
    if (spec.deviceClass == kHubClass)
        return; // the virtual machine's own hub stands for it
    UsbCable* cable = m_cables.value(spec.devpath);
    if (!cable) {
        qWarning() << "No cable at port" << spec.devpath << "for" << device.deviceId();
        return;
    }
    // Leaving touches only the cable. The port's bootloader, image controls and presets stay,
    // which is how a camera finds its values again after a restart and how dfu-image can still be
    // asked once the bootloader has gone.
    if (!plugged) {
        cable->unplug();
        return;
    }
    UsbFunction::Options options;
    options.speed = cable->speed();
    // A camera's boot loader takes its reports by SET_REPORT; the others on an interrupt OUT endpoint.
    options.hidWithoutOutEndpoint = spec.productId == emu::shipped::kRecoveryProduct;
    // Each arrival with such an interface gets a new bootloader, which replaces the port's earlier
    // one in the map. The map shares ownership with the function, so the image can be read after
    // the function is gone.
    if (hasInterfaceOfClass(spec, kApplicationClass)) {
        options.dfu = std::make_shared<emu::DfuBootloader>();
        m_bootloaders.insert(spec.devpath, options.dfu);
    }
    options.uvcControls = imageControlsFor(spec);
    options.cameraName = pictureName(spec);
    auto function = std::make_shared<UsbFunction>(device, options);
    const QString port = spec.devpath;
    // The bootloader goes through the host's reset as itself (the host reads its descriptors again), and leaves
    // a little later, as a bootloader restarting into its new image does; a device gone in the middle of the
    // reset leaves the host's reset to time out instead.
    connect(function.get(), &UsbFunction::bootloaderReset, this, [this, port] {
        // The device is looked up again by port when the timer fires, since it may have been
        // unplugged in the meantime; then nothing matches and nothing happens. Holding a pointer
        // to the bar across the delay could leave it dangling.
        QTimer::singleShot(kBootloaderRestartMs, this, [this, port] {
            for (auto& [name, entry] : m_devices) {
                emu::EmulatedBar* bar = barOf(entry);
                if (bar && bar->plugged().spec.devpath == port)
                    bar->resetBootloader();
            }
        });
    });
    // Plugging comes last, so the reset signal is already connected when the host first talks to
    // the device.
    cable->plug(function);
}

// A camera's image controls, one store for its port: they keep their values across the camera's restarts there.
std::shared_ptr<emu::UvcControlStore> DeviceLab::imageControlsFor(const emu::UsbDeviceSpec& spec)
{
    // The first video control interface decides. A device without one gets a null store, and the
    // uvc- commands that need a store answer with an error for its port.
    for (const emu::UsbInterfaceSpec& iface : spec.interfaces) {
        if (iface.interfaceClass != kVideoClass || iface.interfaceSubClass != kControlSubClass)
            continue;
        // This is a reference into the map, and the lookup adds a null entry for a new port, so
        // filling `store` below also files it under the port.
        std::shared_ptr<emu::UvcControlStore>& store = m_imageControls[spec.devpath];
        const int terminal = videoUnitId(iface.classDescriptors, kInputTerminalSubtype);
        // Built once per port until forgetPort drops it. A camera coming back from a restart skips
        // this block and so keeps its values and its log of requests.
        if (!store) {
            store = std::make_shared<emu::UvcControlStore>();
            store->setInterfaceNumber(iface.number);
            emu::EmulatedCamera::installImageControls(*store, terminal,
                                                      videoUnitId(iface.classDescriptors, kProcessingUnitSubtype));
        }
        using namespace emu::uvcwire;
        // Set on every arrival, also on a store that is reused, so uvc-autoupdate takes effect
        // when a camera next arrives at the port and not on one already there.
        const quint8 info = kInfoGet | kInfoSet | (m_autoUpdate.value(spec.devpath) ? kInfoAutoUpdate : 0);
        for (int selector : {kZoomSelector, kPanTiltSelector})
            store->setInfo(terminal, selector, info);
        return store;
    }
    return nullptr;
}

QString DeviceLab::command(const QString& line)
{
    // Runs of spaces collapse and there is no quoting, so names, ports and serials cannot contain
    // spaces.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return error(QStringLiteral("empty command"));
    const QString& verb = words.first();
    if (verb == QLatin1String("ping"))
        return QStringLiteral("ok");
    if (verb == QLatin1String("plug"))
        return plug(words.mid(1));
    if (verb == QLatin1String("unplug"))
        return unplug(words.mid(1));
    // The names are copied first because unplug erases entries from m_devices, which must not
    // happen while the map is being walked. With nothing plugged the list is empty and the answer
    // is still "ok".
    if (verb == QLatin1String("unplug-all")) {
        QStringList names;
        for (const auto& [name, device] : m_devices)
            names.append(name);
        return unplug(names);
    }
    if (verb == QLatin1String("move") && words.size() == 3) {
        auto it = m_devices.find(words.at(1));
        if (it == m_devices.end() || !it->second.camera)
            return error(QStringLiteral("no camera ") + words.at(1));
        // Checked before the camera leaves, so a wrong port leaves it where it was.
        if (!m_cables.contains(words.at(2)))
            return error(QStringLiteral("no port ") + words.at(2));
        // The new port's old state goes, so imageControlsFor builds a fresh store when the arrival
        // is handled. A move therefore starts with default controls and presets, even a move to
        // the camera's own port, unlike a restart.
        forgetPort(words.at(2));
        it->second.camera->leave();
        it->second.camera->arrive(words.at(2));
        return QStringLiteral("ok");
    }
    if ((verb == QLatin1String("written") && words.size() == 3) || (verb == QLatin1String("hold") && words.size() == 4)) {
        bool valid = false;
        // The page is read as hex and must fit 16 bits: "ff00" is accepted, while "10000" or a
        // word that is no number ends in the same error as a page the device lacks.
        const ushort page = words.at(2).toUShort(&valid, 16);
        const std::shared_ptr<emu::HidInterface> iface = valid ? interfaceOf(words.at(1), page) : nullptr;
        if (!iface)
            return error(QStringLiteral("no interface on page ") + words.at(2) + QStringLiteral(" of ") + words.at(1));
        if (verb == QLatin1String("hold")) {
            // Any word other than "on" releases the hold.
            iface->setHeld(words.at(3) == QLatin1String("on"));
            return QStringLiteral("ok");
        }
        QStringList reports;
        // The reports are turned to text before the list is cleared, so the next ask starts after
        // these. With none written, the answer is "ok" and a trailing space.
        for (const QByteArray& report : iface->written())
            reports.append(QString::fromLatin1(report.toHex()));
        iface->clearWritten();
        return QStringLiteral("ok ") + reports.join(QLatin1Char(' '));
    }
    if (verb == QLatin1String("dfu-image") && words.size() == 2) {
        // The key is the device's devpath, not the name given to plug. The entry survives unplug
        // and forgetPort, so the error means that no bootloader has ever arrived at the port.
        const std::shared_ptr<emu::DfuBootloader> dfu = m_bootloaders.value(words.at(1));
        if (!dfu)
            return error(QStringLiteral("no bootloader came at ") + words.at(1));
        const QByteArray image = dfu->image();
        return QStringLiteral("ok %1 %2").arg(image.size()).arg(QString::fromLatin1(
                                                 QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }
    if (verb == QLatin1String("settings") && words.size() == 2) {
        auto it = m_devices.find(words.at(1));
        if (it == m_devices.end() || !it->second.bar)
            return error(QStringLiteral("no bar ") + words.at(1));
        const QJsonObject settings = it->second.bar->audio().settings().settings();
        return QStringLiteral("ok ") + QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    }
    if (verb.startsWith(QLatin1String("uvc-")))
        return uvcCommand(words);
    if (verb == QLatin1String("frames") && words.size() == 2) {
        // Asked by port and answered from the function now on the cable. A camera that restarts
        // gets a new function, so a count from before the restart cannot be compared with one from
        // after it.
        const UsbCable* cable = m_cables.value(words.at(1));
        const std::shared_ptr<UsbFunction> function = cable ? cable->device() : nullptr;
        if (!function || !function->streaming())
            return error(QStringLiteral("no camera at port ") + words.at(1));
        return QStringLiteral("ok %1").arg(function->streaming()->framesSent());
    }
    if (verb == QLatin1String("fence") && words.size() == 3) {
        auto it = m_devices.find(words.at(1));
        if (it == m_devices.end() || !it->second.camera)
            return error(QStringLiteral("no camera ") + words.at(1));
        const bool on = words.at(2) == QLatin1String("on");
        // Switch and faces change in one modify call. The list is emptied either way, so "off"
        // leaves no faces and a second "on" does not add the two again. The first face is marked
        // inside the fence and the second outside.
        it->second.camera->commands().modify([on](emu::CameraCommands::State& state) {
            state.fenceSwitch = on ? 1 : 0;
            state.faces.clear();
            if (on) {
                state.faces = {faceRecord(0, true, kFaceBoxes[0], -40.0f, 180.0f),
                               faceRecord(1, false, kFaceBoxes[1], 120.0f, 260.0f)};
            }
        });
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("uploaded") && words.size() == 2) {
        auto it = m_devices.find(words.at(1));
        if (it == m_devices.end() || !it->second.camera)
            return error(QStringLiteral("no camera ") + words.at(1));
        const emu::CameraUpload& upload = it->second.camera->upload();
        const QByteArray image = upload.image();
        return QStringLiteral("ok %1 %2 installs %3")
            .arg(image.size())
            .arg(QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()))
            .arg(upload.installs());
    }
    if (verb == QLatin1String("state") && words.size() == 2) {
        auto it = m_devices.find(words.at(1));
        if (it == m_devices.end())
            return error(QStringLiteral("no device ") + words.at(1));
        // For a whole bar this reports the audio part, which is the one that goes into DFU mode;
        // its camera part is not covered.
        if (const emu::EmulatedBar* bar = barOf(it->second)) {
            return QStringLiteral("ok attached %1 dfu %2 bootloader %3 returns %4")
                .arg(int(bar->isAttached()))
                .arg(int(bar->inDfuMode()))
                .arg(int(bar->bootloaderAttached()))
                .arg(bar->returnCount());
        }
        if (it->second.camera)
            return QStringLiteral("ok attached %1 restarts %2")
                .arg(int(it->second.camera->isAttached()))
                .arg(it->second.camera->restartCount());
        // A device plugged raw has no model that could detach it, so it counts as attached for as
        // long as its entry exists.
        return QStringLiteral("ok attached 1");
    }
    // A known verb with the wrong number of words also ends here: "move cam" gives "unknown
    // command: move cam".
    return error(QStringLiteral("unknown command: ") + line);
}

QString DeviceLab::plug(const QStringList& words)
{
    if (words.size() < 3)
        return error(QStringLiteral("plug KIND NAME PORT"));
    const QString& kind = words.at(0);
    const QString& name = words.at(1);
    const QString& port = words.at(2);
    if (m_devices.count(name))
        return error(QStringLiteral("already plugged: ") + name);
    // The two ports below are checked for every kind, because a bar takes them instead of the port
    // itself: for port 1 these are 1, 1.1 and 1.2. A port without a cable counts as free.
    const QString ports[] = {port, port + QStringLiteral(".1"), port + QStringLiteral(".2")};
    for (const QString& taken : ports) {
        const UsbCable* cable = m_cables.value(taken);
        if (cable && cable->device())
            return error(QStringLiteral("port %1 is taken").arg(taken));
    }
    for (const QString& taken : ports)
        forgetPort(taken);
    Device device;
    if (kind == QLatin1String("camera") && m_cables.contains(port)) {
        // Serial and model are read by position, so a model can be given only after a serial.
        const QString serial = words.value(3, QStringLiteral("KT280A1"));
        const std::optional<emu::shipped::CameraModel> model = modelNamed(words.value(4, QStringLiteral("kato280")));
        if (!model)
            return error(QStringLiteral("no camera model ") + words.value(4));
        device.camera = std::make_unique<emu::EmulatedCamera>(m_machine, emu::shipped::modelSpec(*model, port, serial));
        // The callback carries the name and not the camera, and the work is queued. By the time it
        // runs the camera may have been unplugged, or moved to another port, so both the entry and
        // its devpath are looked up then.
        device.camera->commands().setOnPreset([this, name](bool saved, int preset) {
            QMetaObject::invokeMethod(
                this,
                [this, name, saved, preset] {
                    auto it = m_devices.find(name);
                    if (it != m_devices.end() && it->second.camera)
                        onPreset(it->second.camera->device().spec.devpath, saved, preset);
                },
                Qt::QueuedConnection);
        });
    } else if (kind == QLatin1String("recovery") && m_cables.contains(port)) {
        device.raw = m_machine.plug(emu::shipped::recoverySpec(port));
    } else if (kind == QLatin1String("bar-audio") && m_cables.contains(port)) {
        device.audio = std::make_unique<emu::EmulatedBar>(m_machine, QStringLiteral("1.1.0"),
                                                          emu::shipped::barSpec(port));
    } else if (kind == QLatin1String("shared-node") && m_cables.contains(port)) {
        // Whatever is written, the command collection's acknowledgement (id 1) comes after three reports of the
        // thumbnail collection (id 2) on the one stream.
        device.raw = m_machine.plug(
            emu::cameraSpecOnOneHidNode(emu::shipped::kVendor, emu::shipped::kCameraProduct, port, true));
        device.raw->hid.at(0)->setResponder([](const QByteArray&) {
            // Each report is 64 bytes, 5 from the hex string and 59 of filler, and its first byte
            // is the report id. A reader must pass over three reports with id 2 before it finds
            // the answer with id 1.
            const QByteArray stream = QByteArray::fromHex("02ffd8ffe0") + QByteArray(59, '\x22');
            const QByteArray answer = QByteArray::fromHex("015aa52023") + QByteArray(59, '\x11');
            return QList<emu::Report>{{stream, 0}, {stream, 0}, {stream, 0}, {answer, 0}};
        });
    } else if (kind == QLatin1String("bar") && m_cables.contains(port + QStringLiteral(".1"))
               && m_cables.contains(port + QStringLiteral(".2"))) {
        // The hub needs no cable of its own, since onMachineEvent skips hubs; only the ports of
        // the two parts must exist.
        device.bar = std::make_unique<emu::RestartingBar>(m_machine, emu::shipped::pairingHubSpec(port),
                                                          emu::shipped::barSpec(port + QStringLiteral(".1")),
                                                          emu::shipped::barCameraSpec(port + QStringLiteral(".2")));
    } else {
        // An unknown kind and a port without the needed cable both end here.
        return error(QStringLiteral("cannot plug a %1 at %2").arg(kind, port));
    }
    // Stored last, so a refused plug leaves no entry. Moving the Device does not move the models,
    // which sit behind unique_ptrs, and a queued preset call runs only after the entry is in
    // place.
    m_devices.emplace(name, std::move(device));
    return QStringLiteral("ok");
}

QString DeviceLab::unplug(const QStringList& names)
{
    // The names are checked in a pass of their own, so one unknown name leaves every device
    // plugged.
    for (const QString& name : names) {
        if (!m_devices.count(name))
            return error(QStringLiteral("no device ") + name);
    }
    for (const QString& name : names) {
        Device& device = m_devices.at(name);
        // A raw device has no model that could make it leave, so the machine is told directly.
        if (device.raw)
            m_machine.unplug(*device.raw);
        if (device.bar) {
            // The bar's parts leave as the kernel takes them off: its camera, then its audio part.
            device.bar->camera().leave();
            device.bar->audio().leave();
        }
        if (device.audio)
            device.audio->leave();
        m_devices.erase(name);
    }
    return QStringLiteral("ok");
}

// A camera comes to the port: none of the last one's image controls, presets and requests (they outlive only a
// camera's own restarts).
void DeviceLab::forgetPort(const QString& port)
{
    // m_autoUpdate is kept on purpose: uvc-autoupdate is given before the camera is plugged, and
    // clearing it here would lose the setting just before it is needed.
    m_imageControls.remove(port);
    m_presetZoom.remove(port);
    // These counts are positions in the store's request log and have to go together with the
    // store. Kept beside a new, empty log, they would hide its first requests.
    m_requestsSeen.remove(port);
}

void DeviceLab::onPreset(const QString& port, bool saved, int preset)
{
    const std::shared_ptr<emu::UvcControlStore> store = m_imageControls.value(port);
    const UsbCable* cable = m_cables.value(port);
    const std::shared_ptr<UsbFunction> function = cable ? cable->device() : nullptr;
    // The camera may have left between the preset command and this queued call; the request is
    // then dropped.
    if (!store || !function)
        return;
    // Takes the camera's video control interface to be the first in its spec, whereas
    // imageControlsFor searches for it. A camera spec must keep that order, or the terminal id
    // found here would not match the store's.
    const int terminal = videoUnitId(function->device().spec.interfaces.constFirst().classDescriptors,
                                     kInputTerminalSubtype);
    emu::UvcControlStore::Control zoom = store->control(terminal, kZoomSelector);
    QMap<int, QByteArray>& presets = m_presetZoom[port];
    // Saving keeps the raw bytes of the current value and announces nothing, since no control has
    // changed.
    if (saved) {
        presets.insert(preset, zoom.cur);
        return;
    }
    const bool known = preset >= 0 && preset < int(std::size(kPresetZoom));
    // A saved value wins, then the default, then the zoom as it is. Preset 1 never saved gives
    // 300, stored as 2c 01; preset 7 never saved leaves the zoom alone, though the change is still
    // announced.
    zoom.cur = presets.value(preset, known ? little16(kPresetZoom[preset]) : zoom.cur);
    // The store is updated before the announcement, so a host that reads the control on hearing of
    // it gets the new value.
    store->setControl(terminal, kZoomSelector, zoom);
    // The camera tells the host of the change on its status endpoint, whether it marks the control AutoUpdate or not.
    function->announceControlChange(terminal, kZoomSelector);
}

QString DeviceLab::uvcCommand(const QStringList& words)
{
    const QString& verb = words.first();
    const QString port = words.value(1);
    // Handled before the store is looked up, because the port usually has no camera yet when this
    // is set.
    if (verb == QLatin1String("uvc-autoupdate") && words.size() == 3) {
        m_autoUpdate.insert(port, words.at(2) == QLatin1String("on"));
        return QStringLiteral("ok");
    }
    const std::shared_ptr<emu::UvcControlStore> store = m_imageControls.value(port);
    if (!store)
        return error(QStringLiteral("no image controls at port ") + port);
    // The requests since this verb's last ask at this port.
    const QList<emu::UvcControlStore::LoggedRequest> all = store->requests();
    // Positions are kept per verb, so asking uvc-reads does not use up the writes uvc-set has yet
    // to report. With 5 seen and 8 logged, entries 5 to 7 are returned and the position becomes 8.
    // It is not kept per control: a uvc-reads for one control also moves past the reads of the
    // others.
    qsizetype& seen = m_requestsSeen[port][verb];
    const QList<emu::UvcControlStore::LoggedRequest> requests = all.mid(std::min(seen, all.size()));
    seen = all.size();
    if (verb == QLatin1String("uvc-set") && words.size() == 2) {
        QStringList sets;
        for (const emu::UvcControlStore::LoggedRequest& request : requests) {
            // The unit is the high byte of wIndex and the selector the high byte of wValue. A
            // write of zoom 300 to unit 1 has wIndex 0x01nn and wValue 0x0B00, and prints as
            // 1:11:2c01. Requests with a nonzero result are left out.
            if (request.bRequest == emu::uvcwire::kSetCur && request.result == 0)
                sets.append(QStringLiteral("%1:%2:%3").arg(request.wIndex >> 8).arg(request.wValue >> 8).arg(
                    QString::fromLatin1(request.data.toHex())));
        }
        return QStringLiteral("ok ") + sets.join(QLatin1Char(' '));
    }
    if (words.size() != 4)
        return error(QStringLiteral("%1 PORT UNIT SELECTOR").arg(verb));
    // Both are decimal, as uvc-set prints them, so zoom is 11 and not 0b. A word that is no number
    // counts as 0.
    const int unit = words.at(2).toInt();
    const int selector = words.at(3).toInt();
    // Read straight from the store, without a USB transfer from the host.
    if (verb == QLatin1String("uvc-get"))
        return QStringLiteral("ok ") + QString::fromLatin1(store->control(unit, selector).cur.toHex());
    if (verb == QLatin1String("uvc-reads")) {
        const auto reads = std::count_if(requests.cbegin(), requests.cend(), [&](const auto& request) {
            return request.bRequest == emu::uvcwire::kGetCur && request.result == 0 && request.wIndex >> 8 == unit
                   && request.wValue >> 8 == selector;
        });
        return QStringLiteral("ok %1").arg(reads);
    }
    return error(QStringLiteral("unknown command: ") + words.join(QLatin1Char(' ')));
}

std::shared_ptr<emu::HidInterface> DeviceLab::interfaceOf(const QString& name, ushort page) const
{
    // A bar has one entry for two parts: "b/camera" looks up "b" and then picks its camera, while
    // plain "b" means the audio part.
    const bool barCamera = name.endsWith(QLatin1String("/camera"));
    auto it = m_devices.find(barCamera ? name.section(QLatin1Char('/'), 0, 0) : name);
    if (it == m_devices.end())
        return nullptr;
    const Device& device = it->second;
    if (device.camera)
        return device.camera->device().interfaceOnPage(page);
    if (device.bar && barCamera)
        return device.bar->camera().device().interfaceOnPage(page);
    if (device.bar)
        return device.bar->audio().interfaceFor(page);
    if (device.audio)
        return device.audio->interfaceFor(page);
    return device.raw ? device.raw->interfaceOnPage(page) : nullptr;
}

emu::EmulatedBar* DeviceLab::barOf(Device& device)
{
    // The pointer belongs to the entry and is good only until unplug erases it, so it must not be
    // kept across a timer or a queued call.
    if (device.bar)
        return &device.bar->audio();
    return device.audio.get();
}

} // namespace usbserver
