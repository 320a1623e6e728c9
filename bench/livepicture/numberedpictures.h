// The pictures of the live-picture benchmark's camera: the meeting room in 1920x1080 motion JPEG, each with its
// number in a row of black and white blocks in the top left corner, so that a picture in the view can be told from
// the one before. The camera sends them in turn; the number tells picture n apart from every other but
// n + kPictureCount, n + 2 kPictureCount, ...: at 30 frames a second, more than two seconds apart (the run tells
// those by when they were taken).
#pragma once

#include <QString>
#include <QVideoFrame>

#include <cstdint>
#include <vector>

namespace livepicture {

constexpr int kPictureCount = 64;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;

using Jpeg = std::vector<uint8_t>;

// kPictureCount pictures, number 0 first.
std::vector<Jpeg> numberedPictures();
// The number a picture shows (0 to kPictureCount - 1), read from its brightness; -1 when its pixel format is not
// one this reads.
int pictureNumber(const QVideoFrame& frame);

// The pictures as files 00.jpg, 01.jpg, ... in `folder`, for the peers' camera (peerprobe.cpp reads them); false
// when they cannot be written.
bool writePictures(const std::vector<Jpeg>& pictures, const QString& folder);

} // namespace livepicture
