/*
 * Creates the USB enumeration log category on first use, debug level included.
 */
#include "diagnostics/diagnosticslogging.h"

const QLoggingCategory& usbEnum()
{
    static const QLoggingCategory category("USB.Enumeration", QtDebugMsg);
    return category;
}
