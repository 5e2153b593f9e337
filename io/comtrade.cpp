#include "comtrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "temporary_file.h"

namespace Korvane::io {

namespace {

constexpr uint64_t kMaxConfigBytes = uint64_t{16} << 20;
constexpr size_t kMaxLineBytes = size_t{16} << 20;
constexpr size_t kBlock = size_t{1} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

std::string LowerText(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

/// A piece of input for a message: quoted, other than printable ASCII as \xNN,
/// cut after 24 bytes.
std::string Quote(std::string_view s)
{
    std::string out = "'";
    for (size_t i = 0; i < s.size() && i < 24; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + (s.size() > 24 ? "...'" : "'");
}

std::string Text(double v)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

/// Shortest text that reads back as `v`, without an exponent: the .cfg
/// fields of rates and multipliers are plain decimals.
std::string FixedText(double v)
{
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

void SplitFields(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(Trim(line.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        line.remove_prefix(comma + 1);
    }
}

/// A finite decimal number, with an optional sign.
bool ParseNumber(std::string_view s, double& v)
{
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+') {
        return false;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

std::optional<double> Number(std::string_view s)
{
    double v = 0.0;
    return ParseNumber(s, v) ? std::optional<double>(v) : std::nullopt;
}

/// Plain decimal digits, at most 18 of them.
std::optional<uint64_t> Unsigned(std::string_view s)
{
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

[[noreturn]] void LineError(uint64_t line, const std::string& problem)
{
    throw FormatError("line " + std::to_string(line) + ": " + problem);
}

/// The lines of a .cfg text, numbered.
class Lines {
public:
    Lines(std::string_view text, uint64_t first) : mText(text), mNumber(first) {}

    bool AtEnd() const { return mText.empty(); }
    uint64_t Number() const { return mNumber; }

    /// The next line, without its line end and trailing blanks.
    std::string_view Next(const char* what)
    {
        if (mText.empty()) {
            LineError(mNumber, std::string("the configuration ends where ") + what + " is expected");
        }
        const size_t end = mText.find('\n');
        std::string_view line = mText.substr(0, end);
        mText.remove_prefix(end == std::string_view::npos ? mText.size() : end + 1);
        ++mNumber;
        return Trim(line);
    }

    /// Whether a non-blank line is left.
    bool MoreText() const
    {
        return std::any_of(mText.begin(), mText.end(), [](char c) { return !IsBlank(c) && c != '\n'; });
    }

    /// Number of the line that Next returned last.
    uint64_t Last() const { return mNumber - 1; }

private:
    std::string_view mText;
    uint64_t mNumber;
};

std::string FieldCount(size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

/// "3A" -> 3 with the letter checked.
std::optional<uint64_t> CountWithLetter(std::string_view s, char letter)
{
    if (s.empty() || Lower(s.back()) != Lower(letter)) {
        return std::nullopt;
    }
    return Unsigned(s.substr(0, s.size() - 1));
}

}  // namespace

uint64_t ComtradeConfig::RecordBytes() const
{
    uint64_t width = 0;
    switch (type) {
    case ComtradeDataType::Ascii: return 0;
    case ComtradeDataType::Binary: width = 2; break;
    case ComtradeDataType::Binary32:
    case ComtradeDataType::Float32: width = 4; break;
    }
    return 8 + width * analog.size() + 2 * ((statusChannels + 15) / 16);
}

ComtradeConfig ParseComtradeConfig(std::string_view text, uint64_t firstLine)
{
    ComtradeConfig c;
    Lines in(text, firstLine);
    std::vector<std::string_view> f;

    SplitFields(in.Next("the station line"), f);
    if (f.size() < 2 || f.size() > 3) {
        LineError(in.Last(), "expected station_name,rec_dev_id,rev_year, found " + FieldCount(f.size()));
    }
    if (f.size() == 3 && !f[2].empty()) {
        const auto year = Unsigned(f[2]);
        if (!year || (*year != 1991 && *year != 1999 && *year != 2013)) {
            LineError(in.Last(), "revision year " + Quote(f[2]) + " is not 1991, 1999 or 2013");
        }
        c.revision = static_cast<int>(*year);
    }

    SplitFields(in.Next("the channel counts"), f);
    uint64_t total = 0;
    uint64_t analog = 0;
    uint64_t status = 0;
    {
        const auto t = f.size() == 3 ? Unsigned(f[0]) : std::nullopt;
        const auto a = f.size() == 3 ? CountWithLetter(f[1], 'A') : std::nullopt;
        const auto d = f.size() == 3 ? CountWithLetter(f[2], 'D') : std::nullopt;
        if (!t || !a || !d) {
            LineError(in.Last(), "expected the channel counts TT,##A,##D");
        }
        total = t.value_or(0);
        analog = a.value_or(0);
        status = d.value_or(0);
    }
    if (total != analog + status) {
        LineError(in.Last(), std::to_string(total) + " channels announced, but " + std::to_string(analog) +
                                 " analog and " + std::to_string(status) + " status channels");
    }

    for (uint64_t i = 1; i <= analog; ++i) {
        SplitFields(in.Next("an analog channel line"), f);
        if (f.size() != 10 && f.size() != 13) {
            LineError(in.Last(), "analog channel " + std::to_string(i) + ": expected 13 fields (10 before 1999), found " +
                                     std::to_string(f.size()));
        }
        if (Unsigned(f[0]) != i) {
            LineError(in.Last(), "analog channel number " + Quote(f[0]) + " where " + std::to_string(i) +
                                     " is expected");
        }
        ComtradeAnalogChannel ch;
        ch.id = std::string(f[1]);
        ch.phase = std::string(f[2]);
        const auto a = Number(f[5]);
        const auto b = Number(f[6]);
        if (!a || !b) {
            LineError(in.Last(), "analog channel " + std::to_string(i) + ": " + Quote(!a ? f[5] : f[6]) +
                                     " is not a number");
        }
        ch.a = *a;
        ch.b = *b;
        c.analog.push_back(std::move(ch));
    }
    for (uint64_t i = 1; i <= status; ++i) {
        SplitFields(in.Next("a status channel line"), f);
        if (f.size() != 3 && f.size() != 5) {
            LineError(in.Last(), "status channel " + std::to_string(i) + ": expected 5 fields (3 before 1999), found " +
                                     std::to_string(f.size()));
        }
        if (Unsigned(f[0]) != i) {
            LineError(in.Last(), "status channel number " + Quote(f[0]) + " where " + std::to_string(i) +
                                     " is expected");
        }
    }
    c.statusChannels = static_cast<size_t>(status);

    const std::string_view lf = in.Next("the line frequency");
    const auto frequency = Number(lf);
    if (!frequency || *frequency < 0) {
        LineError(in.Last(), "line frequency " + Quote(lf) + " is not a number of hertz");
    }
    c.frequency = *frequency;

    const std::string_view nratesText = in.Next("the number of sampling rates");
    const auto nrates = Unsigned(nratesText);
    if (!nrates || *nrates > 999) {
        LineError(in.Last(), "number of sampling rates " + Quote(nratesText) + " is not a whole number in 0..999");
    }
    for (uint64_t i = 0; i < std::max<uint64_t>(*nrates, 1); ++i) {
        SplitFields(in.Next("a sampling rate line"), f);
        double hertz = -1.0;
        uint64_t last = 0;
        {
            const auto l = f.size() == 2 ? Unsigned(f[1]) : std::nullopt;
            if (f.size() != 2 || !ParseNumber(f[0], hertz) || hertz < 0 || !l) {
                LineError(in.Last(), "expected samp,endsamp: a rate in hertz and the segment's last sample");
            }
            last = l.value_or(0);
        }
        if (last == 0) {
            LineError(in.Last(), "last sample 0: the record holds no samples");
        }
        if (last > UINT32_MAX) {
            LineError(in.Last(), "last sample " + std::to_string(last) + " is beyond 4294967295");
        }
        if (!c.rates.empty() && last <= c.rates.back().lastSample) {
            LineError(in.Last(), "last sample " + std::to_string(last) + " does not follow the previous segment's " +
                                     std::to_string(c.rates.back().lastSample));
        }
        if (!c.rates.empty() && hertz != c.rates.front().hertz) {
            LineError(in.Last(), "the sampling rate changes within the record, from " + Text(c.rates.front().hertz) +
                                     " Hz to " + Text(hertz) + " Hz after sample " +
                                     std::to_string(c.rates.back().lastSample) +
                                     "; the phases must be sampled at one rate");
        }
        c.rates.push_back({hertz, last});
    }
    c.samples = c.rates.back().lastSample;

    for (const char* what : {"the first time stamp", "the trigger time stamp"}) {
        SplitFields(in.Next(what), f);
        if (f.size() != 2) {
            LineError(in.Last(), std::string("expected ") + what + " dd/mm/yyyy,hh:mm:ss.ssssss, found " +
                                     FieldCount(f.size()));
        }
    }

    const std::string_view ft = in.Next("the data file type");
    if (EqualNoCase(ft, "ASCII")) {
        c.type = ComtradeDataType::Ascii;
    } else if (EqualNoCase(ft, "BINARY")) {
        c.type = ComtradeDataType::Binary;
    } else if (EqualNoCase(ft, "BINARY32")) {
        c.type = ComtradeDataType::Binary32;
    } else if (EqualNoCase(ft, "FLOAT32")) {
        c.type = ComtradeDataType::Float32;
    } else {
        LineError(in.Last(), "data file type " + Quote(ft) + " is not ASCII, BINARY, BINARY32 or FLOAT32");
    }

    // Lines that the older revisions lack: the time multiplier (1999), the
    // time codes and the time quality (2013).
    if (in.MoreText()) {
        const std::string_view timemult = in.Next("the time multiplier");
        const auto m = Number(timemult);
        if (!m || *m <= 0) {
            LineError(in.Last(), "time multiplier " + Quote(timemult) + " is not a positive number");
        }
        c.timeMultiplier = *m;
    }
    for (int i = 0; i < 2 && in.MoreText(); ++i) {
        SplitFields(in.Next("a time code line"), f);
        if (f.size() != 2) {
            LineError(in.Last(), std::string(i == 0 ? "expected time_code,local_code" : "expected tmq_code,leapsec") +
                                     ", found " + FieldCount(f.size()));
        }
    }
    if (in.MoreText()) {
        while (!in.AtEnd() && Trim(in.Next("")).empty()) {
        }
        LineError(in.Last(), "unexpected text after the configuration");
    }
    return c;
}

std::array<size_t, 3> ChooseComtradeChannels(const ComtradeConfig& config,
                                             const std::optional<std::array<int, 3>>& chosen)
{
    const size_t count = config.analog.size();
    if (chosen) {
        std::array<size_t, 3> out{};
        for (size_t p = 0; p < 3; ++p) {
            const int c = (*chosen)[p];
            if (c < 1 || static_cast<size_t>(c) > count) {
                throw FormatError("channel " + std::to_string(c) + " does not exist: the record has " +
                                  std::to_string(count) + " analog channels");
            }
            out[p] = static_cast<size_t>(c - 1);
        }
        return out;
    }
    if (count < 3) {
        throw FormatError("the record has " + std::to_string(count) +
                          " analog channels; the three phases need three");
    }
    static constexpr std::array<std::array<std::string_view, 3>, 3> kFamilies = {{
        {"A", "B", "C"}, {"L1", "L2", "L3"}, {"R", "S", "T"}}};
    for (const auto& family : kFamilies) {
        std::array<size_t, 3> out{};
        bool complete = true;
        for (size_t p = 0; p < 3 && complete; ++p) {
            const auto it = std::find_if(config.analog.begin(), config.analog.end(),
                                         [&](const ComtradeAnalogChannel& ch) { return EqualNoCase(ch.phase, family[p]); });
            complete = it != config.analog.end();
            if (complete) {
                out[p] = static_cast<size_t>(it - config.analog.begin());
            }
        }
        if (complete) {
            return out;
        }
    }
    return {0, 1, 2};
}

// --- Data --------------------------------------------------------------------

ComtradeDataDecoder::ComtradeDataDecoder(const ComtradeConfig& config, const std::array<size_t, 3>& channels,
                                         uint64_t samples, const std::array<std::span<int8_t>, 3>& out,
                                         uint64_t firstLine)
    : mConfig(config), mChannels(channels), mSamples(samples), mOut(out), mLine(firstLine)
{
    for (size_t p = 0; p < 3; ++p) {
        if (channels[p] >= config.analog.size() || out[p].size() < samples) {
            throw std::invalid_argument("ComtradeDataDecoder: a channel the record lacks or too small a buffer");
        }
    }
}

void ComtradeDataDecoder::Feed(std::string_view piece)
{
    if (mConfig.type != ComtradeDataType::Ascii) {
        const size_t record = static_cast<size_t>(mConfig.RecordBytes());
        if (!mCarry.empty()) {
            const size_t take = std::min(record - mCarry.size(), piece.size());
            mCarry.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (mCarry.size() < record) {
                return;
            }
            if (mDone < mSamples) {
                Binary(mCarry);
            }
            mCarry.clear();
        }
        while (piece.size() >= record && mDone < mSamples) {
            Binary(piece.substr(0, record));
            piece.remove_prefix(record);
        }
        if (mDone < mSamples) {
            mCarry.assign(piece);
        }
        return;
    }
    while (!piece.empty() && mDone < mSamples) {
        const size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
            if (mCarry.size() + piece.size() > kMaxLineBytes) {
                LineError(mLine, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
            }
            mCarry.append(piece);
            return;
        }
        if (mCarry.empty()) {
            AsciiLine(piece.substr(0, end));
        } else {
            mCarry.append(piece.substr(0, end));
            AsciiLine(mCarry);
            mCarry.clear();
        }
        piece.remove_prefix(end + 1);
    }
}

void ComtradeDataDecoder::Finish()
{
    if (mConfig.type == ComtradeDataType::Ascii && !mCarry.empty() && mDone < mSamples) {
        AsciiLine(mCarry);
        mCarry.clear();
    }
    if (mDone < mSamples) {
        if (mConfig.type == ComtradeDataType::Ascii) {
            LineError(mLine, "the data ends where sample " + std::to_string(mDone + 1) + " is expected");
        }
        throw FormatError("the data ends after " + std::to_string(mDone) + " complete samples, where " +
                          std::to_string(mSamples) + " are expected");
    }
}

void ComtradeDataDecoder::Store(size_t phase, double stored, bool missing)
{
    if (missing || !(stored >= -128.0 && stored <= 127.0) || stored != std::trunc(stored)) {
        const std::string where =
            "channel " + std::to_string(mChannels[phase] + 1) + ", sample " + std::to_string(mDone + 1);
        throw FormatError(where + (missing ? std::string(": missing value")
                                           : ": stored value " + Text(stored) + " is not a whole number in -128..127"));
    }
    mOut[phase][mDone] = static_cast<int8_t>(stored);
}

void ComtradeDataDecoder::Sequence(uint64_t number, std::optional<uint64_t> time)
{
    const bool ascii = mConfig.type == ComtradeDataType::Ascii;
    auto fail = [&](const std::string& problem) {
        if (ascii) {
            LineError(mLine, problem);
        }
        throw FormatError("sample " + std::to_string(mDone + 1) + ": " + problem);
    };
    if (mLastNumber && number <= *mLastNumber) {
        fail("sample number " + std::to_string(number) + " does not increase on " + std::to_string(*mLastNumber));
    }
    if (!time && mConfig.rates.front().hertz == 0.0) {
        fail("missing time stamp, which a record without a fixed sampling rate needs");
    }
    if (time && mLastTime && *time < *mLastTime) {
        fail("time stamp " + std::to_string(*time) + " is earlier than the previous " + std::to_string(*mLastTime));
    }
    mLastNumber = number;
    if (time) {
        mLastTime = time;
    }
}

void ComtradeDataDecoder::Binary(std::string_view record)
{
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(static_cast<unsigned char>(record[at + i])) << (8 * i);
        }
        return v;
    };
    const uint32_t time = u32(4);
    Sequence(u32(0), time == 0xFFFFFFFFu ? std::nullopt : std::optional<uint64_t>(time));
    for (size_t p = 0; p < 3; ++p) {
        const size_t ch = mChannels[p];
        switch (mConfig.type) {
        case ComtradeDataType::Binary: {
            const auto bits = static_cast<uint16_t>(static_cast<unsigned char>(record[8 + 2 * ch]) |
                                                    static_cast<unsigned>(static_cast<unsigned char>(record[9 + 2 * ch])) << 8);
            Store(p, static_cast<double>(static_cast<int16_t>(bits)), bits == 0x8000u);
            break;
        }
        case ComtradeDataType::Binary32: {
            const uint32_t bits = u32(8 + 4 * ch);
            Store(p, static_cast<double>(static_cast<int32_t>(bits)), bits == 0x80000000u);
            break;
        }
        case ComtradeDataType::Float32: {
            const uint32_t bits = u32(8 + 4 * ch);
            float v = 0.0f;
            std::memcpy(&v, &bits, sizeof v);
            Store(p, static_cast<double>(v), std::isnan(v));
            break;
        }
        case ComtradeDataType::Ascii: break;
        }
    }
    ++mDone;
}

void ComtradeDataDecoder::AsciiLine(std::string_view line)
{
    thread_local std::vector<std::string_view> f;
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty()) {
        LineError(mLine, "blank line where sample " + std::to_string(mDone + 1) + " is expected");
    }
    SplitFields(trimmed, f);
    if (f.size() != mConfig.AsciiFields()) {
        LineError(mLine, "expected " + std::to_string(mConfig.AsciiFields()) + " fields (n, timestamp, " +
                             std::to_string(mConfig.analog.size()) + " analog, " +
                             std::to_string(mConfig.statusChannels) + " status), found " + std::to_string(f.size()));
    }
    const auto number = Unsigned(f[0]);
    if (!number || *number > UINT32_MAX) {
        LineError(mLine, "sample number " + Quote(f[0]) + " is not a whole number in 1..4294967295");
    }
    std::optional<uint64_t> time;
    if (!f[1].empty()) {
        time = Unsigned(f[1]);
        if (!time) {
            LineError(mLine, "time stamp " + Quote(f[1]) + " is not a whole number");
        }
    }
    Sequence(*number, time);
    for (size_t p = 0; p < 3; ++p) {
        const std::string_view field = f[2 + mChannels[p]];
        if (field.empty()) {
            Store(p, 0.0, true);
        }
        const auto v = Number(field);
        if (!v) {
            throw FormatError("channel " + std::to_string(mChannels[p] + 1) + ", sample " + std::to_string(mDone + 1) +
                              ": " + Quote(field) + " is not a number");
        }
        Store(p, *v, false);
    }
    ++mDone;
    ++mLine;
}

void ComtradeAsciiCounter::Feed(std::string_view piece)
{
    for (char c : piece) {
        if (c == '\n') {
            if (mContent) {
                ++mCount.lines;
                mCount.lastLine = mLine;
                mCount.lastFields = mCommas + 1;
            }
            ++mLine;
            mCommas = 0;
            mContent = false;
        } else if (!IsBlank(c)) {
            mContent = true;
            mCommas += c == ',';
        }
    }
}

ComtradeAsciiCount ComtradeAsciiCounter::Finish()
{
    Feed("\n");
    return mCount;
}

// --- Files -------------------------------------------------------------------

namespace {

std::string Extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return LowerText(path.substr(dot + 1));
}

/// Reads up to `limit` bytes of `fd` from its current offset into `out`.
void ReadUpTo(int fd, uint64_t limit, std::string& out, const std::string& path)
{
    std::string block(kBlock, '\0');
    while (out.size() < limit) {
        const ssize_t got = ::read(fd, block.data(), static_cast<size_t>(std::min<uint64_t>(kBlock, limit - out.size())));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, std::strerror(errno));
        }
        if (got == 0) {
            return;
        }
        out.append(block.data(), static_cast<size_t>(got));
    }
}

class Fd {
public:
    explicit Fd(const std::string& path) : mFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (mFd < 0) {
            throw InputError(path, std::strerror(errno));
        }
        struct stat st{};
        if (::fstat(mFd, &st) != 0) {
            const int error = errno;
            ::close(mFd);
            throw InputError(path, std::strerror(error));
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(mFd);
            throw InputError(path, "is a directory");
        }
        mSize = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    ~Fd() { ::close(mFd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }
    uint64_t Size() const { return mSize; }

private:
    int mFd;
    uint64_t mSize = 0;
};

/// Feeds bytes offset..offset+length of `path` to `sink` in blocks.
template <typename Sink>
void Stream(const std::string& path, uint64_t offset, uint64_t length, Sink&& sink)
{
    Fd fd(path);
    std::string block(kBlock, '\0');
    uint64_t at = offset;
    while (at < offset + length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, offset + length - at));
        const ssize_t got = ::pread(fd.get(), block.data(), want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        sink(std::string_view(block.data(), static_cast<size_t>(got)));
        at += static_cast<uint64_t>(got);
    }
}

/// NAME.dat beside NAME.cfg, the extension in any case (beside a
/// configuration of another name, as --format reads it: NAME.EXT or NAME).
std::string FindData(const std::string& cfg)
{
    const size_t slashAt = cfg.rfind('/');
    const size_t dot = cfg.rfind('.');
    const bool hasDot = dot != std::string::npos && (slashAt == std::string::npos || dot > slashAt);
    const std::string stem = hasDot ? cfg.substr(0, dot + 1) : cfg + ".";
    for (const char* ext : {"dat", "DAT", "Dat"}) {
        struct stat st{};
        if (::stat((stem + ext).c_str(), &st) == 0) {
            return stem + ext;
        }
    }
    const size_t slash = stem.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
    if (DIR* d = ::opendir(dir.c_str())) {
        std::string found;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() == base.size() + 3 && name.compare(0, base.size(), base) == 0 &&
                EqualNoCase(std::string_view(name).substr(base.size()), "dat")) {
                found = stem + name.substr(base.size());
                break;
            }
        }
        ::closedir(d);
        if (!found.empty()) {
            return found;
        }
    }
    throw InputError(cfg, "no data file " + stem + "dat beside it");
}

class ComtradeFile final : public MeasurementFile {
public:
    ComtradeFile(const std::string& path, const OpenOptions& options);

    const std::string& Path() const override { return mPath; }
    size_t Count() const override { return 1; }
    std::string Name(size_t k) const override
    {
        if (k != 0) {
            throw std::out_of_range("measurement " + std::to_string(k) + " of 1");
        }
        return mPath;
    }
    std::vector<std::string> Warnings() const override { return mWarnings; }
    PhaseViews Read(size_t k, PhaseBuffers& buffers) const override;

private:
    void OpenCff();
    void CountSamples(const OpenOptions& options);

    std::string mPath;
    std::string mDataPath;
    ComtradeConfig mConfig;
    std::array<size_t, 3> mChannels{};
    uint64_t mDataOffset = 0;
    uint64_t mDataBytes = 0;
    uint64_t mFirstDataLine = 1;
    uint64_t mSamples = 0;
    std::vector<std::string> mWarnings;
};

// A file of another extension than .cfg and .cff (read so with --format) is a
// .cff when it starts as one, with a section line.
bool StartsAsCff(const std::string& path)
{
    Fd fd(path);
    std::array<char, 3> head{};
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    return got == 3 && std::string_view(head.data(), 3) == "---";
}

ComtradeFile::ComtradeFile(const std::string& path, const OpenOptions& options) : mPath(path)
{
    const std::string ext = Extension(path);
    if (ext == "cff" || (ext != "cfg" && StartsAsCff(path))) {
        OpenCff();
    } else {
        std::string text;
        {
            Fd fd(path);
            ReadUpTo(fd.get(), kMaxConfigBytes + 1, text, path);
        }
        if (text.size() > kMaxConfigBytes) {
            throw InputError(path, "more than " + std::to_string(kMaxConfigBytes) + " bytes of configuration", true);
        }
        try {
            mConfig = ParseComtradeConfig(text);
        } catch (const FormatError& e) {
            throw InputError(path, e.what(), true);
        }
        mDataPath = FindData(path);
        Fd data(mDataPath);
        mDataBytes = data.Size();
    }
    try {
        mChannels = ChooseComtradeChannels(mConfig, options.channels);
    } catch (const FormatError& e) {
        throw InputError(path, e.what(), true);
    }
    CountSamples(options);
}

void ComtradeFile::OpenCff()
{
    // The sections up to the data, each opened by a line "--- file type: X ---".
    mDataPath = mPath;
    Fd fd(mPath);
    std::string text;
    std::string cfg;
    uint64_t cfgLine = 0;
    uint64_t line = 1;
    bool inCfg = false;
    bool seen = false;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        while (end == std::string::npos) {
            const size_t before = text.size();
            if (before > kMaxConfigBytes) {
                throw InputError(mPath, "no data section within the first " + std::to_string(kMaxConfigBytes) +
                                            " bytes", true);
            }
            ReadUpTo(fd.get(), before + kBlock, text, mPath);
            if (text.size() == before) {
                throw InputError(mPath, seen ? "no data section (--- file type: DAT ... ---)"
                                             : "not a COMTRADE .cff file: no section line (--- file type: CFG ---)", true);
            }
            end = text.find('\n', at);
        }
        const std::string_view raw(text.data() + at, end - at);
        const std::string_view trimmed = Trim(raw);
        const uint64_t number = line++;
        at = end + 1;
        const bool header = trimmed.size() >= 6 && trimmed.substr(0, 3) == "---" &&
                            trimmed.substr(trimmed.size() - 3) == "---";
        if (!header) {
            if (!seen) {
                throw InputError(mPath, "line " + std::to_string(number) +
                                            ": not a COMTRADE .cff file: it does not start with --- file type: CFG ---", true);
            }
            if (inCfg) {
                cfg.append(raw);
                cfg += '\n';
            }
            continue;
        }
        const std::string inner = LowerText(Trim(trimmed.substr(3, trimmed.size() - 6)));
        if (inner.rfind("file type:", 0) != 0) {
            throw InputError(mPath, "line " + std::to_string(number) + ": " + Quote(trimmed) + " is not a section line", true);
        }
        const std::string kind(Trim(std::string_view(inner).substr(10)));
        seen = true;
        inCfg = kind == "cfg";
        if (inCfg) {
            cfgLine = number + 1;
            cfg.clear();
            continue;
        }
        if (kind.rfind("dat", 0) != 0) {
            continue;  // INF, HDR and the like
        }
        if (cfgLine == 0) {
            throw InputError(mPath, "line " + std::to_string(number) + ": data section before the CFG section", true);
        }
        try {
            mConfig = ParseComtradeConfig(cfg, cfgLine);
        } catch (const FormatError& e) {
            throw InputError(mPath, e.what(), true);
        }
        std::string_view rest = Trim(std::string_view(kind).substr(3));
        std::optional<uint64_t> declared;
        const size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            declared = Unsigned(Trim(rest.substr(colon + 1)));
            if (!declared) {
                throw InputError(mPath, "line " + std::to_string(number) + ": byte count " +
                                            Quote(Trim(rest.substr(colon + 1))) + " is not a whole number", true);
            }
            rest = Trim(rest.substr(0, colon));
        }
        const bool ascii = rest == "ascii";
        if (ascii != (mConfig.type == ComtradeDataType::Ascii)) {
            throw InputError(mPath, "line " + std::to_string(number) + ": " + Quote(trimmed) + " for a record of type " +
                                        (ascii ? "binary" : "ASCII") + " data", true);
        }
        mDataOffset = at;
        const uint64_t available = fd.Size() > mDataOffset ? fd.Size() - mDataOffset : 0;
        mDataBytes = declared && !ascii ? std::min(*declared, available) : available;
        mFirstDataLine = line;
        return;
    }
}

void ComtradeFile::CountSamples(const OpenOptions& options)
{
    const uint64_t announced = mConfig.samples;
    std::string problem;
    uint64_t complete = 0;
    if (mConfig.type != ComtradeDataType::Ascii) {
        const uint64_t record = mConfig.RecordBytes();
        complete = mDataBytes / record;
        if (mDataBytes != announced * record || complete != announced) {
            problem = "holds " + std::to_string(mDataBytes) + " bytes of data, " + std::to_string(complete) +
                      " complete samples of " + std::to_string(record) + " bytes, where the configuration announces " +
                      std::to_string(announced);
        }
    } else {
        ComtradeAsciiCounter counter(mFirstDataLine);
        Stream(mDataPath, mDataOffset, mDataBytes, [&](std::string_view piece) { counter.Feed(piece); });
        const ComtradeAsciiCount count = counter.Finish();
        const bool lastComplete = count.lines == 0 || count.lastFields == mConfig.AsciiFields();
        complete = count.lines - (lastComplete ? 0 : 1);
        if (!lastComplete) {
            problem = "line " + std::to_string(count.lastLine) + ": expected " + std::to_string(mConfig.AsciiFields()) +
                      " fields, found " + std::to_string(count.lastFields);
        }
        if (complete != announced) {
            problem += (problem.empty() ? "holds " : ", and the data holds ") + std::to_string(complete) +
                       " complete samples, where the configuration announces " + std::to_string(announced);
        }
    }
    mSamples = announced;
    if (problem.empty()) {
        return;
    }
    if (!options.tolerant || complete == 0) {
        throw InputError(mDataPath, problem, true);
    }
    mSamples = complete;
    mWarnings.push_back(mDataPath + ": " + problem + "; " + std::to_string(complete) + " complete samples are used");
}

PhaseViews ComtradeFile::Read(size_t k, PhaseBuffers& buffers) const
{
    if (k != 0) {
        throw std::out_of_range("measurement " + std::to_string(k) + " of 1");
    }
    if (mSamples > UINT32_MAX) {
        throw InputError(mDataPath, std::to_string(mSamples) + " samples are more than 4294967295", true);
    }
    const size_t n = static_cast<size_t>(mSamples);
    const std::array<std::span<int8_t>, 3> out = {buffers[0].Resize(n), buffers[1].Resize(n), buffers[2].Resize(n)};
    ComtradeDataDecoder decoder(mConfig, mChannels, mSamples, out, mFirstDataLine);
    try {
        Stream(mDataPath, mDataOffset, mDataBytes, [&](std::string_view piece) {
            if (decoder.Decoded() < mSamples) {
                decoder.Feed(piece);
            }
        });
        decoder.Finish();
    } catch (const FormatError& e) {
        throw InputError(mDataPath, e.what(), true);
    }
    return {std::span<const int8_t>(out[0]), std::span<const int8_t>(out[1]), std::span<const int8_t>(out[2])};
}

// --- Writer ------------------------------------------------------------------

std::string Clean(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '_';
        }
    }
    return out;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
}

/// A file written under a temporary name beside its path, removed unless
/// committed.
class Pending {
public:
    explicit Pending(std::string path) : mPath(std::move(path))
    {
        mFd = CreateTemporaryBeside(mPath, mTemporary);
        if (mFd < 0) {
            throw InputError(mPath, std::strerror(errno));
        }
    }
    ~Pending()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
        if (!mCommitted) {
            ::unlink(mTemporary.c_str());
        }
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void Write(std::string_view bytes) { WriteAll(mFd, bytes, mPath); }

    /// Flushes and closes the file; Commit renames it.
    void Close()
    {
        const int fd = std::exchange(mFd, -1);
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            throw InputError(mPath, std::strerror(errno));
        }
    }
    void Commit()
    {
        if (::rename(mTemporary.c_str(), mPath.c_str()) != 0) {
            throw InputError(mPath, std::strerror(errno));
        }
        mCommitted = true;
    }

private:
    std::string mPath;
    std::string mTemporary;
    int mFd = -1;
    bool mCommitted = false;
};

}  // namespace

std::unique_ptr<MeasurementFile> OpenComtradeFile(const std::string& path, const OpenOptions& options)
{
    return std::make_unique<ComtradeFile>(path, options);
}

void WriteComtrade(const std::string& cfgPath, const PhaseViews& phases, const ComtradeWriteOptions& options)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("WriteComtrade: the three phases differ in length");
    }
    if (n == 0 || n >= UINT32_MAX) {
        throw std::invalid_argument("WriteComtrade: " + std::to_string(n) + " samples is outside 1..4294967294");
    }
    if (!std::isfinite(options.rate) || options.rate <= 0 || !std::isfinite(1e6 / options.rate) ||
        !std::isfinite(options.frequency) ||
        options.frequency <= 0) {
        throw std::invalid_argument("WriteComtrade: the rate and the frequency must be positive and finite");
    }
    if (Extension(cfgPath) != "cfg") {
        throw std::invalid_argument("WriteComtrade: " + cfgPath + " does not end in .cfg");
    }
    const std::string stem = cfgPath.substr(0, cfgPath.size() - 3);
    const bool upper = cfgPath.substr(cfgPath.size() - 3) == "CFG";
    const std::string datPath = stem + (upper ? "DAT" : "dat");
    std::string device = options.device;
    if (device.empty()) {
        const size_t slash = stem.rfind('/');
        device = stem.substr(slash == std::string::npos ? 0 : slash + 1);
        device.pop_back();
    }

    std::string cfg;
    auto line = [&cfg](const std::string& text) { cfg += text + "\r\n"; };
    line(Clean(options.station) + "," + Clean(device) + ",2013");
    line("3,3A,0D");
    for (int p = 0; p < 3; ++p) {
        const std::string k = std::to_string(p + 1);
        line(k + ",P" + k + "," + static_cast<char>('A' + p) + ",,V,1,0,0,-128,127,1,1,P");
    }
    line(FixedText(options.frequency));
    line("1");
    line(FixedText(options.rate) + "," + std::to_string(n));
    line("01/01/1970,00:00:00.000000");
    line("01/01/1970,00:00:00.000000");
    line("BINARY");
    line(FixedText(1e6 / options.rate));
    line("0,0");
    line("F,0");

    Pending dat(datPath);
    constexpr size_t kRecord = 14;
    constexpr size_t kPerBlock = 1 << 16;
    std::string block;
    block.reserve(kRecord * kPerBlock);
    for (size_t k = 0; k < n; ++k) {
        const auto number = static_cast<uint32_t>(k + 1);
        const auto time = static_cast<uint32_t>(k);
        char record[kRecord];
        for (int i = 0; i < 4; ++i) {
            record[i] = static_cast<char>((number >> (8 * i)) & 0xff);
            record[4 + i] = static_cast<char>((time >> (8 * i)) & 0xff);
        }
        for (size_t p = 0; p < 3; ++p) {
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(phases[p][k]));
            record[8 + 2 * p] = static_cast<char>(v & 0xff);
            record[9 + 2 * p] = static_cast<char>(v >> 8);
        }
        block.append(record, kRecord);
        if (block.size() == kRecord * kPerBlock) {
            dat.Write(block);
            block.clear();
        }
    }
    dat.Write(block);
    dat.Close();

    Pending config(cfgPath);
    config.Write(cfg);
    config.Close();
    dat.Commit();
    config.Commit();
}

}  // namespace Korvane::io
