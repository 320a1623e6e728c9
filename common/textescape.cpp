/*
 * Turns control and invisible characters into visible escapes, and quotes text as a shell word.
 * One test, needsEscape(), decides for both uses what must not be shown raw, and appendEscape()
 * writes the replacement. Text is walked by code point, not by code unit, so a surrogate pair is
 * judged and copied as a whole.
 */
#include "textescape.h"

namespace utils {

namespace {

bool needsEscape(char32_t c, LineBreaks lineBreaks)
{
    if (c == U'\t')
        return false;
    if (c == U'\n')
        return lineBreaks == LineBreaks::Escape;
    // A carriage return falls in this range, so it is escaped even when line feeds are kept.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // U+2028 and U+2029 end a line for Unicode-aware readers (log viewers, scripts that split lines by Unicode's
    // rules), as the C0 and C1 breaks do.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

void appendHex(QString& out, char32_t c, int digits)
{
    // Digits come out highest first: 0x1b with two digits gives '1' at shift 4, then 'b' at shift
    // 0.
    static const char16_t hexDigits[] = u"0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.append(QChar(hexDigits[(c >> shift) & 0xf]));
}

void appendEscape(QString& out, char32_t c)
{
    // The named escapes come before the range tests, which would otherwise write a line feed as
    // "\x0a".
    if (c == U'\n') {
        out += QLatin1String("\\n");
    } else if (c == U'\r') {
        out += QLatin1String("\\r");
    } else if (c < 0x80) {
        out += QLatin1String("\\x");
        appendHex(out, c, 2);
    } else if (c <= 0xffff) {
        out += QLatin1String("\\u");
        appendHex(out, c, 4);
    } else {
        out += QLatin1String("\\U");
        appendHex(out, c, 8);
    }
}

// The code point at `i` and the number of code units it takes; a lone surrogate stands for itself.
char32_t codePointAt(const char16_t* data, qsizetype size, qsizetype i, int& units)
{
    // Set on each call, since the callers' loops advance by it; a high surrogate at the very end
    // of the text counts as one unit.
    units = 1;
    if (QChar::isHighSurrogate(data[i]) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
        units = 2;
        return QChar::surrogateToUcs4(data[i], data[i + 1]);
    }
    return data[i];
}

} // namespace

QString oneLine(const QString& text)
{
    return escapeControlCharacters(text, LineBreaks::Escape);
}

QString escapeControlCharacters(const QString& text, LineBreaks lineBreaks)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    int units = 1;
    qsizetype first = 0;
    // Finds the first character to escape. Text without one is returned below as a shared QString,
    // with no new buffer.
    while (first < size && !needsEscape(codePointAt(data, size, first, units), lineBreaks))
        first += units;
    if (first == size)
        return text;

    QString out;
    out.reserve(size + 16);
    out.append(text.constData(), first);
    // Resumes at the character that stopped the scan; what lies before it has been copied already.
    for (qsizetype i = first; i < size; i += units) {
        const char32_t c = codePointAt(data, size, i, units);
        if (needsEscape(c, lineBreaks))
            appendEscape(out, c);
        else
            out.append(text.constData() + i, units);
    }
    return out;
}

QString shellWord(const QString& text)
{
    // An empty word has to be quoted, or the shell would see no argument at all.
    if (text.isEmpty())
        return QStringLiteral("''");
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    bool plain = true;
    bool control = false;
    int units = 1;
    for (qsizetype i = 0; i < size; i += units) {
        const char32_t c = codePointAt(data, size, i, units);
        if (c == U'\t' || needsEscape(c, LineBreaks::Escape))
            control = true;
        // The cast to char16_t cuts off the high bits, so U+1002F would pass for '/'. The test for
        // c < 0x80 below rejects such a character.
        const bool safe = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')
                          || QStringView(u"_./+:@%,=-").contains(QChar(char16_t(c)));
        plain = plain && c < 0x80 && safe;
    }
    if (plain)
        return text;
    if (!control) {
        // Inside single quotes only the quote itself is special: it's becomes 'it'\''s', which
        // closes the quotes, adds an escaped quote and opens them again.
        QString quoted = text;
        return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    // Bash's $'...': every control character written as its escape, so that the word names the very file.
    QString out = QStringLiteral("$'");
    for (qsizetype i = 0; i < size; i += units) {
        const char32_t c = codePointAt(data, size, i, units);
        if (c == U'\\' || c == U'\'') {
            out += QLatin1Char('\\');
            out += QChar(char16_t(c));
        } else if (c == U'\t') {
            out += QLatin1String("\\t");
        } else if (needsEscape(c, LineBreaks::Escape)) {
            // The escapes have a fixed number of digits, so a digit that follows in the text is
            // not read as part of one: "\x1b" before a 5 stays two characters.
            appendEscape(out, c);
        } else {
            out.append(text.constData() + i, units);
        }
    }
    return out + QLatin1Char('\'');
}

} // namespace utils
