#include "textescape.h"

namespace utils {

namespace {

bool needsEscape(char16_t c, LineBreaks lineBreaks)
{
    if (c == u'\t')
        return false;
    if (c == u'\n')
        return lineBreaks == LineBreaks::Escape;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void appendEscape(QString& out, char16_t c)
{
    static const char16_t digits[] = u"0123456789abcdef";
    if (c == u'\n') {
        out += QLatin1String("\\n");
    } else if (c == u'\r') {
        out += QLatin1String("\\r");
    } else if (c < 0x80) {
        const char16_t escape[] = {u'\\', u'x', digits[c >> 4], digits[c & 0xf]};
        out.append(reinterpret_cast<const QChar*>(escape), 4);
    } else {
        const char16_t escape[] = {u'\\', u'u', u'0', u'0', digits[c >> 4], digits[c & 0xf]};
        out.append(reinterpret_cast<const QChar*>(escape), 6);
    }
}

} // namespace

QString escapeControlCharacters(const QString& text, LineBreaks lineBreaks)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first < size && !needsEscape(data[first], lineBreaks))
        ++first;
    if (first == size)
        return text;

    QString out;
    out.reserve(size + 16);
    out.append(text.constData(), first);
    for (qsizetype i = first; i < size; ++i) {
        if (needsEscape(data[i], lineBreaks))
            appendEscape(out, data[i]);
        else
            out.append(QChar(data[i]));
    }
    return out;
}

} // namespace utils
