/*
 * Each category is a function-local static, built on first use and shared afterwards.
 */
#include "discovery/discoverylogging.h"

const QLoggingCategory& dmon()
{
    static const QLoggingCategory category("dmon", QtDebugMsg);
    return category;
}

const QLoggingCategory& sleepWake()
{
    static const QLoggingCategory category("sleepwake", QtDebugMsg);
    return category;
}
