// What the fuzz targets share. Each target hands one input to the product's
// parsing code; a target whose parser takes several pieces (files of a tree,
// chunks of a stream) reads them as fields of its input, cut at kFieldSeparator.
//
// Every target drops Qt's log output (LLVMFuzzerInitialize is here): the
// parsers say what they refuse, and printing it would slow every run. The
// messages are still formatted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A line of its own, so that seeds stay readable: "...\n%%\n...".
inline constexpr char kFieldSeparator[] = "\n%%\n";

QByteArray bytes(const uint8_t* data, size_t size);

// The input cut at each separator into at most `count` fields, the last one
// taking the rest, separators included. Only the fields the input has are
// there: an input without a separator is one field.
QList<QByteArray> fields(const uint8_t* data, size_t size, int count);

// A private folder of this process, made at the first call and removed at exit.
QString scratchFolder();

// Writes a whole file, replacing it; aborts when it cannot.
void writeFile(const QString& path, const QByteArray& data);

// A property that must hold whatever the input: a failure aborts, and libFuzzer keeps the input.
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::checkFailed(#condition, __FILE__, __LINE__))
