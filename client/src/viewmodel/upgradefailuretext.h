// The failure of the upgrade the firmware dialog follows, as the dialog shows it: the device library's words, then
// what the program knows beside them (where the device is now and its way back), made again whenever the devices on
// the bus change while it is shown: a device that leaves or comes back as its upgrade fails is told where it ends up,
// not where the registry had it an instant before. Its acknowledgement (freeze) or the device's next upgrade ends
// that.
//
// Part of the view model; on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceController;

class UpgradeFailureText : public QObject
{
    Q_OBJECT
public:
    explicit UpgradeFailureText(DeviceController* controller, QObject* parent = nullptr);

    // What follows the library's words, asked with the device's id each time the text is made.
    void setLines(std::function<QStringList(const QString&)> lines) { m_lines = std::move(lines); }
    // The library's words for the upgrade of `id`: the text is made now, and kept up to date.
    void setError(const QString& id, const QString& error);
    QString text() const { return m_text; }
    // The failure has been acknowledged: its text stays as it is.
    void freeze() { m_id.clear(); }

signals:
    void textChanged();

private:
    void make();

    QPointer<DeviceController> m_controller;
    std::function<QStringList(const QString&)> m_lines;
    QString m_id; // the device whose failure is kept up to date; "" for none
    QString m_error;
    QString m_text;
};
