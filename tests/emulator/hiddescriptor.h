// HID report descriptors of emulated interfaces, written from the item codes
// of the HID class definition, and the list of collections that the HID
// library's hidraw back end makes of a descriptor.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace emu {

// One collection of a HID interface.
struct HidCollection
{
    ushort usagePage = 0xFF00;
    ushort usage = 0x0001;
    // Numbered reports of the collection: one input and one output report of
    // `reportBytes` per id, the id byte included. Empty: one unnumbered input
    // and output report of `reportBytes`.
    QList<quint8> reportIds;
    // Collections inside this one (logical collections, each with its usage).
    QList<HidCollection> nested;
    int reportBytes = 64;
};

// Top-level application collections with their reports.
QByteArray hidReportDescriptor(const QList<HidCollection>& topLevel);

// One application collection per page, without report ids.
QByteArray hidReportDescriptor(const QList<ushort>& usagePages);

// What hidapi 0.13 on hidraw lists for a descriptor (checked against the
// installed library): one (usage page, usage) for every Collection item that
// a Usage precedes, nested collections included, in descriptor order, with the
// usage page in force there; a single (0, 0) when there is none.
QList<QPair<ushort, ushort>> hidapiUsages(const QByteArray& descriptor);

// The usage pages of the top-level collections, in order.
QList<ushort> topLevelPages(const QByteArray& descriptor);

} // namespace emu
