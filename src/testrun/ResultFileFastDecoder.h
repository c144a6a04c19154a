#pragma once

#include "testrun/SavedTestResult.h"

#include <QByteArray>

#include <cstddef>
#include <optional>

// The quick way through a well-formed result file: simdjson walks the text once, the
// long sample lists are read straight from it, and every other field's text goes
// through the strict decoder as usual. Gives none as soon as anything is not as a
// valid result file has it; the caller then runs the strict decoder, which alone words
// every alert, so messages never depend on which way a file took. Any thread.
//
// `capacity` counts the readable bytes from `data` on: at least `length` + 64 (the
// parser reads a little past the end).
std::optional<SavedTestResult> decodeResultFileFast(const char* data, std::size_t length, std::size_t capacity);
std::optional<SavedTestResult> decodeResultFileFast(const QByteArray& bytes);

// The padding decodeResultFileFast() needs past the end of the text.
inline constexpr std::size_t fastDecoderPadding = 64;
