// korvane classify and batch on HDF5 archives and COMTRADE records: the same
// documents and rows as for the same samples in .npy files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "comtrade.h"
#include "demo_measurement.h"
#include "formats.h"
#include "hdf5_file.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::RunKorvane;
using korvane_test::Slurp;
using korvane_test::Spit;
using korvane_test::ToolRun;
using namespace Korvane::io;

using Phases = std::array<std::vector<int8_t>, 3>;

constexpr size_t kN = 200000;

PhaseViews Views(const Phases& m) { return {m[0], m[1], m[2]}; }

/// PREFIX, k, SUFFIX ("m2.npy"), appended piece by piece.
std::string Numbered(const char* prefix, size_t k, const char* suffix)
{
    std::string s = prefix;
    s += std::to_string(k);
    s += suffix;
    return s;
}

class Hdf5ComtradeToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "korvane-formats-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        mDir = tmpl;
        // Turned copies of the demo, so that their peaks differ.
        for (uint32_t shift : {0u, 31337u, 150001u}) {
            Phases m = MakeDemoMeasurement(kN);
            for (auto& phase : m) {
                std::rotate(phase.begin(), phase.begin() + shift, phase.end());
            }
            mSet.push_back(std::move(m));
        }
        std::vector<std::string> names;
        std::vector<PhaseViews> views;
        fs::create_directories(mDir / "records");
        for (size_t k = 0; k < mSet.size(); ++k) {
            Spit(Path(Numbered("m", k, ".npy")), EncodeNpyMeasurement(mSet[k]));
            WriteComtrade(Path(Numbered("records/m", k, ".cfg")), Views(mSet[k]));
            names.push_back(Numbered("m", k, ""));
            views.push_back(Views(mSet[k]));
        }
        WriteHdf5(Path("archive.h5"), names, views);
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string Path(const std::string& name) const { return (mDir / name).string(); }
    ToolRun Korvane(std::vector<std::string> args) const { return RunKorvane(mDir, std::move(args)); }

    /// classify --json --positions of one input, checked to succeed.
    std::string Classify(const std::vector<std::string>& inputs, const std::vector<std::string>& flags = {}) const
    {
        std::vector<std::string> args = {"classify", "--json", "--quiet", "--positions"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ToolRun run = Korvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    fs::path mDir;
    std::vector<Phases> mSet;
};

TEST_F(Hdf5ComtradeToolTest, ClassifyGivesTheDocumentOfTheSameSamplesAsNpy)
{
    for (size_t k = 0; k < mSet.size(); ++k) {
        const std::string npy = Classify({Path(Numbered("m", k, ".npy"))});
        ASSERT_FALSE(npy.empty());
        EXPECT_EQ(Classify({Path("archive.h5") + Numbered(":/measurements[", k, "]")}), npy) << k;
        EXPECT_EQ(Classify({Path(Numbered("records/m", k, ".cfg"))}), npy) << k;
    }
    // A file of one measurement needs no selector.
    WriteHdf5(Path("one.h5"), std::vector<std::string>{"x"}, std::vector<PhaseViews>{Views(mSet[1])});
    EXPECT_EQ(Classify({Path("one.h5")}), Classify({Path("m1.npy")}));

    // --channels picks the phases of a record.
    const Phases turned = {mSet[2][2], mSet[2][0], mSet[2][1]};
    Spit(Path("turned.npy"), EncodeNpyMeasurement(turned));
    EXPECT_EQ(Classify({Path("records/m2.cfg")}, {"--channels", "3,1,2"}), Classify({Path("turned.npy")}));
}

TEST_F(Hdf5ComtradeToolTest, BatchRowsEqualTheNpyRows)
{
    const ToolRun npy = Korvane({"batch", "--positions", "--jobs", "3", "-o", Path("npy.jsonl"), Path("m0.npy"),
                                 Path("m1.npy"), Path("m2.npy")});
    ASSERT_EQ(npy.status, 0) << npy.err;
    const ToolRun formats = Korvane({"batch", "--positions", "--jobs", "3", "-o", Path("formats.jsonl"),
                                     Path("archive.h5"), Path("records")});
    ASSERT_EQ(formats.status, 0) << formats.err;

    auto rows = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    const std::vector<std::string> expected = rows(Slurp(Path("npy.jsonl")));
    const std::vector<std::string> got = rows(Slurp(Path("formats.jsonl")));
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 0; k < 3; ++k) {
        const std::string npyName = R"({"measurement":")" + Path(Numbered("m", k, ".npy")) + R"(")";
        const std::string body = expected[k].substr(npyName.size());
        EXPECT_EQ(got[k], R"({"measurement":")" + Path("archive.h5") + Numbered(":/measurements[", k, "]\"") + body);
        EXPECT_EQ(got[3 + k], R"({"measurement":")" + Path(Numbered("records/m", k, ".cfg")) + R"(")" + body);
    }
}

TEST_F(Hdf5ComtradeToolTest, ErrorsWarningsAndTheTolerantMode)
{
    const ToolRun many = Korvane({"classify", Path("archive.h5")});
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("classify takes one measurement, and " + Path("archive.h5") + " holds 3; name one as " +
                            Path("archive.h5") + ":/measurements[0]"),
              std::string::npos)
        << many.err;

    // A .dat cut short by 1000 samples.
    fs::copy_file(Path("records/m0.cfg"), Path("short.cfg"));
    std::string dat = Slurp(Path("records/m0.dat"));
    dat.resize(dat.size() - 1000 * 14);
    Spit(Path("short.dat"), dat);
    const ToolRun strict = Korvane({"classify", Path("short.cfg")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("korvane: error: " + Path("short.dat") + ": holds 2786000 bytes of data, 199000 "
                              "complete samples of 14 bytes, where the configuration announces 200000"),
              std::string::npos)
        << strict.err;
    const ToolRun tolerant = Korvane({"classify", "--tolerant", Path("short.cfg")});
    EXPECT_EQ(tolerant.status, 0) << tolerant.err;
    EXPECT_NE(tolerant.err.find("korvane: warning: " + Path("short.dat") + ": holds"), std::string::npos)
        << tolerant.err;
    EXPECT_NE(tolerant.err.find("; 199000 complete samples are used\n"), std::string::npos) << tolerant.err;

    const ToolRun badChannels = Korvane({"classify", "--channels", "1,2", Path("short.cfg")});
    EXPECT_EQ(badChannels.status, 2);
    const ToolRun missingDataset = Korvane({"classify", Path("archive.h5") + ":/nothing"});
    EXPECT_EQ(missingDataset.status, 1);
    EXPECT_NE(missingDataset.err.find(Path("archive.h5") + ": dataset /nothing: no such dataset"), std::string::npos)
        << missingDataset.err;
}

}  // namespace
