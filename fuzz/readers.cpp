// Fuzz target: the korvane tool's readers of .npy, CSV and peak files. Each
// reader either returns data that satisfies its contract or throws
// FormatError; nothing else may escape.
//
// Input layout: one flag byte. Raw mode hands the rest to every reader,
// compares the text readers with plain re-readings written here and with
// themselves fed in pieces. The decimal mode checks the number reader of the
// command line. The other
// modes build files of each format from the bytes (valid, or broken in one
// known way) and check that the reader accepts or refuses them as it should.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "fuzz_support.h"

using Korvane::io::FormatError;
using Korvane::io::PeakLine;

namespace {

template <typename T>
std::optional<T> Parse(T (*reader)(std::string_view), std::string_view bytes, std::string* error)
{
    try {
        return reader(bytes);
    } catch (const FormatError& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return std::nullopt;
    }
}

bool EndsWith(std::string_view bytes, const std::vector<int8_t>& data)
{
    return data.size() <= bytes.size() &&
           std::equal(data.begin(), data.end(),
                      bytes.end() - static_cast<std::ptrdiff_t>(data.size()),
                      [](int8_t a, char b) { return a == static_cast<int8_t>(b); });
}

// --- Plain re-readings of the two text formats -------------------------------

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// A decimal integer with an optional sign, saturated far beyond any range
/// the readers accept.
std::optional<int64_t> Integer(std::string_view t)
{
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) {
        return std::nullopt;
    }
    int64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = std::min<int64_t>(v * 10 + (c - '0'), int64_t{1} << 40);
    }
    return negative ? -v : v;
}

struct TextResult {
    bool ok = true;
    size_t errorLine = 0;
};

constexpr std::string_view kBom = "\xef\xbb\xbf";

TextResult ReadCsv(std::string_view t, std::vector<int8_t>& values)
{
    if (t.starts_with(kBom)) {
        t.remove_prefix(kBom.size());
    }
    size_t line = 1;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == '\r' || (t[i] == '\n' && (i == 0 || t[i - 1] != '\r'))) {
            ++line;
        }
        if (IsSeparator(t[i])) {
            ++i;
        } else if (t[i] == '#') {
            while (i < t.size() && t[i] != '\n' && t[i] != '\r') {
                ++i;
            }
        } else {
            const size_t start = i;
            while (i < t.size() && !IsSeparator(t[i]) && t[i] != '#') {
                ++i;
            }
            const std::optional<int64_t> v = Integer(t.substr(start, i - start));
            if (!v || *v < -128 || *v > 127) {
                return {false, line};
            }
            values.push_back(static_cast<int8_t>(*v));
        }
    }
    return {};
}

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsName(std::string_view field, std::string_view name)
{
    return field.size() == name.size() &&
           std::equal(field.begin(), field.end(), name.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

TextResult ReadPeaks(std::string_view t, std::vector<PeakLine>& peaks)
{
    bool first = true;
    size_t line = 0;
    for (size_t pos = 0; pos < t.size();) {
        ++line;
        size_t end = pos;
        while (end < t.size() && t[end] != '\n' && t[end] != '\r') {
            ++end;
        }
        std::string_view content = t.substr(pos, end - pos);
        pos = end + (end + 1 < t.size() && t[end] == '\r' && t[end + 1] == '\n' ? 2 : 1);
        content = content.substr(0, content.find('#'));
        if (content.size() > Korvane::io::kMaxPeakLine) {
            return {false, line};
        }
        if (line == 1 && content.starts_with(kBom)) {
            content.remove_prefix(kBom.size());
        }
        content = Trim(content);
        if (content.empty()) {
            continue;
        }
        const size_t comma = content.find(',');
        const bool header = first && IsName(Trim(content.substr(0, comma)), "order") &&
                            (comma == std::string_view::npos || IsName(Trim(content.substr(comma + 1)), "maxsize"));
        first = false;
        if (header) {
            continue;
        }
        const std::optional<int64_t> order = Integer(Trim(content.substr(0, comma)));
        std::optional<int64_t> size = 0;
        if (comma != std::string_view::npos) {
            size = Integer(Trim(content.substr(comma + 1)));
        }
        if (!order || *order < INT32_MIN || *order > INT32_MAX || !size || *size < INT16_MIN ||
            *size > INT16_MAX) {
            return {false, line};
        }
        peaks.push_back({static_cast<int32_t>(*order), static_cast<int16_t>(*size)});
    }
    return {};
}

bool NamesLine(const std::string& error, size_t line)
{
    return error.rfind("line " + std::to_string(line) + ": ", 0) == 0;
}

bool SamePeaks(const std::vector<PeakLine>& a, const std::vector<PeakLine>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PeakLine& x, const PeakLine& y) {
        return x.order == y.order && x.maxSize == y.maxSize;
    });
}

// The pieces readers fed `bytes` in pieces of `piece` bytes: the same result
// or the same error as in one piece.
void CheckPieces(std::string_view bytes, size_t piece)
{
    std::string whole;
    std::string split;
    std::vector<int8_t> a;
    std::vector<int8_t> b;
    try {
        a = Korvane::io::ParseCsvSignal(bytes);
    } catch (const FormatError& e) {
        whole = e.what();
    }
    try {
        Korvane::io::CsvSignalParser parser;
        for (size_t i = 0; i < bytes.size(); i += piece) {
            parser.Feed(bytes.substr(i, piece));
        }
        b = parser.Finish();
    } catch (const FormatError& e) {
        split = e.what();
    }
    FUZZ_CHECK(whole == split && a == b);

    whole.clear();
    split.clear();
    std::vector<PeakLine> p;
    try {
        p = Korvane::io::ParsePeakFile(bytes);
    } catch (const FormatError& e) {
        whole = e.what();
    }
    Korvane::io::PeakFileParser parser(3);
    try {
        for (size_t i = 0; i < bytes.size(); i += piece) {
            parser.Feed(bytes.substr(i, piece));
        }
        parser.Finish();
    } catch (const FormatError& e) {
        split = e.what();
    }
    FUZZ_CHECK(whole == split);
    if (whole.empty()) {
        FUZZ_CHECK(parser.Count() == p.size());
        FUZZ_CHECK(SamePeaks(parser.Peaks(), std::vector<PeakLine>(p.begin(), p.begin() + std::min<size_t>(3, p.size()))));
    }
}

// Plain decimal: digits with one optional sign where the range has negative
// values, within the range; anything else refused.
void CheckDecimal(FuzzedDataProvider& in)
{
    static constexpr std::pair<int64_t, int64_t> kRanges[] = {
        {INT32_MIN, INT32_MAX}, {0, UINT32_MAX}, {-128, 127}, {0, 0}};
    const auto [min, max] = in.PickValueInArray(kRanges);
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::string_view digits = text;
    if (min < 0 && !digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        digits.remove_prefix(1);
    }
    const bool plain = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    const std::optional<int64_t> value = plain ? Integer(text) : std::nullopt;
    const bool valid = value && *value >= min && *value <= max;
    std::string error;
    try {
        const int64_t got = Korvane::io::ParseDecimal(text, min, max);
        FUZZ_CHECK(valid && got == *value);
    } catch (const FormatError& e) {
        error = e.what();
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(error.size() <= 24 * 4 + 64);  // at most 24 bytes, each as \xNN at worst
    }
}

void CheckRaw(std::string_view bytes)
{
    if (!bytes.empty()) {
        CheckPieces(bytes.substr(1), static_cast<unsigned char>(bytes[0]) % 7 + 1);
    }
    if (const auto s = Parse(Korvane::io::ParseNpySignal, bytes, nullptr)) {
        // The samples are the file's data, which ends the file.
        FUZZ_CHECK(EndsWith(bytes, *s));
    }
    if (const auto m = Parse(Korvane::io::ParseNpyMeasurement, bytes, nullptr)) {
        FUZZ_CHECK((*m)[0].size() == (*m)[1].size() && (*m)[1].size() == (*m)[2].size());
        std::vector<int8_t> all;
        for (const auto& phase : *m) {
            all.insert(all.end(), phase.begin(), phase.end());
        }
        FUZZ_CHECK(EndsWith(bytes, all));
    }

    std::string error;
    std::vector<int8_t> values;
    const TextResult csv = ReadCsv(bytes, values);
    const auto samples = Parse(Korvane::io::ParseCsvSignal, bytes, &error);
    FUZZ_CHECK(samples.has_value() == csv.ok);
    if (samples) {
        FUZZ_CHECK(*samples == values);
    } else {
        FUZZ_CHECK(NamesLine(error, csv.errorLine));
    }

    std::vector<PeakLine> expected;
    const TextResult peaks = ReadPeaks(bytes, expected);
    const auto got = Parse(Korvane::io::ParsePeakFile, bytes, &error);
    FUZZ_CHECK(got.has_value() == peaks.ok);
    if (got) {
        FUZZ_CHECK(SamePeaks(*got, expected));
    } else {
        FUZZ_CHECK(NamesLine(error, peaks.errorLine));
    }
}

// --- Files built from the bytes ---------------------------------------------

/// A .npy file whose header may be varied or broken. `valid` tells whether the
/// reader of `measurement` files must accept it.
struct NpyFile {
    std::string bytes;
    bool valid = true;
};

NpyFile BuildNpy(FuzzedDataProvider& in, const std::vector<int8_t>& data, bool measurement)
{
    NpyFile f;
    static constexpr const char* kGoodDtype[] = {"|i1", "i1", "<i1", ">i1"};
    static constexpr const char* kBadDtype[] = {"<i2", "|u1", "<f4", "|b1", "<i8", "", "|i1 "};
    const bool badDtype = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const std::string descr = badDtype ? in.PickValueInArray(kBadDtype) : in.PickValueInArray(kGoodDtype);
    const char q = in.ConsumeBool() ? '\'' : '"';
    const bool fortran = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const size_t n = measurement ? data.size() / 3 : data.size();
    std::string shape;
    bool badShape = false;
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:  // the other dimensionality
        shape = measurement ? "(" + std::to_string(3 * n) + ",)" : "(3, " + std::to_string(n / 3) + ")";
        badShape = true;
        break;
    case 1:  // a leading dimension other than 3
        shape = "(" + std::to_string(n) + ", 3)";
        badShape = !(measurement && n == 3);
        break;
    default:
        shape = measurement ? "(3, " + std::to_string(n) + (in.ConsumeBool() ? ",)" : ")")
                            : "(" + std::to_string(n) + ",)";
        break;
    }
    // Fortran order does not matter for one dimension; for (3, N) it is refused.
    f.valid = !badDtype && !badShape && !(fortran && measurement);
    const std::string entries[3] = {
        std::string(1, q) + "descr" + q + ": " + q + descr + q,
        std::string(1, q) + "fortran_order" + q + ": " + (fortran ? "True" : "False"),
        std::string(1, q) + "shape" + q + ": " + shape};
    std::array<int, 3> order = {0, 1, 2};
    if (in.ConsumeBool()) {
        std::swap(order[0], order[in.ConsumeIntegralInRange<size_t>(1, 2)]);
    }
    std::string dict = "{";
    for (size_t i = 0; i < 3; ++i) {
        dict += entries[order[i]];
        dict += i < 2 || in.ConsumeBool() ? ", " : "";
    }
    dict += "}";
    const int version = in.ConsumeIntegralInRange<int>(1, 3);
    const size_t lengthWidth = version == 1 ? 2 : 4;
    const size_t unpadded = 8 + lengthWidth + dict.size() + 1;
    dict.append(in.ConsumeBool() ? (64 - unpadded % 64) % 64 : in.ConsumeIntegralInRange<size_t>(0, 5), ' ');
    dict += '\n';

    f.bytes = "\x93NUMPY";
    f.bytes += static_cast<char>(version);
    f.bytes += '\0';
    for (size_t i = 0; i < lengthWidth; ++i) {
        f.bytes += static_cast<char>((dict.size() >> (8 * i)) & 0xFF);
    }
    f.bytes += dict;
    const size_t elements = measurement ? 3 * n : n;
    f.bytes.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(elements));

    // Cut the file short or add bytes behind the data.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
        const size_t cut = in.ConsumeIntegralInRange<size_t>(1, f.bytes.size());
        f.bytes.resize(f.bytes.size() - cut);
        f.valid = false;
        break;
    }
    case 1:
        f.bytes.append(in.ConsumeIntegralInRange<size_t>(1, 4), '\0');
        f.valid = false;
        break;
    default: break;
    }
    return f;
}

void CheckNpy(FuzzedDataProvider& in, bool measurement)
{
    const std::vector<int8_t> data = in.ConsumeBytes<int8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
    const NpyFile f = BuildNpy(in, data, measurement);
    if (measurement) {
        const auto m = Parse(Korvane::io::ParseNpyMeasurement, f.bytes, nullptr);
        FUZZ_CHECK(m.has_value() == f.valid);
        if (m) {
            const size_t n = data.size() / 3;
            for (size_t p = 0; p < 3; ++p) {
                FUZZ_CHECK(std::equal((*m)[p].begin(), (*m)[p].end(), data.begin() + p * n,
                                      data.begin() + (p + 1) * n));
            }
        }
    } else {
        const auto s = Parse(Korvane::io::ParseNpySignal, f.bytes, nullptr);
        FUZZ_CHECK(s.has_value() == f.valid);
        if (s) {
            FUZZ_CHECK(*s == data);
        }
    }
}

/// Values -200..200 between random runs of separators and comments.
void CheckCsv(FuzzedDataProvider& in)
{
    static constexpr const char* kGaps[] = {",", " ", "\t", "\n", "\r\n", ", ", ",,", " # note\n", "\n\n"};
    std::string text;
    std::vector<int8_t> values;
    bool valid = true;
    size_t line = 1;
    size_t errorLine = 0;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 64);
    for (size_t i = 0; i < count; ++i) {
        const int v = in.ConsumeIntegralInRange<int>(-128, 127) + (in.ConsumeIntegralInRange<int>(0, 31) == 0 ? 128 : 0);
        if (v > 127 && valid) {
            valid = false;
            errorLine = line;
        }
        values.push_back(static_cast<int8_t>(v));
        text += std::to_string(v);
        const std::string gap = in.PickValueInArray(kGaps);
        line += static_cast<size_t>(std::count(gap.begin(), gap.end(), '\n'));
        text += gap;
    }
    std::string error;
    const auto got = Parse(Korvane::io::ParseCsvSignal, text, &error);
    FUZZ_CHECK(got.has_value() == valid);
    if (got) {
        FUZZ_CHECK(*got == values);
        FUZZ_CHECK(Korvane::io::ParseCsvSignal(Korvane::io::EncodeCsvSignal(*got)) == values);
    } else {
        FUZZ_CHECK(NamesLine(error, errorLine));
    }
}

/// An optional header, then peaks as "order" or "order,maxSize" lines with
/// blank and comment lines between them; a value may be out of range.
void CheckPeaks(FuzzedDataProvider& in)
{
    std::string text;
    if (in.ConsumeBool()) {
        text += "order,maxSize\n";
    }
    std::vector<PeakLine> expected;
    bool valid = true;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 40);
    for (size_t i = 0; i < count; ++i) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: text += "\n"; continue;
        case 1: text += "# comment, 12\n"; continue;
        default: break;
        }
        int64_t order = in.ConsumeIntegral<int32_t>();
        if (in.ConsumeIntegralInRange<int>(0, 31) == 0) {
            order += order < 0 ? -int64_t{1} << 31 : int64_t{1} << 31;
            valid = false;
        }
        text += std::to_string(order);
        int64_t size = 0;
        if (in.ConsumeBool()) {
            size = in.ConsumeIntegral<int16_t>();
            if (in.ConsumeIntegralInRange<int>(0, 31) == 0) {
                size += size < 0 ? -32768 : 32768;
                valid = false;
            }
            text += in.ConsumeBool() ? "," : " , ";
            text += std::to_string(size);
        }
        text += in.ConsumeBool() ? "\n" : "\r\n";
        expected.push_back({static_cast<int32_t>(order), static_cast<int16_t>(size)});
    }
    const auto got = Parse(Korvane::io::ParsePeakFile, text, nullptr);
    FUZZ_CHECK(got.has_value() == valid);
    if (got) {
        FUZZ_CHECK(SamePeaks(*got, expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegral<uint8_t>() % 7) {
    case 0: CheckNpy(in, false); break;
    case 1: CheckNpy(in, true); break;
    case 2: CheckCsv(in); break;
    case 3: CheckPeaks(in); break;
    case 4: CheckDecimal(in); break;
    default: {
        const std::string bytes = in.ConsumeRemainingBytesAsString();
        CheckRaw(bytes);
        break;
    }
    }
    return 0;
}
