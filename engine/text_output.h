// Internal: formatting and emitting Korvane's text lines.
#pragma once

#include <locale.h>

#include <string>
#include <string_view>

#include "textsink.h"

namespace Korvane::detail {

/// Hands `text` to the calling thread's sink, or writes it to standard output
/// with one fwrite.
void EmitText(std::string_view text);

/// Like EmitText, then flushes standard output when that is where the text
/// went (the host-facing lines: fault and result).
void EmitTextFlushed(std::string_view text);

/// printf-style formatting into one string. Floating-point fields are written
/// in the C locale ("23.0") until a report has chosen the user's numeric
/// locale for the library; from then on in that locale. The host's global or
/// thread locale never decides them, and neither is changed.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Appends to `out` like FormatText.
void AppendText(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// The name of the user's default numeric locale: the first non-empty one of
/// LC_ALL, LC_NUMERIC and LANG; null when none is set.
const char* UserNumericLocaleName() noexcept;

/// The numeric locale of that name, made on first use and kept for the life
/// of the process (never free it); null when it is not installed. Safe to
/// call from any thread.
locale_t NumericLocaleNamed(const char* name) noexcept;

/// Makes the library format its floating-point fields in the user's default
/// numeric locale (UserNumericLocaleName(), "C" when none) from now on, for
/// every thread.
/// A locale that is not installed leaves the choice as it was.
void SelectUserNumericLocale() noexcept;

}  // namespace Korvane::detail
