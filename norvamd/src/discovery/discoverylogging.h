// The logging categories of device discovery: "dmon" for the device monitor,
// its interface scan and probes, "sleepwake" for the sleep and wake notifier.
// Every level is enabled until the application's logging rules say otherwise.
#pragma once

#include <QLoggingCategory>

const QLoggingCategory& dmon();
const QLoggingCategory& sleepWake();
