// COMTRADE records on disk: .cfg with .dat and .cff, each data type, the
// sample count against the data's size, the tolerant mode, and the writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comtrade.h"
#include "comtrade_record.h"
#include "scratch_dir.h"

namespace {

using namespace Korvane::io;
using comtrade_test::Measurement;
using comtrade_test::Record;
namespace fs = std::filesystem;
using korvane_test::ScratchDir;

void Put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::array<std::vector<int8_t>, 3> Expected(const Record& r, std::array<size_t, 3> channels = {0, 1, 2})
{
    std::array<std::vector<int8_t>, 3> out;
    for (size_t p = 0; p < 3; ++p) {
        for (double v : r.values[channels[p]]) {
            out[p].push_back(static_cast<int8_t>(v));
        }
    }
    return out;
}

std::array<std::vector<int8_t>, 3> ReadAll(const MeasurementFile& file)
{
    PhaseBuffers buffers;
    const PhaseViews views = file.Read(0, buffers);
    std::array<std::vector<int8_t>, 3> out;
    for (size_t p = 0; p < 3; ++p) {
        out[p].assign(views[p].begin(), views[p].end());
    }
    return out;
}

std::string OpenError(const std::string& path, const OpenOptions& options = {})
{
    try {
        const auto file = OpenComtradeFile(path, options);
        PhaseBuffers buffers;
        file->Read(0, buffers);
    } catch (const InputError& e) {
        return e.File() + ": " + e.what();
    }
    return "(read)";
}

TEST(ComtradeFile, EachTypeAsCfgWithDatAndAsCff)
{
    const ScratchDir dir("comtrade");
    for (const int revision : {1999, 2013}) {
        for (const std::string type : {"ASCII", "BINARY", "BINARY32", "FLOAT32"}) {
            SCOPED_TRACE(type + " " + std::to_string(revision));
            // Channel 1 is a neutral; the phases are named in the order C, A, B.
            Record r = Measurement(2500, 5);
            r.revision = revision;
            r.type = type;
            r.phases = {"N", "C", "A", "B", "V"};
            r.status = 3;
            const auto expected = Expected(r, {2, 3, 1});

            Put(dir / "rec.cfg", r.Cfg());
            Put(dir / "rec.dat", r.Dat());
            const auto pair = OpenComtradeFile(dir / "rec.cfg");
            EXPECT_EQ(pair->Count(), 1u);
            EXPECT_EQ(pair->Name(0), dir / "rec.cfg");
            EXPECT_TRUE(pair->Warnings().empty());
            EXPECT_EQ(ReadAll(*pair), expected);

            if (revision == 2013) {
                Put(dir / "rec.cff", r.Cff());
                EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "rec.cff")), expected);
            }
        }
    }
}

TEST(ComtradeFile, ExtensionCaseAndChosenChannels)
{
    const ScratchDir dir("comtrade");
    Record r = Measurement(100, 4);
    r.revision = 1991;
    r.type = "ASCII";
    r.lineEnd = "\n";
    Put(dir / "UPPER.CFG", r.Cfg());
    Put(dir / "UPPER.DAT", r.Dat());
    Put(dir / "mixed.cfg", r.Cfg());
    Put(dir / "mixed.dAt", r.Dat());
    EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "UPPER.CFG")), Expected(r));
    EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "mixed.cfg")), Expected(r));

    OpenOptions options;
    options.channels = std::array<int, 3>{4, 4, 1};
    EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "mixed.cfg", options)), Expected(r, {3, 3, 0}));
    options.channels = std::array<int, 3>{1, 2, 5};
    EXPECT_EQ(OpenError(dir / "mixed.cfg", options),
              dir / "mixed.cfg" + ": channel 5 does not exist: the record has 4 analog channels");

    Put(dir / "alone.cfg", r.Cfg());
    EXPECT_EQ(OpenError(dir / "alone.cfg"), dir / "alone.cfg" + ": no data file " + dir / "alone.dat beside it");
}

TEST(ComtradeFile, ErrorsNameTheFileAndPlace)
{
    const ScratchDir dir("comtrade");
    Record good = Measurement(10);
    Put(dir / "g.cfg", good.Cfg());

    Record bad = good;
    bad.values[1][6] = 300;
    Put(dir / "g.dat", bad.Dat());
    EXPECT_EQ(OpenError(dir / "g.cfg"),
              dir / "g.dat" + ": channel 2, sample 7: stored value 300 is not a whole number in -128..127");

    // In a .cff, lines count from the top of the .cff.
    std::string cff = good.Cff();
    cff.replace(cff.find("BINARY\r\n"), 6, "BINARY16");
    Put(dir / "c.cff", cff);
    EXPECT_EQ(OpenError(dir / "c.cff"),
              dir / "c.cff" + ": line 12: data file type 'BINARY16' is not ASCII, BINARY, BINARY32 or FLOAT32");

    Record ascii = good;
    ascii.type = "ASCII";
    ascii.values[2][3] = 2.5;
    Put(dir / "a.cff", ascii.Cff());
    EXPECT_EQ(OpenError(dir / "a.cff"), dir / "a.cff" + ": channel 3, sample 4: stored value 2.5 is not a whole number in -128..127");

    Put(dir / "text.cff", "just text\n");
    EXPECT_NE(OpenError(dir / "text.cff").find("not a COMTRADE .cff file"), std::string::npos);
    std::string noData = good.Cff();
    noData.resize(noData.find("--- file type: DAT"));
    Put(dir / "nodata.cff", noData);
    EXPECT_NE(OpenError(dir / "nodata.cff").find("no data section"), std::string::npos);
    std::string mismatch = good.Cff();
    mismatch.replace(mismatch.find("DAT BINARY: 140"), 15, "DAT ASCII");
    Put(dir / "mismatch.cff", mismatch);
    EXPECT_NE(OpenError(dir / "mismatch.cff").find("for a record of type binary data"), std::string::npos);
}

TEST(ComtradeFile, SampleCountAgainstTheData)
{
    const ScratchDir dir("comtrade");
    struct Case {
        std::string type;
        int change;            // samples added to (or cut from) the .dat; 0: a torn last sample
        std::string message;   // without the tolerant mode
        uint64_t tolerated;    // samples read with it
    };
    const std::vector<Case> cases = {
        {"BINARY", -3, "holds 98 bytes of data, 7 complete samples of 14 bytes, where the configuration announces 10", 7},
        {"BINARY", +2, "holds 168 bytes of data, 12 complete samples", 12},
        {"BINARY", 0, "holds 135 bytes of data, 9 complete samples", 9},
        {"FLOAT32", -1, "holds 180 bytes of data, 9 complete samples of 20 bytes", 9},
        {"ASCII", -4, "holds 6 complete samples, where the configuration announces 10", 6},
        {"ASCII", +1, "holds 11 complete samples", 11},
        {"ASCII", 0, "line 10: expected 5 fields, found 3, and the data holds 9 complete samples", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.change));
        Record announced = Measurement(10);
        announced.type = c.type;
        Record actual = Measurement(static_cast<size_t>(10 + c.change));
        actual.type = c.type;
        std::string dat = actual.Dat();
        if (c.change == 0) {
            dat.resize(c.type == "ASCII" ? dat.rfind(',', dat.rfind(',') - 1) : dat.size() - 5);
        }
        Put(dir / "n.cfg", announced.Cfg());
        Put(dir / "n.dat", dat);
        const std::string strict = OpenError(dir / "n.cfg");
        EXPECT_EQ(strict.rfind(dir / "n.dat: " + c.message, 0), 0u) << strict;

        OpenOptions tolerant;
        tolerant.tolerant = true;
        const auto file = OpenComtradeFile(dir / "n.cfg", tolerant);
        ASSERT_EQ(file->Warnings().size(), 1u);
        EXPECT_EQ(file->Warnings()[0].rfind(dir / "n.dat: ", 0), 0u) << file->Warnings()[0];
        EXPECT_NE(file->Warnings()[0].find(std::to_string(c.tolerated) + " complete samples are used"),
                  std::string::npos);
        const auto samples = ReadAll(*file);
        auto expected = Expected(actual);
        for (auto& e : expected) {
            e.resize(c.tolerated);
        }
        EXPECT_EQ(samples, expected);
    }

    // Nothing complete is an error even so.
    Record empty = Measurement(10);
    Put(dir / "e.cfg", empty.Cfg());
    Put(dir / "e.dat", "");
    OpenOptions tolerant;
    tolerant.tolerant = true;
    EXPECT_NE(OpenError(dir / "e.cfg", tolerant).find("0 complete samples"), std::string::npos);
}

TEST(ComtradeWrite, RoundTripAndTheConfigurationWritten)
{
    const ScratchDir dir("comtrade");
    const Record r = Measurement(5000);
    const auto phases = Expected(r);
    const PhaseViews views = {phases[0], phases[1], phases[2]};
    WriteComtrade(dir / "m1.cfg", views);
    EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "m1.cfg")), phases);
    EXPECT_EQ(fs::file_size(dir / "m1.dat"), 5000u * 14);

    const std::string cfg = Get(dir / "m1.cfg");
    for (const std::string line : {"Korvane,m1,2013\r\n", "3,3A,0D\r\n", "1,P1,A,,V,1,0,0,-128,127,1,1,P\r\n",
                                   "3,P3,C,", "\r\n50\r\n1\r\n40000000,5000\r\n", "\r\nBINARY\r\n0.025\r\n0,0\r\nF,0\r\n"}) {
        EXPECT_NE(cfg.find(line), std::string::npos) << line;
    }
    const ComtradeConfig config = ParseComtradeConfig(cfg);
    EXPECT_EQ(config.revision, 2013);
    EXPECT_EQ(config.rates[0].hertz, 40e6);

    ComtradeWriteOptions options;
    options.rate = 1e6;
    options.frequency = 60;
    options.station = "Sub,station";
    WriteComtrade(dir / "UP.CFG", views, options);
    EXPECT_TRUE(fs::exists(dir / "UP.DAT"));
    const ComtradeConfig up = ParseComtradeConfig(Get(dir / "UP.CFG"));
    EXPECT_EQ(up.frequency, 60);
    EXPECT_EQ(up.timeMultiplier, 1);
    EXPECT_EQ(Get(dir / "UP.CFG").rfind("Sub_station,UP,2013\r\n", 0), 0u);
    EXPECT_EQ(ReadAll(*OpenComtradeFile(dir / "UP.CFG")), phases);
}

TEST(ComtradeWrite, CallerErrorsWriteNothing)
{
    const ScratchDir dir("comtrade");
    const std::vector<int8_t> a(10), b(9);
    ComtradeWriteOptions badRate;
    badRate.rate = 0;
    ComtradeWriteOptions badFrequency;
    badFrequency.frequency = std::nan("");
    EXPECT_THROW(WriteComtrade(dir / "x.cfg", {a, b, a}), std::invalid_argument);
    EXPECT_THROW(WriteComtrade(dir / "x.cfg", {std::span<const int8_t>(), {}, {}}), std::invalid_argument);
    EXPECT_THROW(WriteComtrade(dir / "x.cfg", {a, a, a}, badRate), std::invalid_argument);
    EXPECT_THROW(WriteComtrade(dir / "x.cfg", {a, a, a}, badFrequency), std::invalid_argument);
    EXPECT_THROW(WriteComtrade(dir / "x.dat", {a, a, a}), std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_THROW(WriteComtrade(dir / "none/x.cfg", {a, a, a}), InputError);
}

}  // namespace
