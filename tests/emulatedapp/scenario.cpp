/*
 * Reads a JSON scenario of emulated cameras and video bars and plays those devices to the
 * application. readScenario turns the document into ScenarioDevice entries and options;
 * EmulatedScenario keeps the entries, builds the emulated USB objects by name in plug and takes
 * them down in unplug. The settings a device had stored and the writes it received outlive an
 * unplug in maps that plug, holds and writes read again. A bar's camera part sits among the
 * cameras under the bar's name plus "/camera". m_imageMutex guards the image controls, which
 * uvcTransports finds by capture node.
 */
#include "scenario.h"

#include "bar/emulatedbar.h"
#include "camera/emulatedcamera.h"
#include "emulatedv4l2.h"
#include "registryrig.h"
#include "uvcadapters.h"
#include "../viewmodel/roompicture.h"

#include <linux/videodev2.h>

#include <QBuffer>
#include <QCryptographicHash>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace {

// The capture node of a camera's video interface, where the application's preview reads its pictures.
QString captureNodeOf(const emu::UsbDeviceSpec& spec)
{
    // The first interface with a video node decides, and its first node is taken. A camera plugged
    // without a video interface (hidOnly) yields the empty string, which callers take as "no
    // capture node".
    for (const emu::UsbInterfaceSpec& interface : spec.interfaces) {
        if (!interface.videoNodes.isEmpty())
            return QStringLiteral("/dev/") + interface.videoNodes.first();
    }
    return {};
}

// A camera's picture of a meeting room, in motion JPEG at 1080p and 720p.
emu::v4l2::CameraSpec capturingCamera()
{
    // Painted and encoded once, at the first camera plugged; later cameras copy the same bytes
    // into their spec.
    static const std::vector<uint8_t> picture = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        testpicture::meetingRoom().save(&buffer, "JPG", 90);
        return std::vector<uint8_t>(bytes.cbegin(), bytes.cend());
    }();
    emu::v4l2::CameraSpec spec;
    spec.formats = {{V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30}}}}};
    spec.controls = emu::v4l2::uvcControls();
    spec.jpeg = picture;
    return spec;
}

// One camera's control store as the transport the program opens on its capture node: ENODEV once the camera has been
// unplugged, as the node's handle of a camera that left answers.
class CameraTransport : public usb::uvc::RequestTransport
{
public:
    CameraTransport(std::shared_ptr<usb::uvc::RequestTransport> store, std::shared_ptr<EmulatedScenario::CameraPlug> plug)
        : m_store(std::move(store))
        , m_plug(std::move(plug))
    {
    }

    // Returns 0 or an errno value from the store, or ENODEV once unplugImageControls has cleared
    // the flag.
    int controlRequest(usb::uvc::Request& request) override
    {
        // Held for the whole request, not just for the look at the flag: an unplug waits for a
        // request under way, and no request reaches the store after it.
        std::lock_guard<std::mutex> lock(m_plug->mutex);
        return m_plug->attached ? m_store->controlRequest(request) : ENODEV;
    }

private:
    // Shared, so that a transport the application still holds after the unplug keeps a valid store
    // and flag to ask.
    std::shared_ptr<usb::uvc::RequestTransport> m_store;
    std::shared_ptr<EmulatedScenario::CameraPlug> m_plug;
};

// Ids are JSON strings of hex digits: "1f3a" gives 0x1f3a (7994). A missing key or a JSON number
// reads as an empty string and fails, as does "12345", which is above 0xffff. On failure *value
// keeps what it had.
bool readHexId(const QJsonObject& entry, const QString& key, ushort* value)
{
    bool ok = false;
    const uint number = entry.value(key).toString().toUInt(&ok, 16);
    if (!ok || number > 0xffff)
        return false;
    *value = ushort(number);
    return true;
}

// Appends one device per entry and stops at the first bad one with *error set; the entries before
// it stay in the list. A key that is absent or of the wrong JSON type takes its default, so only
// the ids, the location and the name are checked.
bool readDevices(const QJsonArray& entries, ScenarioDevice::Kind kind, const QString& prefix,
                 QList<ScenarioDevice>* devices, QString* error)
{
    int index = 0;
    for (const QJsonValue& value : entries) {
        // Counted from 1, for the default names as well as the messages: the first unnamed camera
        // is "camera1".
        ++index;
        const QJsonObject entry = value.toObject();
        ScenarioDevice device;
        device.kind = kind;
        device.name = entry.value(QStringLiteral("name")).toString(prefix + QString::number(index));
        device.serialNumber = entry.value(QStringLiteral("serial")).toString();
        device.location = entry.value(QStringLiteral("location")).toString();
        device.plugged = entry.value(QStringLiteral("plugged")).toBool(true);
        device.refusesUpgrade = entry.value(QStringLiteral("refusesUpgrade")).toBool();
        device.hidOnly = entry.value(QStringLiteral("hidOnly")).toBool();
        device.refusesAccess = entry.value(QStringLiteral("refusesAccess")).toBool();
        device.inBootloader = kind == ScenarioDevice::Kind::Bar && entry.value(QStringLiteral("inBootloader")).toBool();
        device.installStalls = entry.value(QStringLiteral("installStalls")).toBool();
        device.staysAwayAfterRestart = entry.value(QStringLiteral("staysAwayAfterRestart")).toBool();
        device.fenceOn = entry.value(QStringLiteral("fenceOn")).toBool();
        device.settings = entry.value(QStringLiteral("settings")).toObject();
        if (kind == ScenarioDevice::Kind::Camera) {
            device.stallsOnce = entry.value(QStringLiteral("stallsOnce")).toString();
            device.restartsAt = entry.value(QStringLiteral("restartsAt")).toString();
            // Optional, but if given it has to be a valid id: a mistyped one would otherwise leave
            // the camera returning as itself without a word. plug takes 0 as "returns as the same
            // product".
            if (entry.contains(QStringLiteral("restartsAs"))
                && !readHexId(entry, QStringLiteral("restartsAs"), &device.restartsAsProductId)) {
                *error = QStringLiteral("%1 %2: restartsAs is a product id").arg(prefix).arg(index);
                return false;
            }
        }
        device.product = entry.value(QStringLiteral("product")).toString(
            kind == ScenarioDevice::Kind::Camera ? QStringLiteral("Norva Camera") : QStringLiteral("Norva Video Bar"));
        const QJsonObject camera = entry.value(QStringLiteral("camera")).toObject();
        // An absent or empty "camera" object makes a bar of one part; its cameraProductId then
        // stays as it was, and plug takes 0 there as no camera part.
        if (kind == ScenarioDevice::Kind::Bar && !camera.isEmpty()) {
            device.cameraSerialNumber = camera.value(QStringLiteral("serial")).toString();
            device.cameraInstallStalls = camera.value(QStringLiteral("installStalls")).toBool();
            device.cameraStaysAwayAfterRestart = camera.value(QStringLiteral("staysAwayAfterRestart")).toBool();
            device.cameraStallsOnce = camera.value(QStringLiteral("stallsOnce")).toString();
            device.cameraFenceOn = camera.value(QStringLiteral("fenceOn")).toBool();
            if (!readHexId(camera, QStringLiteral("pid"), &device.cameraProductId)) {
                *error = QStringLiteral("%1 %2: its camera needs a pid").arg(prefix).arg(index);
                return false;
            }
        }
        // The name may hold no blank because it stands as one word in the blank-separated lines of
        // report, holds and writes.
        if (!readHexId(entry, QStringLiteral("vid"), &device.vendorId)
            || !readHexId(entry, QStringLiteral("pid"), &device.productId) || device.location.isEmpty()
            || device.name.contains(u' ')) {
            *error = QStringLiteral("%1 %2: needs a name without blanks, vid, pid and location").arg(prefix).arg(index);
            return false;
        }
        devices->append(device);
    }
    return true;
}

// Little-endian IEEE 754 single, as the camera holds a vertex's coordinates.
QByteArray fenceFloat(float value)
{
    // Copied by memcpy, as reading a float through an integer pointer is undefined. The shifts
    // then fix the byte order whatever the host's is: 40.0f is 0x42200000 and becomes 00 00 20 42.
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((bits >> (8 * i)) & 0xff);
    return bytes;
}

// The fence switched on, its four vertices a trapezoid in front of the camera (centimetres).
void plantFence(emu::EmulatedCamera& camera)
{
    // Each vertex is eight bytes, x before y; holds decodes them in the same order. The count has
    // to match the vertices filled in, as holds prints no more than the count says.
    camera.commands().modify([](emu::CameraCommands::State& state) {
        const float vertices[4][2] = {{-120.0f, 40.0f}, {120.0f, 40.0f}, {200.0f, 350.0f}, {-200.0f, 350.0f}};
        state.fenceSwitch = 1;
        state.fenceVertexCount = 4;
        for (int i = 0; i < 4; ++i)
            state.fenceVertices[i] = fenceFloat(vertices[i][0]) + fenceFloat(vertices[i][1]);
    });
}

// The kind of a command request that changes the camera (the wire table of camera/cameracommands.h); "" for a query.
QString cameraWriteKind(quint8 group, quint8 code)
{
    // The group is the high byte, the code the low one: group 0x20 with code 0x16 is 0x2016, a
    // microphone write. A changing command that is missing from this table counts as a query and
    // does not appear in writes.
    const quint16 request = quint16(group << 8 | code);
    switch (request) {
    case 0x205C: case 0x2058: case 0x2076: case 0x2060:
        return QStringLiteral("fence");
    case 0x20A0: case 0x2498:
        return QStringLiteral("reset");
    case 0x2016:
        return QStringLiteral("microphone");
    case 0x2200: case 0x2202:
        return QStringLiteral("upgrade");
    case 0x20AB: case 0x20A2: case 0x209E: case 0x209C: case 0x2096: case 0x3106: case 0x20E0: case 0x20E6:
        return QStringLiteral("setting");
    default:
        return QString();
    }
}

// The camera takes its image, then reports 40 % every 50 ms and never restarts.
void stallInstall(emu::EmulatedCamera& camera)
{
    emu::CameraUpload::Install install;
    install.progress = {0, 40};
    install.intervalMs = 50;
    install.repeatLast = true;
    install.restarts = false;
    camera.upload().setInstall(install);
}

QString sha256(const QByteArray& bytes)
{
    // "-" keeps the field filled in the report line and tells "no image received" from a digest,
    // since even no bytes at all have a valid SHA-256.
    return bytes.isEmpty() ? QStringLiteral("-")
                           : QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Returns false with *error set on the first problem. An unreadable file or one that is no JSON
// object leaves *devices and *options as they were; a later failure leaves them partly filled, so
// the caller must not use them then.
bool readScenario(const QString& path, QList<ScenarioDevice>* devices, ScenarioOptions* options, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // This catches both text that does not parse, which gives a null document, and valid JSON
    // whose top level is an array.
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is no JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    devices->clear();
    const QJsonObject root = document.object();
    options->registeredAtStart = root.value(QStringLiteral("registeredAtStart")).toBool();
    // Three states: true and false are the scenario's choice, anything else, an absent key
    // included, leaves the option without a value.
    const QJsonValue tray = root.value(QStringLiteral("systemTray"));
    options->systemTray = tray.isBool() ? std::optional<bool>(tray.toBool()) : std::nullopt;
    options->systemBus = root.value(QStringLiteral("systemBus")).toString();
    options->dfuDownload = root.value(QStringLiteral("dfuDownload")).toString();
    options->reportAtEnd = root.value(QStringLiteral("reportAtEnd")).toBool();
    options->keepRecords = root.value(QStringLiteral("keepRecords")).toBool(true);
    options->commandLineExitDelayMs = root.value(QStringLiteral("commandLineExitDelayMs")).toInt(50);
    options->exitBoundMs = root.value(QStringLiteral("exitBoundMs")).toInt(kTestsBoundMs);
    // An unknown word is refused here, so that a misspelt one does not pass for an ordinary
    // download. Empty means none was asked for.
    if (!options->dfuDownload.isEmpty() && options->dfuDownload != QLatin1String("hangs")
        && options->dfuDownload != QLatin1String("hangsIgnoringTerm") && options->dfuDownload != QLatin1String("fails")) {
        *error = QStringLiteral("dfuDownload: \"hangs\", \"hangsIgnoringTerm\" or \"fails\"");
        return false;
    }
    // In this and the options below, -1 stands for a key that is absent or holds no whole number,
    // which keeps 0 free as a value a scenario can give.
    options->dfuTransferMaxS = root.value(QStringLiteral("dfuTransferMaxS")).toInt(-1);
    options->dfuReconnectMaxS = root.value(QStringLiteral("dfuReconnectMaxS")).toInt(-1);
    options->home = root.value(QStringLiteral("home")).toString();
    options->runUser = root.value(QStringLiteral("runUser")).toString();
    options->keepHome = root.value(QStringLiteral("keepHome")).toBool();
    options->barCameraSettleMs = root.value(QStringLiteral("barCameraSettleMs")).toInt(-1);
    options->barHidReadyMs = root.value(QStringLiteral("barHidReadyMs")).toInt(-1);
    options->barApplyWaitMs = root.value(QStringLiteral("barApplyWaitMs")).toInt(-1);
    options->cameraReturnMs = root.value(QStringLiteral("cameraReturnMs")).toInt(-1);
    options->restartUnlockMs = root.value(QStringLiteral("restartUnlockMs")).toInt(-1);
    options->barCameraQuietMs = root.value(QStringLiteral("barCameraQuietMs")).toInt(-1);
    options->barReturnPolls = root.value(QStringLiteral("barReturnPolls")).toInt(-1);
    options->barTransferWaitMs = root.value(QStringLiteral("barTransferWaitMs")).toInt(-1);
    options->upgradeStallMs = root.value(QStringLiteral("upgradeStallMs")).toInt(-1);
    options->cameraSendHeldOnce = root.value(QStringLiteral("cameraSendHeldOnce")).toBool();
    options->bootloaderStays = root.value(QStringLiteral("bootloaderStays")).toBool();
    options->dfuCommandIgnored = root.value(QStringLiteral("dfuCommandIgnored")).toBool();
    options->dfuLeaveHeld = root.value(QStringLiteral("dfuLeaveHeld")).toBool();
    options->bootloaderLookMs = root.value(QStringLiteral("bootloaderLookMs")).toInt(-1);
    options->holdBeforeListening = root.value(QStringLiteral("holdBeforeListening")).toBool();
    options->holdBeforeLock = root.value(QStringLiteral("holdBeforeLock")).toBool();
    options->holdStartRefused = root.value(QStringLiteral("holdStartRefused")).toBool();
    options->holdAtStep = root.value(QStringLiteral("holdAtStep")).toString();
    options->instanceAnswerWaitMs = root.value(QStringLiteral("instanceAnswerWaitMs")).toInt(kTestsBoundMs);
    // Read as a double because toInt gives its default for numbers beyond int: 4000000000 would
    // come back as -1. A double holds whole numbers exactly up to 2^53.
    options->tempRoom = qint64(root.value(QStringLiteral("tempRoom")).toDouble(-1));
    options->instanceEndWaitMs = root.value(QStringLiteral("instanceEndWaitMs")).toInt(kTestsBoundMs);
    options->startRefusedPicture = root.value(QStringLiteral("startRefusedPicture")).toString();
    // Cameras come before bars in the list, whatever their order in the file; plugInitialDevices
    // follows that order.
    if (!readDevices(document.object().value(QStringLiteral("cameras")).toArray(), ScenarioDevice::Kind::Camera,
                     QStringLiteral("camera"), devices, error)
        || !readDevices(document.object().value(QStringLiteral("bars")).toArray(), ScenarioDevice::Kind::Bar,
                        QStringLiteral("bar"), devices, error))
        return false;
    // Names must differ over cameras and bars together, plugged or not, since they are the keys of
    // plug, unplug and the maps behind them. This also catches a given name that equals a default
    // one, such as a bar called "camera1" beside an unnamed first camera.
    QSet<QString> names;
    // Two entries may name one port, another device plugged in there in turn: never both plugged at the start.
    QSet<QString> locations;
    for (const ScenarioDevice& device : *devices) {
        // Example: two entries at "1-2" pass if one has "plugged": false, and fail if both are
        // plugged.
        if (names.contains(device.name) || (device.plugged && locations.contains(device.location))) {
            *error = QStringLiteral("%1: its name or location is taken").arg(device.name);
            return false;
        }
        names.insert(device.name);
        if (device.plugged)
            locations.insert(device.location);
    }
    return true;
}

EmulatedScenario::EmulatedScenario(QList<ScenarioDevice> devices)
    : m_devices(std::move(devices))
{
}

EmulatedScenario::~EmulatedScenario()
{
    {
        // The controls hold plain pointers to the cameras, and storeAt follows them from whichever
        // thread opens a transport. They go first, under the lock, so that no lookup meets a
        // destroyed camera.
        QMutexLocker locker(&m_imageMutex);
        m_imageControls.clear();
    }
    // A bar before the camera part it may still move.
    m_bars.clear();
    m_cameras.clear();
    // The hubs go last, after the parts that sit on their ports.
    for (const auto& [name, hub] : m_pairingHubs)
        m_machine.unplug(hub);
}

void EmulatedScenario::setDfuDownloadsLog(const QString& path)
{
    // A bar gets the path when it is plugged, so this must be set before plugInitialDevices; bars
    // already plugged keep the path they had.
    m_dfuDownloadsLog = path;
}

// Builds the folder from the scenario's entry alone, so it answers for a bar that is not plugged
// yet. Empty if the scenario has no bar.
QString EmulatedScenario::firstBarBootloaderFolder()
{
    for (const ScenarioDevice& device : m_devices) {
        if (device.kind != ScenarioDevice::Kind::Bar)
            continue;
        // The bootloader takes the port of the bar's audio part.
        const QString devpath = device.cameraProductId != 0 ? device.location + QStringLiteral(".1") : device.location;
        return m_machine.sysfs().deviceFolder(emu::barSpec(device.vendorId, device.productId, devpath));
    }
    return QString();
}

void EmulatedScenario::plugInitialDevices()
{
    // plug's result needs no look here: readScenario has refused lists where two plugged entries
    // share a name or location.
    for (const ScenarioDevice& device : m_devices) {
        if (device.plugged)
            plug(device.name);
    }
}

// The pointer goes into m_devices and holds as long as that list is not changed. The name of a
// bar's camera part, "bar1/camera", is no entry of its own and is not found.
const ScenarioDevice* EmulatedScenario::find(const QString& name) const
{
    for (const ScenarioDevice& device : m_devices) {
        if (device.name == name)
            return &device;
    }
    return nullptr;
}

// Builds the device anew from its entry, then puts back what it had stored when last unplugged.
// Returns false, with nothing changed, for an unknown name, a device already plugged or an
// occupied port.
bool EmulatedScenario::plug(const QString& name)
{
    const ScenarioDevice* device = find(name);
    if (!device || m_cameras.count(name) || m_bars.count(name))
        return false;
    // Its port holds another entry's device now.
    for (const ScenarioDevice& other : std::as_const(m_devices)) {
        if (other.location == device->location && (m_cameras.count(other.name) || m_bars.count(other.name)))
            return false;
    }
    // Counted only after the refusals above, so a failed attempt does not use up the first plug.
    // The "stallsOnce" behaviours apply to that plug alone: plugged again, the device installs and
    // uploads normally.
    const bool firstPlug = ++m_plugs[name] == 1;
    if (device->kind == ScenarioDevice::Kind::Camera) {
        emu::UsbDeviceSpec spec = emu::cameraSpec(device->vendorId, device->productId, device->location);
        spec.manufacturer = QStringLiteral("Norva");
        spec.product = device->product;
        spec.serialNumber = device->serialNumber;
        // 0x0E is the USB video class. Without that interface the machine gives no video node, and
        // plugCamera sets up no capture device.
        if (device->hidOnly)
            spec.interfaces.removeIf([](const emu::UsbInterfaceSpec& iface) { return iface.interfaceClass == 0x0E; });
        plugCamera(name, spec);
        // Status 1 to "22 00" (the upload's size announcement): refused.
        if (device->refusesUpgrade)
            m_cameras[name]->commands().setStatus(0x22, 0x00, 0x01);
        if (device->refusesAccess) {
            for (const std::shared_ptr<emu::HidInterface>& hid : m_cameras[name]->device().hid)
                hid->setRefuseOpen(true);
        }
        // "installStalls" holds for each plug, "stallsOnce" for the first only. The behaviour
        // lives in the camera object, which is new each time, so it has to be set again here.
        if (device->installStalls || (firstPlug && device->stallsOnce == QLatin1String("install")))
            stallInstall(*m_cameras[name]);
        // Kept state wins over "fenceOn": on a replug the camera returns with the fence the
        // application left it, even one switched off, and not with the scenario's.
        const auto kept = m_kept.find(identity(*device));
        if (kept != m_kept.end() && kept->second.camera)
            m_cameras[name]->commands().setState(*kept->second.camera);
        else if (device->fenceOn)
            plantFence(*m_cameras[name]);
        if (firstPlug && device->stallsOnce == QLatin1String("upload"))
            m_cameras[name]->upload().stallWriteOf(2);
        if (device->restartsAsProductId != 0) {
            // After its restart the camera comes back on the same port with the same vendor and
            // serial number but another product id, and with its HID interfaces only. State is
            // still kept under the entry's own product id, as identity reads the entry.
            emu::UsbDeviceSpec recovery = emu::cameraSpec(device->vendorId, device->restartsAsProductId, device->location);
            recovery.manufacturer = spec.manufacturer;
            recovery.product = spec.product;
            recovery.serialNumber = spec.serialNumber;
            recovery.interfaces.removeIf(
                [](const emu::UsbInterfaceSpec& iface) { return iface.interfaceClass == 0x0E; });
            m_cameras[name]->setReturnsAs(recovery);
        }
        if (!device->restartsAt.isEmpty())
            m_cameras[name]->setReturnsAt(device->restartsAt);
        // Back in an hour: after the program's end.
        if (device->staysAwayAfterRestart)
            m_cameras[name]->setRestartDelays(emu::EmulatedCamera::kDefaultDetachDelayMs, 3600 * 1000);
    } else {
        // A bar with a camera is three devices on the bus. For location "1-4" the hub is at "1-4",
        // the bar's audio part at "1-4.1" and its camera at "1-4.2". The hub is plugged first
        // because the other two hang from it.
        const bool twoParts = device->cameraProductId != 0;
        if (twoParts)
            m_pairingHubs[name] = m_machine.plug(registryrig::pairingHubSpec(device->location));
        emu::UsbDeviceSpec spec = emu::barSpec(device->vendorId, device->productId,
                                               twoParts ? device->location + QStringLiteral(".1") : device->location);
        spec.manufacturer = QStringLiteral("Norva");
        spec.product = device->product;
        spec.serialNumber = device->serialNumber;
        m_bars[name] = std::make_unique<emu::EmulatedBar>(m_machine, QStringLiteral("1.1.0"), spec);
        // The bar takes this behaviour once, here; a later change of the members reaches it only
        // at its next plug.
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = m_dfuDownloadsLog;
        dfu.staysInDfuMode = m_bootloaderStays;
        dfu.ignoresCommand = m_dfuCommandIgnored;
        dfu.leaveHeld = m_dfuLeaveHeld;
        m_bars[name]->setDfuBehaviour(dfu);
        const auto kept = m_kept.find(identity(*device));
        // The profile and auto-update values are kept with the settings and are valid only if
        // those are, so the one test covers all three.
        if (kept != m_kept.end() && kept->second.barSettings) {
            m_bars[name]->settings().setSettings(*kept->second.barSettings);
            m_bars[name]->commands().setUcProfile(quint8(kept->second.ucProfile));
            m_bars[name]->commands().setAutoUpdate(quint8(kept->second.autoUpdate));
        } else if (!device->settings.isEmpty()) {
            // The scenario's settings are laid over the bar's defaults one member at a time. With
            // {"a": 1, "b": 2} stored in a section and {"b": 3} given, the section becomes {"a":
            // 1, "b": 3}. A member that is itself an object is replaced whole.
            QJsonObject stored = m_bars[name]->settings().settings();
            for (auto section = device->settings.begin(); section != device->settings.end(); ++section) {
                QJsonObject members = stored.value(section.key()).toObject();
                const QJsonObject added = section.value().toObject();
                for (auto member = added.begin(); member != added.end(); ++member)
                    members.insert(member.key(), member.value());
                stored.insert(section.key(), members);
            }
            m_bars[name]->settings().setSettings(stored);
        }
        if (twoParts) {
            emu::UsbDeviceSpec camera = emu::cameraSpec(device->vendorId, device->cameraProductId,
                                                        device->location + QStringLiteral(".2"));
            camera.manufacturer = QStringLiteral("Norva");
            camera.product = device->product + QStringLiteral(" Camera");
            camera.serialNumber = device->cameraSerialNumber;
            // The bar's own name is taken in m_bars, so the part gets the suffix. unplug, holds
            // and writes build the same key and have to be changed with it.
            emu::EmulatedCamera* part = plugCamera(name + QStringLiteral("/camera"), camera);
            if (device->cameraInstallStalls || (firstPlug && device->cameraStallsOnce == QLatin1String("install")))
                stallInstall(*part);
            if (kept != m_kept.end() && kept->second.cameraPart)
                part->commands().setState(*kept->second.cameraPart);
            else if (device->cameraFenceOn)
                plantFence(*part);
            if (firstPlug && device->cameraStallsOnce == QLatin1String("upload"))
                part->upload().stallWriteOf(2);
            // The bar restarts its camera part with itself: away while the bar is in its bootloader.
            m_bars[name]->setCameraPart(part);
            if (device->cameraStaysAwayAfterRestart)
                m_bars[name]->setCameraPartHangsAfterRestart(true);
        }
        if (device->inBootloader) {
            // The DFU-mode report of an update that went no further, as the bar reads it.
            m_bars[name]->commands().respondCommand(QByteArray::fromHex("0301"));
            // The bar changes over on its own time, so plug waits until the bootloader is on the
            // bus; the application then finds it there from the start.
            const QDeadlineTimer deadline(120000); // a hang only
            while (!m_bars[name]->bootloaderAttached() && !deadline.hasExpired())
                QThread::msleep(2);
            // The command sent just above counts as a request too. Its number is noted so that
            // currentWrites reports only the requests that came after it.
            m_setUpDfuRequests[name] = m_bars[name]->commands().dfuRequests();
        }
    }
    return true;
}

// Lets a bar go on whose leaving of the bootloader is held; false if no bar of that name is
// plugged.
bool EmulatedScenario::releaseLeave(const QString& name)
{
    const auto bar = m_bars.find(name);
    if (bar == m_bars.end())
        return false;
    bar->second->releaseLeave();
    return true;
}

// The key is that of m_cameras, so a bar's camera part is reached as "bar1/camera".
bool EmulatedScenario::releaseUpload(const QString& name)
{
    const auto camera = m_cameras.find(name);
    if (camera == m_cameras.end())
        return false;
    camera->second->upload().resume();
    return true;
}

// The steps depend on their order: the controls are cut off, then the log and the stored state are
// read from the live objects, and only then are these destroyed. Returns false if nothing of that
// name was plugged.
bool EmulatedScenario::unplug(const QString& name)
{
    // As its cable does: a bar's camera part, its audio part, then the hub
    // inside it. The cameras' capture nodes and image controls go with them.
    for (const QString& camera : {name, name + QStringLiteral("/camera")})
        unplugImageControls(camera);
    // The request logs go away with the device objects, so their lines are moved to m_pastWrites
    // first. The lock comes after currentWrites, which takes the same mutex itself.
    for (const QString& part : {name, name + QStringLiteral("/camera")}) {
        m_pastWrites[part] += currentWrites(part);
        QMutexLocker locker(&m_imageMutex);
        // After this no entry points at the camera any more, which has to be so before m_cameras
        // gives it up below.
        m_imageControls.erase(part);
    }
    keepState(name);
    // The bar holds a plain pointer to its camera part and may still move it, so it lets go before
    // the part is destroyed.
    if (const auto bar = m_bars.find(name); bar != m_bars.end())
        bar->second->setCameraPart(nullptr);
    m_cameras.erase(name + QStringLiteral("/camera"));
    if (const auto bar = m_bars.find(name); bar != m_bars.end())
        bar->second->unplug(); // a bar object leaves the bus only when told, with its bootloader
    // Added rather than joined with ||, which would skip the second erase once the first had found
    // something. A bar gives 0 + 1.
    const bool unplugged = m_cameras.erase(name) + m_bars.erase(name) > 0;
    // The count belongs to the bar object just destroyed. A new bar has its own count, and a stale
    // number here would hide its first requests.
    m_setUpDfuRequests.erase(name);
    if (const auto hub = m_pairingHubs.find(name); hub != m_pairingHubs.end()) {
        m_machine.unplug(hub->second);
        m_pairingHubs.erase(hub);
    }
    return unplugged;
}

// The key under which stored state survives an unplug. With a serial number it names the device
// and not the entry: vendor 0x12, product 0xab and serial S1 give "camera 0012:00ab S1", so two
// entries that agree in these are one device moved between ports. Without a serial number the
// entry's unique name stands in.
QString EmulatedScenario::identity(const ScenarioDevice& device)
{
    const QString kind = device.kind == ScenarioDevice::Kind::Camera ? QStringLiteral("camera") : QStringLiteral("bar");
    if (device.serialNumber.isEmpty())
        return kind + QStringLiteral(" named ") + device.name;
    return QStringLiteral("%1 %2:%3 %4")
        .arg(kind)
        .arg(device.vendorId, 4, 16, QLatin1Char('0'))
        .arg(device.productId, 4, 16, QLatin1Char('0'))
        .arg(device.serialNumber);
}

// Reads the live objects, so it has to run before unplug erases them.
void EmulatedScenario::keepState(const QString& name)
{
    const ScenarioDevice* device = find(name);
    if (!device)
        return;
    // What the firmware holds only while it runs is gone with the power.
    const auto stored = [](emu::EmulatedCamera& camera) {
        emu::CameraCommands::State state = camera.commands().state();
        state.measurementMode = 0;
        return state;
    };
    KeptState kept;
    if (const auto camera = m_cameras.find(name); camera != m_cameras.end())
        kept.camera = stored(*camera->second);
    if (const auto part = m_cameras.find(name + QStringLiteral("/camera")); part != m_cameras.end())
        kept.cameraPart = stored(*part->second);
    if (const auto bar = m_bars.find(name); bar != m_bars.end()) {
        kept.barSettings = bar->second->settings().settings();
        kept.ucProfile = bar->second->commands().ucProfile();
        kept.autoUpdate = bar->second->commands().autoUpdate();
    }
    // If nothing was plugged there is nothing new to keep, and storing an empty state would wipe
    // what an earlier unplug saved.
    if (kept.camera || kept.cameraPart || kept.barSettings)
        m_kept[identity(*device)] = kept;
}

// Tells what the device has stored, one line per part: from the live object while plugged,
// otherwise from the state kept at the last unplug. A device that was never plugged gives no
// lines.
QStringList EmulatedScenario::holds(const QString& name) const
{
    const ScenarioDevice* device = find(name);
    if (!device)
        return {};
    const auto fenceLine = [](const QString& part, const emu::CameraCommands::State& state) {
        QStringList vertices;
        // Bounded by the count and by the container's size, since the count is a stored value of
        // its own and could exceed the entries there are.
        for (int index = 0; index < int(state.fenceVertexCount) && index < state.fenceVertices.size(); ++index) {
            const QByteArray bytes = state.fenceVertices.at(index);
            float x = 0;
            float y = 0;
            // The reverse of fenceFloat: x in the first four bytes, y in the next four,
            // little-endian on any host.
            const quint32 xBits = qFromLittleEndian<quint32>(bytes.constData());
            const quint32 yBits = qFromLittleEndian<quint32>(bytes.constData() + 4);
            std::memcpy(&x, &xBits, sizeof x);
            std::memcpy(&y, &yBits, sizeof y);
            vertices.append(QStringLiteral("%1,%2").arg(double(x)).arg(double(y)));
        }
        // The fence of plantFence with measurement mode 0 reads "holds camera1 fence 1 mode 0
        // vertices 4 -120,40 120,40 200,350 -200,350".
        return QStringLiteral("holds %1 fence %2 mode %3 vertices %4%5")
            .arg(part)
            .arg(int(state.fenceSwitch))
            .arg(int(state.measurementMode))
            .arg(int(state.fenceVertexCount))
            .arg(vertices.isEmpty() ? QString() : u' ' + vertices.join(u' '));
    };
    const auto kept = m_kept.find(identity(*device));
    QStringList lines;
    for (const QString& part : {name, name + QStringLiteral("/camera")}) {
        if (const auto camera = m_cameras.find(part); camera != m_cameras.end()) {
            lines.append(fenceLine(part, camera->second->commands().state()));
        } else if (kept != m_kept.end()) {
            const std::optional<emu::CameraCommands::State>& state =
                part == name ? kept->second.camera : kept->second.cameraPart;
            if (state)
                lines.append(fenceLine(part, *state));
        }
    }
    std::optional<QJsonObject> settings;
    if (const auto bar = m_bars.find(name); bar != m_bars.end())
        settings = bar->second->settings().settings();
    else if (kept != m_kept.end())
        settings = kept->second.barSettings;
    // Cameras have no settings and get no such line. The JSON is compact, so it stays on one line.
    if (settings)
        lines.append(QStringLiteral("holds %1 settings %2")
                         .arg(name, QString::fromUtf8(QJsonDocument(*settings).toJson(QJsonDocument::Compact))));
    return lines;
}

QStringList EmulatedScenario::names() const
{
    QStringList names;
    for (const ScenarioDevice& device : m_devices)
        names.append(device.name);
    return names;
}

// First a "device" line for each plugged camera and bar, then a "hid" line for each. A camera that
// has received no image reads "device camera1 attached installs 0 image -". Unplugged devices are
// left out, while one that is away during its restart is still listed.
QStringList EmulatedScenario::report() const
{
    QStringList lines;
    for (const auto& [name, camera] : m_cameras) {
        lines.append(QStringLiteral("device %1 %2 installs %3 image %4")
                         .arg(name, camera->isAttached() ? QStringLiteral("attached") : QStringLiteral("away"))
                         .arg(camera->upload().installs())
                         .arg(sha256(camera->upload().image())));
    }
    for (const auto& [name, bar] : m_bars) {
        // The bootloader is asked for first, so a bar in it is reported as such and not as away.
        const QString where = bar->bootloaderAttached() ? QStringLiteral("bootloader")
                              : bar->isAttached()      ? QStringLiteral("attached")
                                                       : QStringLiteral("away");
        lines.append(QStringLiteral("device %1 %2").arg(name, where));
    }
    // What reached each device's HID interfaces as they are now.
    const auto touched = [&lines](const QString& name, const emu::PluggedDevice& device) {
        int opens = 0;
        qsizetype writes = 0;
        for (const std::shared_ptr<emu::HidInterface>& hid : device.hid) {
            opens += emu::HidBus::instance().openCount(hid->path());
            writes += hid->written().size();
        }
        lines.append(QStringLiteral("hid %1 opens %2 writes %3").arg(name).arg(opens).arg(writes));
    };
    for (const auto& [name, camera] : m_cameras)
        touched(name, camera->device());
    for (const auto& [name, bar] : m_bars)
        touched(name, bar->plugged());
    return lines;
}

// The errno that opening the node should give: 0 for a device that is there, EACCES for a camera
// that refuses access, ENOENT for a node no plugged device has.
int EmulatedScenario::accessError(const QString& node) const
{
    const auto holds = [&node](const emu::PluggedDevice& device) {
        for (const emu::UsbInterfaceSpec& iface : device.spec.interfaces) {
            for (const QString& name : iface.hidrawNodes + iface.videoNodes) {
                if (QStringLiteral("/dev/") + name == node)
                    return true;
            }
        }
        return false;
    };
    for (const auto& [name, camera] : m_cameras) {
        if (holds(camera->device())) {
            // For a bar's camera part find gives null, as its name is no entry, and the node
            // opens: "refusesAccess" works on camera entries only.
            const ScenarioDevice* device = find(name);
            return device && device->refusesAccess ? EACCES : 0;
        }
    }
    for (const auto& [name, bar] : m_bars) {
        if (holds(bar->plugged()))
            return 0;
    }
    return ENOENT;
}

// The writes in the logs of the objects plugged now, as text lines; name is the key of a part.
// unplug moves these lines to m_pastWrites before the logs go.
QStringList EmulatedScenario::currentWrites(const QString& name) const
{
    QStringList lines;
    if (const auto camera = m_cameras.find(name); camera != m_cameras.end()) {
        for (const emu::CameraCommands::Request& request : camera->second->commands().requests()) {
            const QString kind = cameraWriteKind(request.group, request.code);
            // Queries are dropped here. A request with group 0x20, code 0x16 and payload 01 gives
            // "write camera1 microphone 2016 01".
            if (!kind.isEmpty())
                lines.append(QStringLiteral("write %1 %2 %3%4")
                                 .arg(name, kind,
                                      QString::fromLatin1(QByteArray(1, char(request.group)).toHex()
                                                          + QByteArray(1, char(request.code)).toHex()),
                                      request.payload.isEmpty() ? QString()
                                                                : u' ' + QString::fromLatin1(request.payload.toHex())));
        }
    }
    // Only the pointers are taken under the lock. They are shared, so the logs can be read after
    // it is released, even if the entry is erased meanwhile.
    std::shared_ptr<emu::UvcControlStore> store;
    std::shared_ptr<emu::v4l2::Camera> capture;
    {
        QMutexLocker locker(&m_imageMutex);
        if (const auto controls = m_imageControls.find(name); controls != m_imageControls.end()) {
            store = controls->second.store;
            capture = controls->second.capture;
        }
    }
    // SET_CUR, host to device, to an interface: the unit in wIndex's high byte, the selector in wValue's.
    const QList<emu::UvcControlStore::LoggedRequest> requests =
        store ? store->requests() : QList<emu::UvcControlStore::LoggedRequest>();
    for (const emu::UvcControlStore::LoggedRequest& request : requests) {
        // A wIndex of 0x0200 and a wValue of 0x0700 print as unit 02 and selector 07; the low byte
        // of wIndex is the interface number and is left out.
        if (request.bmRequestType == 0x21 && request.bRequest == 0x01)
            lines.append(QStringLiteral("write %1 uvc %2 %3 %4")
                             .arg(name)
                             .arg(request.wIndex >> 8, 2, 16, QLatin1Char('0'))
                             .arg(request.wValue >> 8, 2, 16, QLatin1Char('0'))
                             .arg(QString::fromLatin1(request.data.toHex())));
    }
    if (capture) {
        // The control id has eight hex digits, as in the V4L2 header, and the value is decimal:
        // brightness set to 128 reads "write camera1 v4l2 00980900 128".
        for (const auto& [id, value] : capture->controlWrites())
            lines.append(QStringLiteral("write %1 v4l2 %2 %3").arg(name).arg(id, 8, 16, QLatin1Char('0')).arg(value));
    }
    if (const auto bar = m_bars.find(name); bar != m_bars.end()) {
        for (const QJsonObject& message : bar->second->settings().received()) {
            // Messages of other types change no setting and are passed over.
            if (message.value(QLatin1String("type")).toString() == QLatin1String("set"))
                lines.append(QStringLiteral("write %1 settings %2")
                                 .arg(name, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))));
        }
        const auto setUp = m_setUpDfuRequests.find(name);
        // Starts after the requests plug made itself. For a bar set up in its bootloader with a
        // count of 1, a later count of 2 gives one line; without an entry in the map counting
        // starts at 0.
        for (int i = setUp == m_setUpDfuRequests.end() ? 0 : setUp->second; i < bar->second->commands().dfuRequests(); ++i)
            lines.append(QStringLiteral("write %1 upgrade 0301").arg(name));
    }
    return lines;
}

// All writes over the whole run, through any number of plugs. For each part the past lines come
// before the current ones, but the parts follow one another, so the order between a bar and its
// camera part is not told.
QStringList EmulatedScenario::writes(const QString& name) const
{
    if (!find(name))
        return {};
    QStringList lines;
    for (const QString& part : {name, name + QStringLiteral("/camera")}) {
        if (const auto past = m_pastWrites.find(part); past != m_pastWrites.end())
            lines += past->second;
        lines += currentWrites(part);
    }
    return lines;
}

void EmulatedScenario::setUvcRequestsRecorded(bool recorded)
{
    // Passed on when a camera is plugged, so it has to be set before the plug; stores that exist
    // already are not changed.
    m_uvcRecorded = recorded;
}

// Creates the camera and its image controls together, for camera entries and bars' camera parts
// alike. The returned pointer belongs to m_cameras and is valid until unplug.
emu::EmulatedCamera* EmulatedScenario::plugCamera(const QString& part, const emu::UsbDeviceSpec& spec)
{
    // The program may open the camera's controls as soon as the machine shows it: they are there by then.
    QMutexLocker locker(&m_imageMutex);
    emu::EmulatedCamera* camera = (m_cameras[part] = std::make_unique<emu::EmulatedCamera>(m_machine, spec)).get();
    ImageControls controls;
    controls.camera = camera;
    controls.store = std::make_shared<emu::UvcControlStore>();
    controls.store->setRequestsRecorded(m_uvcRecorded);
    emu::EmulatedCamera::installImageControls(*controls.store);
    // A new flag for each plug. A transport opened before an unplug keeps the old one and goes on
    // answering ENODEV after the camera is back, so the application has to open the node again.
    controls.plug = std::make_shared<CameraPlug>();
    // The nodes the machine gave it.
    const QString node = captureNodeOf(camera->device().spec);
    // Without a capture node the capture pointer stays empty, which currentWrites checks for.
    if (!node.isEmpty())
        controls.capture = emu::v4l2::plug(node.toStdString(), capturingCamera());
    m_imageControls[part] = controls;
    return camera;
}

// Makes the open transports answer ENODEV and removes the capture node. The entry stays in the
// map, since unplug still reads its logs; the camera object must still exist, as its node is
// looked up here.
void EmulatedScenario::unplugImageControls(const QString& part)
{
    ImageControls controls;
    {
        QMutexLocker locker(&m_imageMutex);
        const auto found = m_imageControls.find(part);
        if (found == m_imageControls.end())
            return;
        // Copied out so that m_imageMutex is released before the plug's mutex is taken: that one
        // may have to wait for a running request, and lookups for other cameras go on meanwhile.
        controls = found->second;
    }
    {
        std::lock_guard<std::mutex> lock(controls.plug->mutex);
        controls.plug->attached = false;
    }
    const QString node = captureNodeOf(controls.camera->device().spec);
    if (!node.isEmpty())
        emu::v4l2::unplug(node.toStdString());
}

// The camera is found by its present node path. On success *plug gets the flag that belongs to the
// store; on null it is left alone. Between unplugImageControls and the erase an entry can still be
// found, but its flag already says unplugged.
std::shared_ptr<emu::UvcControlStore> EmulatedScenario::storeAt(const QString& node,
                                                                std::shared_ptr<CameraPlug>* plug) const
{
    QMutexLocker locker(&m_imageMutex);
    for (const auto& [part, controls] : m_imageControls) {
        if (captureNodeOf(controls.camera->device().spec) == node) {
            *plug = controls.plug;
            return controls.store;
        }
    }
    return nullptr;
}

usb::uvc::TransportFactory EmulatedScenario::uvcTransports()
{
    // The lookup runs at each call, not when the factory is made, so cameras plugged later are
    // found. The lambda holds this, so the scenario has to outlive the factory.
    return [this](const usb::uvc::CameraNode& node, int& error) -> std::shared_ptr<usb::uvc::RequestTransport> {
        std::shared_ptr<CameraPlug> plug;
        const std::shared_ptr<emu::UvcControlStore> store = storeAt(node.videoNode, &plug);
        // No plugged camera has this node: the caller gets null and ENOENT, as from opening a
        // missing device file. On success error is not touched.
        if (!store) {
            error = ENOENT;
            return nullptr;
        }
        return std::make_shared<CameraTransport>(emu::transportFor(store), plug);
    };
}
