/*
 * Builds the entries of the audio, camera and bar pickers and turns a chosen row back into a
 * device id. Each listing runs pick() with its own Kind, which fills an id list in the order of
 * the entries, and then stores a trace of each device in that same order. A later lookup does not
 * return the stored id directly: listedNow() uses the trace to find the device on the USB bus as
 * it is then. A row number therefore has meaning just for the latest listing of its own picker.
 */
#include "firmware/devicepickers.h"

#include "viewmodel/deviceplace.h"

#include "logcategories.h"
#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/diagnosticfirmwareupdater.h"
#include "norvamd/productrules.h"

#include <QDebug>
#include <QVariantMap>

namespace {

const QString kSelect = QStringLiteral("Select device...");

// Row 0 holds the prompt or the "No ... available" text, so rows count from 1: with three ids, row
// 1 gives ids[0] and row 3 gives ids[2], while -1, 0 and 4 give "".
QString idAt(const QStringList& ids, int index)
{
    return index >= 1 && index <= ids.size() ? ids.at(index - 1) : QString();
}

QString withId(const QString& name, const QString& id)
{
    return name + QStringLiteral(" (") + id + QLatin1Char(')');
}

} // namespace

// What sets one picker apart from another. The two functions are plain pointers, so the lambdas
// given for them cannot capture anything. Of the texts, emptyListText is shown to the user and the
// others go to the log.
struct DevicePickers::Kind
{
    bool (*accepts)(const QStringList& caps, const QString& name);
    // The entry shown for a listed device, from its friendly name, the "id" of its details and its listed id.
    QString (*display)(const QString& name, const QString& detailsId, const QString& listedId);
    const char* countText;
    const char* foundText;
    const char* listText;
    const char* noneFoundText;
    const char* emptyListText;
};

DevicePickers::DevicePickers(DeviceController* controller, DiagnosticFirmwareUpdater* audioUpdater)
    : deviceController_(controller)
    , audioUpdater_(audioUpdater)
{
}

// On return, entry n + 1 belongs to ids[n]. When no device is accepted, ids is empty and the
// single entry is the kind's empty-list text, without the prompt.
QStringList DevicePickers::pick(const Kind& kind, QStringList& ids) const
{
    ids.clear();
    QStringList shown;
    QStringList withIds;
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Controller is null!";
        return {QString::fromLatin1(kind.emptyListText)};
    }
    const QStringList deviceIds = deviceController_->getDeviceList();
    qCDebug(systemDeviceManagement()) << "Found" << deviceIds.size() << kind.countText << deviceIds;
    for (const QString& id : deviceIds) {
        const QVariantMap details = deviceController_->getVolatileDetails(id);
        const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
        // The listed id stands in for a missing name; a name that is present but empty stays
        // empty.
        const QString name = details.contains(QStringLiteral("name"))
                                 ? details.value(QStringLiteral("name")).toString()
                                 : id;
        const QString detailsId = details.value(QStringLiteral("id")).toString();
        qCDebug(systemDeviceManagement()) << "Device" << id << "- friendlyName:" << name << "- caps:" << caps;
        if (kind.accepts(caps, name)) {
            qCDebug(systemDeviceManagement()) << kind.foundText << name;
            // ids, shown and withIds must grow together, since the renaming below and the row
            // lookup both match them by index.
            ids.append(id);
            shown.append(kind.display(name, detailsId, id));
            // The device ids, where two entries would read alike (two bars of one product in the audio picker).
            withIds.append(withId(name, detailsId.isEmpty() ? id : detailsId));
        } else if (caps.isEmpty()) {
            qCDebug(systemDeviceManagement()) << "Device" << id << "capabilities not populated yet (still initializing)";
        }
    }
    if (shown.isEmpty()) {
        qCDebug(systemDeviceManagement()) << kind.noneFoundText;
        return {QString::fromLatin1(kind.emptyListText)};
    }
    // Entries that read alike cannot be told apart by the user: each says which device it is.
    for (qsizetype index = 0; index < shown.size(); ++index) {
        if (shown.count(shown.at(index)) > 1) {
            // A copy, because the inner loop's first pass overwrites shown[index] itself. With
            // "Bar", "Cam", "Bar", index 0 finds two alike and rewrites entries 0 and 2 with their
            // ids; index 2 is then normally unique and is left as it is.
            const QString alike = shown.at(index);
            for (qsizetype other = index; other < shown.size(); ++other) {
                if (shown.at(other) == alike)
                    shown[other] = withIds.at(other);
            }
        }
    }
    qCDebug(systemDeviceManagement()) << "Returning" << shown.size() << kind.listText << shown;
    // The prompt goes in last: earlier it would shift shown by one against withIds and give
    // entries the wrong ids.
    shown.prepend(kSelect);
    return shown;
}

QStringList DevicePickers::audioDevices()
{
    static const Kind kind{
        [](const QStringList& caps, const QString&) { return caps.contains(QLatin1String("uac")); },
        [](const QString& name, const QString&, const QString&) { return name; },
        "total devices:",
        "Found audio device (has uac capability):",
        "audio devices:",
        "No audio devices with 'uac' capability found",
        "No audio devices available",
    };
    QStringList shown = pick(kind, audioDeviceIds_);
    // The bars waiting in their DFU bootloader, which the registry does not hold.
    const QList<usb::os::DfuDevice> bootloaders = audioUpdater_->bootloaders();
    // Here shown holds just the empty-list text, which would contradict the bootloaders about to
    // be added. The prompt takes its place, so the first bootloader is row 1 and matches
    // audioDeviceIds_[0].
    if (!bootloaders.isEmpty() && audioDeviceIds_.isEmpty())
        shown = QStringList{kSelect};
    for (const usb::os::DfuDevice& bootloader : bootloaders) {
        qCDebug(systemDeviceManagement()) << "Found a bar in its DFU bootloader:" << bootloader.deviceId;
        audioDeviceIds_.append(bootloader.deviceId);
        shown.append(bootloaderName(bootloader.port));
    }
    // Traced after the bootloaders are appended, so that they have traces too and both lists stay
    // in step.
    audioTraces_ = traces(audioDeviceIds_);
    return shown;
}

QStringList DevicePickers::cameraDevices()
{
    static const Kind kind{
        [](const QStringList& caps, const QString&) { return caps.contains(QLatin1String("uvc")); },
        [](const QString& name, const QString& detailsId, const QString& listedId) {
            return withId(name, detailsId.isEmpty() ? listedId : detailsId);
        },
        "total devices (searching for cameras):",
        "Found video device (has uvc capability):",
        "video devices:",
        "No video devices with 'uvc' capability found",
        "No video devices available",
    };
    const QStringList shown = pick(kind, cameraDeviceIds_);
    cameraTraces_ = traces(cameraDeviceIds_);
    return shown;
}

QStringList DevicePickers::barDevices()
{
    // The rule needs the name as well as the capabilities; where the details carry no name, it is
    // given the listed id instead.
    static const Kind kind{
        [](const QStringList& caps, const QString& name) { return ProductRules::shipped().isBarByName(caps, name); },
        [](const QString& name, const QString& detailsId, const QString&) {
            return detailsId.isEmpty() ? name : withId(name, detailsId);
        },
        "total devices (searching for bars):",
        "Found bar device (has uac + Sorel in name):",
        "bar devices:",
        "No bar devices found",
        "No bar devices available",
    };
    const QStringList shown = pick(kind, barDeviceIds_);
    barTraces_ = traces(barDeviceIds_);
    return shown;
}

// One reading of the bus serves the whole list, so all traces describe the same moment. The result
// is either as long as ids or empty.
QList<deviceplace::DeviceTrace> DevicePickers::traces(const QStringList& ids) const
{
    QList<deviceplace::DeviceTrace> traced;
    if (ids.isEmpty() || !deviceController_ || !audioUpdater_)
        return traced;
    const usb::os::Bus bus = usb::os::readBus(audioUpdater_->sysfsRoot());
    for (const QString& id : ids)
        traced.append(deviceplace::traceOf(deviceController_.data(), id, {}, &bus));
    return traced;
}

// Gives "" for a row without a device or a device that cannot be found again. The size check
// covers a listing whose traces could not be taken; idAt() has already ruled out rows below 1, so
// index - 1 is a valid position.
QString DevicePickers::listedNow(const QStringList& ids, const QList<deviceplace::DeviceTrace>& traces,
                                 int index) const
{
    const QString id = idAt(ids, index);
    if (id.isEmpty() || !deviceController_ || !audioUpdater_ || index > traces.size())
        return {};
    const deviceplace::DeviceTrace& trace = traces.at(index - 1);
    const usb::os::Bus bus = usb::os::readBus(audioUpdater_->sysfsRoot());
    // A bar waiting in its DFU bootloader: that bootloader, still there.
    if (!trace.parts.isEmpty() && trace.parts.constFirst().inDfuMode) {
        // A bar that has left its bootloader since the listing gives "" here, even if it is now
        // listed as a normal device; it has to be picked from a new listing.
        const deviceplace::DevicePlace place = deviceplace::locateDevice(bus, deviceController_.data(), trace);
        return place.where == deviceplace::DevicePlace::Where::Bootloader ? place.deviceId : QString();
    }
    return deviceplace::listedAs(bus, deviceController_.data(), trace);
}

// The id returned may differ from the one stored at the listing, if the bar came back under
// another id meanwhile.
QString DevicePickers::audioDeviceId(int index) const
{
    return listedNow(audioDeviceIds_, audioTraces_, index);
}

QString DevicePickers::cameraDeviceId(int index) const
{
    return listedNow(cameraDeviceIds_, cameraTraces_, index);
}

QString DevicePickers::barDeviceId(int index) const
{
    return listedNow(barDeviceIds_, barTraces_, index);
}

QString DevicePickers::bootloaderName(const QString& port)
{
    return deviceplace::bootloaderName(port);
}

QString DevicePickers::portOfLocation(const QString& location)
{
    return deviceplace::portOfLocation(location);
}
