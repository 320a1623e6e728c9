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
// "\n" and "\r". Invisible format characters (bidirectional controls such as U+202E, which turns the text after
// it around, zero-width characters such as U+200B) are escaped the same way: "\u202e", and "\U000e0041" beyond
// the Basic Multilingual Plane. Tab always passes, as does every other character; a backslash is not escaped.
// Text without such characters is returned as it is, without a copy.
QString escapeControlCharacters(const QString& text, LineBreaks lineBreaks = LineBreaks::Keep);

} // namespace utils
