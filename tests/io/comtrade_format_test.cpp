// The COMTRADE configuration parser, the channel choice and the data decoder,
// from bytes in memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comtrade.h"
#include "comtrade_record.h"

namespace {

using namespace Korvane::io;
using comtrade_test::Measurement;
using comtrade_test::Record;

std::string ConfigError(const std::string& text)
{
    try {
        ParseComtradeConfig(text);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(ComtradeConfig, RevisionsAndTheirVariants)
{
    struct Case {
        std::string name;
        std::function<void(Record&)> change;
        int revision;
    };
    const std::vector<Case> cases = {
        {"2013", [](Record&) {}, 2013},
        {"2013 without the time lines", [](Record& r) { r.timeLines = false; }, 2013},
        {"1999", [](Record& r) { r.revision = 1999; }, 1999},
        {"1991", [](Record& r) { r.revision = 1991; }, 1991},
        {"LF line ends", [](Record& r) { r.lineEnd = "\n"; }, 2013},
        {"trailing blanks", [](Record& r) { r.lineEnd = "  \t\r\n"; }, 2013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r = Measurement(4, 4);
        r.status = 17;
        r.type = "BINARY32";
        c.change(r);
        const ComtradeConfig config = ParseComtradeConfig(r.Cfg() + "\n\n");
        EXPECT_EQ(config.revision, c.revision);
        ASSERT_EQ(config.analog.size(), 4u);
        EXPECT_EQ(config.analog[1].id, "U2");
        EXPECT_EQ(config.analog[2].phase, "C");
        EXPECT_EQ(config.analog[0].a, 0.5);
        EXPECT_EQ(config.statusChannels, 17u);
        EXPECT_EQ(config.samples, 4u);
        EXPECT_EQ(config.type, ComtradeDataType::Binary32);
        EXPECT_EQ(config.RecordBytes(), 8u + 4 * 4 + 2 * 2);
    }
}

TEST(ComtradeConfig, ErrorsNameTheLine)
{
    struct Case {
        std::function<void(std::string&)> change;
        std::string message;
    };
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string& s) {
            const size_t at = s.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            s.replace(at, from.size(), to);
        };
    };
    const std::vector<Case> cases = {
        {replace(",2013\r\n", ",2005\r\n"), "line 1: revision year '2005' is not 1991, 1999 or 2013"},
        {replace("Station,Recorder,2013", "Station"), "line 1: expected station_name,rec_dev_id,rev_year, found 1 field"},
        {replace("3,3A,0D", "4,3A,0D"), "line 2: 4 channels announced, but 3 analog and 0 status channels"},
        {replace("3,3A,0D", "3,3,0D"), "line 2: expected the channel counts TT,##A,##D"},
        {replace("2,U2,B,,V,0.5,1,0,-128,127,1,1,P", "3,U2,B,,V,0.5,1,0,-128,127,1,1,P"),
         "line 4: analog channel number '3' where 2 is expected"},
        {replace("2,U2,B,,V,0.5,1,0,-128,127,1,1,P", "2,U2,B,,V,0.5,1,0,-128,127,1"),
         "line 4: analog channel 2: expected 13 fields (10 before 1999), found 11"},
        {replace("3,U3,C,,V,0.5,1", "3,U3,C,,V,x,1"), "line 5: analog channel 3: 'x' is not a number"},
        {replace("\r\n50\r\n", "\r\nfifty\r\n"), "line 6: line frequency 'fifty' is not a number of hertz"},
        {replace("\r\n1\r\n10000,", "\r\n2\r\n10000,"), "line 9: expected samp,endsamp"},
        {replace("10000,6", "10000,0"), "line 8: last sample 0: the record holds no samples"},
        {replace("10000,6", "10000,4294967296"), "line 8: last sample 4294967296 is beyond 4294967295"},
        {replace("\r\n1\r\n10000,6", "\r\n2\r\n10000,6\r\n10000,4"), "line 9: last sample 4 does not follow the previous segment's 6"},
        {replace("\r\n1\r\n10000,6", "\r\n2\r\n10000,3\r\n20000,6"),
         "line 9: the sampling rate changes within the record, from 10000 Hz to 20000 Hz after sample 3"},
        {replace("01/01/2020,00:00:00.000000", "01/01/2020"), "line 9: expected the first time stamp"},
        {replace("BINARY", "BCD"), "line 11: data file type 'BCD' is not ASCII, BINARY, BINARY32 or FLOAT32"},
        {replace("BINARY\r\n1\r\n", "BINARY\r\n0\r\n"), "line 12: time multiplier '0' is not a positive number"},
        {replace("F,0\r\n", "F,0\r\nmore\r\n"), "line 15: unexpected text after the configuration"},
        {replace("F,0\r\n", "F\r\n"), "line 14: expected tmq_code,leapsec, found 1 field"},
        {[](std::string& s) { s.resize(s.find("50\r\n")); }, "line 6: the configuration ends where the line frequency"},
    };
    for (const Case& c : cases) {
        std::string text = Measurement(6).Cfg();
        c.change(text);
        const std::string message = ConfigError(text);
        EXPECT_NE(message.find(c.message), std::string::npos) << "expected: " << c.message << "\n  gave: " << message;
    }
}

TEST(ComtradeConfig, SeveralSegmentsAtOneRate)
{
    Record r = Measurement(6);
    r.rates = {"10000,2", "10000,5", "10000,6"};
    const ComtradeConfig config = ParseComtradeConfig(r.Cfg());
    EXPECT_EQ(config.rates.size(), 3u);
    EXPECT_EQ(config.samples, 6u);
}

TEST(ComtradeChannels, PhaseFieldsThenFirstThreeThenChosen)
{
    struct Case {
        std::vector<std::string> phases;
        std::optional<std::array<int, 3>> chosen;
        std::array<size_t, 3> expected;
    };
    const std::vector<Case> cases = {
        {{"A", "B", "C"}, {}, {0, 1, 2}},
        {{"N", "c", "b", "a"}, {}, {3, 2, 1}},
        {{"L3", "L2", "L1", "X"}, {}, {2, 1, 0}},
        {{"T", "S", "R"}, {}, {2, 1, 0}},
        {{"A", "B", "L1", "L2", "L3"}, {}, {2, 3, 4}},  // A, B without C: the next family
        {{"A", "A", "B", "C"}, {}, {0, 2, 3}},          // the first of each phase
        {{"x", "y", "z", "w"}, {}, {0, 1, 2}},
        {{"A", "B", "C", "D"}, std::array<int, 3>{4, 1, 2}, {3, 0, 1}},
    };
    for (const Case& c : cases) {
        ComtradeConfig config;
        for (const std::string& p : c.phases) {
            config.analog.push_back({"id", p, 1.0, 0.0});
        }
        EXPECT_EQ(ChooseComtradeChannels(config, c.chosen), c.expected) << c.phases.size() << " " << c.phases[0];
    }
    ComtradeConfig two;
    two.analog.resize(2);
    EXPECT_THROW(ChooseComtradeChannels(two, std::nullopt), FormatError);
    ComtradeConfig four;
    four.analog.resize(4);
    EXPECT_THROW(ChooseComtradeChannels(four, std::array<int, 3>{1, 2, 5}), FormatError);
    EXPECT_THROW(ChooseComtradeChannels(four, std::array<int, 3>{0, 2, 3}), FormatError);
}

/// The samples of `r`'s channels 0..2 decoded from its .dat fed in pieces of `step` bytes.
std::array<std::vector<int8_t>, 3> Decode(const Record& r, size_t step, uint64_t samples = 0)
{
    const ComtradeConfig config = ParseComtradeConfig(r.Cfg());
    samples = samples == 0 ? config.samples : samples;
    std::array<std::vector<int8_t>, 3> out;
    for (auto& o : out) {
        o.resize(samples);
    }
    ComtradeDataDecoder decoder(config, {0, 1, 2}, samples, {out[0], out[1], out[2]});
    const std::string dat = r.Dat();
    for (size_t at = 0; at < dat.size(); at += step) {
        decoder.Feed(std::string_view(dat).substr(at, step));
    }
    decoder.Finish();
    return out;
}

std::string DecodeError(const Record& r)
{
    try {
        Decode(r, 7);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "(decoded)";
}

TEST(ComtradeData, EachTypeInPiecesOfAnySize)
{
    for (const std::string type : {"ASCII", "BINARY", "BINARY32", "FLOAT32"}) {
        Record r = Measurement(300, 4);
        r.type = type;
        r.status = 20;  // two status words per sample, read past
        std::array<std::vector<int8_t>, 3> expected;
        for (size_t p = 0; p < 3; ++p) {
            for (double v : r.values[p]) {
                expected[p].push_back(static_cast<int8_t>(v));
            }
        }
        for (size_t step : {size_t{1}, size_t{5}, size_t{4096}}) {
            EXPECT_EQ(Decode(r, step), expected) << type << " in pieces of " << step;
        }
    }
}

TEST(ComtradeData, ErrorsNameChannelAndSample)
{
    struct Case {
        std::string type;
        std::function<void(Record&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"BINARY", [](Record& r) { r.values[1][4] = 128; }, "channel 2, sample 5: stored value 128 is not a whole number in -128..127"},
        {"BINARY32", [](Record& r) { r.values[2][0] = -129; }, "channel 3, sample 1: stored value -129"},
        {"ASCII", [](Record& r) { r.values[0][3] = 1.5; }, "channel 1, sample 4: stored value 1.5 is not a whole number"},
        {"FLOAT32", [](Record& r) { r.values[0][2] = 0.25; }, "channel 1, sample 3: stored value 0.25"},
        {"BINARY", [](Record& r) { r.values[2][5] = -32768; }, "channel 3, sample 6: missing value"},
        {"BINARY32", [](Record& r) { r.values[0][1] = -2147483648.0; }, "channel 1, sample 2: missing value"},
        {"FLOAT32", [](Record& r) { r.values[1][1] = std::nan(""); }, "channel 2, sample 2: missing value"},
        {"BINARY", [](Record& r) { r.numbers = {1, 2, 3, 3, 4, 5}; }, "sample 4: sample number 3 does not increase on 3"},
        {"ASCII", [](Record& r) { r.numbers = {1, 2, 1, 3, 4, 5}; }, "line 3: sample number 1 does not increase on 2"},
        {"ASCII", [](Record& r) { r.times = {0, 10, 20, 15, 40, 50}; }, "line 4: time stamp 15 is earlier than the previous 20"},
        {"BINARY", [](Record& r) { r.times = {0, 10, 20, 30, 40, 5}; }, "sample 6: time stamp 5 is earlier"},
        {"ASCII", [](Record& r) { r.rates = {"0,6"}; r.times = {0, 10, -1, 30, 40, 50}; }, "line 3: missing time stamp"},
        {"BINARY", [](Record& r) { r.rates = {"0,6"}; r.times = {-1, 10, 20, 30, 40, 50}; }, "sample 1: missing time stamp"},
    };
    for (const Case& c : cases) {
        Record r = Measurement(6);
        r.type = c.type;
        c.change(r);
        const std::string message = DecodeError(r);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.type << ": expected: " << c.message
                                                              << "\n  gave: " << message;
    }
    // Missing time stamps are fine at a fixed rate; equal ones too.
    Record r = Measurement(6);
    r.times = {0, -1, 20, 20, -1, 50};
    EXPECT_EQ(DecodeError(r), "(decoded)");
}

TEST(ComtradeData, AsciiLineErrors)
{
    Record r = Measurement(6);
    r.type = "ASCII";
    const ComtradeConfig config = ParseComtradeConfig(r.Cfg());
    struct Case {
        std::string dat;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1,0,1,2,3\n2,0,1,2\n", "line 2: expected 5 fields (n, timestamp, 3 analog, 0 status), found 4"},
        {"1,0,1,2,3\n\n2,0,1,2,3\n", "line 2: blank line where sample 2 is expected"},
        {"1,0,1,,3\n", "channel 2, sample 1: missing value"},
        {"1,0,1,x,3\n", "channel 2, sample 1: 'x' is not a number"},
        {"a,0,1,2,3\n", "line 1: sample number 'a' is not a whole number"},
        {"1,-5,1,2,3\n", "line 1: time stamp '-5' is not a whole number"},
        {"1,0,1,2,3\n2,1,1,2,3", "line 3: the data ends where sample 3 is expected"},
    };
    for (const Case& c : cases) {
        std::array<std::vector<int8_t>, 3> out;
        for (auto& o : out) {
            o.resize(3);
        }
        std::string message = "(decoded)";
        try {
            ComtradeDataDecoder decoder(config, {0, 1, 2}, 3, {out[0], out[1], out[2]});
            decoder.Feed(c.dat);
            decoder.Finish();
        } catch (const FormatError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << "expected: " << c.message << "\n  gave: " << message;
    }
}

}  // namespace
