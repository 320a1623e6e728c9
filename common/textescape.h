// Makes text from devices, files and other processes safe to print on a terminal or to write into a log.
#pragma once

#include <QString>

namespace utils {

enum class LineBreaks {
    Keep,   // line feeds pass unchanged: multi-line log messages stay readable
    Escape, // line feeds and carriage returns are escaped too: one value can never start a new line
};

// Replaces every control character by a visible escape: C0 controls and DEL as "\x1b" (two lower-case
// hexadecimal digits), C1 controls as "\u009b"; a carriage return as "\r", and with LineBreaks::Escape a line feed
// as "\n". Every other character that a Unicode-aware reader takes for the end of a line is escaped whatever
// `lineBreaks` says: vertical tab, form feed, U+001C to U+001E, U+0085 (next line), and the line and paragraph
// separators U+2028 and U+2029 ("\u2028"). Invisible format characters (bidirectional controls such as U+202E,
// which turns the text after it around, zero-width characters such as U+200B) are escaped the same way: "\u202e",
// and "\U000e0041" beyond the Basic Multilingual Plane. Tab always passes, as does every other character; a
// backslash is not escaped. Text without such characters is returned as it is, without a copy.
QString escapeControlCharacters(const QString& text, LineBreaks lineBreaks = LineBreaks::Keep);

// A value as it goes into one line of the console, the log or a message: every control character escaped, line
// breaks included (escapeControlCharacters with LineBreaks::Escape). Names and texts of devices, files and other
// programs, wherever they are shown.
QString oneLine(const QString& text);

// `text` as one word of a POSIX shell's command line that a user may paste: as it is when it holds only letters,
// digits and "_./+:@%,=-"; else in single quotes (a quote inside as '\''); and where it holds a character that
// escapeControlCharacters() escapes, or a tab, in bash's $'...', each such character written as its escape ("\n",
// "\x1b", "\u202e"), a backslash and a quote with a backslash before them. The word names exactly `text`, and
// shows no control character.
QString shellWord(const QString& text);

} // namespace utils
