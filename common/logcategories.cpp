#include "logcategories.h"

// Every level is enabled in the category itself; the application's filter rules decide.

const QLoggingCategory& systemUSB()
{
    static const QLoggingCategory category("System.USB", QtDebugMsg);
    return category;
}

const QLoggingCategory& diagnosticsUSB()
{
    static const QLoggingCategory category("Diagnostics.USB", QtDebugMsg);
    return category;
}

const QLoggingCategory& diagnosticUpdater()
{
    static const QLoggingCategory category("Bar.FirmwareUpdate", QtDebugMsg);
    return category;
}
