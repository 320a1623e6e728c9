/*
 * Picks one video format in a single pass: unsuitable ones are skipped, the rest compete on area,
 * then frame rate, then Motion-JPEG.
 */
#include "os/previewbackend.h"

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr double kMinFrameRate = 25.0;

} // namespace

int chooseVideoFormat(const QList<VideoFormatChoice>& formats)
{
    int best = -1;
    for (int i = 0; i < formats.size(); ++i) {
        const VideoFormatChoice& format = formats.at(i);
        // The limits are inclusive: 1920x1080 at 25 passes, 1080x1920 fails on its height.
        if (!(format.motionJpeg || format.raw) || format.width > kMaxWidth || format.height > kMaxHeight
            || format.maxFrameRate < kMinFrameRate)
            continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const VideoFormatChoice& chosen = formats.at(best);
        const qint64 area = qint64(format.width) * format.height;
        const qint64 chosenArea = qint64(chosen.width) * chosen.height;
        // Rate counts only between equal areas: 1920x1080 at 30 beats 1280x720 at 60.
        if (area != chosenArea) {
            if (area > chosenArea)
                best = i;
        } else if (format.maxFrameRate != chosen.maxFrameRate) {
            if (format.maxFrameRate > chosen.maxFrameRate)
                best = i;
        } else if (format.motionJpeg && !chosen.motionJpeg) {
            // Any other tie keeps the earlier entry.
            best = i;
        }
    }
    // Still -1 when the list is empty or no format passed.
    return best;
}
