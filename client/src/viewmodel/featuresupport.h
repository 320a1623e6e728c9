// Which devices offer people counting and tiling: the models that have them (the product rules' answer in the
// details), with their camera at firmware 1.2.0 or later. A bar's camera is its attached device; the bar's own firmware plays no part.
#pragma once

#include "norvamd/common.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace featuresupport {

// Whether `currentVersion` holds three dot-separated numbers that are at least those of `minimumVersion`.
bool firmwareVersionAtLeast(const QString& currentVersion, const QString& minimumVersion);

// Whether the device with these details (DeviceController::getVolatileDetails) and this type has the feature;
// `feature` names it in the log.
bool modelSupportsFeature(const QVariantMap& details, nmd::DeviceType type, const char* feature);

// The `info` map the views show of a device with these details: "name", "git_sha", "fwv1" and "fwv2" (and
// "fwv1_minor", "fwv2_minor" where the details give them), the bar's own firmware from its settings where it reports
// it ("fwv_hid", "fwv_info_hid", the SHA), and the product rules' answers (ProductRules::detailKeys). `setting` reads
// one key of the device's flattened settings (an invalid value where it has none).
QVariantMap infoOfDetails(const QVariantMap& details, const std::function<QVariant(const QString&)>& setting);

} // namespace featuresupport
