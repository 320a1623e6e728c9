// The USB device tree of the diagnostics view: every USB device of the machine
// arranged under its parent hub, as a flat list of rows in depth-first order,
// written to the log as a box-drawn tree while it is built. The rows of the
// last build stay cached for the details lookup until the USB topology changes.
//
// A row is the record's map form (USBEnumerationService::USBDeviceInfo) plus
// "displayName" (the product name, "Unknown Device" without one, followed by
// its kinds, "camera, audio, HID", for a device that is not a hub) and
// "indentLevel" (0 for a root, one more than its parent's otherwise).
//
// Every record gets exactly one row, whatever the locations say: a device
// whose parent is not listed, and one that no root reaches (a location shared
// with its parent, parents that refer to each other), is a root.
//
// Everything runs on the caller's thread; the service belongs to the thread
// that created it.
#pragma once

#include "norvamd/usbenumerationservice.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

class USBDiagnosticsService : public QObject
{
    Q_OBJECT

public:
    // Over the process-wide enumeration service (/sys).
    explicit USBDiagnosticsService(QObject* parent = nullptr);
    // Over `enumeration`, which must outlive the service.
    explicit USBDiagnosticsService(USBEnumerationService* enumeration, QObject* parent = nullptr);
    ~USBDiagnosticsService() override;

    // Enumerates now, builds and logs the tree, caches and returns its rows.
    QVariantList getUSBDeviceTree();

    // The cached row whose "deviceId" is `deviceId`, exactly; an empty map
    // (and a warning) when the cache holds none. Never enumerates.
    QVariantMap getDeviceDetails(const QString& deviceId) const;
    // The same as getDeviceDetails: there is no separate raw store.
    QVariantMap getRawEnumerationData(const QString& deviceId) const;
    // Empties the cache and has the enumeration service announce a topology change.
    void refreshDevices();
    // The maker's devices, from a fresh walk, as flat record maps.
    QVariantList getNorvaDeviceList() const;

    // The record's map form with "children", its descendants among `allDevices`
    // as nodes of the same form. Each record of `allDevices` appears at most
    // once in the result, so that cycles and shared locations end.
    QVariantMap buildTreeNode(const USBEnumerationService::USBDeviceInfo& device,
                              const QList<USBEnumerationService::USBDeviceInfo>& allDevices) const;
    // The records whose parentHubId is `locationId`, in list order.
    static QList<USBEnumerationService::USBDeviceInfo>
    findChildren(const QString& locationId, const QList<USBEnumerationService::USBDeviceInfo>& allDevices);
    // One info line: the indent, the product name and "(vid : pid)".
    void logDeviceInfo(const USBEnumerationService::USBDeviceInfo& device, int depth) const;

    QString generateComparisonReport() const;
    QString generateDiagnosticReport(bool detailed) const;

signals:
    void deviceTreeChanged();
    // Declared for listeners; nothing emits it.
    void deviceStateChanged(const QString& deviceId, const QString& state);

private:
    void onTopologyChanged();

    USBEnumerationService* const enumerationService;
    QVariantList cachedTree;
};
