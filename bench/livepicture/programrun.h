// The program itself (runApplication, as norva-camera-controller runs it) over an emulated machine with one camera,
// whose capture node sends the numbered pictures: its main window under the X server of DISPLAY shows the camera's
// picture, and the run measures it showing the pictures, then while the camera sends none, then while the window is
// hidden. Once per process: the application's start does not run twice.
#pragma once

#include "measurement.h"
#include "numberedpictures.h"

#include <QSize>
#include <QString>

namespace livepicture {

struct ProgramRun
{
    QString failure; // empty when every phase ran
    Result showing;  // the pictures coming at the camera's rate
    int handedToView = 0; // of the pictures sent in that time: those the preview handed to the video view
    Result idle;     // the camera sending nothing: the window drawn (swaps), the CPU
    Result hidden;   // the main window hidden: the window drawn, the CPU
    int picturesWhileHidden = -1; // handed to the video view while hidden
    bool nodeClosedWhileHidden = false;
    bool pictureAfterShow = false; // and shown again once the window is back
    QSize videoSize;               // the video view's size in pixels
};

ProgramRun runProgram(const std::vector<Jpeg>& pictures, int seconds);

} // namespace livepicture
