// The filter rules of the logging framework, built from the user's logging settings and the debug option.
#pragma once

#include <QString>

class AppSettingsManager;

// The complete rules text: everything off, then in debug mode the categories of every logging switch that is on,
// then the custom category list when it is in use, or else (outside debug mode) the log-level preset.
// Reads only the settings that the chosen sections need.
QString loggingRulesText(const AppSettingsManager& settings, bool debugMode);

// Installs loggingRulesText in place of the rules in force.
void installLoggingRules(const AppSettingsManager& settings, bool debugMode);
