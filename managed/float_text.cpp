#include "float_text.h"

#include <charconv>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

#include "text_output.h"

namespace Korvane::detail {

std::string UserDecimalSeparator()
{
    const char* name = UserNumericLocaleName();
    if (name == nullptr || std::string_view(name) == "C" || std::string_view(name) == "POSIX") {
        return ".";
    }
    // Looking a locale up takes the library's locale lock: each thread
    // remembers the separator of the last locale name it looked up.
    thread_local std::string lastName;
    thread_local std::string lastSeparator;
    if (!lastSeparator.empty() && lastName == name) {
        return lastSeparator;
    }
    const locale_t locale = NumericLocaleNamed(name);
    if (locale == static_cast<locale_t>(nullptr)) {
        return ".";
    }
    const char* radix = nl_langinfo_l(RADIXCHAR, locale);
    std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
    lastName = name;
    lastSeparator = separator;
    return separator;
}

std::string FormatFloat(float value, std::string_view decimalSeparator)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0.0f ? "-Infinity" : "Infinity";
    }
    if (value == 0.0f) {
        return "0";
    }

    // Seven significant digits, correctly rounded: "-d.dddddde+XX".
    char buffer[32];
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6).ptr;
    const std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
    const bool negative = scientific.front() == '-';
    const size_t ePos = scientific.find('e');

    std::string digits;
    for (const char c : scientific.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0))) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    int exponent = 0;
    std::from_chars(scientific.data() + ePos + 1 + (scientific[ePos + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);

    std::string text = negative ? "-" : "";
    if (exponent > -5 && exponent < 7) {
        if (exponent < 0) {
            text += '0';
            text += decimalSeparator;
            text.append(static_cast<size_t>(-exponent - 1), '0');
            text += digits;
        } else {
            const size_t integerDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                text += digits;
                text.append(integerDigits - digits.size(), '0');
            } else {
                text += digits.substr(0, integerDigits);
                text += decimalSeparator;
                text += digits.substr(integerDigits);
            }
        }
    } else {
        text += digits[0];
        if (digits.size() > 1) {
            text += decimalSeparator;
            text += digits.substr(1);
        }
        text += exponent < 0 ? "E-" : "E+";
        const int magnitude = exponent < 0 ? -exponent : exponent;  // at most 45
        text += static_cast<char>('0' + magnitude / 10);
        text += static_cast<char>('0' + magnitude % 10);
    }
    return text;
}

}  // namespace Korvane::detail
