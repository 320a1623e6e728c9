// A settings store of the application's identity in a temporary folder, emptied before each test. The user's
// configuration folder (where the autostart entry lives) points into the same temporary folder.
#pragma once

#include "settings/os/linux/privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

class TemporarySettingsStore
{
public:
    // The identity that start-up gives the application; the store's file is "norva/Norva Camera Controller.conf".
    TemporarySettingsStore()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
        pointAt(m_folder.path());
    }

    // The user's configuration folder, the store's included, in `folder` until pointed back at path(): the
    // program's own folder of the settings, and the desktop's (XDG_CONFIG_HOME) where the autostart entry lives.
    static void pointAt(const QString& folder)
    {
        os::setUserFolder(os::UserFolder::Config, folder);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    }

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    void clear()
    {
        QSettings().clear();
        QFile::remove(filePath(QStringLiteral("autostart")));
        QDir(filePath(QStringLiteral("autostart"))).removeRecursively();
    }

private:
    QTemporaryDir m_folder;
};
