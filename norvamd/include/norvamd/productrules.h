// What depends on the product, answered from the device-identification table
// (deviceinfo.json): which parts of a bar pair, which products fence, show a
// minor firmware version, have a fixed audio source or count people, which are
// bars, and how the USB diagnostics name them. Ids are compared as four
// lower-case hexadecimal digits; a rule by name looks for a part of the
// device's display name, as the table writes it.
//
// The program reads the answers for a device from its details (the keys
// below), never from ids or names of its own.
#pragma once

#include "norvamd/deviceinfotable.h"

#include <QString>
#include <QVariantMap>

class ProductRules
{
public:
    explicit ProductRules(DeviceInfoTable table);

    // The compiled-in table, read on first use; one that cannot be read stops
    // the program with its fatal text. Safe from any thread.
    static const ProductRules& shipped();

    const DeviceInfoTable& table() const { return m_table; }

    // The bar family a product belongs to ("QTX2500"); empty for none.
    QString barFamily(const QString& productId) const;
    bool isBarProduct(const QString& productId) const { return !barFamily(productId).isEmpty(); }
    // Whether two products are parts of one bar family, and so may pair.
    bool sameBarFamily(const QString& productId, const QString& otherProductId) const;
    // A bar without a camera part: there is no picture and no camera image.
    bool isAudioOnlyBar(const QString& productId) const;
    // The bar family whose camera image in a bundle fits the camera
    // `productId`; empty for a camera a bundle holds no image for.
    QString cameraImageFamily(const QString& productId) const;
    bool fences(const QString& productId) const;
    bool showsMinorVersion(const QString& productId) const;
    // A bar without a choice of audio source, told by its camera part's
    // product, or without one (empty) by its name.
    bool hasFixedAudioSource(const QString& cameraProductId, const QString& name) const;
    bool countsPeople(const QString& name) const;
    bool takesBinFirmwareOnly(const QString& name) const;
    // An audio device ("uac" among `caps`) whose name marks it as a bar.
    bool isBarByName(const QStringList& caps, const QString& name) const;
    // "vid:pid" of the bars' DFU bootloader.
    QString bootloaderId() const { return m_table.bootloaderId; }
    // "vid:pid" of the bar an audio update addresses when its caller names none.
    QString audioUpdateVidPid() const { return m_table.audioUpdateVidPid; }

    // The USB diagnostics' view of a product: its name ("Unknown Device" for
    // one of another vendor or not listed), and whether it is a camera or an
    // audio device of the maker.
    QString diagnosticsVendor() const { return m_table.diagnosticsVendor; }
    QString diagnosticsName(const QString& vendorId, const QString& productId) const;
    bool isDiagnosticsCamera(const QString& vendorId, const QString& productId) const;
    bool isDiagnosticsAudioDevice(const QString& vendorId, const QString& productId) const;

    // The keys that describe() adds to a device's details, each a bool.
    static inline const QString kAudioOnlyBarKey = QStringLiteral("audio_only_bar");
    static inline const QString kBarProductKey = QStringLiteral("bar_product");
    static inline const QString kFixedAudioSourceKey = QStringLiteral("fixed_audio_source");
    static inline const QString kPeopleCountKey = QStringLiteral("people_count_model");
    static inline const QString kBinFirmwareOnlyKey = QStringLiteral("bin_firmware_only");
    static QStringList detailKeys();

    // Adds the answers for the device the details describe: by the product of
    // its "id" ("vid:pid-location"), of its camera part's "uvc_path" (ending
    // in the camera's vid and pid) and by its "name".
    void describe(QVariantMap& details) const;

private:
    DeviceInfoTable m_table;
};
