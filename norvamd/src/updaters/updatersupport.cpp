#include "norvamd/updatersupport.h"

#include "textescape.h"


#include <QDateTime>

#include <chrono>
#include <cmath>

namespace fwupdate {

qint64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// "3 KB", "12.4 MB": rounded up (`up`), so that what is told to be needed is enough, or down, so that what is told
// to be free is there.
QString megabytes(qint64 bytes, bool up = true)
{
    const double positive = double(std::max<qint64>(bytes, 0));
    const auto round = [up](double value) { return up ? std::ceil(value) : std::floor(value); };
    if (positive < 1000000.0)
        return QStringLiteral("%1 KB").arg(qint64(round(positive / 1000.0)));
    return QStringLiteral("%1 MB").arg(round(positive / 100000.0) / 10.0, 0, 'f', 1);
}

} // namespace

QString roomShortageReason(const QString& folder, qint64 needed, qint64 free)
{
    return QStringLiteral("The bundle needs at least %1 in \"%2\", which has %3 free: free %4 there, or start Norva "
                          "Camera Controller with TMPDIR set to a folder with room; then start the update again.")
        .arg(megabytes(needed), utils::oneLine(folder), megabytes(free, false), megabytes(needed - free));
}

} // namespace fwupdate
