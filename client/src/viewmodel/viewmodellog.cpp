/*
 * Writes diagnostic output along two paths: JSON is redacted and sent through the logging
 * category, while trace lines go straight to standard error.
 */
#include "viewmodel/viewmodellog.h"

#include "norvamd/settingsredaction.h"
#include "logging/applogcategories.h"
#include "settings/appsettingsmanager.h"

#include <QJsonDocument>

#include <cstdio>

void logPrettyPrintedJson(const QString& label, const QJsonObject& json, const AppSettingsManager* settings)
{
    const bool pretty = settings && settings->getPrettyPrintJson();
    // Redaction runs on the object before it becomes text, so both formats carry the redacted
    // values.
    const QByteArray text = QJsonDocument(barsettings::redacted(json).toObject())
                                .toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    qCDebug(dvm_).noquote() << label << ":" << QString::fromUtf8(text);
}

void traceLine(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stderr);
}
