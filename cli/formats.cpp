#include "formats.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace korvane_cli {

namespace {

// ---------------------------------------------------------------------------
// .npy

constexpr std::string_view kNpyMagic = "\x93NUMPY";

// Quotes a piece of input for an error message: printable ASCII as is, other
// bytes as \xNN, long pieces cut short.
std::string Quote(std::string_view s)
{
    constexpr size_t kMax = 24;
    std::string out = "'";
    for (size_t i = 0; i < s.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    if (s.size() > kMax) {
        out += "...";
    }
    out += "'";
    return out;
}

struct NpyHeader {
    std::string descr;
    bool fortranOrder = false;
    std::vector<uint64_t> shape;
};

// Parser of the header dictionary, a Python literal such as
// {'descr': '|i1', 'fortran_order': False, 'shape': (3, 20000), }
class HeaderParser {
public:
    explicit HeaderParser(std::string_view text) : mText(text) {}

    NpyHeader Parse()
    {
        NpyHeader header;
        bool haveDescr = false;
        bool haveOrder = false;
        bool haveShape = false;
        Expect('{');
        SkipSpace();
        while (Peek() != '}') {
            const std::string key = String();
            Expect(':');
            if (key == "descr" && !haveDescr) {
                header.descr = String();
                haveDescr = true;
            } else if (key == "fortran_order" && !haveOrder) {
                header.fortranOrder = Bool();
                haveOrder = true;
            } else if (key == "shape" && !haveShape) {
                header.shape = Shape();
                haveShape = true;
            } else {
                Fail("unexpected key " + Quote(key));
            }
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                SkipSpace();
            } else if (Peek() != '}') {
                Fail("expected ',' or '}'");
            }
        }
        ++mPos;
        SkipSpace();
        if (mPos != mText.size()) {
            Fail("text after the dictionary");
        }
        if (!haveDescr || !haveOrder || !haveShape) {
            Fail("header lacks 'descr', 'fortran_order' or 'shape'");
        }
        return header;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw FormatError("bad .npy header: " + what);
    }

    char Peek() const { return mPos < mText.size() ? mText[mPos] : '\0'; }

    void SkipSpace()
    {
        while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t' ||
                                       mText[mPos] == '\n' || mText[mPos] == '\r')) {
            ++mPos;
        }
    }

    void Expect(char c)
    {
        SkipSpace();
        if (mPos >= mText.size() || mText[mPos] != c) {
            Fail(std::string("expected '") + c + "'");
        }
        ++mPos;
    }

    std::string String()
    {
        SkipSpace();
        const char quote = Peek();
        if (quote != '\'' && quote != '"') {
            Fail("expected a quoted string");
        }
        const size_t end = mText.find(quote, mPos + 1);
        if (end == std::string_view::npos) {
            Fail("unterminated string");
        }
        std::string s(mText.substr(mPos + 1, end - mPos - 1));
        mPos = end + 1;
        return s;
    }

    bool Bool()
    {
        SkipSpace();
        if (mText.substr(mPos, 4) == "True") {
            mPos += 4;
            return true;
        }
        if (mText.substr(mPos, 5) == "False") {
            mPos += 5;
            return false;
        }
        Fail("'fortran_order' is neither True nor False");
    }

    std::vector<uint64_t> Shape()
    {
        std::vector<uint64_t> dims;
        Expect('(');
        SkipSpace();
        while (Peek() != ')') {
            uint64_t dim = 0;
            const char* first = mText.data() + mPos;
            const char* last = mText.data() + mText.size();
            const auto [ptr, ec] = std::from_chars(first, last, dim);
            if (ec != std::errc() || ptr == first) {
                Fail("shape entries must be non-negative integers");
            }
            mPos += static_cast<size_t>(ptr - first);
            if (Peek() == 'L') {  // written by old Python versions
                ++mPos;
            }
            dims.push_back(dim);
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                SkipSpace();
            } else if (Peek() != ')') {
                Fail("expected ',' or ')' in the shape");
            }
        }
        ++mPos;
        return dims;
    }

    std::string_view mText;
    size_t mPos = 0;
};

uint32_t ReadLittleEndian(std::string_view bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

std::string ShapeText(const std::vector<uint64_t>& shape)
{
    std::string s = "(";
    for (size_t i = 0; i < shape.size(); ++i) {
        s += std::to_string(shape[i]);
        if (i + 1 < shape.size() || shape.size() == 1) {
            s += ",";
        }
        if (i + 1 < shape.size()) {
            s += " ";
        }
    }
    return s + ")";
}

// Splits a .npy file into its header and its data, and checks the dtype and
// that the data holds exactly the number of elements the shape calls for.
std::pair<NpyHeader, std::string_view> SplitNpy(std::string_view bytes)
{
    if (bytes.size() < kNpyMagic.size() || bytes.substr(0, kNpyMagic.size()) != kNpyMagic) {
        throw FormatError("not a .npy file (no \\x93NUMPY signature)");
    }
    if (bytes.size() < 8) {
        throw FormatError("truncated .npy header");
    }
    const auto major = static_cast<unsigned char>(bytes[6]);
    if (major < 1 || major > 3) {
        throw FormatError("unsupported .npy version " + std::to_string(major) + "." +
                          std::to_string(static_cast<unsigned char>(bytes[7])));
    }
    const size_t lengthWidth = major == 1 ? 2 : 4;
    const size_t headerStart = 8 + lengthWidth;
    if (bytes.size() < headerStart) {
        throw FormatError("truncated .npy header");
    }
    const uint32_t headerLength = ReadLittleEndian(bytes, 8, lengthWidth);
    if (headerLength > bytes.size() - headerStart) {
        throw FormatError("truncated .npy header: " + std::to_string(headerLength) +
                          " bytes announced, " + std::to_string(bytes.size() - headerStart) +
                          " present");
    }
    NpyHeader header = HeaderParser(bytes.substr(headerStart, headerLength)).Parse();
    if (header.descr != "|i1" && header.descr != "i1" && header.descr != "<i1" &&
        header.descr != ">i1") {
        throw FormatError("dtype " + Quote(header.descr) + " is not int8 ('|i1')");
    }
    uint64_t count = 1;
    for (const uint64_t dim : header.shape) {
        if (dim != 0 && count > std::numeric_limits<uint64_t>::max() / dim) {
            throw FormatError("shape " + ShapeText(header.shape) + " is too large");
        }
        count *= dim;
    }
    const std::string_view data = bytes.substr(headerStart + headerLength);
    if (data.size() != count) {
        throw FormatError(std::string(data.size() < count ? "truncated data" : "extra data") +
                          ": shape " + ShapeText(header.shape) + " needs " +
                          std::to_string(count) + " bytes, the file holds " +
                          std::to_string(data.size()));
    }
    return {std::move(header), data};
}

std::vector<int8_t> ToSamples(std::string_view data)
{
    std::vector<int8_t> samples(data.size());
    if (!data.empty()) {
        std::memcpy(samples.data(), data.data(), data.size());
    }
    return samples;
}

void AppendNpyHeader(std::string& out, const std::string& shape)
{
    std::string dict = "{'descr': '|i1', 'fortran_order': False, 'shape': " + shape + ", }";
    // Magic, version and length take 10 bytes; pad so that the data starts on
    // a 64-byte boundary and the header ends with a line end.
    const size_t unpadded = 10 + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict += '\n';
    out.append(kNpyMagic);
    out += '\x01';
    out += '\x00';
    out += static_cast<char>(dict.size() & 0xff);
    out += static_cast<char>((dict.size() >> 8) & 0xff);
    out += dict;
}

// ---------------------------------------------------------------------------
// Text

bool IsSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string LinePrefix(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

// A whole token as a signed decimal integer, optional '+' or '-' included.
std::optional<int64_t> ParseInteger(std::string_view token)
{
    std::string_view digits = token;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Anything beyond 2^62 is out of every range the callers accept.
    constexpr uint64_t kLimit = uint64_t{1} << 62;
    if (ec == std::errc::result_out_of_range || magnitude > kLimit) {
        magnitude = kLimit;
    }
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::vector<int8_t> ParseNpySignal(std::string_view bytes)
{
    const auto [header, data] = SplitNpy(bytes);
    if (header.shape.size() != 1) {
        throw FormatError("shape " + ShapeText(header.shape) + " is not one-dimensional");
    }
    // The order flag does not matter for one dimension.
    return ToSamples(data);
}

std::array<std::vector<int8_t>, 3> ParseNpyMeasurement(std::string_view bytes)
{
    const auto [header, data] = SplitNpy(bytes);
    if (header.shape.size() != 2 || header.shape[0] != 3) {
        throw FormatError("shape " + ShapeText(header.shape) + " is not (3, N)");
    }
    if (header.fortranOrder) {
        throw FormatError("Fortran order is not supported; save the array in C order");
    }
    const size_t n = data.size() / 3;
    return {ToSamples(data.substr(0, n)), ToSamples(data.substr(n, n)),
            ToSamples(data.substr(2 * n, n))};
}

std::vector<int8_t> ParseCsvSignal(std::string_view text)
{
    std::vector<int8_t> samples;
    size_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (IsSeparator(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else {
            const size_t start = i;
            while (i < text.size() && !IsSeparator(text[i]) && text[i] != '#') {
                ++i;
            }
            const std::string_view token = text.substr(start, i - start);
            const std::optional<int64_t> value = ParseInteger(token);
            if (!value) {
                throw FormatError(LinePrefix(line) + Quote(token) + " is not an integer");
            }
            if (*value < -128 || *value > 127) {
                throw FormatError(LinePrefix(line) + "value " + std::string(token) +
                                  " is outside -128..127");
            }
            samples.push_back(static_cast<int8_t>(*value));
        }
    }
    return samples;
}

std::vector<PeakLine> ParsePeakFile(std::string_view text)
{
    std::vector<PeakLine> peaks;
    bool first = true;
    size_t line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view content = text.substr(pos, end - pos);
        pos = end + 1;

        const size_t hash = content.find('#');
        content = Trim(content.substr(0, hash));
        if (content.empty()) {
            continue;
        }
        const bool wasFirst = first;
        first = false;
        if (wasFirst && !(content.front() == '-' || (content.front() >= '0' && content.front() <= '9'))) {
            continue;  // header line
        }

        const size_t comma = content.find(',');
        const std::string_view orderText = Trim(content.substr(0, comma));
        const std::optional<int64_t> order = ParseInteger(orderText);
        if (!order) {
            throw FormatError(LinePrefix(line) + "order " + Quote(orderText) + " is not an integer");
        }
        if (*order < std::numeric_limits<int32_t>::min() || *order > std::numeric_limits<int32_t>::max()) {
            throw FormatError(LinePrefix(line) + "order " + std::string(orderText) +
                              " does not fit a 32-bit signed integer");
        }
        int64_t maxSize = 0;
        if (comma != std::string_view::npos) {
            const std::string_view sizeText = Trim(content.substr(comma + 1));
            const std::optional<int64_t> size = ParseInteger(sizeText);
            if (!size) {
                throw FormatError(LinePrefix(line) + "maxSize " + Quote(sizeText) +
                                  " is not an integer");
            }
            if (*size < std::numeric_limits<int16_t>::min() || *size > std::numeric_limits<int16_t>::max()) {
                throw FormatError(LinePrefix(line) + "maxSize " + std::string(sizeText) +
                                  " does not fit a 16-bit signed integer");
            }
            maxSize = *size;
        }
        peaks.push_back({static_cast<int32_t>(*order), static_cast<int16_t>(maxSize)});
    }
    return peaks;
}

std::string EncodeNpySignal(std::span<const int8_t> samples)
{
    std::string out;
    std::string shape = std::to_string(samples.size());
    shape.insert(0, 1, '(');
    shape += ",)";
    AppendNpyHeader(out, shape);
    out.append(samples.begin(), samples.end());
    return out;
}

std::string EncodeNpyMeasurement(const std::array<std::vector<int8_t>, 3>& phases)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("EncodeNpyMeasurement: phases of different lengths");
    }
    std::string out;
    std::string shape = std::to_string(n);
    shape.insert(0, "(3, ");
    shape += ')';
    AppendNpyHeader(out, shape);
    for (const auto& phase : phases) {
        out.append(phase.begin(), phase.end());
    }
    return out;
}

std::string EncodeCsvSignal(std::span<const int8_t> samples)
{
    std::string out;
    out.reserve(samples.size() * 4);
    char buffer[8];
    for (const int8_t s : samples) {
        const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(s));
        out.append(buffer, ptr);
        out += '\n';
    }
    return out;
}

}  // namespace korvane_cli
