// The escape of control characters in text that devices, files and other
// programs hand us, before it reaches a terminal or a log line.
// Input: the text, read as UTF-8 and also as raw UTF-16 code units.
#include "fuzzsupport.h"
#include "textescape.h"

#include <cstring>

namespace {

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

void check(const QString& text)
{
    for (const utils::LineBreaks breaks : {utils::LineBreaks::Keep, utils::LineBreaks::Escape}) {
        const QString escaped = utils::escapeControlCharacters(text, breaks);
        bool changed = false;
        for (const QChar c : text) {
            const bool passes = c == u'\t' || (c == u'\n' && breaks == utils::LineBreaks::Keep);
            changed = changed || (isControl(c) && !passes);
        }
        FUZZ_CHECK(changed || escaped == text);
        FUZZ_CHECK(escaped.size() >= text.size());
        for (const QChar c : escaped) {
            const bool passes = c == u'\t' || (c == u'\n' && breaks == utils::LineBreaks::Keep);
            FUZZ_CHECK(!isControl(c) || passes);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    QString units(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    check(units);
    return 0;
}
