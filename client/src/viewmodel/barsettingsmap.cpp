/*
 * Mirrors a bar's settings in a flat property map for QML and sends edits back as nested JSON. A
 * report from the controller is cleaned up and merged into the map; an edit made in QML arrives
 * through valueChanged and becomes a write. Reads and writes share one channel, so the pending
 * flags decide how a report is understood: during a write it is taken as the answer to that write,
 * and a timer ends the wait if none comes. The 802.1X password is held beside the map and added to
 * writes that need it.
 */
#include "viewmodel/barsettingsmap.h"

#include "norvamd/settingsredaction.h"
#include "norvamd/devicecontroller.h"
#include "logging/applogcategories.h"
#include "settings/appsettingsmanager.h"
#include "settings/flatsettings.h"
#include "viewmodel/viewmodeldelays.h"
#include "viewmodel/viewmodellog.h"

#include <QJsonDocument>
#include <QQmlPropertyMap>
#include <QStringList>
#include <QTimer>

namespace {

// The network addresses a bar reports as "0", "" or "-.-.-.-" when it has none.
const QStringList kAddressKeys = {
    QStringLiteral("network__gw"),      QStringLiteral("network__ip"),      QStringLiteral("network__nm"),
    QStringLiteral("network__pri_dns"), QStringLiteral("network__sec_dns"),
};

// The 802.1X settings in the flattened map: their method, and the password that never enters the map.
const QString kAuthModeKey = QStringLiteral("network__auth_mode");
const QString kAuthPasswordKey = QStringLiteral("network__auth_password");

// For log lines: the object passes through the redaction before it becomes text.
QByteArray redactedCompact(const QJsonObject& object)
{
    return QJsonDocument(barsettings::redacted(object).toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

BarSettingsMap::BarSettingsMap(DeviceController* controller, AppSettingsManager* settings, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_settings(settings)
    , m_map(new QQmlPropertyMap(this))
    , m_writeTimer(new QTimer(this))
{
    // QQmlPropertyMap emits valueChanged only for changes made from QML, not for insert() or
    // clear() in C++. Reports merged into the map therefore do not go back to the bar as writes.
    connect(m_map, &QQmlPropertyMap::valueChanged, this, &BarSettingsMap::onHidSettingsValueChanged);
    m_writeTimer->setSingleShot(true);
    connect(m_writeTimer, &QTimer::timeout, this, &BarSettingsMap::onHidSettingsWriteComplete);
    setDelays(ViewModelDelays());
    if (m_controller)
        connect(m_controller, &DeviceController::hidSettingsChanged, this, &BarSettingsMap::onHidSettingsReported);
}

void BarSettingsMap::setDelays(const ViewModelDelays& delays)
{
    m_writeTimeoutMs = delays.settingsWriteMs;
    m_writeTimer->setInterval(m_writeTimeoutMs);
}

bool BarSettingsMap::reportsIeee8021x() const
{
    // An absent key and a cleared one both give an invalid QVariant, so this is false before the
    // first report and again after clear().
    return m_map->value(kAuthModeKey).isValid();
}

void BarSettingsMap::setInitialized(bool initialized)
{
    if (initialized == m_initialized)
        return;
    m_initialized = initialized;
    emit initializedChanged();
}

void BarSettingsMap::setWritePending(bool pending)
{
    if (pending == m_writePending)
        return;
    m_writePending = pending;
    emit writePendingChanged();
}

// The keys stay in the map with invalid values, so QML bindings to them remain. The password goes
// too, otherwise a later 802.1X write without one would send the old password.
void BarSettingsMap::clear()
{
    const QStringList keys = m_map->keys();
    for (const QString& key : keys)
        m_map->clear(key);
    m_ieee8021xPassword.clear();
    emit mapChanged();
}

void BarSettingsMap::forgetPendingExchanges()
{
    m_requestPending = false;
    m_writePending = false;
}

bool BarSettingsMap::requestSettings()
{
    // A read sent during a write could not be told from the write's answer, and its settings would
    // be dropped, so only one exchange runs at a time.
    if (m_requestPending || m_writePending)
        return false;
    m_requestPending = true;
    if (m_controller)
        m_controller->getHidSettings(m_id);
    return true;
}

void BarSettingsMap::onHidSettingsReported(const QString& id, const QJsonObject& settings)
{
    if (id != m_id)
        return;
    // Cleared before the check for an empty report, so an empty answer also allows the next
    // request. It does not end a pending write; the timer does that.
    m_requestPending = false;
    if (settings.isEmpty()) {
        qCDebug(dvm_) << "Empty HID settings";
        return;
    }
    if (m_writePending) {
        // The answer to our own write: it holds what was written, not the whole settings.
        onHidSettingsWriteComplete();
        return;
    }
    logPrettyPrintedJson(QStringLiteral("Updated HID settings"), settings, m_settings);
    // Collected in a temporary map first, so the views never see the raw address placeholders or
    // the password.
    QQmlPropertyMap received;
    utils::flattenJsonObject(settings, received, QString());
    for (const QString& key : kAddressKeys) {
        if (!received.contains(key))
            continue;
        // Compared as text, so a numeric 0 matches "0" as well. An address missing from the report
        // is skipped above and not invented.
        const QString text = received.value(key).toString();
        if (text == QLatin1String("0") || text.isEmpty() || text == QLatin1String("-.-.-.-"))
            received.insert(key, QStringLiteral("0.0.0.0"));
    }
    // The 802.1X password stays here, out of the map the views read.
    if (received.contains(kAuthPasswordKey))
        m_ieee8021xPassword = received.value(kAuthPasswordKey).toString();
    m_updateInProgress = true;
    emit updateInProgressChanged();
    // This merges: a key that the report lacks keeps its earlier value in m_map.
    const QStringList keys = received.keys();
    for (const QString& key : keys) {
        if (key != kAuthPasswordKey)
            m_map->insert(key, received.value(key));
    }
    m_updateInProgress = false;
    emit updateInProgressChanged();
    // Comes after the merge, so a receiver of firstReportApplied already finds the reported values
    // in the map.
    if (!m_initialized) {
        m_initialized = true;
        emit firstReportApplied();
    }
    emit mapChanged();
}

void BarSettingsMap::beginHidSettingsWrite()
{
    m_writePending = true;
    emit writePendingChanged();
    // Starting a running timer restarts it, so a second write during the first gets the full
    // timeout again.
    m_writeTimer->start(m_writeTimeoutMs);
}

void BarSettingsMap::onHidSettingsWriteComplete()
{
    // Reached from the timer and from a report; stopping the timer keeps a late timeout from
    // ending a newer write.
    m_writeTimer->stop();
    m_writePending = false;
    emit writePendingChanged();
}

void BarSettingsMap::onHidSettingsValueChanged(const QString& key, const QVariant& value)
{
    setHidSettingsValue(key, value);
}

void BarSettingsMap::setHidSettingsValue(const QString& key, const QVariant& value)
{
    // Set before the controller is called, so that an answer arriving during the call is already
    // recognised as the write's.
    beginHidSettingsWrite();
    QMap<QString, QVariant> changes{{key, value}};
    // Control access needs SSH or Telnet: switching off the last of the two switches control off in the same write.
    const auto isFalse = [](const QVariant& v) { return v.isValid() && !v.toBool(); };
    // An unknown switch does not count as off. With Telnet false in the map, setting SSH to false
    // writes both network__ssh and control__enabled as false; with Telnet not reported, only
    // network__ssh is written.
    const bool lastAccessOff = isFalse(value)
        && ((key == QLatin1String("network__ssh") && isFalse(m_map->value(QStringLiteral("network__telnet"))))
            || (key == QLatin1String("network__telnet") && isFalse(m_map->value(QStringLiteral("network__ssh")))));
    if (lastAccessOff) {
        changes.insert(QStringLiteral("control__enabled"), false);
        m_map->insert(QStringLiteral("control__enabled"), false);
    }
    const QJsonObject object = utils::unflattenedJsonObject(changes);
    m_map->insert(key, value);
    qCDebug(dvm_).noquote() << "Interface-set HID settings" << redactedCompact(object);
    if (m_controller)
        m_controller->setHidSettings(m_id, object);
}

void BarSettingsMap::setHidSettingsValues(const QVariantMap& values)
{
    // The 802.1X settings go whole: without a password typed, the one the bar reported goes back ("" when it
    // reported none). A password sent is the one kept from now on.
    QVariantMap written = values;
    if (written.contains(kAuthModeKey) && !written.contains(kAuthPasswordKey))
        written.insert(kAuthPasswordKey, m_ieee8021xPassword);
    // Runs after the kept password was filled in, which then just stores itself again; a password
    // in `values` replaces it.
    if (written.contains(kAuthPasswordKey))
        m_ieee8021xPassword = written.value(kAuthPasswordKey).toString();

    const QJsonObject object = utils::unflattenedJsonObject(written);
    qCDebug(dvm_).noquote() << "Setting HID settings" << redactedCompact(object);
    beginHidSettingsWrite();
    // The map is updated here because the bar's answer to a write is not merged into it. The loop
    // runs over `values`, not `written`, and skips the password, so neither a typed nor a
    // filled-in one reaches the views.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.key() != kAuthPasswordKey)
            m_map->insert(it.key(), it.value());
    }
    if (m_controller)
        m_controller->setHidSettings(m_id, object);
}
