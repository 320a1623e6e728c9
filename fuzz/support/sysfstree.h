// The sysfs tree of the targets that read USB devices: folders laid out as the
// kernel lays them out, made once per process, whose attribute files hold the
// input. A root hub (fixed attributes), a hub behind it and a device behind
// the hub with a video-control interface and its two video nodes, a
// video-streaming interface and a HID interface with its hidraw node.
//
// Input: the attribute values in the order of SysfsTree::kAttributes, one
// field each (see fuzzsupport.h); the last one, the device's descriptors file,
// takes the rest. An attribute the input has no field for is missing.
#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct SysfsTree
{
    struct Attribute
    {
        const char* folder; // below the hub's folder; "" for the hub itself
        const char* name;
    };
    static const Attribute kAttributes[];
    static const int kAttributeCount;

    static const SysfsTree& instance();

    // Writes the input's attributes and removes the others; returns the
    // attributes written, as "<folder>/<name>".
    QSet<QString> write(const uint8_t* data, size_t size) const;

    QString root;
    QString hub;          // 3-1
    QString device;       // 3-1.4
    QString videoControl; // 3-1.4:1.0
    QString videoNode;    // its video0
    QString hidInterface; // 3-1.4:1.3
    QString hidrawNode;
};

} // namespace fuzz
