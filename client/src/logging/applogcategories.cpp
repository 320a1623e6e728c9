/*
 * Holds each logging category as a function-local static, built on the first call, so that logging
 * from another static's constructor finds it ready.
 */
#include "logging/applogcategories.h"

const QLoggingCategory& app_()
{
    static const QLoggingCategory category("app_", QtDebugMsg);
    return category;
}

const QLoggingCategory& systemApplication()
{
    static const QLoggingCategory category("System.Application", QtDebugMsg);
    return category;
}

const QLoggingCategory& systemDeviceManagement()
{
    static const QLoggingCategory category("System.DeviceManagement", QtDebugMsg);
    return category;
}

const QLoggingCategory& systemUI()
{
    static const QLoggingCategory category("System.UI", QtDebugMsg);
    return category;
}

const QLoggingCategory& dvm_()
{
    // Starts at QtDebugMsg too, the constructor's default level.
    static const QLoggingCategory category("dvm_");
    return category;
}
