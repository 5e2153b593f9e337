// Runs the korvane executable on small files and checks its output, its exit
// status and the files it leaves behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = korvane_test::ToolRun;
using korvane_test::Slurp;
using korvane_test::Spit;

class ToolTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (mDir / name).string(); }

    // Runs korvane with `args` in the C locale, stdout and stderr captured to files.
    Outcome Korvane(std::vector<std::string> args) const
    {
        return korvane_test::RunKorvane(mDir, std::move(args));
    }

    // Names of the files in the test directory, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mDir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    korvane_test::ScratchDir mScratch{"cli"};
    const fs::path& mDir = mScratch.Path();
};

std::string Raw(const std::vector<int8_t>& samples)
{
    return std::string(samples.begin(), samples.end());
}

std::string Npy(const std::vector<int8_t>& samples, const std::string& descr = "|i1")
{
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(samples.size()) + ",), }\n";
    std::string out = "\x93NUMPY\x01";
    out += '\0';
    out += static_cast<char>(dict.size());
    out += '\0';
    return out + dict + Raw(samples);
}

// The value of the last "Result: " line.
double ResultOf(const std::string& text)
{
    const size_t pos = text.rfind("Result: ");
    return pos == std::string::npos ? -99.0 : std::strtod(text.c_str() + pos + 8, nullptr);
}

constexpr const char* kEmptyPositions = "cPeakClassifier::ClassifySignal_3P():\n#P0: \n#P1: \n#P2: \n";

TEST_F(ToolTest, ClassifyReadsEachFormat)
{
    // 1000 samples are less than one frame: the classifier rejects them with -1.
    const std::vector<int8_t> phase(1000, 3);
    Spit(Path("a.bin"), Raw(phase));
    std::string csv;
    for (size_t i = 0; i < phase.size(); ++i) {
        csv += "3,";
    }
    Spit(Path("b.csv"), csv);
    Spit(Path("c.npy"), Npy(phase));
    Spit(Path("d.dat"), csv);  // CSV text behind a raw extension

    Outcome r = Korvane({"classify", Path("a.bin"), Path("b.csv"), Path("c.npy")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Result: -1\n");
    EXPECT_EQ(r.err, "");

    r = Korvane({"classify", "--positions", "--format", "csv", Path("b.csv"), Path("d.dat"), Path("b.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kEmptyPositions) + "Result: -1\n");

    // Read as raw bytes, the CSV file has twice as many samples as a.bin.
    r = Korvane({"classify", Path("a.bin"), Path("d.dat"), Path("a.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: error: " + Path("d.dat") + ": 2000 samples, but " + Path("a.bin") +
                         " has 1000\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(ToolTest, EmptyPhasesClassifyToMinusOne)
{
    Spit(Path("e.bin"), "");
    const Outcome r = Korvane({"classify", "--positions", Path("e.bin"), Path("e.bin"), Path("e.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kEmptyPositions) + "Result: -1\n");
}

TEST_F(ToolTest, DemoResultIsWeightedAndItsFilesClassifyTheSame)
{
    Outcome demo = Korvane({"demo", "--write", Path("out/demo")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const double result = ResultOf(demo.out);
    EXPECT_GE(result, 0.6) << demo.out.substr(0, 2000);
    EXPECT_LE(result, 1.0);

    const std::string marker = "Classification with peak positions:\n";
    const size_t start = demo.out.find(marker);
    ASSERT_NE(start, std::string::npos);
    const std::string systemText = demo.out.substr(start + marker.size());

    const std::string dir = Path("out/demo") + "/";
    Outcome whole = Korvane({"classify", "--positions", dir + "measurement.npy"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, systemText);
    Outcome phases = Korvane({"classify", "--positions", dir + "phase1.npy", dir + "phase2.npy", dir + "phase3.npy"});
    EXPECT_EQ(phases.out, systemText);
    fs::copy_file(dir + "measurement.npy", Path("measurement.dat"));
    Outcome renamed = Korvane({"classify", "--positions", "--format", "npy", Path("measurement.dat")});
    EXPECT_EQ(renamed.out, systemText);

    // The same measurement through --json: the document on stdout, the text on stderr.
    Outcome json = Korvane({"classify", "--json", dir + "measurement.npy"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_FLOAT_EQ(doc["result"].get<float>(), static_cast<float>(result));
    ASSERT_EQ(doc["phases"].size(), 3u);
    EXPECT_EQ(doc["phases"][0]["phase"], 1);
    EXPECT_FALSE(doc["phases"][0].contains("positions"));
    EXPECT_NE(json.err.find("Result: "), std::string::npos);

    // Positions in the JSON are those of the "#P" lines.
    json = Korvane({"classify", "--json", "--positions", dir + "measurement.npy"});
    const auto withPositions = nlohmann::json::parse(json.out);
    std::string line = "#P0: ";
    for (const int position : withPositions["phases"][0]["positions"]) {
        line += std::to_string(position) + ", ";
    }
    EXPECT_NE(systemText.find(line + "\n"), std::string::npos);
}

TEST_F(ToolTest, JsonKeysComeInOrderWithShortestFloats)
{
    Spit(Path("e.bin"), "");
    Outcome r = Korvane({"classify", "--json", "--positions", Path("e.bin"), Path("e.bin"), Path("e.bin")});
    const std::string phase = R"({"N_C":0,"N_F":0,"N_p":0,"N_n":0,"N_pp":0,"N_pn":0,"N_np":0,"N_nn":0,"AvgAbsSize":0.0,"positions":[]})";
    std::string expected = R"({"result":-1.0,"phases":[)";
    for (int p = 1; p <= 3; ++p) {
        expected += R"({"phase":)" + std::to_string(p) + "," + phase.substr(1) + (p < 3 ? "," : "");
    }
    EXPECT_EQ(r.out, expected + "]}\n");
    EXPECT_EQ(r.err, std::string(kEmptyPositions) + "Result: -1\n");

    // Peaks at 0, 3, 6: two distances of 3, sizes 1 and 1 over three peaks.
    Spit(Path("p.txt"), "0,5\n3,1\n6,-1\n");
    r = Korvane({"distances", "--json", Path("p.txt")});
    EXPECT_EQ(r.out, R"({"bins":[2,0,0,0,0,0,0,0,0,0],"nMidRangeDist":0,"nFarDist":0,)"
                     R"("avgAbsSize":0.6666667,"nearPeaks":2,"nearPeakRatio":0.6666667})"
                     "\n");
    EXPECT_EQ(r.err, "DistanceHistogram: (2, 0, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 2, NearPeakRatio: 0.67\n");
}

TEST_F(ToolTest, PulsesPrintsTheSystemTextOrJson)
{
    std::vector<int8_t> signal(200, 0);
    signal[100] = 8;
    Spit(Path("s.npy"), Npy(signal));
    const std::string lines =
        "#Peak: 0-99-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
        "#Peak: 0-100-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
        "#Peak: 0-101-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
        "Fault: 0; #Peaks: 3\n";
    Outcome r = Korvane({"pulses", Path("s.npy")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines);

    r = Korvane({"pulses", "--json", Path("s.npy")});
    EXPECT_EQ(r.out, "{\"fault\":false,\"count\":3,\"peaks\":[99,100,101]}\n");
    EXPECT_EQ(r.err, lines);

    Spit(Path("empty.txt"), "# nothing\n");
    r = Korvane({"pulses", Path("empty.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Fault: 0; #Peaks: 0\n");
}

TEST_F(ToolTest, DistancesPrintsTheHistogramLine)
{
    Spit(Path("peaks.csv"), "order,maxSize\n0,1\n10,-2\n\n# comment\n20,3\r\n70\n7000,5\n");
    const Outcome r = Korvane({"distances", Path("peaks.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DistanceHistogram: (2, 1, 0, 0, 0, 0, 0, 0, 0, 1) - NearPeaks: 3, NearPeakRatio: 0.60\n");
}

TEST_F(ToolTest, FilterWritesTheFormatOfTheOutputExtension)
{
    Spit(Path("in.csv"), "3 1 4 1 5 9 2 6\n");
    Outcome r = Korvane({"filter", "--from", "2", "--to", "2", Path("in.csv"), Path("out.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(Path("out.csv")), "2\n0\n4\n1\n4\n8\n2\n6\n");

    r = Korvane({"filter", "--from=2", "--to=2", Path("in.csv"), Path("out.npy")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string npy = Slurp(Path("out.npy"));
    EXPECT_EQ(npy.substr(npy.size() - 8), Raw({2, 0, 4, 1, 4, 8, 2, 6}));
    EXPECT_NE(npy.find("'shape': (8,)"), std::string::npos);

    // OUTPUT = INPUT, raw bytes: 100, -100, 127, -128, 127, 127, 127, -128 with bin 4 removed.
    Spit(Path("x.i8"), Raw({100, -100, 127, -128, 127, 127, 127, -128}));
    r = Korvane({"filter", "--from", "4", "--to", "4", Path("x.i8"), Path("x.i8")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(Path("x.i8")), Raw({11, -11, 38, -39, 38, -41, 38, -39}));

    // An empty input with an empty band gives an empty output.
    Spit(Path("empty.bin"), "");
    r = Korvane({"filter", "--from", "1", "--to", "0", Path("empty.bin"), Path("empty.out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(Path("empty.out")));
    EXPECT_EQ(Slurp(Path("empty.out")), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"empty.bin", "empty.out", "in.csv", "out.csv", "out.npy", "x.i8"}));
}

TEST_F(ToolTest, SpectrumIsCentred)
{
    const Outcome r = Korvane({"spectrum", "64", Path("s.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(Slurp(Path("s.csv")));
    std::vector<int> values{std::istream_iterator<int>(in), std::istream_iterator<int>()};
    ASSERT_EQ(values.size(), 64u);
    for (int i : {22, 42}) {
        EXPECT_GE(values[i], 99) << i;
        EXPECT_LE(values[i], 100) << i;
    }
}

// Each bad input: exit status 1, one error line, nothing on stdout, and the
// output file untouched (absent, or with its old contents).
TEST_F(ToolTest, BadInputIsReportedAndTouchesNoOutput)
{
    Spit(Path("8.bin"), Raw({1, 2, 3, 4, 5, 6, 7, 8}));
    Spit(Path("6.bin"), Raw({1, 2, 3, 4, 5, 6}));
    Spit(Path("old.bin"), "old");
    Spit(Path("f4.npy"), Npy({1, 2, 3, 4}, "<f4"));
    Spit(Path("bad.csv"), "1, 2\n3, 300\n");
    Spit(Path("word.csv"), "1\n2\nthree\n");
    Spit(Path("peaks.txt"), "1,2\n3,40000\n");
    Spit(Path("sig.npy"), Npy({1, 2, 3}));
    Spit(Path("trunc.npy"), Npy({1, 2, 3}).substr(0, 40));

    const std::string missing = Path("missing.bin");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"pulses", missing}, missing + ": cannot open: No such file or directory"},
        {{"pulses", mDir.string()}, mDir.string() + ": is a directory"},
        {{"pulses", Path("f4.npy")}, Path("f4.npy") + ": dtype '<f4' is not int8 ('|i1')"},
        {{"pulses", Path("trunc.npy")}, Path("trunc.npy") + ": truncated .npy header: 58 bytes announced, 30 present"},
        {{"classify", Path("sig.npy")}, Path("sig.npy") + ": shape (3,) is not (3, N)"},
        {{"classify", Path("8.bin"), Path("6.bin"), Path("8.bin")},
         Path("6.bin") + ": 6 samples, but " + Path("8.bin") + " has 8"},
        {{"classify", Path("8.bin"), Path("8.bin"), Path("6.bin")},
         Path("6.bin") + ": 6 samples, but " + Path("8.bin") + " has 8"},
        {{"pulses", Path("bad.csv")}, Path("bad.csv") + ": line 2: value 300 is outside -128..127"},
        {{"pulses", Path("word.csv")}, Path("word.csv") + ": line 3: 'three' is not an integer"},
        {{"distances", Path("peaks.txt")}, Path("peaks.txt") + ": line 2: maxSize 40000 does not fit a 16-bit signed integer"},
        {{"filter", "--from", "1", "--to", "1", Path("6.bin"), Path("old.bin")},
         Path("6.bin") + ": OrvFFT: length 6 is neither 0 nor a power of two"},
        {{"filter", "--from", "0", "--to", "2", Path("8.bin"), Path("old.bin")},
         Path("8.bin") + ": OrvFFT: stop band 0..2 is not within 1..length-1 for length 8"},
        {{"filter", "--from", "1", "--to", "8", Path("8.bin"), Path("new.bin")},
         Path("8.bin") + ": OrvFFT: stop band 1..8 is not within 1..length-1 for length 8"},
        {{"filter", "--from", "1", "--to", "1", missing, Path("new.bin")}, missing + ": cannot open: No such file or directory"},
        {{"filter", "--from", "1", "--to", "1", Path("8.bin"), Path("nodir/new.bin")},
         Path("nodir/new.bin") + ": cannot create a temporary file beside it: No such file or directory"},
        {{"spectrum", "100", Path("new.bin")}, Path("new.bin") + ": OrvFFT: length 100 is neither 0 nor a power of two"},
        {{"spectrum", "268435456", Path("new.bin")}, Path("new.bin") + ": not enough memory for a spectrum of length 268435456"},
        {{"demo", "--write", Path("old.bin")}, Path("old.bin") + ": is not a directory"},
    };
    const std::vector<std::string> before = Files();
    for (const Case& c : cases) {
        const Outcome r = Korvane(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.err, "korvane: error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Files(), before) << "no output file may appear, and no temporary file stay";
    EXPECT_EQ(Slurp(Path("old.bin")), "old");
}

TEST_F(ToolTest, UsageErrorsExitWithTwo)
{
    Spit(Path("a.bin"), "");
    Spit(Path("m.csv"), "");
    const std::vector<std::string> cases[] = {
        {},
        {"bogus"},
        {"classify"},
        {"classify", Path("a.bin"), Path("a.bin")},
        {"classify", Path("a.bin"), Path("a.bin"), Path("a.bin"), Path("a.bin")},
        {"classify", Path("a.bin")},
        {"classify", "--format", "csv", Path("m.csv")},
        {"classify", "--format", "wav", Path("a.bin"), Path("a.bin"), Path("a.bin")},
        {"classify", "--bogus", Path("a.bin"), Path("a.bin"), Path("a.bin")},
        {"pulses"},
        {"pulses", Path("a.bin"), Path("a.bin")},
        {"filter", "--from", "x", "--to", "2", Path("a.bin"), Path("o.bin")},
        {"filter", "--from", "1", Path("a.bin"), Path("o.bin")},
        {"filter", "--from", "1", "--to", "99999999999", Path("a.bin"), Path("o.bin")},
        {"spectrum", "-8", Path("o.bin")},
        {"spectrum", "4.5", Path("o.bin")},
        {"demo", "extra"},
    };
    for (const auto& args : cases) {
        const Outcome r = Korvane(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args.back());
        EXPECT_EQ(r.err.rfind("korvane: error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(Path("o.bin")));
}

TEST_F(ToolTest, HelpAndVersion)
{
    Outcome r = Korvane({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "korvane " KORVANE_VERSION "\n");
    r = Korvane({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"classify", "pulses", "distances", "filter", "spectrum", "demo"}) {
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
    }
    r = Korvane({"filter", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--from"), std::string::npos);
}

}  // namespace
