// Pieces of input shown in messages, and the one rule for decimal numbers
// that every option, argument and file field follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Korvane::io {

/// Quotes a piece of input for a message: in single quotes, printable ASCII as
/// is, other bytes as \xNN, cut after 24 bytes with "...".
///
///     Quote("a\x01b") == "'a\\x01b'"
std::string Quote(std::string_view s);

/// A piece of input for a message without quotes: control bytes and bytes
/// above 0x7e as \xNN, cut after `max` bytes with "...".
std::string Cut(std::string_view s, size_t max = 24);

/// A name or message made safe to print on a terminal, as the tool's error
/// lines show file names: control bytes (CR, LF, NUL, ESC, ...) and DEL as
/// \xNN, everything else as is.
///
///     Printable("a\x1b[2Jb\n") == "a\\x1b[2Jb\\x0a"
std::string Printable(std::string_view s);

/// `text` as a plain decimal integer within min..max: ASCII digits only, with
/// one leading '+' or '-' when min is negative. No spaces, no base prefixes;
/// leading zeros are decimal ("010" is ten). Throws FormatError
/// "'TEXT' is not a decimal integer" or "TEXT is outside MIN..MAX".
///
///     ParseDecimal("16", 1, 4096) == 16; ParseDecimal("0x10", 1, 4096) throws
int64_t ParseDecimal(std::string_view text, int64_t min, int64_t max);

}  // namespace Korvane::io
