// The devices the tests of an update stopped halfway plug in, as scenario entries (consolelines.h): registered at the
// start, for the command line's operations.
#pragma once

#include "appprocess.h"
#include "consolelines.h"

namespace apptest {

// `machine` with the entries of `options` added or replaced.
inline QJsonObject withScenarioOptions(QJsonObject machine, const QJsonObject& options)
{
    for (auto it = options.begin(); it != options.end(); ++it)
        machine.insert(it.key(), it.value());
    return machine;
}

// A Kato 280 on root port 1; `stalls`: it takes its image and then stays installing for good.
inline QJsonObject stallableKato(bool stalls)
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("installStalls"), stalls);
    return scenario({camera}, {});
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root port 2; `cameraStalls`: its
// camera takes its image and then stays installing for good.
inline QJsonObject stallablePairedBar(bool cameraStalls)
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")},
                                                     {QStringLiteral("installStalls"), cameraStalls}});
    return scenario({}, {bar});
}

} // namespace apptest
