// korvane classify --peaks and korvane prpd through the executable, against
// the library's phase-resolved classification and pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"
#include "formats.h"
#include "peak_rows.h"
#include "prpd.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::RunKorvane;
using korvane_test::Slurp;
using korvane_test::Spit;
using korvane_test::ToolRun;

using Phases = std::array<std::vector<int8_t>, 3>;

Phases Shifted(uint32_t samples, uint32_t shift)
{
    Phases m = Korvane::io::MakeDemoMeasurement(samples);
    for (auto& phase : m) {
        std::rotate(phase.begin(), phase.begin() + shift, phase.end());
    }
    return m;
}

Korvane::PhaseResolvedResult Resolve(const Phases& m, uint32_t cycles)
{
    Korvane::PhaseResolvedOptions options;
    options.cycles = cycles;
    return Korvane::PhaseResolved::Classify(m[0].data(), m[1].data(), m[2].data(),
                                            static_cast<uint32_t>(m[0].size()), options);
}

class PhaseResolvedToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "korvane-prpd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        mDir = tmpl;
        mDemo = Korvane::io::MakeDemoMeasurement(800000);
        mOther = Shifted(400000, 123457);
        Spit(Path("m.npy"), Korvane::io::EncodeNpyMeasurement(mDemo));
        fs::create_directories(mDir / "set");
        Spit(Path("set/a.npy"), Korvane::io::EncodeNpyMeasurement(mDemo));
        Spit(Path("set/b.npy"), Korvane::io::EncodeNpyMeasurement(mOther));
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string Path(const std::string& name) const { return (mDir / name).string(); }
    ToolRun Korvane(std::vector<std::string> args) const { return RunKorvane(mDir, std::move(args)); }

    // The pattern of the two measurements of set/, encoded as `ext`.
    std::string Expected(uint32_t angleBins, uint32_t cycles, const std::string& ext) const
    {
        Korvane::io::PrpdPattern pattern(angleBins);
        pattern.AddPeaks(Resolve(mDemo, cycles).peaks);
        pattern.AddPeaks(Resolve(mOther, cycles).peaks);
        std::ostringstream out;
        if (ext == "npy") {
            pattern.WriteNpy(out);
        } else {
            pattern.WriteCsv(out);
        }
        return out.str();
    }

    fs::path mDir;
    Phases mDemo;
    Phases mOther;
};

TEST_F(PhaseResolvedToolTest, ClassifyWritesThePeakTableAndPrintsWhatItAlwaysPrints)
{
    const ToolRun plain = Korvane({"classify", "--positions", Path("m.npy")});
    const ToolRun withPeaks = Korvane({"classify", "--positions", "--peaks", Path("p.csv"), Path("m.npy")});
    ASSERT_EQ(withPeaks.status, 0) << withPeaks.err;
    EXPECT_EQ(withPeaks.out, plain.out);
    EXPECT_EQ(withPeaks.err, "");

    const std::string table = Slurp(Path("p.csv"));
    const Korvane::PhaseResolvedResult r = Resolve(mDemo, 1);
    ASSERT_FALSE(r.peaks.empty());
    EXPECT_EQ(table, Korvane::io::PeakCsvHeader() + Korvane::io::PeakCsvRows(Path("m.npy"), r.peaks));
    std::string start = "measurement,phase,position,angle,size,frame,frame_level,frame_scattering,window_level\n";
    start.append(Path("m.npy")).append(",1,").append(std::to_string(r.peaks[0].position)).append(",");
    EXPECT_TRUE(table.starts_with(start));
    // The angle reads back as the same double.
    const size_t line = table.find('\n') + 1;
    const size_t angleAt = table.find(',', table.find(',', table.find(',', line) + 1) + 1) + 1;
    EXPECT_EQ(std::strtod(table.c_str() + angleAt, nullptr), r.peaks[0].angle);

    // Three phase files and --cycles; with --json the document is unchanged.
    const std::string phase1 = Path("p1.npy");
    for (size_t p = 0; p < 3; ++p) {
        const std::string name = std::string("p").append(std::to_string(p + 1)).append(".npy");
        Spit(Path(name), Korvane::io::EncodeNpySignal(mDemo[p]));
    }
    const ToolRun json = Korvane({"classify", "--json", Path("m.npy")});
    const ToolRun fifty = Korvane({"classify", "--json", "--peaks", Path("q.csv"), "--cycles", "50", phase1,
                                   Path("p2.npy"), Path("p3.npy")});
    ASSERT_EQ(fifty.status, 0) << fifty.err;
    EXPECT_EQ(fifty.out, json.out);
    EXPECT_EQ(Slurp(Path("q.csv")),
              Korvane::io::PeakCsvHeader() + Korvane::io::PeakCsvRows(phase1, Resolve(mDemo, 50).peaks));
}

TEST_F(PhaseResolvedToolTest, ClassifyRefusesBadPeakOptionsAndLeavesNoOutput)
{
    Spit(Path("old.csv"), "old");
    fs::create_directories(mDir / "dir.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--peaks", Path("p.txt"), Path("m.npy")}, 2},
        {{"--cycles", "2", Path("m.npy")}, 2},
        {{"--peaks", Path("p.csv"), "--cycles", "0", Path("m.npy")}, 2},
        {{"--peaks", Path("p.csv"), "--cycles", "x", Path("m.npy")}, 2},
        {{"--peaks", Path("dir.csv"), Path("m.npy")}, 1},
        {{"--peaks", Path("old.csv"), Path("missing.npy")}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"classify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Korvane(args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.out, "") << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(run.err.starts_with("korvane: error: ")) << run.err;
    }
    EXPECT_FALSE(fs::exists(Path("p.txt")));
    EXPECT_FALSE(fs::exists(Path("p.csv")));
    EXPECT_EQ(Slurp(Path("old.csv")), "old");
}

TEST_F(PhaseResolvedToolTest, PrpdAccumulatesEveryMeasurementOnAnyNumberOfWorkers)
{
    const std::string npy = Expected(72, 1, "npy");
    for (const char* jobs : {"1", "3"}) {
        const ToolRun run = Korvane({"prpd", "--jobs", jobs, "-o", Path("out.npy"), Path("set")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path("out.npy")), npy) << jobs;
    }
    const ToolRun csv = Korvane({"prpd", "--angle-bins", "36", "--cycles", "2", "-o", Path("out.csv"),
                                 Path("set/a.npy"), Path("set/b.npy")});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(Slurp(Path("out.csv")), Expected(36, 2, "csv"));
    EXPECT_NE(csv.err.find("2 measurements"), std::string::npos) << csv.err;
}

TEST_F(PhaseResolvedToolTest, PrpdReportsWhatCannotBeReadAndCountsTheRest)
{
    Spit(Path("set/c.npy"), "not a measurement");
    const ToolRun run = Korvane({"prpd", "-o", Path("out.npy"), Path("set"), Path("missing.npy")});
    EXPECT_EQ(run.status, 1);
    const std::string prefix = "korvane: error: ";
    EXPECT_NE(run.err.find(prefix + Path("set/c.npy")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(prefix + Path("missing.npy")), std::string::npos) << run.err;
    EXPECT_LT(run.err.find(Path("set/c.npy")), run.err.find(Path("missing.npy")));
    EXPECT_EQ(Slurp(Path("out.npy")), Expected(72, 1, "npy"));
}

TEST_F(PhaseResolvedToolTest, PrpdRefusesOtherOutputsAndOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-o", Path("out.png"), Path("m.npy")},   {"-o", Path("out.svg"), Path("m.npy")},
        {"-o", Path("out.txt"), Path("m.npy")},   {"--angle-bins", "0", "-o", Path("o.npy"), Path("m.npy")},
        {"--angle-bins", "36001", "-o", Path("o.npy"), Path("m.npy")},
        {"--cycles", "0", "-o", Path("o.npy"), Path("m.npy")}, {"-o", Path("o.npy")},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = {"prpd"};
        all.insert(all.end(), args.begin(), args.end());
        const ToolRun run = Korvane(all);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
    }
    EXPECT_NE(Korvane({"prpd", "-o", Path("out.png"), Path("m.npy")}).err.find("not supported"), std::string::npos);
    for (const char* name : {"out.png", "out.svg", "out.txt", "o.npy"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
}

}  // namespace
