// What the application object offers the views besides its own state: application and build information, licence
// texts, the clipboard and small file helpers. The application object's invokables of the same names call these.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace utils {

// The resource folder of the licence texts, one file per notice, named as the views list them ("_" for spaces).
inline constexpr const char* kLicensesFolder = ":/resources/Licenses/";

// "name": the application name; "version": the application version.
QVariantMap getAppInfo();
// "build_num", "branch_name", "commit_info": the build's suffixes, each starting with "-".
QVariantMap getVersionInfo();

// The licence file names, in the folder's name order.
QStringList licenseFileNames();
// The licence's text decoded as UTF-8; empty, with a warning, when it cannot be read.
QString getLicenseText(const QString& fileName);
// Puts the licence's text on the clipboard (its clipboard mode, not the selection); a missing licence clears it.
void copyLicenseToClipboard(const QString& fileName);
void setClipboardText(const QString& text);
QString getClipboardText();

// The application's writable local data folder; not created here.
QString getAppLocalDataLocation();
// Creates the folder with every missing parent; the outcome is not reported.
void createDirectoryIfNotExists(const QString& path);
// A file or folder exists at the path.
bool fileExists(const QString& path);

} // namespace utils
