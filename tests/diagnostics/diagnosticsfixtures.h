// Shared pieces of the USB diagnostics tests: logging rules for one test and
// the lines logged to one category.
#pragma once

#include "logtap.h"
#include "machine.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

#include <cstring>

// The emulated machine's device descriptions as test data.
Q_DECLARE_METATYPE(emu::UsbDeviceSpec)

// The rules in force while the object lives; every category of the
// diagnostics is quiet outside it.
class LoggingRules
{
public:
    // `rules` apply over the quiet ones.
    explicit LoggingRules(const QString& rules) { QLoggingCategory::setFilterRules(quiet() + '\n' + rules); }
    ~LoggingRules() { QLoggingCategory::setFilterRules(quiet()); }

    static QString quiet()
    {
        return QStringLiteral("USB.Enumeration=false\nDiagnostics.USB=false\nSystem.USB=false");
    }
};

// The messages logged to `category` while the object lives, in order; they go no further, the others do.
class CategoryCapture
{
public:
    explicit CategoryCapture(const char* category)
        : m_capture(norvatest::inCategory(category),
                    [category = QByteArray(category)](QtMsgType, const QMessageLogContext& context, const QString&) {
                        return !context.category || category != context.category;
                    })
    {
    }

    QStringList lines() const { return m_capture.texts(); }

private:
    norvatest::LogCapture m_capture;
};

// A device of another maker on `bus` at `devpath`, named `product`.
inline emu::UsbDeviceSpec plainDevice(int bus, const QString& devpath, const QString& product,
                                      QList<int> interfaceClasses = {0x03})
{
    emu::UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = 0x3a11;
    spec.productId = 0x2201;
    spec.deviceClass = 0x00;
    spec.product = product;
    for (qsizetype i = 0; i < interfaceClasses.size(); ++i) {
        emu::UsbInterfaceSpec iface;
        iface.number = static_cast<int>(i);
        iface.interfaceClass = interfaceClasses.at(i);
        spec.interfaces.append(iface);
    }
    return spec;
}
