#include "app/appfunctions.h"

#include "buildinfo/version.h"
#include "logging/applogcategories.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace utils {

QVariantMap getAppInfo()
{
    return {
        {QStringLiteral("name"), QCoreApplication::applicationName()},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
    };
}

QVariantMap getVersionInfo()
{
    return {
        {QStringLiteral("build_num"), BUILD_NUM_STRING},
        {QStringLiteral("branch_name"), BRANCH_NAME_STRING},
        {QStringLiteral("commit_info"), COMMIT_INFO_STRING},
    };
}

QStringList licenseFileNames()
{
    return QDir(QLatin1String(kLicensesFolder)).entryList(QDir::Files, QDir::Name);
}

QString getLicenseText(const QString& fileName)
{
    const QString path = QLatin1String(kLicensesFolder) + fileName;
    QFile file(path);
    // A folder of the resources opens as an empty file: only files count.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(app_) << "Can't open license file:" << fileName;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void copyLicenseToClipboard(const QString& fileName)
{
    setClipboardText(getLicenseText(fileName));
}

void setClipboardText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString getClipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

QString getAppLocalDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void createDirectoryIfNotExists(const QString& path)
{
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
}

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace utils
