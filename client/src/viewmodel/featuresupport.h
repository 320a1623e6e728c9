// Which devices offer people counting and tiling: the models that have them (the product rules' answer in the
// details), with their camera at firmware 1.2.0 or later. A bar's camera is its attached device; the bar's own firmware plays no part.
#pragma once

#include "norvamd/common.h"

#include <QString>
#include <QVariantMap>

namespace featuresupport {

// Whether `currentVersion` holds three dot-separated numbers that are at least those of `minimumVersion`.
bool firmwareVersionAtLeast(const QString& currentVersion, const QString& minimumVersion);

// Whether the device with these details (DeviceController::getVolatileDetails) and this type has the feature;
// `feature` names it in the log.
bool modelSupportsFeature(const QVariantMap& details, nmd::DeviceType type, const char* feature);

} // namespace featuresupport
