/*
 * Builds the "ctrl" category on the first call and hands out that same object afterwards.
 */
#include "controller/controllerlogging.h"

const QLoggingCategory& ctrl()
{
    static const QLoggingCategory category("ctrl", QtDebugMsg);
    return category;
}
