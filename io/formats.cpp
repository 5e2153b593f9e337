#include "formats.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "quote.h"

namespace Korvane::io {

namespace {

// ---------------------------------------------------------------------------
// .npy

constexpr std::string_view kNpyMagic = "\x93NUMPY";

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
        if (i == 8 && shape.size() > 9) {
            return s + "...)";  // a message names only the first dimensions
        }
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

std::string LinePrefix(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

constexpr std::string_view kBom = "\xef\xbb\xbf";

// Anything beyond 2^62 is out of every range the callers accept.
constexpr uint64_t kSaturation = uint64_t{1} << 62;

// A whole token as a signed decimal integer, optional '+' or '-' included;
// magnitudes beyond 2^62 saturate there.
std::optional<int64_t> ParseInteger(std::string_view token)
{
    std::string_view digits = token;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = std::min(magnitude * 10 + static_cast<uint64_t>(c - '0'), kSaturation);
    }
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

NpyPreamble ParseNpyPreamble(std::string_view bytes)
{
    if (bytes.empty()) {
        throw FormatError("empty file");
    }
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
    NpyPreamble preamble;
    preamble.headerStart = 8 + lengthWidth;
    if (bytes.size() < preamble.headerStart) {
        throw FormatError("truncated .npy header");
    }
    preamble.headerLength = ReadLittleEndian(bytes, 8, lengthWidth);
    if (preamble.headerLength > kNpyMaxHeader) {
        throw FormatError("bad .npy header: " + std::to_string(preamble.headerLength) +
                          " bytes announced, more than " + std::to_string(kNpyMaxHeader));
    }
    return preamble;
}

NpyLayout ParseNpyHeader(std::string_view dictionary, bool measurement)
{
    NpyHeader header = HeaderParser(dictionary).Parse();
    if (header.descr != "|i1" && header.descr != "i1" && header.descr != "<i1" &&
        header.descr != ">i1") {
        throw FormatError("dtype " + Quote(header.descr) + " is not int8 ('|i1')");
    }
    NpyLayout layout;
    layout.count = 1;
    for (const uint64_t dim : header.shape) {
        if (dim != 0 && layout.count > std::numeric_limits<uint64_t>::max() / dim) {
            throw FormatError("shape " + ShapeText(header.shape) + " is too large");
        }
        layout.count *= dim;
    }
    if (measurement) {
        if (header.shape.size() != 2 || header.shape[0] != 3) {
            throw FormatError("shape " + ShapeText(header.shape) + " is not (3, N)");
        }
        if (header.fortranOrder) {
            throw FormatError("Fortran order is not supported; save the array in C order");
        }
    } else if (header.shape.size() != 1) {
        // The order flag does not matter for one dimension.
        throw FormatError("shape " + ShapeText(header.shape) + " is not one-dimensional");
    }
    layout.shape = std::move(header.shape);
    return layout;
}

void CheckNpyDataSize(const NpyLayout& layout, uint64_t dataBytes, bool atLeast)
{
    if (dataBytes == layout.count && !atLeast) {
        return;
    }
    const bool truncated = dataBytes < layout.count && !atLeast;
    throw FormatError(std::string(truncated ? "truncated data" : "extra data") + ": shape " +
                      ShapeText(layout.shape) + " needs " + std::to_string(layout.count) +
                      " bytes, the file holds " + (atLeast ? "more" : std::to_string(dataBytes)));
}

namespace {

// Splits a .npy file held in memory into its layout and its data.
std::pair<NpyLayout, std::string_view> SplitNpy(std::string_view bytes, bool measurement)
{
    const NpyPreamble preamble = ParseNpyPreamble(bytes);
    if (preamble.headerLength > bytes.size() - preamble.headerStart) {
        throw FormatError("truncated .npy header: " + std::to_string(preamble.headerLength) +
                          " bytes announced, " + std::to_string(bytes.size() - preamble.headerStart) +
                          " present");
    }
    NpyLayout layout = ParseNpyHeader(bytes.substr(preamble.headerStart, preamble.headerLength), measurement);
    const std::string_view data = bytes.substr(preamble.headerStart + preamble.headerLength);
    CheckNpyDataSize(layout, data.size());
    return {std::move(layout), data};
}

}  // namespace

std::vector<int8_t> ParseNpySignal(std::string_view bytes)
{
    return ToSamples(SplitNpy(bytes, false).second);
}

std::array<std::vector<int8_t>, 3> ParseNpyMeasurement(std::string_view bytes)
{
    const std::string_view data = SplitNpy(bytes, true).second;
    const size_t n = data.size() / 3;
    return {ToSamples(data.substr(0, n)), ToSamples(data.substr(n, n)),
            ToSamples(data.substr(2 * n, n))};
}

// ---------------------------------------------------------------------------
// Signal text

void CsvSignalParser::Fail(const std::string& problem) const
{
    throw FormatError(LinePrefix(mLine) + problem);
}

void CsvSignalParser::EndToken()
{
    if (mTokenLength == 0) {
        return;
    }
    if (mTokenBad || !mHaveDigit) {
        Fail(Quote(mToken) + " is not an integer");
    }
    const uint64_t limit = mNegative ? 128 : 127;
    if (mMagnitude > limit) {
        Fail("value " + Cut(mToken) + " is outside -128..127");
    }
    mSamples.push_back(static_cast<int8_t>(mNegative ? -static_cast<int>(mMagnitude) : static_cast<int>(mMagnitude)));
    mToken.clear();
    mTokenLength = 0;
    mTokenBad = false;
    mNegative = false;
    mHaveDigit = false;
    mMagnitude = 0;
}

void CsvSignalParser::Byte(char c)
{
    if (c == '\n' || c == '\r') {
        EndToken();
        // CR, LF and CR LF each end one line.
        if (!(c == '\n' && mAfterCr)) {
            ++mLine;
        }
        mAfterCr = c == '\r';
        mInComment = false;
        return;
    }
    mAfterCr = false;
    if (mInComment) {
        return;
    }
    if (c == ',' || c == ' ' || c == '\t') {
        EndToken();
        return;
    }
    if (c == '#') {
        EndToken();
        mInComment = true;
        return;
    }
    if (mToken.size() <= 24) {
        mToken += c;  // one byte more than a message shows, so that it knows to cut
    }
    if (c >= '0' && c <= '9') {
        mHaveDigit = true;
        mMagnitude = std::min(mMagnitude * 10 + static_cast<uint64_t>(c - '0'), kSaturation);
    } else if ((c == '-' || c == '+') && mTokenLength == 0) {
        mNegative = c == '-';
    } else {
        mTokenBad = true;
    }
    ++mTokenLength;
    if (mTokenBad && mToken.size() > 24) {
        Fail(Quote(mToken) + " is not an integer");  // no need to read the rest of it
    }
}

void CsvSignalParser::Feed(std::string_view piece)
{
    for (const char c : piece) {
        if (mBom < kBom.size()) {
            if (c == kBom[mBom]) {
                ++mBom;
                continue;
            }
            // Not a byte-order mark: its matched bytes start a token.
            const size_t matched = mBom;
            mBom = kBom.size();
            for (size_t i = 0; i < matched; ++i) {
                Byte(kBom[i]);
            }
        }
        Byte(c);
    }
}

std::vector<int8_t> CsvSignalParser::Finish()
{
    if (mBom < kBom.size()) {
        const size_t matched = mBom;
        mBom = kBom.size();
        for (size_t i = 0; i < matched; ++i) {
            Byte(kBom[i]);
        }
    }
    EndToken();
    return std::move(mSamples);
}

std::vector<int8_t> ParseCsvSignal(std::string_view text)
{
    CsvSignalParser parser;
    parser.Feed(text);
    return parser.Finish();
}

// ---------------------------------------------------------------------------
// Peak files

void PeakFileParser::Line(std::string_view content)
{
    if (mLine == 1 && content.starts_with(kBom)) {
        content.remove_prefix(kBom.size());
    }
    content = Trim(content);
    if (content.empty()) {
        return;
    }
    const size_t comma = content.find(',');
    const std::string_view orderText = Trim(content.substr(0, comma));
    if (mHeaderAllowed) {
        mHeaderAllowed = false;
        if (EqualsIgnoringCase(orderText, "order") &&
            (comma == std::string_view::npos || EqualsIgnoringCase(Trim(content.substr(comma + 1)), "maxSize"))) {
            return;
        }
    }
    const std::optional<int64_t> order = ParseInteger(orderText);
    if (!order) {
        throw FormatError(LinePrefix(mLine) + "order " + Quote(orderText) + " is not an integer");
    }
    if (*order < std::numeric_limits<int32_t>::min() || *order > std::numeric_limits<int32_t>::max()) {
        throw FormatError(LinePrefix(mLine) + "order " + Cut(orderText) +
                          " does not fit a 32-bit signed integer");
    }
    int64_t maxSize = 0;
    if (comma != std::string_view::npos) {
        const std::string_view sizeText = Trim(content.substr(comma + 1));
        const std::optional<int64_t> size = ParseInteger(sizeText);
        if (!size) {
            throw FormatError(LinePrefix(mLine) + "maxSize " + Quote(sizeText) + " is not an integer");
        }
        if (*size < std::numeric_limits<int16_t>::min() || *size > std::numeric_limits<int16_t>::max()) {
            throw FormatError(LinePrefix(mLine) + "maxSize " + Cut(sizeText) +
                              " does not fit a 16-bit signed integer");
        }
        maxSize = *size;
    }
    ++mCount;
    if (mPeaks.size() < mKeep) {
        mPeaks.push_back({static_cast<int32_t>(*order), static_cast<int16_t>(maxSize)});
    }
}

void PeakFileParser::EndLine()
{
    Line(mContent);
    mContent.clear();
    mInComment = false;
    mPending = false;
}

void PeakFileParser::Feed(std::string_view piece)
{
    size_t i = 0;
    while (i < piece.size()) {
        const char c = piece[i];
        if (c == '\n' || c == '\r') {
            // CR, LF and CR LF each end one line.
            if (c == '\n' && mAfterCr) {
                mAfterCr = false;
                ++i;
                continue;
            }
            EndLine();
            ++mLine;
            mAfterCr = c == '\r';
            ++i;
            continue;
        }
        mAfterCr = false;
        mPending = true;
        // The rest of the line up to its end, in one step.
        size_t end = i;
        while (end < piece.size() && piece[end] != '\n' && piece[end] != '\r') {
            ++end;
        }
        if (!mInComment) {
            const std::string_view run = piece.substr(i, end - i);
            const size_t hash = run.find('#');
            mContent.append(run.substr(0, hash));
            mInComment = hash != std::string_view::npos;
            if (mContent.size() > kMaxPeakLine) {
                throw FormatError(LinePrefix(mLine) + Quote(mContent) + " is longer than " +
                                  std::to_string(kMaxPeakLine) + " bytes");
            }
        }
        i = end;
    }
}

void PeakFileParser::Finish()
{
    if (mPending) {
        EndLine();
    }
}

std::vector<PeakLine> ParsePeakFile(std::string_view text)
{
    PeakFileParser parser;
    parser.Feed(text);
    parser.Finish();
    return parser.Peaks();
}

std::string NpySignalHeader(size_t count)
{
    std::string shape = std::to_string(count);
    shape.insert(0, 1, '(');  // not "(" + ...: GCC 12 warns falsely about that concatenation
    shape += ",)";
    std::string out;
    AppendNpyHeader(out, shape);
    return out;
}

std::string NpyMeasurementHeader(size_t count)
{
    std::string shape = std::to_string(count);
    shape.insert(0, "(3, ");
    shape += ')';
    std::string out;
    AppendNpyHeader(out, shape);
    return out;
}

std::string EncodeNpySignal(std::span<const int8_t> samples)
{
    std::string out = NpySignalHeader(samples.size());
    out.append(samples.begin(), samples.end());
    return out;
}

std::string EncodeNpyMeasurement(const std::array<std::vector<int8_t>, 3>& phases)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("EncodeNpyMeasurement: phases of different lengths");
    }
    std::string out = NpyMeasurementHeader(n);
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

}  // namespace Korvane::io
