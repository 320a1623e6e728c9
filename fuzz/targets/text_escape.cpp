// The escape of control and invisible format characters in text that devices,
// files and other programs hand us, before it reaches a terminal or a log line.
// Input: the text, read as UTF-8 and also as raw UTF-16 code units.
#include "fuzzsupport.h"
#include "textescape.h"

#include <cstring>

namespace {

// What the escape must not let through: controls, invisible format characters, and the line and paragraph
// separators that Unicode-aware readers take for line breaks.
bool isControl(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || category == QChar::Other_Format
           || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

void check(const QString& text)
{
    for (const utils::LineBreaks breaks : {utils::LineBreaks::Keep, utils::LineBreaks::Escape}) {
        const QString escaped = utils::escapeControlCharacters(text, breaks);
        bool changed = false;
        for (const char32_t c : text.toUcs4()) {
            const bool passes = c == U'\t' || (c == U'\n' && breaks == utils::LineBreaks::Keep);
            changed = changed || (isControl(c) && !passes);
        }
        FUZZ_CHECK(changed || escaped == text);
        FUZZ_CHECK(escaped.size() >= text.size());
        for (const char32_t c : escaped.toUcs4()) {
            const bool passes = c == U'\t' || (c == U'\n' && breaks == utils::LineBreaks::Keep);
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
