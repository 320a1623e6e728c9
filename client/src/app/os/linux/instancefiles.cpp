#include "app/os/linux/instancefiles.h"

#include "os/linux/terminationsignals.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace instancefiles {

namespace {

struct OwnedFile
{
    QByteArray path; // empty: none owned
    quint64 device = 0;
    quint64 inode = 0;
};

// Made once and never destroyed: a thread that ends the process may remove the files while the main thread runs the
// exit's destructors.
struct Record
{
    std::timed_mutex lock;
    OwnedFile files[3]; // by Kind
};

Record& record()
{
    static Record* const made = [] {
        // Whatever ends the process at once from now on removes what it owns first.
        TerminationSignals::setRemoveOnEndNow(&removeOwned);
        return new Record;
    }();
    return *made;
}

bool leadsTo(const OwnedFile& file)
{
    struct stat named {};
    return ::stat(file.path.constData(), &named) == 0 && quint64(named.st_dev) == file.device
           && quint64(named.st_ino) == file.inode;
}

} // namespace

Making::Making()
    : m_lock(record().lock)
{
}

Making::~Making() = default;

void own(Kind kind, const QByteArray& path, quint64 device, quint64 inode)
{
    record().files[int(kind)] = {path, device, inode};
}

void disown(Kind kind)
{
    record().files[int(kind)] = {};
}

void removeOwned()
{
    Record& owned = record();
    const std::unique_lock locker(owned.lock, std::chrono::milliseconds(kMakingWaitMs));
    if (!locker.owns_lock())
        return;
    for (OwnedFile& file : owned.files) {
        if (!file.path.isEmpty() && leadsTo(file))
            ::unlink(file.path.constData());
        file = {};
    }
}

} // namespace instancefiles
