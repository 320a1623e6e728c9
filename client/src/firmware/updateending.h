// What ending the program now means for the firmware updates that run (FirmwareUpdateGuard::updates()), in the words
// the user reads: in the log and on the command line as the program ends, in the answer a later start's -t gets, and
// in the question the window asks before Exit. An update that a stop ends is stopped, and started again; a bar that
// the stop leaves in its DFU bootloader is said to wait there, with how to update it again from where the user is; a
// device that has its whole image applies it by itself, and is to be left plugged in until it has restarted.
//
// Device names and file paths are data: their control characters are escaped.
#pragma once

#include "firmware/firmwareupdateguard.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace firmware {

// Where the user who would update a device again is.
struct EndingPlace
{
    bool commandLine = false; // at a command line, else at the window
    bool debugMode = false;   // the window shows its Configuration item already
};

// The lines the program logs (and prints on the command line) as it ends with `updates` running, `why` saying what
// asked: the stop's lines when a stop ends one of them, else `why` and what finishes by itself. Empty when nothing
// runs.
QStringList endingLines(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates,
                        const EndingPlace& place);

// What the program that ended tells a later start's -t, one sentence each, to follow "Norva Camera Controller
// ended; ": -t runs at a command line, which is where the user updates a device again.
QStringList endReport(const QList<FirmwareUpdateGuard::Update>& updates);

// The question the window asks when Exit, Quit or closing the window comes while an update runs; the views read it as
// one value.
struct QuitQuestion
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString accept MEMBER accept CONSTANT)
    Q_PROPERTY(QString reject MEMBER reject CONSTANT)

public:
    QString title;
    QString text;
    QString accept; // the answer that quits
    QString reject; // the answer that keeps the program
};
QuitQuestion quitQuestion(const QList<FirmwareUpdateGuard::Update>& updates);

// The command that updates a bar waiting in its DFU bootloader again from `firmwarePath` (a shell word: quoted
// where it needs to be).
QString updateAgainCommand(const QString& firmwarePath);

} // namespace firmware
