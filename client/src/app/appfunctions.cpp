#include "app/appfunctions.h"

#include "buildinfo/version.h"
#include "logging/applogcategories.h"
#include "settings/os/linux/privatefiles.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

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

// The application's own folder of the user's data, in the home folder as the password database names it (not $HOME or
// $XDG_DATA_HOME), as Qt names it: the organisation's name where it has one, then the application's.
QString getAppLocalDataLocation()
{
    const QString data = os::userFolder(os::UserFolder::Data);
    if (data.isEmpty())
        return QString();
    const QString organisation = QCoreApplication::organizationName();
    return data + (organisation.isEmpty() ? QString() : u'/' + organisation) + u'/'
           + QCoreApplication::applicationName();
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
