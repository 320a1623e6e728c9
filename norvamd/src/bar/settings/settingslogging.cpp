/*
 * Writes settings messages to the bar's log with their secrets replaced. logReplyContent drops the
 * report byte and passes the rest to logMessagePackContent, which unpacks it, prints it through
 * logJson and, for a packet object, compares the slice's CRC. logSettingsContent gives a summary
 * of the top level instead. Both printing paths work on the copy made by redacted, so new output
 * of message values has to start from that copy too.
 */
#include "bar/settings/settingslogging.h"

#include "bar/settings/largepackethandler.h"
#include "bar/settings/settingscodec.h"
#include "core/logging.h"
#include "qtutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>


namespace barsettings {

namespace {

// In characters: a text of 100 is printed whole, one of 101 is cut.
constexpr int kValueTextLimit = 100;

QString crcText(uint32_t crc)
{
    return QStringLiteral("0x") + utils::hexNumber(crc, 8);
}

// "crc" of a packet object: a number, or text read as hexadecimal, then as decimal.
uint32_t expectedCrc(const QJsonValue& value, bool& ok)
{
    ok = false;
    if (value.isString()) {
        const QString text = value.toString();
        // Text made of digits alone is read as hexadecimal whenever that fits: "12345678" means
        // 0x12345678. Decimal gets its turn when the first reading fails, as for "305419896",
        // whose nine hexadecimal digits exceed 32 bits.
        const uint32_t crc = text.toUInt(&ok, 16);
        return ok ? crc : text.toUInt(&ok, 10);
    }
    const double number = value.toDouble(-1);
    // Success is reported apart from the value, because 0 is a valid CRC.
    ok = value.isDouble() && number >= 0 && number <= 4294967295.0 && number == std::floor(number);
    return ok ? static_cast<uint32_t>(number) : 0;
}

void logPacketCrc(const QJsonObject& packet)
{
    const QString msgField = packet.value(QLatin1String("msg")).toString();
    // A missing msg, or one that is not text, also reads as empty and ends the check without a log
    // line.
    if (msgField.isEmpty())
        return;
    const QByteArray decodedMsg = LargePacketHandler::decodeBase64(msgField);
    if (decodedMsg.isEmpty()) {
        qCWarning(bar_) << "Base64 decode of msg field resulted in empty data";
        return;
    }
    bool crcOk = false;
    const uint32_t expected = expectedCrc(packet.value(QLatin1String("crc")), crcOk);
    // Taken over the decoded slice, not its Base64 text, and compared with the packet's own crc;
    // crc_set plays no part here.
    const uint32_t calculated = LargePacketHandler::calculateCRC32(decodedMsg);
    qCDebug(bar_) << "--- CRC Validation ---";
    qCDebug(bar_) << "MSG field size:" << msgField.size() << "characters";
    qCDebug(bar_) << "Decoded MSG size:" << decodedMsg.size() << "bytes";
    qCDebug(bar_) << "Expected CRC:" << crcText(expected);
    qCDebug(bar_) << "Calculated CRC:" << crcText(calculated);
    if (crcOk && expected == calculated)
        qCDebug(bar_) << "✓ CRC validation PASSED";
    else
        qCWarning(bar_) << "✗ CRC validation FAILED" << (crcOk ? "" : "(failed to parse expected CRC)");
    qCDebug(bar_) << "--- End CRC Validation ---";
}

QString valueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // 17 significant digits identify a double exactly, so 0.1 shows as 0.10000000000000001,
        // while whole numbers such as 4294967295 print without an exponent.
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
        return value.toString();
    default:
        // Null ends up here and prints as nothing; logSettingsContent handles arrays and objects
        // before it calls this.
        return {};
    }
}

} // namespace

bool isSecretKey(const QString& key)
{
    static const QStringList words{
        QStringLiteral("pass"), QStringLiteral("secret"),  QStringLiteral("token"), QStringLiteral("key"),
        QStringLiteral("psk"),  QStringLiteral("private"), QStringLiteral("cert"),
    };
    // Matches parts of names in any letter case, so "wifiPassword" is caught by "pass". Harmless
    // names such as "keyboard" are hidden as well.
    return std::any_of(words.cbegin(), words.cend(),
                       [&key](const QString& word) { return key.contains(word, Qt::CaseInsensitive); });
}

namespace {

// The 802.1X settings hold identities, passwords and certificates under names
// that change with the bar's firmware: the whole section is secret, nested
// ("auth..." in "network") or flattened.
bool isIeee8021xKey(const QString& parent, const QString& key)
{
    // Under "network" the key "auth_mode" is secret; the same key under another parent is not,
    // unless isSecretKey matches it. The flattened form is "network__auth_mode".
    if (parent.compare(QLatin1String("network"), Qt::CaseInsensitive) == 0)
        return key.startsWith(QLatin1String("auth"), Qt::CaseInsensitive);
    return key.startsWith(QLatin1String("network__auth"), Qt::CaseInsensitive);
}

// `value` redacted; `parent` is the key it lies under (an array's, for its elements).
QJsonValue redactedIn(const QJsonValue& value, const QString& parent)
{
    if (value.isArray()) {
        QJsonArray array;
        // Elements keep the array's own key as parent, so objects in an array under "network" are
        // still judged as network settings.
        for (const QJsonValue& element : value.toArray())
            array.append(redactedIn(element, parent));
        return array;
    }
    // A plain value has no key of its own to judge; the object that holds it has already decided.
    if (!value.isObject())
        return value;
    // A copy, so the replacements below leave the caller's message as it was.
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is tested before the value's type, so a secret object or array is replaced
        // whole. A text msg shows just its length, because the packed slice can contain settings
        // that no key test would reach.
        if (isSecretKey(it.key()) || isIeee8021xKey(parent, it.key()))
            it.value() = QStringLiteral("[REDACTED]");
        else if (it.key() == QLatin1String("msg") && it.value().isString())
            it.value() = QStringLiteral("[%1 characters of packed data]").arg(it.value().toString().size());
        else
            it.value() = redactedIn(it.value(), it.key());
    }
    return object;
}

} // namespace

QJsonValue redacted(const QJsonValue& value)
{
    return redactedIn(value, QString());
}

void logJson(const QJsonValue& value)
{
    // Skips the copying and formatting when nothing would be printed.
    if (!bar_().isDebugEnabled())
        return;
    const QJsonValue clean = redacted(value);
    // A document holds an array or an object; any other value would print as an empty object.
    const QJsonDocument document = clean.isArray() ? QJsonDocument(clean.toArray()) : QJsonDocument(clean.toObject());
    // Split so that each line becomes its own log entry. The text ends in a line break, which
    // leaves an empty last piece for the test below to drop.
    const QList<QByteArray> lines = document.toJson(QJsonDocument::Indented).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            qCDebug(bar_).noquote() << "  " << QString::fromUtf8(line);
    }
}

void logSettingsContent(const QString& label, const QJsonObject& settings)
{
    if (!bar_().isDebugEnabled())
        return;
    // Redacted before anything is printed. Key names stay visible; their values may not.
    const QJsonObject clean = redacted(settings).toObject();
    qCDebug(bar_) << "=== Settings Content (" << label << ") ===";
    qCDebug(bar_) << "Top-level keys:" << clean.keys().join(QStringLiteral(", "));
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) {
        const QJsonValue& value = it.value();
        if (value.isObject()) {
            // Nested containers show their size alone, not their contents.
            qCDebug(bar_) << it.key() << ": [Object with" << value.toObject().size() << "keys]";
        } else if (value.isArray()) {
            qCDebug(bar_) << it.key() << ": [Array with" << value.toArray().size() << "elements]";
        } else {
            const QString text = valueText(value);
            if (text.size() <= kValueTextLimit)
                qCDebug(bar_) << it.key() << ":" << text;
            else
                qCDebug(bar_) << it.key() << ": [" << text.left(kValueTextLimit) << "...]";
        }
    }
    qCDebug(bar_) << "=== End Settings Content ===";
}

void logMessagePackContent(const QString& operation, const QByteArray& packed)
{
    const Unpacked unpacked = unpack(packed);
    if (!unpacked.error.isEmpty()) {
        qCWarning(bar_) << "Failed to unpack MessagePack data for operation" << operation << ":" << qPrintable(unpacked.error);
        // Bytes that do not unpack have no keys to redact by, so their size and CRC are logged in
        // place of the content.
        qCDebug(bar_) << "MessagePack data:" << packed.size() << "bytes - CRC:" << crcText(LargePacketHandler::calculateCRC32(packed));
        return;
    }
    // A message can be valid MessagePack and still be a bare number or text, which logJson could
    // not show.
    if (!unpacked.value.isObject() && !unpacked.value.isArray()) {
        qCWarning(bar_) << "Failed to parse unpacked MessagePack as JSON for operation:" << operation;
        return;
    }
    qCDebug(bar_) << "=== MessagePack Content (" << operation << ") ===";
    qCDebug(bar_) << "Raw MessagePack size:" << unpacked.size << "bytes";
    qCDebug(bar_) << "Unpacked JSON:";
    logJson(unpacked.value);
    // Taken from the unpacked value and not the redacted one, where msg has been replaced and its
    // CRC could no longer be computed. An array gives an empty object here and skips the check.
    const QJsonObject object = unpacked.value.toObject();
    if (object.contains(QLatin1String("msg")) && object.contains(QLatin1String("crc")))
        logPacketCrc(object);
    qCDebug(bar_) << "=== End MessagePack Content ===";
}

void logReplyContent(const QString& operation, const QByteArray& report)
{
    // Drops the report byte; the fill behind the message is ignored by unpack. An empty report
    // leaves no bytes and is logged as a failed unpack.
    logMessagePackContent(operation, report.mid(1));
}

} // namespace barsettings
