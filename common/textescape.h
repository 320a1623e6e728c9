// Makes text from devices, files and other processes safe to print on a terminal or to write into a log.
#pragma once

#include <QString>

namespace utils {

enum class LineBreaks {
    Keep,   // line feeds pass unchanged: multi-line log messages stay readable
    Escape, // line feeds and carriage returns are escaped too: one value can never start a new line
};

// Replaces every control character by a visible escape: C0 controls and DEL as "\x1b" (two lower-case
// hexadecimal digits), C1 controls as "\u009b"; with LineBreaks::Escape line feed and carriage return become
// "\n" and "\r". Tab always passes, as does every other character; a backslash is not escaped.
// Text without control characters is returned as it is, without a copy.
QString escapeControlCharacters(const QString& text, LineBreaks lineBreaks = LineBreaks::Keep);

} // namespace utils
