// Logging categories that the application defines and the device library logs to as well.
#pragma once

#include <QLoggingCategory>

// "System.USB": the USB device tree of the diagnostics view.
const QLoggingCategory& systemUSB();
// "Diagnostics.USB": the USB diagnostics services and their manager.
const QLoggingCategory& diagnosticsUSB();
// "Bar.FirmwareUpdate": the firmware update front end and the bar's firmware updater.
const QLoggingCategory& diagnosticUpdater();
