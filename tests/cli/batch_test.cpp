// korvane batch through the executable: rows against `korvane classify
// --json`, serial against parallel, inputs, failures, resuming.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "demo_measurement.h"
#include "formats.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::RunKorvane;
using korvane_test::Slurp;
using korvane_test::Spit;
using korvane_test::ToolRun;

using Phases = std::array<std::vector<int8_t>, 3>;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A demo-like measurement of `samples` per phase, turned by `shift` samples
// so that its peaks fall elsewhere.
Phases Generated(uint32_t samples, uint32_t shift)
{
    Phases m = Korvane::io::MakeDemoMeasurement(samples);
    for (auto& phase : m) {
        std::rotate(phase.begin(), phase.begin() + shift % std::max<uint32_t>(samples, 1), phase.end());
    }
    return m;
}

// The name of measurement i in a manifest, with a comma to be quoted.
std::string ManifestName(size_t i)
{
    std::string name = "m";
    name += std::to_string(i);
    name += ", as phases";
    return name;
}

class BatchTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (mDir / name).string(); }
    ToolRun Korvane(std::vector<std::string> args) const { return RunKorvane(mDir, std::move(args)); }

    void WriteMeasurement(const std::string& name, const Phases& m) const
    {
        fs::create_directories(fs::path(Path(name)).parent_path());
        Spit(Path(name), Korvane::io::EncodeNpyMeasurement(m));
    }

    // The demo and a few generated measurements in DIR, in name order: the
    // results differ (0.8666666, 0.6, 0 and -1).
    std::vector<std::string> WriteSet(const std::string& dir) const
    {
        const std::vector<std::pair<std::string, Phases>> set = {
            {"a-demo.npy", Korvane::io::MakeDemoMeasurement(800000)},
            {"b-200000.npy", Generated(200000, 0)},
            {"c-460000-turned.npy", Generated(460000, 123457)},
            {"d-60000.npy", Generated(60000, 777)},
            {"e-short.npy", Generated(19999, 0)},
            {"f-quiet.npy", Phases{std::vector<int8_t>(40000, 1), std::vector<int8_t>(40000, 2),
                                   std::vector<int8_t>(40000, 3)}},
            {"g-empty.npy", Phases{}},
        };
        std::vector<std::string> paths;
        for (const auto& [name, m] : set) {
            WriteMeasurement(dir + "/" + name, m);
            paths.push_back(Path(dir + "/" + name));
        }
        return paths;
    }

    korvane_test::ScratchDir mScratch{"batch"};
    const fs::path& mDir = mScratch.Path();
};

// The summary line: "korvane batch: N measurements: N analysed (V: N, ...),
// N failed; [N already in FILE, ]N done in S s, R measurements/s".
bool IsSummary(const std::string& text)
{
    size_t at = 0;
    for (const char* piece : {"korvane batch: ", " measurements: ", " analysed", " failed; ", " done in ", " s, "}) {
        at = text.find(piece, at);
        if (at == std::string::npos) {
            return false;
        }
    }
    return text.starts_with("korvane batch: ") && text.ends_with(" measurements/s\n") &&
           std::count(text.begin(), text.end(), '\n') == 1;
}

TEST_F(BatchTest, RowsEqualClassifyJsonOnOneAndOnEightJobs)
{
    const std::vector<std::string> files = WriteSet("m");
    const ToolRun serial = Korvane({"batch", "--positions", "--jobs", "1", "-o", Path("serial.jsonl"), Path("m")});
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(serial.out, "");
    const ToolRun parallel = Korvane({"batch", "--positions", "--jobs", "8", "-o", Path("parallel.jsonl"), Path("m")});
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_TRUE(IsSummary(parallel.err)) << parallel.err;
    EXPECT_EQ(Slurp(Path("serial.jsonl")), Slurp(Path("parallel.jsonl")));

    // Each row is the classify document with the measurement's name in front,
    // in input order.
    const std::vector<std::string> rows = Lines(Slurp(Path("parallel.jsonl")));
    ASSERT_EQ(rows.size(), files.size());
    std::vector<std::string> seen;
    for (size_t i = 0; i < files.size(); ++i) {
        const ToolRun classify = Korvane({"classify", "--json", "--quiet", "--positions", files[i]});
        ASSERT_EQ(classify.status, 0) << classify.err;
        ASSERT_FALSE(classify.out.empty());
        // ... and the file it came from, named from RESULTS' folder, at the end.
        const std::string doc = classify.out.substr(1, classify.out.size() - 3);
        EXPECT_EQ(rows[i], R"({"measurement":")" + files[i] + R"(",)" + doc + R"(,"sources":["m/)" +
                               fs::path(files[i]).filename().string() + R"("]})");
        seen.push_back(nlohmann::json::parse(classify.out)["result"].dump());
    }
    // The set is varied enough to show something.
    EXPECT_EQ(seen, (std::vector<std::string>{"0.8666666", "0.0", "0.6", "0.0", "-1.0", "-1.0", "-1.0"}));

    // The CSV rows carry the same values, as JSON writes them.
    const ToolRun csv = Korvane({"batch", "--jobs", "8", "-o", Path("r.csv"), Path("m")});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> csvRows = Lines(Slurp(Path("r.csv")));
    ASSERT_EQ(csvRows.size(), files.size() + 1);
    EXPECT_EQ(csvRows[0], "measurement,result,"
                          "P1_N_C,P1_N_F,P1_N_p,P1_N_n,P1_N_pp,P1_N_pn,P1_N_np,P1_N_nn,P1_AvgAbsSize,"
                          "P2_N_C,P2_N_F,P2_N_p,P2_N_n,P2_N_pp,P2_N_pn,P2_N_np,P2_N_nn,P2_AvgAbsSize,"
                          "P3_N_C,P3_N_F,P3_N_p,P3_N_n,P3_N_pp,P3_N_pn,P3_N_np,P3_N_nn,P3_AvgAbsSize,error");
    for (size_t i = 0; i < files.size(); ++i) {
        const auto row = nlohmann::json::parse(rows[i]);
        std::string expected = files[i] + "," + row["result"].dump();
        for (const auto& phase : row["phases"]) {
            for (const char* key : {"N_C", "N_F", "N_p", "N_n", "N_pp", "N_pn", "N_np", "N_nn", "AvgAbsSize"}) {
                expected += ',';
                expected += phase[key].dump();
            }
        }
        EXPECT_EQ(csvRows[i + 1], expected + ",");
    }
}

TEST_F(BatchTest, ManifestOfPhaseFilesInAnyFormatGivesTheSameRows)
{
    const std::vector<std::string> files = WriteSet("m");
    const ToolRun direct = Korvane({"batch", "--positions", "-o", Path("direct.jsonl"), Path("m")});
    ASSERT_EQ(direct.status, 0) << direct.err;

    // The same measurements as three one-phase files each, .npy, .csv and raw
    // in turn, named in a manifest one directory up from them.
    fs::create_directories(Path("list/phases"));
    std::string manifest = "measurement,phase1,phase2,phase3\r\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const Phases m = Korvane::io::ParseNpyMeasurement(Slurp(files[i]));
        std::string row = "\"";
        row += ManifestName(i);
        row += '"';
        for (size_t p = 0; p < 3; ++p) {
            std::string name = "phases/";
            name += std::to_string(i);
            name += '-';
            name += std::to_string(p);
            switch ((i + p) % 3) {
            case 0:
                Spit(Path("list/" + name + ".npy"), Korvane::io::EncodeNpySignal(m[p]));
                row += ',';
                row += name + ".npy";
                break;
            case 1:
                Spit(Path("list/" + name + ".csv"), Korvane::io::EncodeCsvSignal(m[p]));
                row += ", ";
                row += name + ".csv ";
                break;
            default:
                Spit(Path("list/" + name + ".bin"), std::string(m[p].begin(), m[p].end()));
                row += ',';
                row += Path("list/" + name + ".bin");  // absolute
            }
        }
        manifest += row + "\r\n";
    }
    Spit(Path("list/manifest.csv"), manifest + "\n");
    const ToolRun listed = Korvane({"batch", "--positions", "--jobs", "3", "-o", Path("listed.jsonl"), Path("list/manifest.csv")});
    ASSERT_EQ(listed.status, 0) << listed.err;

    const std::vector<std::string> a = Lines(Slurp(Path("direct.jsonl")));
    const std::vector<std::string> b = Lines(Slurp(Path("listed.jsonl")));
    ASSERT_EQ(a.size(), files.size());
    ASSERT_EQ(b.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        auto ra = nlohmann::json::parse(a[i]);
        auto rb = nlohmann::json::parse(b[i]);
        EXPECT_EQ(rb["measurement"], ManifestName(i));
        EXPECT_EQ(ra["result"], rb["result"]) << i;
        EXPECT_EQ(ra["phases"], rb["phases"]) << i;
    }
}

TEST_F(BatchTest, DirectoriesGiveTheirNpyFilesByName)
{
    const Phases small = Generated(60000, 5);
    for (const char* name : {"d/b.npy", "d/a.npy", "d/Z.NPY", "d/sub/c.npy", "d/sub/deeper/e.npy", "d/sub.npy/x.npy"}) {
        WriteMeasurement(name, small);
    }
    Spit(Path("d/notes.txt"), "not a measurement\n");
    const std::string d = Path("d");

    const auto names = [&](const std::vector<std::string>& args) {
        const ToolRun run = Korvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> found;
        for (const std::string& line : Lines(Slurp(Path("r.jsonl")))) {
            found.push_back(nlohmann::json::parse(line)["measurement"].get<std::string>());
        }
        return found;
    };
    EXPECT_EQ(names({"batch", "-o", Path("r.jsonl"), d}),
              (std::vector<std::string>{d + "/Z.NPY", d + "/a.npy", d + "/b.npy"}));
    EXPECT_EQ(names({"batch", "--recursive", "-o", Path("r.jsonl"), d + "/"}),
              (std::vector<std::string>{d + "/Z.NPY", d + "/a.npy", d + "/b.npy", d + "/sub/c.npy",
                                        d + "/sub/deeper/e.npy", d + "/sub.npy/x.npy"}));
    // Several INPUTs in their order; a file twice is two rows.
    EXPECT_EQ(names({"batch", "-o", Path("r.jsonl"), d + "/b.npy", d + "/sub", d + "/b.npy"}),
              (std::vector<std::string>{d + "/b.npy", d + "/sub/c.npy", d + "/b.npy"}));
    EXPECT_EQ(names({"batch", "-o", Path("r.jsonl"), Path("d/sub/deeper/..")}),
              (std::vector<std::string>{Path("d/sub/deeper/../c.npy")}));
}

TEST_F(BatchTest, ManifestOfManyRowsKeepsItsOrder)
{
    // 2,904 measurements over a few small files, as a large data set's
    // manifest would list them.
    const std::vector<Phases> m = {Generated(60000, 0), Generated(80000, 999), Generated(100000, 31)};
    std::string manifest = "measurement,phase1,phase2,phase3\n";
    fs::create_directories(Path("s"));
    for (size_t k = 0; k < m.size(); ++k) {
        for (size_t p = 0; p < 3; ++p) {
            Spit(Path("s/" + std::to_string(k) + "-" + std::to_string(p) + ".npy"),
                 Korvane::io::EncodeNpySignal(m[k][p]));
        }
    }
    constexpr size_t kRows = 2904;
    for (size_t i = 0; i < kRows; ++i) {
        const std::string k = std::to_string(i % m.size());
        manifest += "id" + std::to_string(i) + ",s/" + k + "-0.npy,s/" + k + "-1.npy,s/" + k + "-2.npy\n";
    }
    Spit(Path("manifest.csv"), manifest);
    const ToolRun run = Korvane({"batch", "-o", Path("r.csv"), Path("manifest.csv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsSummary(run.err)) << run.err;
    EXPECT_NE(run.err.find("korvane batch: 2904 measurements: 2904 analysed ("), std::string::npos) << run.err;

    const std::vector<std::string> rows = Lines(Slurp(Path("r.csv")));
    ASSERT_EQ(rows.size(), kRows + 1);
    for (size_t i = 0; i < kRows; ++i) {
        ASSERT_TRUE(rows[i + 1].starts_with("id" + std::to_string(i) + ",")) << rows[i + 1];
        ASSERT_EQ(rows[i + 1].substr(rows[i + 1].find(',')), rows[1 + i % m.size()].substr(rows[1 + i % m.size()].find(',')));
    }
}

TEST_F(BatchTest, FailedMeasurementsGetAnErrorRowAndExitOne)
{
    WriteMeasurement("good.npy", Generated(60000, 0));
    Spit(Path("bad.npy"), "not numpy");
    Spit(Path("p1.bin"), std::string(1000, '\1'));
    Spit(Path("p3.bin"), std::string(999, '\1'));
    Spit(Path("list.csv"), "measurement,phase1,phase2,phase3\n"
                           "unequal,p1.bin,p1.bin,p3.bin\n"
                           "missing,p1.bin,nothing.bin,p1.bin\n"
                           "fine,p1.bin,p1.bin,p1.bin\n");
    const ToolRun run = Korvane({"batch", "--jobs", "4", "-o", Path("r.jsonl"), Path("good.npy"), Path("bad.npy"),
                                 Path("list.csv"), Path("absent.npy")});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> rows = Lines(Slurp(Path("r.jsonl")));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[0].starts_with(R"({"measurement":")" + Path("good.npy") + R"(","result":)")) << rows[0];
    EXPECT_EQ(rows[1], R"({"measurement":")" + Path("bad.npy") + R"(","result":null,"error":")" + Path("bad.npy") +
                           R"x(: not a .npy file (no \\x93NUMPY signature)","sources":["bad.npy"]})x");
    EXPECT_EQ(rows[2], R"({"measurement":"unequal","result":null,"error":")" + Path("p3.bin") +
                           ": 999 samples, but " + Path("p1.bin") + R"( has 1000","sources":["p1.bin","p1.bin","p3.bin"]})");
    EXPECT_EQ(rows[3], R"({"measurement":"missing","result":null,"error":")" + Path("nothing.bin") +
                           R"(: cannot open: No such file or directory","sources":["p1.bin","nothing.bin","p1.bin"]})");
    EXPECT_TRUE(rows[4].starts_with(R"({"measurement":"fine","result":-1.0,"phases":[)")) << rows[4];
    EXPECT_EQ(rows[5], R"({"measurement":")" + Path("absent.npy") + R"(","result":null,"error":")" +
                           Path("absent.npy") + R"(: cannot open: No such file or directory","sources":["absent.npy"]})");

    // Each failure on stderr in its turn, then the summary.
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_EQ(err.size(), 5u) << run.err;
    EXPECT_EQ(err[0], "korvane: error: " + Path("bad.npy") + ": not a .npy file (no \\x93NUMPY signature)");
    EXPECT_EQ(err[1], "korvane: error: " + Path("p3.bin") + ": 999 samples, but " + Path("p1.bin") +
                          " has 1000 (measurement unequal)");
    EXPECT_TRUE(err[2].ends_with(" (measurement missing)")) << err[2];
    EXPECT_TRUE(err[3].starts_with("korvane: error: " + Path("absent.npy") + ": cannot open")) << err[3];
    EXPECT_TRUE(err[4].starts_with("korvane batch: 6 measurements: 2 analysed (")) << err[4];
    EXPECT_TRUE(IsSummary(err[4] + "\n")) << err[4];
    EXPECT_NE(err[4].find("), 4 failed; 6 done in "), std::string::npos) << err[4];

    // The CSV row of a failure: empty values, the message quoted as needed.
    const ToolRun csv = Korvane({"batch", "-o", Path("r.csv"), Path("list.csv")});
    EXPECT_EQ(csv.status, 1);
    const std::vector<std::string> csvRows = Lines(Slurp(Path("r.csv")));
    ASSERT_EQ(csvRows.size(), 4u);
    EXPECT_EQ(csvRows[1], "unequal" + std::string(29, ',') + "\"" + Path("p3.bin") + ": 999 samples, but " + Path("p1.bin") +
                              " has 1000\"");
}

TEST_F(BatchTest, BadCommandLinesAndManifestsStopBeforeAnyRow)
{
    WriteMeasurement("good.npy", Generated(60000, 0));
    const std::string good = Path("good.npy");
    Spit(Path("headless.csv"), "a,p1.bin,p2.bin,p3.bin\n");
    fs::create_directories(Path("out.jsonl"));
    Spit(Path("short.csv"), "measurement,phase1,phase2,phase3\nx,p1.bin,p2.bin\n");
    Spit(Path("signal.bin"), "\x01\x02");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"batch", "-o", Path("r.txt"), good}, 2, "RESULTS must end in .jsonl or .csv"},
        {{"batch", "-o", Path("r.jsonl"), Path("signal.bin")}, 2, "must be a (3, N) .npy measurement, a .parquet file of signal columns, an HDF5 file (.h5), a COMTRADE record (.cfg, .cff), a .csv manifest or a directory"},
        {{"batch", "-o", Path("r.jsonl"), Path("nope")}, 1, Path("nope") + ": No such file or directory"},
        {{"batch", "--jobs", "0", "-o", Path("r.jsonl"), good}, 2, "--jobs"},
        {{"batch", "--jobs", "0x10", "-o", Path("r.jsonl"), good}, 2, "--jobs: '0x10' is not a decimal integer"},
        {{"batch", "--jobs", " 4", "-o", Path("r.jsonl"), good}, 2, "--jobs: ' 4' is not a decimal integer"},
        {{"batch", "--jobs", "+4", "-o", Path("r.jsonl"), good}, 2, "--jobs: '+4' is not a decimal integer"},
        {{"batch", good}, 2, "--output is required"},
        {{"batch", "-o", Path("r.jsonl")}, 2, "INPUT is required"},
        {{"batch", "-o", Path("r.jsonl"), Path("headless.csv")}, 1,
         Path("headless.csv") + ": line 1: the header must be measurement,phase1,phase2,phase3"},
        {{"batch", "-o", Path("r.jsonl"), good, Path("short.csv")}, 1,
         Path("short.csv") + ": line 2: 3 fields, not 4"},
        {{"batch", "-o", Path("r.jsonl"), Path("nothing.csv")}, 1, Path("nothing.csv") + ": cannot open"},
        {{"batch", "-o", Path("out.jsonl"), good}, 1, Path("out.jsonl") + ": is a directory"},
        {{"batch", "-o", Path("no/such/dir/r.jsonl"), good}, 1, "r.jsonl: cannot create the lock file"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Korvane(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("korvane batch:"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Path("r.jsonl")));
        EXPECT_FALSE(fs::exists(Path("r.jsonl.partial")));
    }
}

TEST_F(BatchTest, ResumeKeepsCompleteRowsAndDropsATornLine)
{
    WriteSet("m");
    Spit(Path("m/bad.npy"), "not numpy");
    for (const std::string results : {"r.jsonl", "r.csv"}) {
        const ToolRun full = Korvane({"batch", "--positions", "-o", Path("full-" + results), Path("m")});
        ASSERT_EQ(full.status, 1) << full.err;  // m/bad.npy
        const std::string expected = Slurp(Path("full-" + results));
        const std::vector<std::string> rows = Lines(expected);
        ASSERT_EQ(rows.size(), results == "r.csv" ? 9u : 8u);

        // Cut inside the fourth row, at its start, and nothing left: each
        // resume ends with the whole file, analysing only what is missing.
        size_t rowStart = 0;
        for (size_t r = 0; r < 3; ++r) {
            rowStart += rows[r].size() + 1;
        }
        for (const size_t cut : {rowStart + rows[3].size() / 2, rowStart, size_t{0}, size_t{5}}) {
            Spit(Path(results), expected.substr(0, cut));
            const ToolRun resumed = Korvane({"batch", "--positions", "--resume", "-o", Path(results), Path("m")});
            EXPECT_EQ(resumed.status, 1) << resumed.err;  // the error row of m/bad.npy is kept or made again
            EXPECT_EQ(Slurp(Path(results)), expected) << results << " cut at " << cut;
            EXPECT_TRUE(IsSummary(Lines(resumed.err).back() + "\n")) << resumed.err;
        }
        // Nothing left to do.
        const ToolRun again = Korvane({"batch", "--positions", "--resume", "-o", Path(results), Path("m")});
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find("1 failed; 8 already in " + Path(results) + ", 0 done in "), std::string::npos) << again.err;
        EXPECT_EQ(Slurp(Path(results)), expected);
    }

    // A killed fresh batch leaves RESULTS.partial beside the old RESULTS:
    // --resume continues it and replaces RESULTS at the end.
    const std::string expected = Slurp(Path("full-r.jsonl"));
    Spit(Path("r.jsonl"), "older results\n");
    Spit(Path("r.jsonl.partial"), expected.substr(0, expected.size() / 2));
    ToolRun resumed = Korvane({"batch", "--positions", "--resume", "-o", Path("r.jsonl"), Path("m")});
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_EQ(Slurp(Path("r.jsonl")), expected);
    EXPECT_FALSE(fs::exists(Path("r.jsonl.partial")));

    // Without --resume the batch starts over and replaces RESULTS at the end.
    Spit(Path("r.jsonl"), "older results\n");
    Spit(Path("r.jsonl.partial"), "torn");
    const ToolRun fresh = Korvane({"batch", "--positions", "-o", Path("r.jsonl"), Path("m")});
    EXPECT_EQ(fresh.status, 1) << fresh.err;
    EXPECT_EQ(Slurp(Path("r.jsonl")), expected);
    EXPECT_FALSE(fs::exists(Path("r.jsonl.partial")));

    // A measurement listed twice has two rows; the second is redone when
    // only the first is there.
    ASSERT_EQ(Korvane({"batch", "-o", Path("twice.jsonl"), Path("m"), Path("m")}).status, 1);
    const std::string twice = Slurp(Path("twice.jsonl"));
    Spit(Path("t.jsonl"), twice.substr(0, twice.size() * 3 / 4));
    resumed = Korvane({"batch", "--resume", "-o", Path("t.jsonl"), Path("m"), Path("m")});
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_EQ(Slurp(Path("t.jsonl")), twice);

    // A complete line that is no row is not dropped silently.
    Spit(Path("r.jsonl"), Lines(expected)[0] + "\nnot json\n");
    resumed = Korvane({"batch", "--positions", "--resume", "-o", Path("r.jsonl"), Path("m")});
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.err.find(Path("r.jsonl") + ": line 2: not a result row"), std::string::npos) << resumed.err;
    EXPECT_EQ(Slurp(Path("r.jsonl")), Lines(expected)[0] + "\nnot json\n");
    // Nor a CSV of other columns.
    Spit(Path("r.csv"), Slurp(Path("full-r.csv")));
    resumed = Korvane({"batch", "--resume", "-o", Path("r.csv"), Path("m")});
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.err.find("its columns are not those of this batch"), std::string::npos) << resumed.err;
}

// The names of the files in a directory, sorted.
std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Starts korvane with `args` without waiting; standard error goes to `err`,
// or is closed when `err` is empty. Output is dropped.
pid_t StartKorvane(std::vector<std::string> args, const std::string& err)
{
    args.insert(args.begin(), KORVANE_EXE);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err.empty()) {
        posix_spawn_file_actions_addclose(&actions, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid)
{
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Opens `fifo` for writing once a batch has opened it for reading (it then
// waits on it, holding its lock); -1 when none does within 10 s.
int OpenFifoOnceRead(const std::string& fifo)
{
    int fd = -1;
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return fd;
}

// Closes `fd` and lets the batch `pid` held on `fifo` go (each read of it
// ends at once); its exit status, or -1 when it has not ended within 10 s.
int ReleaseFifoAndWait(int fd, const std::string& fifo, pid_t pid)
{
    ::close(fd);
    for (int i = 0; i < 2000; ++i) {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) {
            ::close(w);
        }
        int wstatus = 0;
        if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
            return WEXITSTATUS(wstatus);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

TEST_F(BatchTest, TwoBatchesOnOneResultsExcludeEachOther)
{
    // The first batch waits on a FIFO that has no writer, holding RESULTS
    // until the test lets it go; the second, of either form, must stop.
    WriteMeasurement("a.npy", Generated(60000, 0));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    Spit(Path("slow.csv"), "measurement,phase1,phase2,phase3\nslow,fifo,fifo,fifo\n");
    const std::vector<std::string> first[] = {
        {"batch", "-o", Path("r.jsonl"), Path("slow.csv")},
        {"batch", "--resume", "-o", Path("r.jsonl"), Path("a.npy"), Path("slow.csv")},
    };
    const std::vector<std::string> second[] = {
        {"batch", "-o", Path("r.jsonl"), Path("a.npy")},
        {"batch", "--resume", "-o", Path("r.jsonl"), Path("a.npy")},
    };
    for (const auto& one : first) {
        for (const auto& two : second) {
            ASSERT_EQ(Korvane({"batch", "-o", Path("r.jsonl"), Path("a.npy")}).status, 0);
            const std::string before = Slurp(Path("r.jsonl"));
            const pid_t pid = StartKorvane(one, Path("first.err"));
            ASSERT_GT(pid, 0);
            // Once the first batch reads the FIFO it holds the lock.
            const int fd = OpenFifoOnceRead(Path("fifo"));
            ASSERT_GE(fd, 0);
            const ToolRun run = Korvane(two);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err, "korvane: error: " + Path("r.jsonl") + ": another batch is writing it\n");
            EXPECT_EQ(Slurp(Path("r.jsonl")), before);
            EXPECT_EQ(ReleaseFifoAndWait(fd, Path("fifo"), pid), 0) << Slurp(Path("first.err"));
            const std::vector<std::string> rows = Lines(Slurp(Path("r.jsonl")));
            ASSERT_EQ(rows.size(), one.size() == 4 ? 1u : 2u);
            EXPECT_TRUE(rows.back().starts_with(R"({"measurement":"slow",)")) << rows.back();
            EXPECT_EQ(Listing(mDir), (std::vector<std::string>{"a.npy", "fifo", "first.err", "r.jsonl", "slow.csv"}));
        }
    }
}

TEST_F(BatchTest, PlantedWorkingFilesAreLeftAlone)
{
    WriteMeasurement("a.npy", Generated(60000, 0));
    const std::string good = Korvane({"batch", "-o", Path("good.jsonl"), Path("a.npy")}).status == 0
                                 ? Slurp(Path("good.jsonl"))
                                 : "";
    ASSERT_FALSE(good.empty());
    const std::string victim = Path("victim");
    const struct {
        const char* what;
        bool link;
        bool resume;
        std::string err;
    } cases[] = {
        {"a link as working file", true, false, "r.jsonl.partial: is a symbolic link"},
        {"a link as working file, resumed", true, true, "r.jsonl.partial: is a symbolic link"},
        {"a working file of another user", false, false, "r.jsonl.partial: is not a regular file of yours"},
        {"a working file of another user, resumed", false, true, "r.jsonl.partial: belongs to another user"},
    };
    for (const auto& c : cases) {
        fs::remove(Path("r.jsonl.partial"));
        Spit(victim, good.substr(0, 20));
        if (c.link) {
            fs::create_symlink(victim, Path("r.jsonl.partial"));
        } else {
            Spit(Path("r.jsonl.partial"), good.substr(0, 20));
            if (::geteuid() != 0 || ::chown(Path("r.jsonl.partial").c_str(), 65534, 65534) != 0) {
                continue;  // only root can make a file of another user
            }
        }
        std::vector<std::string> args = {"batch", "-o", Path("r.jsonl"), Path("a.npy")};
        if (c.resume) {
            args.insert(args.begin() + 1, "--resume");
        }
        const ToolRun run = Korvane(args);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(Slurp(victim), good.substr(0, 20)) << c.what;
        EXPECT_EQ(Slurp(Path("r.jsonl.partial")), good.substr(0, 20)) << c.what;
        EXPECT_EQ(fs::is_symlink(Path("r.jsonl.partial")), c.link) << c.what;
        EXPECT_FALSE(fs::exists(Path("r.jsonl"))) << c.what;
    }

    // Resuming in place appends only to a file of the running user.
    if (::geteuid() == 0) {
        fs::remove(Path("r.jsonl.partial"));
        Spit(Path("r.jsonl"), "");
        ASSERT_EQ(::chown(Path("r.jsonl").c_str(), 65534, 65534), 0);
        const ToolRun run = Korvane({"batch", "--resume", "-o", Path("r.jsonl"), Path("a.npy")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("r.jsonl: belongs to another user"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(Path("r.jsonl")), "");
    }
}

TEST_F(BatchTest, AWorkingFileReplacedDuringTheBatchDoesNotReplaceResults)
{
    // While the batch waits on a FIFO, its working file is swapped for a
    // link to another file: the batch must not rename the link over RESULTS.
    WriteMeasurement("a.npy", Generated(60000, 0));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    Spit(Path("slow.csv"), "measurement,phase1,phase2,phase3\nslow,fifo,fifo,fifo\n");
    Spit(Path("r.jsonl"), "old\n");
    Spit(Path("victim"), "victim\n");
    const pid_t pid = StartKorvane({"batch", "-o", Path("r.jsonl"), Path("a.npy"), Path("slow.csv")}, Path("err"));
    ASSERT_GT(pid, 0);
    const int fd = OpenFifoOnceRead(Path("fifo"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(fs::is_regular_file(Path("r.jsonl.partial")));
    fs::remove(Path("r.jsonl.partial"));
    fs::create_symlink(Path("victim"), Path("r.jsonl.partial"));
    EXPECT_EQ(ReleaseFifoAndWait(fd, Path("fifo"), pid), 1);
    EXPECT_NE(Slurp(Path("err")).find(Path("r.jsonl.partial") + ": was replaced while the batch wrote it"),
              std::string::npos)
        << Slurp(Path("err"));
    EXPECT_FALSE(fs::is_symlink(Path("r.jsonl")));
    EXPECT_EQ(Slurp(Path("r.jsonl")), "old\n");
    EXPECT_EQ(Slurp(Path("victim")), "victim\n");
}

TEST_F(BatchTest, ThePeakTableIsWrittenAsSafelyAsResults)
{
    // A planted link as the peak table's working file is refused and left
    // alone; PEAKS naming RESULTS' file through a link is a usage error.
    WriteMeasurement("a.npy", Generated(60000, 0));
    Spit(Path("victim"), "victim\n");
    fs::create_symlink(Path("victim"), Path("p.csv.partial"));
    ToolRun run = Korvane({"batch", "--peaks", Path("p.csv"), "-o", Path("r.jsonl"), Path("a.npy")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(Path("p.csv.partial") + ": is a symbolic link"), std::string::npos) << run.err;
    EXPECT_EQ(Slurp(Path("victim")), "victim\n");
    EXPECT_TRUE(fs::is_symlink(Path("p.csv.partial")));
    EXPECT_FALSE(fs::exists(Path("p.csv")));
    EXPECT_FALSE(fs::exists(Path("r.jsonl")));

    fs::remove(Path("p.csv.partial"));
    Spit(Path("r.jsonl"), "");
    fs::create_symlink("r.jsonl", Path("same.jsonl"));
    run = Korvane({"batch", "--peaks", Path("same.jsonl"), "-o", Path("r.jsonl"), Path("a.npy")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Slurp(Path("r.jsonl")), "");
}

TEST_F(BatchTest, LinkAsResultsKeepsTheLinkAndReplacesItsTarget)
{
    WriteMeasurement("a.npy", Generated(60000, 0));
    WriteMeasurement("b.npy", Generated(80000, 99));
    // Rows written through a link name their files in full, as do those of
    // a RESULTS in a folder that does not hold them.
    fs::create_directories(Path("other"));
    ASSERT_EQ(Korvane({"batch", "-o", Path("other/good.jsonl"), Path("a.npy"), Path("b.npy")}).status, 0);
    const std::string good = Slurp(Path("other/good.jsonl"));
    EXPECT_NE(good.find(R"("sources":[")" + Path("a.npy") + R"("]})"), std::string::npos) << good;
    fs::create_directories(Path("real"));
    fs::create_symlink("real/target.jsonl", Path("link.jsonl"));

    Spit(Path("real/target.jsonl"), "old\n");
    ToolRun run = Korvane({"batch", "-o", Path("link.jsonl"), Path("a.npy"), Path("b.npy")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(Path("link.jsonl")));
    EXPECT_EQ(Slurp(Path("real/target.jsonl")), good);

    Spit(Path("real/target.jsonl"), good.substr(0, good.size() / 2));  // torn in the second row
    run = Korvane({"batch", "--resume", "-o", Path("link.jsonl"), Path("a.npy"), Path("b.npy")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(Path("link.jsonl")));
    EXPECT_EQ(Slurp(Path("real/target.jsonl")), good);
    EXPECT_EQ(Listing(Path("real")), std::vector<std::string>{"target.jsonl"});

    fs::create_symlink("nowhere.jsonl", Path("dangling.jsonl"));
    for (const bool resume : {false, true}) {
        std::vector<std::string> args = {"batch", "-o", Path("dangling.jsonl"), Path("a.npy")};
        if (resume) {
            args.insert(args.begin() + 1, "--resume");
        }
        run = Korvane(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "korvane: error: " + Path("dangling.jsonl") + ": is a symbolic link to nothing; not replaced\n");
        EXPECT_TRUE(fs::is_symlink(Path("dangling.jsonl")));
        EXPECT_FALSE(fs::exists(Path("nowhere.jsonl")));
    }
}

TEST_F(BatchTest, ResumeRefusesRowsThatDoNotMatchTheBatch)
{
    WriteMeasurement("m/a.npy", Generated(60000, 0));
    WriteMeasurement("m/b.npy", Generated(80000, 99));
    const std::string a = Path("m/a.npy");
    ASSERT_EQ(Korvane({"batch", "-o", Path("plain.jsonl"), Path("m")}).status, 0);
    ASSERT_EQ(Korvane({"batch", "--positions", "-o", Path("pos.jsonl"), Path("m")}).status, 0);
    ASSERT_EQ(Korvane({"batch", "-o", Path("plain.csv"), Path("m")}).status, 0);
    const std::vector<std::string> plain = Lines(Slurp(Path("plain.jsonl")));
    const std::vector<std::string> pos = Lines(Slurp(Path("pos.jsonl")));
    const std::vector<std::string> csv = Lines(Slurp(Path("plain.csv")));
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(csv.size(), 3u);
    std::string elsewhere = plain[0];
    elsewhere.replace(elsewhere.find("m/a.npy"), 7, "m/z.npy");
    std::string nan = csv[1];
    nan.replace(nan.find(',') + 1, nan.find(',', nan.find(',') + 1) - nan.find(',') - 1, "nan");
    std::string huge = csv[2];
    huge.replace(huge.find(',') + 1, huge.find(',', huge.find(',') + 1) - huge.find(',') - 1, "1e39");
    std::string hugeJson = plain[1];
    hugeJson.replace(hugeJson.find(R"("result":)") + 9, hugeJson.find(",\"phases\"") - hugeJson.find(R"("result":)") - 9, "1e39");
    const std::string errorRow = "x,0.5" + std::string(28, ',') + "failed\n";

    const struct {
        std::string results;
        bool positions;
        std::string contents;
        std::string err;
    } cases[] = {
        {"r.jsonl", false, pos[0] + "\n", "line 1: a row with peak positions, but this batch runs without --positions"},
        {"r.jsonl", true, plain[0] + "\n", "line 1: a row without peak positions, but this batch runs with --positions"},
        {"r.jsonl", false, plain[0] + "\n" + plain[1] + "\n" + elsewhere + "\n",
         "line 3: measurement " + Path("m/z.npy") + " is not among the inputs"},
        {"r.jsonl", false, plain[0] + "\n\n" + plain[0] + "\n",
         "line 3: one more row of measurement " + a + " than the inputs list"},
        {"r.jsonl", false, R"({"measurement":"x","result":"abc"})" "\n", "line 1: not a result row of korvane batch"},
        {"r.jsonl", false, plain[0] + "\n" + hugeJson + "\n", "line 2: not a result row of korvane batch"},
        {"r.jsonl", false, R"({"measurement":"x","result":0.5,"phases":{}})" "\n", "line 1: not a result row of korvane batch"},
        {"r.csv", false, csv[0] + "\n" + nan + "\n" + csv[2] + "\n", "line 2: result nan is not a finite float"},
        {"r.csv", false, csv[0] + "\n" + csv[1] + "\n" + huge + "\n", "line 3: result 1e39 is not a finite float"},
        {"r.csv", false, csv[0] + "\n" + csv[1] + "\n" + csv[1] + "\n", "line 3: one more row of measurement " + a + " than the inputs list"},
        {"r.csv", false, csv[0] + "\n" + errorRow, "line 2: an error row with the result 0.5"},
    };
    for (const auto& c : cases) {
        Spit(Path(c.results), c.contents);
        std::vector<std::string> args = {"batch", "--resume", "-o", Path(c.results), Path("m")};
        if (c.positions) {
            args.insert(args.begin() + 1, "--positions");
        }
        const ToolRun run = Korvane(args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, "korvane: error: " + Path(c.results) + ": " + c.err + ", so it cannot be resumed\n");
        EXPECT_EQ(Slurp(Path(c.results)), c.contents) << c.err;
    }
}

TEST_F(BatchTest, MessagesShowControlBytesOfNamesEscaped)
{
    // A file name and a manifest name that would forge lines on a terminal.
    fs::create_directories(Path("d"));
    Spit(Path("d/x\x1b[2J\nkorvane batch: 0 failed.npy"), "not numpy");
    Spit(Path("p.bin"), std::string(100, '\1'));
    Spit(Path("list.csv"), std::string("measurement,phase1,phase2,phase3\n\"a\rb\nc\",p.bin,p.bin,none.bin\n"));
    const std::string results = Path("r\x1b]0;t\x07.jsonl");
    ASSERT_EQ(Korvane({"batch", "-o", results, Path("d"), Path("list.csv")}).status, 1);
    const ToolRun run = Korvane({"batch", "--resume", "-o", results, Path("d"), Path("list.csv"), Path("p.bin")});
    EXPECT_EQ(run.status, 2);  // p.bin is no INPUT
    const ToolRun fresh = Korvane({"batch", "-o", results, Path("d"), Path("list.csv")});
    EXPECT_EQ(fresh.status, 1);
    const std::vector<std::string> err = Lines(fresh.err);
    ASSERT_EQ(err.size(), 3u) << fresh.err;
    EXPECT_EQ(err[0], "korvane: error: " + Path("d/x\\x1b[2J\\x0akorvane batch: 0 failed.npy") +
                          ": not a .npy file (no \\x93NUMPY signature)");
    EXPECT_TRUE(err[1].ends_with(" (measurement a\\x0db\\x0ac)")) << err[1];
    const ToolRun resumed = Korvane({"batch", "--resume", "-o", results, Path("d"), Path("list.csv")});
    EXPECT_NE(resumed.err.find("2 already in " + Path("r\\x1b]0;t\\x07.jsonl") + ", 0 done"), std::string::npos)
        << resumed.err;
    EXPECT_EQ(Lines(resumed.err).size(), 1u) << resumed.err;
}

TEST_F(BatchTest, FailingStandardErrorAndLongResultsNames)
{
    WriteMeasurement("a.npy", Generated(60000, 0));
    // Standard error full or closed: the rows are written, the exit is 1.
    for (const std::string err : {"/dev/full", ""}) {
        fs::remove(Path("r.jsonl"));
        const pid_t pid = StartKorvane({"batch", "-o", Path("r.jsonl"), Path("a.npy")}, err);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Wait(pid), 1) << (err.empty() ? "closed" : err);
        EXPECT_EQ(Lines(Slurp(Path("r.jsonl"))).size(), 1u);
    }

    // Names up to the longest a directory allows, fresh and resumed.
    fs::remove(Path("r.jsonl"));
    ASSERT_EQ(Korvane({"batch", "-o", Path("short.jsonl"), Path("a.npy"), Path("a.npy")}).status, 0);
    const std::string rows = Slurp(Path("short.jsonl"));
    fs::remove(Path("short.jsonl"));
    for (const size_t length : {size_t{248}, size_t{255}}) {
        const std::string name = std::string(length - 6, 'r') + ".jsonl";
        ToolRun run = Korvane({"batch", "-o", Path(name), Path("a.npy"), Path("a.npy")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path(name)), rows);
        Spit(Path(name), rows.substr(0, rows.size() - 10));
        run = Korvane({"batch", "--resume", "-o", Path(name), Path("a.npy"), Path("a.npy")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path(name)), rows);
        EXPECT_EQ(Listing(mDir), (std::vector<std::string>{"a.npy", name}));
        fs::remove(Path(name));
    }
}

}  // namespace

TEST_F(BatchTest, JsonlRowsNameTheFilesTheyWereReadFrom)
{
    WriteMeasurement("out/in.npy", Generated(60000, 0));
    WriteMeasurement("a.npy", Generated(60000, 0));
    WriteMeasurement("odd/b\xff.npy", Generated(60000, 0));
    fs::create_directories(Path("out/sub"));
    Spit(Path("p.bin"), std::string(1000, '\1'));
    Spit(Path("list.csv"), "measurement,phase1,phase2,phase3\nm,p.bin,p.bin,out/../p.bin\n");
    const std::string results = Path("out/r.jsonl");
    const struct {
        std::vector<std::string> args;
        std::string sources;  // "" for no field
    } cases[] = {
        {{Path("out/in.npy")}, R"(["in.npy"])"},  // inside RESULTS' folder: from there
        {{Path("out/./sub/../in.npy")}, R"(["sub/../in.npy"])"},
        {{Path("a.npy")}, R"([")" + Path("a.npy") + R"("])"},  // elsewhere: in full
        {{Path("list.csv")}, R"([")" + Path("p.bin") + R"(",")" + Path("p.bin") + R"(","../p.bin"])"},
        {{"--format", "npy", Path("list.csv")}, ""},  // not how a reader would take them
        {{Path("odd")}, ""},                          // JSON would not keep the name
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"batch", "-o", results};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Korvane(args);
        const std::vector<std::string> rows = Lines(Slurp(results));
        ASSERT_EQ(rows.size(), 1u) << run.err;
        const auto row = nlohmann::json::parse(rows[0]);
        if (c.sources.empty()) {
            EXPECT_FALSE(row.contains("sources")) << rows[0];
        } else {
            EXPECT_EQ(row["sources"].dump(), c.sources) << rows[0];
            EXPECT_TRUE(rows[0].ends_with(R"(,"sources":)" + c.sources + "}")) << rows[0];
        }
    }
    // CSV rows keep their columns.
    ASSERT_EQ(Korvane({"batch", "-o", Path("r.csv"), Path("a.npy")}).status, 0);
    EXPECT_EQ(Slurp(Path("r.csv")).find("sources"), std::string::npos);
}

TEST_F(BatchTest, SummaryShowsResultsAsTheLibrarysResultLine)
{
    // Kept rows whose results differ in the eighth digit: shown, and counted,
    // as the one value the library prints for both.
    WriteMeasurement("a.npy", Generated(60000, 0));
    WriteMeasurement("b.npy", Generated(60000, 0));
    ASSERT_EQ(Korvane({"batch", "-o", Path("r.jsonl"), Path("a.npy"), Path("b.npy")}).status, 0);
    std::vector<std::string> rows = Lines(Slurp(Path("r.jsonl")));
    ASSERT_EQ(rows.size(), 2u);
    const char* results[] = {"0.70000005", "0.7"};
    std::string edited;
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = rows[i].find(R"("result":)") + 9;
        rows[i].replace(at, rows[i].find(',', at) - at, results[i]);
        edited += rows[i] + "\n";
    }
    Spit(Path("r.jsonl"), edited);
    const ToolRun run = Korvane({"batch", "--resume", "-o", Path("r.jsonl"), Path("a.npy"), Path("b.npy")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("korvane batch: 2 measurements: 2 analysed (0.7: 2), 0 failed; ")) << run.err;
    EXPECT_EQ(Slurp(Path("r.jsonl")), edited);  // the rows keep every digit
}
