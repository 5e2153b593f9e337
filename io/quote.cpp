#include "quote.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "error.h"

namespace Korvane::io {

std::string Cut(std::string_view s, size_t max)
{
    std::string out;
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    if (s.size() > max) {
        out += "...";
    }
    return out;
}

std::string Printable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Quote(std::string_view s)
{
    // Quotes and backslashes as \xNN too, so that the quoted text is unambiguous.
    std::string out = "'";
    constexpr size_t kMax = 24;
    for (size_t i = 0; i < s.size() && i < kMax; ++i) {
        out += s[i] == '\'' ? "\\x27" : s[i] == '\\' ? "\\x5c" : Cut(s.substr(i, 1));
    }
    if (s.size() > kMax) {
        out += "...";
    }
    return out + "'";
}

int64_t ParseDecimal(std::string_view text, int64_t min, int64_t max)
{
    std::string_view digits = text;
    if (min < 0 && !digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!allDigits) {
        throw FormatError(Quote(text) + " is not a decimal integer");
    }
    // Magnitudes beyond 2^62 saturate there: outside every range callers use.
    constexpr uint64_t kSaturation = uint64_t{1} << 62;
    uint64_t magnitude = 0;
    for (const char c : digits) {
        magnitude = std::min(magnitude * 10 + static_cast<uint64_t>(c - '0'), kSaturation);
    }
    const int64_t value = text.front() == '-' ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) {
        throw FormatError(Cut(text) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

}  // namespace Korvane::io
