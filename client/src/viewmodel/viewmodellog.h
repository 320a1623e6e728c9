// The view model's logging category, "dvm_".
#pragma once

#include <QLoggingCategory>

const QLoggingCategory& dvm_();
