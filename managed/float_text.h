// Internal: the host runtime's default text form of a single-precision value,
// as the "Result: {0}" line shows it.
#pragma once

#include <string>
#include <string_view>

namespace Korvane::detail {

/// The decimal separator of the user's locale: the locale named by the first
/// non-empty one of LC_ALL, LC_NUMERIC and LANG. "." when none is set, when it
/// is C or POSIX, or when that locale is not installed. Reads the environment
/// on every call and leaves the process locale alone.
std::string UserDecimalSeparator();

/// `value` with at most seven significant digits, trailing zeros dropped:
/// fixed-point for decimal exponents -5 < e < 7, otherwise d.dddE+dd (capital
/// E, sign, at least two exponent digits). NaN prints "NaN", infinities
/// "Infinity" and "-Infinity", negative zero "0". Independent of the C locale.
std::string FormatFloat(float value, std::string_view decimalSeparator);

}  // namespace Korvane::detail
