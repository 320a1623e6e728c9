// The signal masks a process has, as the kernel writes them in /proc/<pid>/status: the blocked (SigBlk) and the
// ignored (SigIgn) signals, bit n - 1 for signal n.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace norvatest {

struct SignalMasks
{
    quint64 blocked = 0;
    quint64 ignored = 0;
};

// The masks of a status text; nothing where it lacks either line.
inline std::optional<SignalMasks> signalMasksIn(const QByteArray& status)
{
    SignalMasks masks;
    int found = 0;
    for (const QByteArray& line : status.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const quint64 mask = fields.value(1).toULongLong(&ok, 16);
        if (fields.size() != 2 || !ok)
            continue;
        if (fields.at(0) == "SigBlk:")
            masks.blocked = mask, ++found;
        else if (fields.at(0) == "SigIgn:")
            masks.ignored = mask, ++found;
    }
    return found == 2 ? std::optional<SignalMasks>(masks) : std::nullopt;
}

} // namespace norvatest
