// The peers: gst-launch-1.0 reading the same emulated camera (peerprobe.cpp, loaded into it with the emulated capture
// nodes) under the same X server, measured from outside for the same time as the program.
#pragma once

#include "measurement.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace livepicture {

struct Peer
{
    std::string name;
    QStringList pipeline; // gst-launch-1.0's arguments after the source
    bool draws = true;
};

// The peers of the program, in the order they run: decoding only, decoding and drawing in a window of the picture's
// size, and decoding and drawing at `videoSize` (the program's video view), scaled on the renderer's side.
QList<Peer> peers(const QSize& videoSize);

// Runs `peer` on the camera of the pictures in `pictureFolder` for `seconds` after its start; the failure's text in
// `failure` when it did not run.
Result runPeer(const Peer& peer, const QString& pictureFolder, int seconds, QString* failure);

} // namespace livepicture
