// A settings store of the application's identity in a temporary folder, emptied before each test.
#pragma once

#include <QCoreApplication>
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
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
    }

    bool isValid() const { return m_folder.isValid(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    void clear() { QSettings().clear(); }

private:
    QTemporaryDir m_folder;
};
