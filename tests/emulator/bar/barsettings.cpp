/*
 * Emulates the bar's settings protocol: MessagePack messages in fixed-size reports that read or
 * change one JSON settings object. handle() decodes a request, takes the next queued fault, lets
 * answer() pick the handler by message type, and adds late answers that have come due. Settings
 * too large for one report travel in numbered slices with checksums, one transfer kept for each
 * direction. Outgoing slices advance only when the reader acknowledges the previous one, and
 * incoming ones are merged once the whole set has been checked. The public methods take the mutex;
 * the private helpers expect it to be held already.
 */
#include "barsettings.h"

#include "barsettingsmsgpack.h"

#include <QVersionNumber>

#include <zlib.h>

namespace emu {

namespace {

// The report size includes the id byte. A 512-byte slice grows to 684 characters in Base64, which
// leaves room for the packet's other fields.
constexpr int kSettingsReportSize = 1024;
constexpr int kSliceSize = 512;
constexpr char kRequestId = 0x30;
constexpr char kReplyId = 0x31;

quint32 crc32Of(const QByteArray& bytes)
{
    // The inner call with Z_NULL returns zlib's initial checksum, which the outer call continues
    // over the data.
    return static_cast<quint32>(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                                         static_cast<uInt>(bytes.size())));
}

// A write carries only the members it changes, nested as the settings are: the bar takes each of them into what it
// stores, section by section, and keeps the members the write does not name.
void mergeInto(QJsonObject& stored, const QJsonObject& written)
{
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        // Only two objects are merged; anything else replaces the stored value. Writing
        // {"a":{"x":5}} over {"a":{"x":1,"y":2}} keeps y, while writing {"a":3} drops the whole
        // section.
        if (it.value().isObject() && stored.value(it.key()).isObject()) {
            QJsonObject section = stored.value(it.key()).toObject();
            mergeInto(section, it.value().toObject());
            // section is a copy, so the merged result has to be put back.
            stored.insert(it.key(), section);
        } else {
            stored.insert(it.key(), it.value());
        }
    }
}

quint32 numberOf(const QJsonObject& message, const char* key)
{
    // Checksums use all 32 bits and may exceed an int, so the number is read as a double. The
    // range check comes before the cast, which is undefined for values that do not fit; missing or
    // unfit values become 0.
    const double value = message.value(QLatin1String(key)).toDouble(0);
    return value >= 0 && value <= 4294967295.0 ? static_cast<quint32>(value) : 0;
}

int intOf(const QJsonObject& message, const char* key)
{
    return message.value(QLatin1String(key)).toInt();
}

} // namespace

BarSettings::BarSettings(const QString& schemaVersion)
    : m_version(schemaVersion)
{
}

QList<Report> BarSettings::handle(const QByteArray& written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reports with another id, or without a decodable object, are dropped before they are
    // recorded, so they use up no queued fault and do not bring late answers closer.
    if (written.isEmpty() || written.at(0) != kRequestId)
        return {};
    const std::optional<QJsonValue> decoded = mp::read(written, 1);
    if (!decoded || !decoded->isObject())
        return {};
    const QJsonObject message = decoded->toObject();
    m_received.append(message);
    // One fault is taken per decoded message, even while the bar is set silent.
    const ReplyFault fault = takeFault();
    QList<Report> replies;
    // Requests take effect inside answer(), so a message that is silenced or refused by a fault is
    // recorded in received() but changes no settings.
    if (!m_silent && !fault.silent) {
        replies = fault.nack ? shortReply(QStringLiteral("nack"), numberOf(message, "seq"), fault)
                             : answer(message, fault);
    }
    // Late answers of earlier requests follow this one's own.
    QList<Report> due;
    for (auto late = m_lateAnswers.begin(); late != m_lateAnswers.end();) {
        if (--late->first > 0) {
            ++late;
            continue;
        }
        due += late->second;
        late = m_lateAnswers.erase(late);
    }
    // Queued after the loop above, so that this request does not count itself. With afterRequests
    // 1, the replies are held now and sent behind the next request's own.
    if (fault.afterRequests > 0) {
        m_lateAnswers.append({fault.afterRequests, replies});
        replies.clear();
    }
    return replies + due;
}

QList<Report> BarSettings::answer(const QJsonObject& message, const ReplyFault& fault)
{
    // A message of a later schema than the bar's own is refused.
    const QVersionNumber version = QVersionNumber::fromString(message.value(QLatin1String("ver")).toString());
    // Versions compare number by number, so 1.10.0 is later than 1.9.0. A message without a
    // version parses as a null version, which is not later, and passes.
    if (version > QVersionNumber::fromString(m_version))
        return shortReply(QStringLiteral("nack"), numberOf(message, "seq"), fault);
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("get"))
        return answerGet(message, fault);
    // The presence of idx alone tells a packet of a split write from a write that fits in one
    // message.
    if (type == QLatin1String("set"))
        return message.contains(QLatin1String("idx")) ? answerSetPacket(message, fault) : answerSet(message, fault);
    if (type == QLatin1String("ack"))
        return answerAck(message, fault);
    return shortReply(QStringLiteral("nack"), numberOf(message, "seq"), fault);
}

QList<Report> BarSettings::answerGet(const QJsonObject& message, const ReplyFault& fault)
{
    const quint32 seq = numberOf(message, "seq");
    const QByteArray packed = packedSettings();
    const QByteArray single = encode({{QStringLiteral("seq"), static_cast<double>(seq)},
                                      {QStringLiteral("type"), QStringLiteral("resp")},
                                      {QStringLiteral("ver"), m_version}},
                                     packed, fault);
    // Strictly smaller, because the report id takes one of the 1024 bytes. The single reply is
    // encoded in any case, since its size decides the form.
    const bool fits = single.size() < kSettingsReportSize;
    // Only schema 1.1.0 splits its answer; under other versions toReports() cuts a reply that is
    // too long. An announced total forces packets even when the settings would fit.
    if (m_version != QLatin1String("1.1.0") || (fits && !m_announcedTotal))
        return toReports(single, fault);

    OutgoingTransfer transfer;
    // The packets carry the seq of the get that started the transfer, not those of the acks that
    // ask for more.
    transfer.seq = seq;
    transfer.seqSet = m_nextSeqSet++;
    transfer.crcSet = crc32Of(packed);
    // 1100 packed bytes become slices of 512, 512 and 76.
    for (int offset = 0; offset < packed.size(); offset += kSliceSize)
        transfer.slices.append(packed.mid(offset, kSliceSize));
    // Replaces an unfinished transfer; acks that still carry the old seq_set are then refused.
    m_outgoing = transfer;
    return toReports(packetReply(transfer, 1, transfer.seqSet, fault), fault);
}

QList<Report> BarSettings::answerAck(const QJsonObject& message, const ReplyFault& fault)
{
    const quint32 seq = numberOf(message, "seq");
    if (!m_outgoing || numberOf(message, "seq_set") != m_outgoing->seqSet)
        return shortReply(QStringLiteral("nack"), seq, fault);
    const int acknowledged = intOf(message, "idx");
    // Compared with the real number of slices, so a false announced total does not move the end of
    // the transfer.
    if (acknowledged >= m_outgoing->slices.size()) { // the final ack: nothing follows
        m_outgoing.reset();
        return {};
    }
    // An ack for packet n asks for n + 1. RepeatPrevious sends n again, and Foreign sends the
    // right slice under another seq_set.
    int idx = acknowledged + 1;
    quint32 seqSet = m_outgoing->seqSet;
    if (m_packetFault == PacketFault::RepeatPrevious)
        idx = acknowledged;
    else if (m_packetFault == PacketFault::Foreign)
        seqSet += 0x1000;
    // The fault is spent on this packet. The first packet comes from answerGet() and the final ack
    // returns earlier, so neither uses it up.
    m_packetFault = PacketFault::None;
    return toReports(packetReply(*m_outgoing, idx, seqSet, fault), fault);
}

QList<Report> BarSettings::answerSet(const QJsonObject& message, const ReplyFault& fault)
{
    // If msg is missing or not an object, toObject() gives an empty one: nothing is merged, yet
    // the write is acknowledged.
    mergeInto(m_settings, message.value(QLatin1String("msg")).toObject());
    return shortReply(QStringLiteral("ack"), numberOf(message, "seq"), fault);
}

QList<Report> BarSettings::answerSetPacket(const QJsonObject& message, const ReplyFault& fault)
{
    const quint32 seq = numberOf(message, "seq");
    const int idx = intOf(message, "idx");
    const QByteArray slice = QByteArray::fromBase64(message.value(QLatin1String("msg")).toString().toLatin1());
    const auto nack = [&] { return shortReply(QStringLiteral("nack"), seq, fault, idx); };
    // The slice is checked before any transfer state changes, so a damaged packet can be sent
    // again under the same idx.
    if (crc32Of(slice) != numberOf(message, "crc"))
        return nack();
    // Packet 1 opens a new transfer even in the middle of another, whose slices are then lost.
    if (idx == 1)
        m_incoming = IncomingTransfer{numberOf(message, "seq_set"), intOf(message, "total"), numberOf(message, "crc_set"), {}};
    if (!m_incoming || numberOf(message, "seq_set") != m_incoming->seqSet)
        return nack();

    QList<QByteArray>& slices = m_incoming->slices;
    // Slices must arrive in order. With two stored, packet 3 is taken, packet 2 is acknowledged
    // again without being stored, and packet 4 is refused.
    if (idx == slices.size() + 1) {
        slices.append(slice);
        if (slices.size() == m_incoming->total) {
            const QByteArray whole = slices.join();
            const std::optional<QJsonValue> settings = mp::read(whole);
            // The settings stay untouched until the joined slices match the checksum of the set
            // and decode to an object. After a failure the transfer is gone, and the writer has to
            // start again at packet 1.
            if (crc32Of(whole) != m_incoming->crcSet || !settings || !settings->isObject()) {
                m_incoming.reset();
                return nack();
            }
            mergeInto(m_settings, settings->toObject());
            // The finished transfer is kept, so that a repeated last packet can still be
            // acknowledged and packetAck() can still read the total.
            ++m_completedWrites;
        }
    } else if (idx != slices.size()) { // a repeated last packet is acknowledged again
        return nack();
    }
    return packetAck(seq, idx, fault);
}

QList<Report> BarSettings::packetAck(quint32 seq, int idx, const ReplyFault& fault)
{
    const QString ack = QStringLiteral("ack");
    // For packet 2 of 3, Echo answers idx 2, ZeroBased 1, NextExpected 3 and Total 3. OwnSeq keeps
    // idx 2 but replaces the request's seq with a running counter, and NoIdx leaves idx out.
    switch (m_ackStyle) {
    case AckStyle::Echo:
        break;
    case AckStyle::ZeroBased:
        return shortReply(ack, seq, fault, idx - 1);
    case AckStyle::NextExpected:
        return shortReply(ack, seq, fault, idx + 1);
    case AckStyle::Total:
        return shortReply(ack, seq, fault, m_incoming ? m_incoming->total : idx);
    case AckStyle::OwnSeq:
        return shortReply(ack, ++m_ownSeq, fault, idx);
    case AckStyle::NoIdx:
        return shortReply(ack, seq, fault);
    }
    return shortReply(ack, seq, fault, idx);
}

QByteArray BarSettings::packedSettings() const
{
    mp::Writer writer;
    writer.setFloat32(m_float32);
    // A MessagePack map states its size up front, so the count has to cover both loops below.
    // Binary members are kept apart because JSON has no type for raw bytes.
    writer.mapHeader(static_cast<quint32>(m_settings.size() + m_binaryMembers.size()));
    for (auto it = m_settings.constBegin(); it != m_settings.constEnd(); ++it)
        writer.string(it.key()).value(it.value());
    for (const auto& [key, bytes] : m_binaryMembers)
        writer.string(key).binary(bytes);
    return writer.bytes();
}

QByteArray BarSettings::packetReply(const OutgoingTransfer& transfer, int idx, quint32 seqSet, const ReplyFault& fault) const
{
    // idx counts from 1, the list from 0; value() gives an empty slice outside the list.
    const QByteArray slice = transfer.slices.value(idx - 1);
    quint32 crc = crc32Of(slice);
    // Flipping one bit spoils the packet's checksum but leaves the slice and crc_set intact. The
    // setting stays on, so a repeat of this packet is spoiled as well.
    if (m_corruptCrcIdx == idx)
        crc ^= 0x1;
    const int total = m_announcedTotal.value_or(static_cast<int>(transfer.slices.size()));
    return encode({{QStringLiteral("seq"), static_cast<double>(transfer.seq)},
                  {QStringLiteral("type"), QStringLiteral("resp")},
                  {QStringLiteral("ver"), m_version},
                  {QStringLiteral("idx"), idx},
                  {QStringLiteral("total"), total},
                  {QStringLiteral("seq_set"), static_cast<double>(seqSet)},
                  {QStringLiteral("crc"), static_cast<double>(crc)},
                  {QStringLiteral("crc_set"), static_cast<double>(transfer.crcSet)},
                   {QStringLiteral("msg"), QString::fromLatin1(slice.toBase64())}},
                  {}, fault);
}

QByteArray BarSettings::encode(const QList<QPair<QString, QJsonValue>>& fields, const QByteArray& packedMsg,
                               const ReplyFault& fault) const
{
    mp::Writer writer;
    writer.setFloat32(m_float32);
    // The header count must match the entries written below, including the optional msg and the
    // trailing member.
    const int count = static_cast<int>(fields.size()) + (packedMsg.isEmpty() ? 0 : 1) + (m_trailingMinusOne ? 1 : 0);
    writer.mapHeader(static_cast<quint32>(count));
    // The settings are already packed, so they go in as raw bytes and form a nested map instead of
    // being encoded a second time.
    if (!packedMsg.isEmpty())
        writer.string(QStringLiteral("msg")).raw(packedMsg);
    for (const auto& [key, value] : fields) {
        const bool isSeq = key == QLatin1String("seq");
        writer.string(key).value(isSeq && fault.wrongSeq ? QJsonValue(value.toDouble() + 1) : value);
    }
    // In its shortest MessagePack form -1 is the byte 0xFF, which toReports() also uses as
    // padding. A reader that strips 0xFF from the end would lose this value.
    if (m_trailingMinusOne)
        writer.string(QStringLiteral("zz")).number(-1);
    return writer.bytes();
}

QList<Report> BarSettings::toReports(const QByteArray& packed, const ReplyFault& fault) const
{
    // Cutting first keeps the padding count from going negative. A message of 300 bytes gives 301
    // with the id, followed by 723 bytes of 0xFF.
    QByteArray report = (QByteArray(1, kReplyId) + packed).left(kSettingsReportSize);
    report.append(kSettingsReportSize - report.size(), static_cast<char>(0xFF));
    return {{report, m_replyDelayMs + fault.delayMs}};
}

QList<Report> BarSettings::shortReply(const QString& type, quint32 seq, const ReplyFault& fault, std::optional<int> idx) const
{
    QList<QPair<QString, QJsonValue>> fields{{QStringLiteral("seq"), static_cast<double>(seq)},
                                            {QStringLiteral("type"), type},
                                            {QStringLiteral("ver"), m_version}};
    if (idx)
        fields.prepend({QStringLiteral("idx"), *idx});
    return toReports(encode(fields, {}, fault), fault);
}

BarSettings::ReplyFault BarSettings::takeFault()
{
    // With nothing queued, a default fault is returned; otherwise faults apply in the order they
    // were queued.
    if (m_faults.empty())
        return {};
    const ReplyFault fault = m_faults.front();
    m_faults.pop_front();
    return fault;
}

void BarSettings::setSettings(const QJsonObject& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole object, unlike a write from the host, which is merged.
    m_settings = settings;
}

QJsonObject BarSettings::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void BarSettings::setBinaryMember(const QString& key, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_binaryMembers.append({key, bytes});
}

// A copy of its own: a list shared with the bar's, which grows on the
// writer's thread, would detach there unseen by the sanitizer.
QList<QJsonObject> BarSettings::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QList<QJsonObject>(m_received.cbegin(), m_received.cend());
}

int BarSettings::completedWrites() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completedWrites;
}

void BarSettings::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void BarSettings::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyDelayMs = ms;
}

void BarSettings::queueReplyFaults(const QList<ReplyFault>& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.insert(m_faults.end(), faults.cbegin(), faults.cend());
}

void BarSettings::nackNext(int count)
{
    ReplyFault nack;
    nack.nack = true;
    // No lock is taken here, because queueReplyFaults() takes the same non-recursive mutex. The
    // refusals line up behind faults already queued.
    queueReplyFaults(QList<ReplyFault>(count, nack));
}

void BarSettings::setPacketFaultOnce(PacketFault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packetFault = fault;
}

void BarSettings::setCorruptPacketCrc(std::optional<int> idx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_corruptCrcIdx = idx;
}

void BarSettings::setTrailingMinusOne(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trailingMinusOne = on;
}

void BarSettings::setFloat32(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_float32 = on;
}

void BarSettings::setAnnouncedTotal(std::optional<int> total)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes only the number announced and forces packets; the slices themselves stay as they
    // are.
    m_announcedTotal = total;
}

void BarSettings::setAckStyle(AckStyle style)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackStyle = style;
}

} // namespace emu
