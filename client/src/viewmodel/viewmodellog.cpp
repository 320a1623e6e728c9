#include "viewmodel/viewmodellog.h"

const QLoggingCategory& dvm_()
{
    static const QLoggingCategory category("dvm_");
    return category;
}
