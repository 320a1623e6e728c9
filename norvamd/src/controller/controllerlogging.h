// "ctrl": the log of the device controller, its registry and the service
// coordinator. Every level is enabled until the application's logging rules
// say otherwise.
#pragma once

#include <QLoggingCategory>

const QLoggingCategory& ctrl();
