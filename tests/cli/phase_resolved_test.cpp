// korvane classify --peaks and korvane prpd through the executable, against
// the library's phase-resolved classification and pattern.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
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
#include "scratch_dir.h"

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
        mDemo = Korvane::io::MakeDemoMeasurement(800000);
        mOther = Shifted(400000, 123457);
        Spit(Path("m.npy"), Korvane::io::EncodeNpyMeasurement(mDemo));
        fs::create_directories(mDir / "set");
        Spit(Path("set/a.npy"), Korvane::io::EncodeNpyMeasurement(mDemo));
        Spit(Path("set/b.npy"), Korvane::io::EncodeNpyMeasurement(mOther));
    }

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

    korvane_test::ScratchDir mScratch{"prpd"};
    const fs::path& mDir = mScratch.Path();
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

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(PhaseResolvedToolTest, PrpdDrawsTheFigureAsSvgAndPng)
{
    // An empty pattern draws the frame of the figure; the demo's adds one
    // cell per non-zero count.
    Spit(Path("flat.npy"), Korvane::io::EncodeNpyMeasurement(Phases{std::vector<int8_t>(60000, 0),
                                                                     std::vector<int8_t>(60000, 0),
                                                                     std::vector<int8_t>(60000, 0)}));
    ASSERT_EQ(Korvane({"prpd", "-o", Path("empty.svg"), Path("flat.npy")}).status, 0);
    const ToolRun run = Korvane({"prpd", "--angle-bins", "36", "-o", Path("out.svg"), Path("set")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = Slurp(Path("out.svg"));
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ")) << svg.substr(0, 80);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    Korvane::io::PrpdPattern pattern(36);
    pattern.AddPeaks(Resolve(mDemo, 1).peaks);
    pattern.AddPeaks(Resolve(mOther, 1).peaks);
    const size_t cells = static_cast<size_t>(
        std::count_if(pattern.Counts().begin(), pattern.Counts().end(), [](uint64_t n) { return n != 0; }));
    ASSERT_GT(cells, 50u);
    EXPECT_EQ(Count(svg, "<rect "), Count(Slurp(Path("empty.svg")), "<rect ") + cells);
    for (const std::string& label : std::vector<std::string>{"P1</text>", "P3</text>", "360\u00b0</text>", "10\u00b0 bins",
                                    std::to_string(pattern.Total()) + " peaks"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }

    // The PNG: its signature and a header of 1000 x 730 pixels; a tool built
    // without cairo refuses it and writes nothing.
    const ToolRun png = Korvane({"batch", "--prpd", Path("out.png"), "-o", Path("r.jsonl"), Path("set")});
#if !KORVANE_WITH_CAIRO
    EXPECT_NE(png.status, 0);
    EXPECT_NE(png.err.find("without cairo"), std::string::npos) << png.err;
    EXPECT_FALSE(fs::exists(Path("out.png")));
    return;
#endif
    ASSERT_EQ(png.status, 0) << png.err;
    const std::string image = Slurp(Path("out.png"));
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    const auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(image[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(image[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(image[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(image[at + 3]));
    };
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_EQ(be32(20), 730u);
}

TEST_F(PhaseResolvedToolTest, PrpdRefusesOtherOutputsAndOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--angle-bins", "721", "-o", Path("out.png"), Path("m.npy")},
        {"--angle-bins", "721", "-o", Path("out.svg"), Path("m.npy")},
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
    EXPECT_NE(Korvane({"prpd", "--angle-bins", "1000", "-o", Path("out.png"), Path("m.npy")}).err.find("at most 720"),
              std::string::npos);
    for (const char* name : {"out.png", "out.svg", "out.txt", "o.npy"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
}

// The peak table of set/a.npy and set/b.npy as batch writes it.
std::string BatchPeakCsv(const std::string& a, const Phases& ma, const std::string& b, const Phases& mb)
{
    return Korvane::io::PeakCsvHeader() + Korvane::io::PeakCsvRows(a, Resolve(ma, 1).peaks) +
           Korvane::io::PeakCsvRows(b, Resolve(mb, 1).peaks);
}

TEST_F(PhaseResolvedToolTest, BatchWritesThePeakTableThePatternAndEachPhaseReference)
{
    const std::string a = Path("set/a.npy");
    const std::string b = Path("set/b.npy");
    const ToolRun run = Korvane({"batch", "--jobs", "2", "--peaks", Path("pk.csv"), "--prpd", Path("pat.npy"), "-o",
                                 Path("r.csv"), a, b});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(Path("pk.csv")), BatchPeakCsv(a, mDemo, b, mOther));
    EXPECT_EQ(Slurp(Path("pat.npy")), Expected(72, 1, "npy"));
    EXPECT_FALSE(fs::exists(Path("pk.csv.partial")));

    // The result rows carry the reference after the features: phi as the
    // shortest decimal of the library's double.
    const std::string rows = Slurp(Path("r.csv"));
    const std::string header = rows.substr(0, rows.find('\n'));
    EXPECT_NE(header.find(",P3_AvgAbsSize,P1_phi,P2_phi,P3_phi,P1_amplitude,P2_amplitude,P3_amplitude,error"),
              std::string::npos) << header;
    const Korvane::PhaseResolvedResult r = Resolve(mOther, 1);
    char phi[32];
    *std::to_chars(phi, phi + sizeof phi - 1, r.reference[1].phi).ptr = '\0';
    EXPECT_NE(rows.find(b + ","), std::string::npos);
    EXPECT_NE(rows.substr(rows.find(b + ",")).find(std::string(",") + phi + ","), std::string::npos) << rows;

    // JSONL: one object per peak, in input order, and phi in each phase.
    const ToolRun jsonl = Korvane({"batch", "--peaks", Path("pk.jsonl"), "--cycles", "3", "-o", Path("r.jsonl"), a, b});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const std::string peaks = Slurp(Path("pk.jsonl"));
    const Korvane::PhaseResolvedResult ra = Resolve(mDemo, 3);
    const Korvane::PhaseResolvedResult rb = Resolve(mOther, 3);
    EXPECT_EQ(peaks, Korvane::io::PeakJsonlRows(a, ra.peaks) + Korvane::io::PeakJsonlRows(b, rb.peaks));
    EXPECT_EQ(static_cast<size_t>(std::count(peaks.begin(), peaks.end(), '\n')), ra.peaks.size() + rb.peaks.size());
    const auto doc = nlohmann::json::parse(peaks.substr(0, peaks.find('\n')));
    EXPECT_EQ(doc["angle"].get<double>(), ra.peaks[0].angle);
    EXPECT_EQ(doc["window_level"].get<int>(), ra.peaks[0].windowLevel);
    const auto row = nlohmann::json::parse(Slurp(Path("r.jsonl")).substr(0, Slurp(Path("r.jsonl")).find('\n')));
    EXPECT_EQ(row["phases"][2]["phi"].get<double>(), ra.reference[2].phi);
    EXPECT_EQ(row["phases"][2]["amplitude"].get<double>(), ra.reference[2].amplitude);
}

TEST_F(PhaseResolvedToolTest, ResumedBatchCutsThePeakTableBackToItsResultsAndCountsThePatternAgain)
{
    const std::string a = Path("set/a.npy");
    const std::string b = Path("set/b.npy");
    const std::string c = Path("m.npy");
    const std::vector<std::string> args = {"batch",  "--peaks", Path("pk.csv"), "--prpd", Path("pat.csv"),
                                           "-o",     Path("r.csv"), a, b, c};
    ASSERT_EQ(Korvane(args).status, 0);
    const std::string fullResults = Slurp(Path("r.csv"));
    const std::string fullPeaks = Slurp(Path("pk.csv"));
    const std::string fullPattern = Slurp(Path("pat.csv"));

    // Killed after b's peak rows, before its result row: the results hold a
    // only (and a torn line), the peak table a's and b's rows (and a torn one).
    const size_t afterA = fullResults.find('\n', fullResults.find('\n') + 1) + 1;
    const std::string peaksAB = BatchPeakCsv(a, mDemo, b, mOther);
    for (const std::string& cut : {fullResults.substr(0, afterA) + "set/b", fullResults.substr(0, afterA)}) {
        Spit(Path("r.csv"), cut);
        Spit(Path("pk.csv"), peaksAB + c + ",1,12");
        std::vector<std::string> resume = args;
        resume.insert(resume.begin() + 1, "--resume");
        const ToolRun run = Korvane(resume);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("1 already in"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(Path("r.csv")), fullResults);
        EXPECT_EQ(Slurp(Path("pk.csv")), fullPeaks);
        EXPECT_EQ(Slurp(Path("pat.csv")), fullPattern);
    }

    // A peak table with fewer rows than the results account for cannot be
    // resumed; nor can --prpd without one.
    Spit(Path("r.csv"), fullResults.substr(0, afterA));
    Spit(Path("pk.csv"), Korvane::io::PeakCsvHeader());
    std::vector<std::string> resume = args;
    resume.insert(resume.begin() + 1, "--resume");
    const ToolRun few = Korvane(resume);
    EXPECT_EQ(few.status, 1);
    EXPECT_NE(few.err.find("fewer than the"), std::string::npos) << few.err;
    EXPECT_EQ(Korvane({"batch", "--resume", "--prpd", Path("pat.npy"), "-o", Path("r.csv"), a}).status, 2);
}

TEST_F(PhaseResolvedToolTest, BatchRefusesBadPhaseResolvedOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--peaks", Path("p.txt")},
        {"--prpd", Path("p.gif")},
        {"--cycles", "2"},
        {"--angle-bins", "10"},
        {"--peaks", Path("r.csv")},
        {"--prpd", Path("p.npy"), "--angle-bins", "0"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> all = {"batch"};
        all.insert(all.end(), extra.begin(), extra.end());
        all.insert(all.end(), {"-o", Path("r.csv"), Path("m.npy")});
        const ToolRun run = Korvane(all);
        EXPECT_EQ(run.status, 2) << extra[0] << " " << extra[1] << ": " << run.err;
    }
    for (const char* name : {"r.csv", "r.csv.partial", "p.txt", "p.gif", "p.npy"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
}

}  // namespace
