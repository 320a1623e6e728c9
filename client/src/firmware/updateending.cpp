/*
 * Turns the stage an update has reached, and the place its device is in, into sentences for the
 * log, the command line and the window. For running updates, endingLines(), endReport() and
 * quitQuestion() choose their words by stage, drawing on the small helpers at the top. For an
 * update that is over, placeLines() goes by where the device is now and compares its firmware
 * version from before with the one it has. Nothing is kept between calls: the result depends on
 * the arguments and on how the program was started.
 */
#include "firmware/updateending.h"

#include "os/programcommand.h"
#include "textescape.h"

#include <QFileInfo>

#include <algorithm>

namespace firmware {

namespace {

using Update = FirmwareUpdateGuard::Update;

// Whether a stop ends the update where the device has not all of its new firmware: not for a device that holds its
// whole image, nor for a bar whose camera does (the bar's own firmware stays as it was, and works).
bool stops(const Update& told)
{
    return told.update.stage == UpdateStage::Stoppable || told.update.stage == UpdateStage::InBootloader;
}

QString waitsInBootloader(const Update& told)
{
    return deviceplace::waitsInBootloader(told.name, told.bootloaderName);
}

// `programEnds`: the window's user starts the program again to do it; its window shows the bar's notice at once.
QString updateAgain(const Update& told, const FrontEnd& front, bool programEnds = false)
{
    // At a command line `programEnds` makes no difference, as the command starts the program
    // anyway.
    if (front.commandLine)
        return QStringLiteral("To update it again: ") + updateAgainCommand(told.update, front);
    if (programEnds)
        return QStringLiteral("To update it again: start Norva Camera Controller (%1), then ").arg(programOf(front))
               + deviceplace::updateOnTheNotice(told.update.port);
    return QStringLiteral("To update it again: ") + deviceplace::updateOnTheNotice(told.update.port);
}

// A bar sent to its bootloader whose port the bus shows empty: where it is, and the way back, as every ending tells
// a device gone from the bus.
QStringList awayLines(const Update& told)
{
    // The name is all that is filled in, and a default DevicePlace stands for a device that is
    // gone. The same two deviceplace functions serve placeLines(), so both word such a device
    // alike.
    deviceplace::DeviceTrace trace;
    trace.name = told.name;
    const deviceplace::DevicePlace gone;
    return {deviceplace::placeSentence(trace, gone), deviceplace::wayBack(trace, gone),
            QStringLiteral("Then start the update again.")};
}

// Started again as it is: not a bar that has left the bus.
bool startsAgain(const Update& told)
{
    // A bar that is away is left out because awayLines() ends with its own call to start the
    // update again. A bar in its bootloader is left out because updateAgain() tells its way.
    return told.update.stage == UpdateStage::Stoppable && !told.update.away;
}

QString appliesItself(const Update& told)
{
    return QStringLiteral("%1 has its new firmware and applies it by itself: leave it plugged in until it has "
                          "restarted.")
        .arg(utils::oneLine(told.name));
}

// A bar whose camera installs its image: the camera finishes by itself, the bar's own firmware is what is left.
QString cameraAppliesItself(const Update& told)
{
    return QStringLiteral("The camera of %1 has its new firmware and applies it by itself: leave the bar plugged in "
                          "until its camera has restarted. The bar's own firmware is not updated: start the update "
                          "again to update it.")
        .arg(utils::oneLine(told.name));
}

} // namespace

QString programOf(const FrontEnd& front)
{
    return front.program.isEmpty() ? os::programCommand() : front.program;
}

// Builds one line for a shell, such as: PROGRAM --update-firmware /tmp/fw.bin --device-type
// bootloader. The file and each selector argument go through shellWord() one by one. The program
// goes in as it is, since it is already given the way a shell takes it. With no path known, the
// bare word FILE marks where the user puts one.
QString updateAgainCommand(const RunningUpdate& update, const FrontEnd& front)
{
    // The file as the program found it, from the folder the program was started in.
    const QString file = update.firmwarePath.isEmpty()
                             ? QStringLiteral("FILE")
                             : utils::shellWord(QFileInfo(update.firmwarePath).absoluteFilePath());
    QStringList selector = front.bootloaderSelector ? front.bootloaderSelector(update) : QStringList();
    // Covers both an unset function and one that found no selector; without it the command would
    // not say which device is meant.
    if (selector.isEmpty())
        selector = {QStringLiteral("--device-type"), QStringLiteral("bootloader")};
    QStringList words{programOf(front), QStringLiteral("--update-firmware"), file};
    for (const QString& argument : std::as_const(selector))
        words.append(utils::shellWord(argument));
    return words.join(QLatin1Char(' '));
}

QStringList leftInBootloaderLines(const Update& told, const FrontEnd& front)
{
    // The program is not ending here, so `programEnds` stays false and the window's words do not
    // ask the user to start it first.
    return {waitsInBootloader(told), updateAgain(told, front)};
}

QString bootloaderNotice(const QStringList& ports, const FrontEnd& front)
{
    Q_UNUSED(front)
    if (ports.isEmpty())
        return {};
    // Filled in step, so that the same index in both lists belongs to the same port.
    QStringList quoted;
    QStringList buttons;
    for (const QString& port : ports) {
        quoted.append(QLatin1Char('"') + utils::oneLine(deviceplace::bootloaderName(port)) + QLatin1Char('"'));
        buttons.append(updateBarButton(port));
    }
    // With a single port answered here, at least two buttons are left for the code below, so the
    // part before " or " is never empty. For A, B and C, mid(0, 2) joins to "A, B" and the last
    // one follows as " or C".
    if (ports.size() == 1) {
        return QStringLiteral("A bar waits in its DFU bootloader: %1. An update did not complete: choose %2 and the "
                              "bundle to update it.")
            .arg(quoted.constFirst(), buttons.constFirst());
    }
    // Each bar's own button: "A, B or C".
    const QString choices = buttons.mid(0, buttons.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ")
                            + buttons.constLast();
    // The count is made a string because the arg() overload that takes several values at once
    // accepts strings only.
    return QStringLiteral("%1 bars wait in their DFU bootloader: %2. An update did not complete: choose %3, and the "
                          "bundle, to update that bar.")
        .arg(QString::number(ports.size()), quoted.join(QStringLiteral(", ")), choices);
}

QStringList endingLines(const QString& why, const QList<Update>& updates, const FrontEnd& front)
{
    if (updates.isEmpty())
        return {};
    QStringList lines;
    // One update that a stop cuts short is enough for the "stopped" headline, even when others in
    // the list finish by themselves; those still get their own line below.
    if (std::any_of(updates.cbegin(), updates.cend(), stops)) {
        lines.append(why + QStringLiteral(" - the firmware update is stopped before it completed"));
        // Left out when the stopped updates are all bars in their bootloader or away, since each
        // of those gets its own instructions below.
        if (std::any_of(updates.cbegin(), updates.cend(), startsAgain))
            lines.append(QStringLiteral("Start the update again to complete it."));
    } else {
        lines.append(why);
    }
    // A Stoppable update that is not away adds no line here, as the general line above covers it.
    // The bootloader's lines are asked for with `programEnds` true, because the program will be
    // gone when the user follows them.
    for (const Update& told : updates) {
        if (told.update.stage == UpdateStage::Stoppable && told.update.away)
            lines << awayLines(told);
        else if (told.update.stage == UpdateStage::InBootloader)
            lines << waitsInBootloader(told) << updateAgain(told, front, true);
        else if (told.update.stage == UpdateStage::ImageOnDevice)
            lines.append(appliesItself(told));
        else if (told.update.stage == UpdateStage::CameraImageOnDevice)
            lines.append(cameraAppliesItself(told));
    }
    return lines;
}

QStringList endReport(const QList<Update>& updates, const FrontEnd& front)
{
    FrontEnd commandLine = front;
    commandLine.commandLine = true;
    // Plainly stopped updates are gathered by name for one shared sentence; the others get a
    // sentence each, as what to do next differs. With A and C Stoppable and B holding its whole
    // image, the result is one sentence naming "A, C", then B's.
    QStringList stopped;
    QStringList sentences;
    for (const Update& told : updates) {
        switch (told.update.stage) {
        case UpdateStage::Stoppable:
            if (told.update.away)
                sentences.append(QStringLiteral("it stopped the update of %1 before it completed. %2")
                                     .arg(utils::oneLine(told.name), awayLines(told).join(u' ')));
            else
                stopped.append(utils::oneLine(told.name));
            break;
        case UpdateStage::InBootloader:
            // The three texts go into one arg() call, which fills the markers in a single pass.
            // With chained calls, a "%2" inside a device name or a file path would be taken for a
            // marker.
            sentences.append(QStringLiteral("it stopped the update of %1 before it completed. %2 To update it again: %3")
                                 .arg(utils::oneLine(told.name), waitsInBootloader(told),
                                      updateAgainCommand(told.update, commandLine)));
            break;
        case UpdateStage::ImageOnDevice:
            sentences.append(appliesItself(told));
            break;
        case UpdateStage::CameraImageOnDevice:
            sentences.append(cameraAppliesItself(told));
            break;
        }
    }
    // Goes first, wherever its devices stood in the list. Without the check, a list with no
    // plainly stopped update would give a sentence that names nobody.
    if (!stopped.isEmpty()) {
        sentences.prepend(QStringLiteral("it stopped the update of %1 before it completed. Start the update again to "
                                         "complete it.")
                              .arg(stopped.join(QStringLiteral(", "))));
    }
    return sentences;
}

QuitQuestion quitQuestion(const QList<Update>& updates)
{
    // An empty list still gets a complete question, with both answers, so the window has something
    // valid to show once the updates are over.
    if (updates.isEmpty())
        return {QStringLiteral("Firmware Update Ended"), QStringLiteral("The firmware update has ended."),
                QStringLiteral("Quit"), QStringLiteral("Keep Running")};
    // Here no update would be cut short before its image is on the device. What is left to tell
    // apart is a device with its whole image and a bar of which just the camera has one.
    if (std::none_of(updates.cbegin(), updates.cend(), stops)) {
        QStringList names;
        QStringList bars;
        for (const Update& told : updates)
            (told.update.stage == UpdateStage::CameraImageOnDevice ? bars : names).append(utils::oneLine(told.name));
        QStringList texts;
        if (!names.isEmpty())
            texts.append(QStringLiteral("%1 has its new firmware and is applying it: it restarts by itself, whether "
                                        "or not the program runs.")
                             .arg(names.join(QStringLiteral(", "))));
        if (!bars.isEmpty())
            texts.append(QStringLiteral("The camera of %1 has its new firmware and is applying it: it restarts by "
                                        "itself, whether or not the program runs. Quitting now leaves the bar's own "
                                        "firmware as it was, until the bar is updated again.")
                             .arg(bars.join(QStringLiteral(", "))));
        // stops() is false for a bar whose camera has its image, yet quitting still leaves the
        // bar's own firmware undone. One such bar is therefore enough for the buttons to speak of
        // stopping, even beside devices that need nothing more.
        return {QStringLiteral("Firmware Update Finishing"),
                texts.join(QLatin1Char(' ')) + QStringLiteral("\n\nLeave it plugged in until it has restarted."),
                bars.isEmpty() ? QStringLiteral("Quit") : QStringLiteral("Stop Update and Quit"),
                bars.isEmpty() ? QStringLiteral("Keep Running") : QStringLiteral("Keep Updating")};
    }
    // A bar in its bootloader takes precedence over a Stoppable update, wherever it stands in the
    // list. Only the first such bar is named, and updates that finish by themselves are not
    // mentioned.
    const auto inBootloader = std::find_if(updates.cbegin(), updates.cend(), [](const Update& told) {
        return told.update.stage == UpdateStage::InBootloader;
    });
    const QString text =
        inBootloader != updates.cend()
            ? QStringLiteral("A firmware update is running: %1 waits in its DFU bootloader for its new firmware. "
                             "Quitting now stops the update and leaves it there, without firmware of its own, until it "
                             "is updated again.")
                  .arg(utils::oneLine(inBootloader->name))
            : QStringLiteral("A firmware update is running. Quitting now stops it, and the device may not work until "
                             "it has been updated again.");
    return {QStringLiteral("Firmware Update in Progress"),
            text + QStringLiteral("\n\nKeep the program running until the update has finished."),
            QStringLiteral("Stop Update and Quit"), QStringLiteral("Keep Updating")};
}

// Adds its lines in a fixed order: where the device is, the way back, then, for an update, whether
// the device took it. The early returns leave out the steps that do not apply to the place.
QStringList placeLines(const deviceplace::DeviceTrace& trace, const deviceplace::DevicePlace& now,
                       const FrontEnd& front, const std::optional<EndedUpdate>& update)
{
    using deviceplace::DevicePlace;
    QStringList lines{deviceplace::placeSentence(trace, now)};
    const bool cameraPart = update && update->cameraPart;
    // Replaces the sentence from placeSentence(), so that the version told is that of the camera
    // part, which is what this update was for.
    if (cameraPart && now.where == deviceplace::DevicePlace::Where::Itself) {
        const QString name = utils::oneLine(trace.name);
        lines.first() = now.cameraFirmware.isEmpty()
                            ? QStringLiteral("%1 is listed as itself.").arg(name)
                            : QStringLiteral("%1 is listed as itself, its camera with firmware %2.")
                                  .arg(name, utils::oneLine(now.cameraFirmware));
    }
    // Trace and place are put into an Update so that updateAgain() can word it as for a running
    // one. Without `update` the path stays empty, and the command shows FILE in its place.
    if (now.where == DevicePlace::Where::Bootloader) {
        Update told;
        told.name = trace.name;
        told.bootloaderName = now.listedName;
        told.update.deviceId = now.deviceId;
        told.update.port = now.port;
        told.update.stage = UpdateStage::InBootloader;
        told.update.firmwarePath = update ? update->firmwarePath : QString();
        lines.append(updateAgain(told, front));
        return lines;
    }
    // The program is handed over only for a command line; for the window the argument is empty.
    const QString next = deviceplace::wayBack(trace, now, front.commandLine ? programOf(front) : QString());
    if (!next.isEmpty())
        lines.append(next);
    // In recovery or at an unknown place the way back is the last word: no call to start the
    // update again is added, nor anything about versions.
    if (!update || now.where == DevicePlace::Where::Recovery || now.where == DevicePlace::Where::Unknown)
        return lines;
    // The device has to come back first, hence "Then", which follows on from the way back above.
    if (now.where != DevicePlace::Where::Itself) {
        lines.append(QStringLiteral("Then start the update again."));
        return lines;
    }
    // Back as itself: its firmware version tells whether it took the update, where it is known then and now; a
    // device that holds its whole image is not taken as having applied it unless the version shows it. Unknown (its
    // details came after the update took its trace, or are held back as it restarts): it may not be updated.
    if (update->reached == UpdateStage::CameraImageOnDevice && !cameraPart) {
        // A bar's camera part: its own version, beside the bar's.
        const bool cameraKnown = !trace.cameraFirmware.isEmpty() && !now.cameraFirmware.isEmpty();
        // Versions are compared for equality only, not for which is newer. With 1.0 before, 1.0
        // now means the camera is not updated and 1.1 that it is; an empty version on either side
        // leaves it open. At this stage the bar's own image was still to come, so all three cases
        // end with starting the update again.
        if (!cameraKnown)
            lines.append(QStringLiteral("Its own firmware is not updated, and its camera's may not be: start the "
                                        "update again."));
        else if (now.cameraFirmware == trace.cameraFirmware)
            lines.append(QStringLiteral("Neither its camera's firmware nor its own is updated: start the update "
                                        "again."));
        else
            lines.append(QStringLiteral("Its camera has its new firmware; its own firmware is not updated: start the "
                                        "update again."));
        return lines;
    }
    // A bar's camera part updated as a camera: its camera's version tells.
    const QString whose = cameraPart          ? QStringLiteral("Its camera's firmware")
                          : update->ownFirmware ? QStringLiteral("Its own firmware")
                                                : QStringLiteral("Its firmware");
    // Both versions are taken from the same part, the one `whose` names; otherwise a camera's
    // version would be compared with a bar's.
    const QString& before = cameraPart ? trace.cameraFirmware : trace.firmware;
    const QString& after = cameraPart ? now.cameraFirmware : now.firmware;
    // When both versions are known they alone decide, whatever stage was reached. From 1.2 to 1.2
    // the update is to be started again; from 1.2 to 1.3 no line is added, and the place sentence
    // stands by itself.
    if (!before.isEmpty() && !after.isEmpty()) {
        if (after == before)
            lines.append(whose + QStringLiteral(" is not updated: start the update again."));
    } else if (update->reached != UpdateStage::ImageOnDevice || update->toldAway) {
        // With a version missing, the stage decides. Any stage but ImageOnDevice is told as not
        // updated, and so is a device whose ending was already told while it was away, even if it
        // had its whole image.
        lines.append(whose + QStringLiteral(" is not updated: start the update again."));
    } else {
        lines.append(whose + QStringLiteral(" may not be updated: start the update again."));
    }
    return lines;
}

} // namespace firmware
