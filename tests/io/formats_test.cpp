#include "formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Korvane::io::FormatError;
using Korvane::io::ParseCsvSignal;
using Korvane::io::ParseNpyMeasurement;
using Korvane::io::ParseNpySignal;
using Korvane::io::ParsePeakFile;

// A .npy file of the given version with `dict` as its header, unpadded.
std::string Npy(int major, const std::string& dict, const std::string& data)
{
    std::string out = "\x93NUMPY";
    out += static_cast<char>(major);
    out += '\0';
    const size_t n = dict.size();
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    if (major > 1) {
        out += static_cast<char>((n >> 16) & 0xff);
        out += static_cast<char>((n >> 24) & 0xff);
    }
    return out + dict + data;
}

std::string Dict(const std::string& descr, const std::string& order, const std::string& shape)
{
    return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }\n";
}

std::string What(auto&& parse)
{
    try {
        parse();
    } catch (const FormatError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(NpyTest, ReadsEveryVersionAndHeaderSpelling)
{
    const std::vector<int8_t> expected = {1, -2, 127, -128};
    const std::string data = "\x01\xfe\x7f\x80";
    for (int major : {1, 2, 3}) {
        EXPECT_EQ(ParseNpySignal(Npy(major, Dict("|i1", "False", "(4,)"), data)), expected) << major;
    }
    // Key order, double quotes, no trailing comma, Fortran order of a 1-D array.
    EXPECT_EQ(ParseNpySignal(Npy(1, "{\"shape\":(4,),\"fortran_order\":True,\"descr\":\"i1\"}", data)),
              expected);
    EXPECT_TRUE(ParseNpySignal(Npy(1, Dict("|i1", "False", "(0,)"), "")).empty());
}

TEST(NpyTest, RoundTripsWhatTheToolWrites)
{
    const std::vector<int8_t> signal = {5, -6, 7};
    const std::string file = Korvane::io::EncodeNpySignal(signal);
    EXPECT_EQ((file.size() - 3) % 64, 0u) << "data must start on a 64-byte boundary";
    EXPECT_EQ(ParseNpySignal(file), signal);

    const std::array<std::vector<int8_t>, 3> phases = {{{1, 2}, {3, 4}, {5, 6}}};
    EXPECT_EQ(ParseNpyMeasurement(Korvane::io::EncodeNpyMeasurement(phases)), phases);
    EXPECT_EQ(Korvane::io::EncodeCsvSignal(signal), "5\n-6\n7\n");
}

TEST(NpyTest, MeasurementRowsAreThePhases)
{
    const auto phases = ParseNpyMeasurement(Npy(2, Dict("|i1", "False", "(3, 2)"), "abcdef"));
    EXPECT_EQ(phases[0], (std::vector<int8_t>{'a', 'b'}));
    EXPECT_EQ(phases[1], (std::vector<int8_t>{'c', 'd'}));
    EXPECT_EQ(phases[2], (std::vector<int8_t>{'e', 'f'}));
}

TEST(NpyTest, RejectsMalformedFiles)
{
    const std::string good = Dict("|i1", "False", "(4,)");
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {"", "empty file"},
        {"PK\x03\x04 zip", "not a .npy file (no \\x93NUMPY signature)"},
        {"\x93NUMPY\x01", "truncated .npy header"},
        {std::string("\x93NUMPY\x04\x00\x00\x00", 10), "unsupported .npy version 4.0"},
        {Npy(1, good, "1234").substr(0, 30), "truncated .npy header: 58 bytes announced, 20 present"},
        {Npy(1, Dict("<f4", "False", "(1,)"), "1234"), "dtype '<f4' is not int8 ('|i1')"},
        {Npy(1, Dict("|u1", "False", "(4,)"), "1234"), "dtype '|u1' is not int8 ('|i1')"},
        {Npy(1, Dict("|i1", "False", "(2, 2)"), "1234"), "shape (2, 2) is not one-dimensional"},
        {Npy(1, Dict("|i1", "False", "()"), "1"), "shape () is not one-dimensional"},
        {Npy(1, good, "123"), "truncated data: shape (4,) needs 4 bytes, the file holds 3"},
        {Npy(1, good, "12345"), "extra data: shape (4,) needs 4 bytes, the file holds 5"},
        {Npy(1, "{'descr': '|i1', 'shape': (4,)}", "1234"),
         "bad .npy header: header lacks 'descr', 'fortran_order' or 'shape'"},
        {Npy(1, "{'descr': '|i1', 'fortran_order': False, 'shape': (4,), 'x': 1}", "1234"),
         "bad .npy header: unexpected key 'x'"},
        {Npy(1, "{'descr': '|i1', 'fortran_order': False, 'shape': (-4,)}", "1234"),
         "bad .npy header: shape entries must be non-negative integers"},
        {Npy(1, "{'descr': '|i1', 'fortran_order': 0, 'shape': (4,)}", "1234"),
         "bad .npy header: 'fortran_order' is neither True nor False"},
        {Npy(1, "{'descr': '|i1', 'fortran_order': False, 'shape': (4,)", "1234"),
         "bad .npy header: expected ',' or '}'"},
        {Npy(1, Dict("|i1", "False", "(99999999999, 99999999999)"), ""),
         "shape (99999999999, 99999999999) is too large"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(What([&] { ParseNpySignal(c.file); }), c.error) << c.file;
    }
}

TEST(NpyTest, MeasurementNeedsThreeRowsInCOrder)
{
    EXPECT_EQ(What([] { ParseNpyMeasurement(Npy(1, Dict("|i1", "False", "(6,)"), "123456")); }),
              "shape (6,) is not (3, N)");
    EXPECT_EQ(What([] { ParseNpyMeasurement(Npy(1, Dict("|i1", "False", "(2, 3)"), "123456")); }),
              "shape (2, 3) is not (3, N)");
    EXPECT_EQ(What([] { ParseNpyMeasurement(Npy(1, Dict("|i1", "True", "(3, 2)"), "123456")); }),
              "Fortran order is not supported; save the array in C order");
}

TEST(CsvTest, AcceptsAnyMixOfSeparatorsAndComments)
{
    EXPECT_EQ(ParseCsvSignal("1, -2\t3\r\n# note, 99\n4,,5 # 6\n+7\n-128 127"),
              (std::vector<int8_t>{1, -2, 3, 4, 5, 7, -128, 127}));
    EXPECT_TRUE(ParseCsvSignal("").empty());
    EXPECT_TRUE(ParseCsvSignal("# only a comment\r\n\n").empty());
}

TEST(CsvTest, NamesTheLineOfABadValue)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1\n2\n128\n", "line 3: value 128 is outside -128..127"},
        {"-129", "line 1: value -129 is outside -128..127"},
        {"1\r\n99999999999999999999999", "line 2: value 99999999999999999999999 is outside -128..127"},
        {"1\n# x\nabc", "line 3: 'abc' is not an integer"},
        {"1.5", "line 1: '1.5' is not an integer"},
        {"0x10", "line 1: '0x10' is not an integer"},
        {"1;2", "line 1: '1;2' is not an integer"},
        {"-", "line 1: '-' is not an integer"},
        {std::string("5\0", 2), "line 1: '5\\x00' is not an integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(What([&c] { ParseCsvSignal(c.first); }), c.second) << c.first;
    }
}

TEST(PeakFileTest, ReadsHeaderCommentsAndBothLineForms)
{
    const auto peaks = ParsePeakFile("# written by hand\n\norder,maxSize\r\n10\n 20 , -3 \r\n# x\n-5,32767 # last\n");
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].order, 10);
    EXPECT_EQ(peaks[0].maxSize, 0);
    EXPECT_EQ(peaks[1].order, 20);
    EXPECT_EQ(peaks[1].maxSize, -3);
    EXPECT_EQ(peaks[2].order, -5);
    EXPECT_EQ(peaks[2].maxSize, 32767);
    EXPECT_TRUE(ParsePeakFile("order\n").empty());
    EXPECT_EQ(ParsePeakFile("2147483647,-32768\n-2147483648").size(), 2u);
}

TEST(PeakFileTest, RejectsValuesThatDoNotFit)
{
    const std::pair<std::string, std::string> cases[] = {
        {"2147483648", "line 1: order 2147483648 does not fit a 32-bit signed integer"},
        {"1\n-2147483649,0", "line 2: order -2147483649 does not fit a 32-bit signed integer"},
        {"Order\n1,32768", "line 2: maxSize 32768 does not fit a 16-bit signed integer"},
        {"1,-32769", "line 1: maxSize -32769 does not fit a 16-bit signed integer"},
        {"1\norder", "line 2: order 'order' is not an integer"},
        {"1,", "line 1: maxSize '' is not an integer"},
        {"1,2,3", "line 1: maxSize '2,3' is not an integer"},
        {"1.0", "line 1: order '1.0' is not an integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(What([&c] { ParsePeakFile(c.first); }), c.second) << c.first;
    }
}

TEST(PeakFileTest, HeaderOnlyFromTheColumnNames)
{
    const std::pair<std::string, size_t> cases[] = {
        {"+120,14\n135", 2},                    // a signed first line is a peak
        {"\xef\xbb\xbf" "ORDER, MAXSIZE\r5\r6\r", 2},  // mark, any case, CR line ends
        {"# c\n\n Order \n7\n", 1},
        {"\xef\xbb\xbf# c\r\n1", 1},
        {"", 0},
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(ParsePeakFile(text).size(), count) << text;
    }
    const std::pair<std::string, std::string> bad[] = {
        {"junk", "line 1: order 'junk' is not an integer"},
        {"order,size\n1", "line 1: order 'order' is not an integer"},
        {"1\norder", "line 2: order 'order' is not an integer"},
        {"1\r\n\r\n2\r3\n\nx", "line 6: order 'x' is not an integer"},
        {std::string("\0\0", 2), "line 1: order '\\x00\\x00' is not an integer"},
        {"\xef\xbb" "1", "line 1: order '\\xef\\xbb1' is not an integer"},
        {std::string(70000, ' ') + "1", "line 1: '                        ...' is longer than 65536 bytes"},
    };
    for (const auto& [text, error] : bad) {
        EXPECT_EQ(What([&] { ParsePeakFile(text); }), error) << text.substr(0, 40);
    }
}

// Fed in pieces of every size, the text readers give what they give for the
// whole text, line numbers and errors included.
TEST(TextReaders, PiecesReadLikeTheWhole)
{
    const std::string texts[] = {
        "\xef\xbb\xbf" "1,2\r\n3\r4 # c\r\n\n5",
        "order,maxSize\r\n10,1\r\r20 , -3 # x\n30\n",
        "1\r\n2\r\nbad\r\n",
        "\xef\xbb" "1",
        "1\n2\n" + std::string(40, '9') + "\n",
    };
    for (const std::string& text : texts) {
        const std::string whole = What([&] { ParseCsvSignal(text); });
        const std::string wholePeaks = What([&] { ParsePeakFile(text); });
        for (size_t piece = 1; piece <= 4; ++piece) {
            Korvane::io::CsvSignalParser csv;
            Korvane::io::PeakFileParser peaks;
            const std::string got = What([&] {
                for (size_t i = 0; i < text.size(); i += piece) {
                    csv.Feed(std::string_view(text).substr(i, piece));
                }
                if (csv.Finish() != ParseCsvSignal(text)) {
                    throw FormatError("different samples");
                }
            });
            EXPECT_EQ(got, whole) << piece << " " << text;
            const std::string gotPeaks = What([&] {
                for (size_t i = 0; i < text.size(); i += piece) {
                    peaks.Feed(std::string_view(text).substr(i, piece));
                }
                peaks.Finish();
                if (peaks.Peaks().size() != ParsePeakFile(text).size()) {
                    throw FormatError("different peaks");
                }
            });
            EXPECT_EQ(gotPeaks, wholePeaks) << piece << " " << text;
        }
    }
    // Keeping the first peaks still checks every line.
    Korvane::io::PeakFileParser first(2);
    first.Feed("1\n2\n3\n4\n");
    first.Finish();
    EXPECT_EQ(first.Peaks().size(), 2u);
    EXPECT_EQ(first.Count(), 4u);
    Korvane::io::PeakFileParser late(1);
    EXPECT_EQ(What([&] { late.Feed("1\n2\nx\n"); late.Finish(); }), "line 3: order 'x' is not an integer");
}

TEST(CsvTest, ByteOrderMarkAndCrLineEnds)
{
    EXPECT_EQ(ParseCsvSignal("\xef\xbb\xbf" "1\r2\r\n3"), (std::vector<int8_t>{1, 2, 3}));
    EXPECT_EQ(What([] { ParseCsvSignal("1\r2\rx"); }), "line 3: 'x' is not an integer");
    EXPECT_EQ(What([] { ParseCsvSignal("1 \xef\xbb\xbf"); }), "line 1: '\\xef\\xbb\\xbf' is not an integer");
    EXPECT_EQ(What([] { ParseCsvSignal(std::string(30, 'x')); }), "line 1: 'xxxxxxxxxxxxxxxxxxxxxxxx...' is not an integer");
}

TEST(DecimalTest, PlainDecimalOnly)
{
    using Korvane::io::ParseDecimal;
    const struct {
        std::string text;
        int64_t min, max, value;
    } good[] = {
        {"0", 0, 10, 0},          {"010", 0, 10, 10},
        {"-5", -10, 10, -5},      {"+5", -10, 10, 5},
        {"-0", -10, 10, 0},       {"4294967295", 0, 4294967295, 4294967295},
        {"-2147483648", -2147483648, 2147483647, -2147483648},
    };
    for (const auto& c : good) {
        EXPECT_EQ(ParseDecimal(c.text, c.min, c.max), c.value) << c.text;
    }
    const std::pair<std::string, std::string> bad[] = {
        {"", "'' is not a decimal integer"},
        {"+5", "'+5' is not a decimal integer"},  // unsigned: no sign
        {"-5", "'-5' is not a decimal integer"},
        {"0x10", "'0x10' is not a decimal integer"},
        {" 5", "' 5' is not a decimal integer"},
        {"5\n", "'5\\x0a' is not a decimal integer"},
        {"1e3", "'1e3' is not a decimal integer"},
        {"4294967296", "4294967296 is outside 0..4294967295"},
        {std::string(40, '9'), "999999999999999999999999... is outside 0..4294967295"},
    };
    for (const auto& [text, error] : bad) {
        EXPECT_EQ(What([&] { ParseDecimal(text, 0, 4294967295); }), error) << text;
    }
    EXPECT_EQ(What([] { ParseDecimal("--5", -9, 9); }), "'--5' is not a decimal integer");
    EXPECT_EQ(What([] { ParseDecimal("-10", -9, 9); }), "-10 is outside -9..9");
}

}  // namespace
