// korvane classify and batch on HDF5 archives and COMTRADE records: the same
// documents and rows as for the same samples in .npy files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../io/parquet/parquet_builder.h"
#include "comtrade.h"
#include "demo_measurement.h"
#include "formats.h"
#include "hdf5_file.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::RunKorvane;
using korvane_test::Slurp;
using korvane_test::Spit;
using korvane_test::ToolRun;
using namespace Korvane::io;

using Phases = std::array<std::vector<int8_t>, 3>;

constexpr size_t kN = 800000;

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
        // The demo, turned, and with a phase silenced: they classify differently.
        const Phases demo = MakeDemoMeasurement(kN);
        Phases turned = demo;
        for (auto& phase : turned) {
            std::rotate(phase.begin(), phase.begin() + 123457, phase.end());
        }
        Phases silenced = demo;
        for (int8_t& s : silenced[2]) {
            s = static_cast<int8_t>(s / 8);
        }
        mSet = {demo, turned, silenced};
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

    korvane_test::ScratchDir mScratch{"formats"};
    const fs::path& mDir = mScratch.Path();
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
    // The set is varied enough to show something.
    std::set<std::string> results;
    for (size_t k = 0; k < mSet.size(); ++k) {
        const std::string doc = Classify({Path(Numbered("m", k, ".npy"))});
        results.insert(doc.substr(0, doc.find(',')));
    }
    EXPECT_GT(results.size(), 1u);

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
    // The rows end in the files they were read from (and which measurement
    // of a file of several); before that they are the .npy rows.
    auto withSources = [](const std::string& row, const std::string& sources) {
        return row.substr(0, row.rfind(R"(,"sources":)")) + R"(,"sources":)" + sources + "}";
    };
    for (size_t k = 0; k < 3; ++k) {
        const std::string npyName = R"({"measurement":")" + Path(Numbered("m", k, ".npy")) + R"(")";
        const std::string body = expected[k].substr(npyName.size());
        const std::string index = k == 0 ? "" : Numbered(R"(,"source_index":)", k, "");
        EXPECT_EQ(got[k], withSources(R"({"measurement":")" + Path("archive.h5") +
                                          Numbered(":/measurements[", k, "]\"") + body,
                                      R"(["archive.h5"])" + index));
        EXPECT_EQ(got[3 + k], withSources(R"({"measurement":")" + Path(Numbered("records/m", k, ".cfg")) + R"(")" + body,
                                          R"([")" + Numbered("records/m", k, ".cfg") + R"("])"));
    }
}

// prpd and the peak table over an archive and records: what the same
// measurements as .npy files give.
TEST_F(Hdf5ComtradeToolTest, PatternsAndPeakTablesEqualTheNpyOnes)
{
    ASSERT_EQ(Korvane({"prpd", "-o", Path("npy.npy"), Path("m0.npy"), Path("m1.npy"), Path("m2.npy")}).status, 0);
    for (const std::string& input : {Path("archive.h5"), Path("records")}) {
        const ToolRun run = Korvane({"prpd", "-o", Path("other.npy"), input});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Slurp(Path("other.npy")), Slurp(Path("npy.npy"))) << input;
    }
    ASSERT_EQ(Korvane({"classify", "--peaks", Path("npy.csv"), Path("m1.npy")}).status, 0);
    const std::string archived = Path("archive.h5") + ":/measurements[1]";
    ASSERT_EQ(Korvane({"classify", "--peaks", Path("h5.csv"), archived}).status, 0);
    const std::string npy = Slurp(Path("npy.csv"));
    const std::string h5 = Slurp(Path("h5.csv"));
    std::string expected;
    for (size_t at = 0; at < npy.size();) {
        const size_t end = npy.find('\n', at) + 1;
        const std::string line = npy.substr(at, end - at);
        expected += at == 0 ? line : archived + line.substr(line.find(','));
        at = end;
    }
    EXPECT_EQ(h5, expected);
}

TEST_F(Hdf5ComtradeToolTest, FormatOverridesTheExtension)
{
    // The same files under names no format has, and a .cff under a name of its own.
    fs::copy_file(Path("archive.h5"), Path("archive.bin"));
    fs::copy_file(Path("records/m1.cfg"), Path("record.txt"));
    fs::copy_file(Path("records/m1.dat"), Path("record.dat"));
    fs::copy_file(Path("records/m2.cfg"), Path("bare"));
    fs::copy_file(Path("records/m2.dat"), Path("bare.dat"));
    const std::string cff = "--- file type: CFG ---\r\n" + Slurp(Path("records/m0.cfg")) +
                            "--- file type: DAT BINARY: " + std::to_string(Slurp(Path("records/m0.dat")).size()) +
                            " ---\r\n" + Slurp(Path("records/m0.dat"));
    Spit(Path("record.bin"), cff);

    EXPECT_EQ(Classify({Path("archive.bin") + ":/measurements[2]"}, {"--format", "hdf5"}), Classify({Path("m2.npy")}));
    EXPECT_EQ(Classify({Path("record.txt")}, {"--format", "comtrade"}), Classify({Path("m1.npy")}));
    EXPECT_EQ(Classify({Path("bare")}, {"--format", "comtrade"}), Classify({Path("m2.npy")}));
    EXPECT_EQ(Classify({Path("record.bin")}, {"--format", "comtrade"}), Classify({Path("m0.npy")}));
    // --format npy reads a measurement whatever its name.
    fs::copy_file(Path("m1.npy"), Path("m1.data"));
    EXPECT_EQ(Classify({Path("m1.data")}, {"--format", "npy"}), Classify({Path("m1.npy")}));

    // batch: the named files in the format, a manifest still a manifest.
    const ToolRun batch = Korvane({"batch", "--format", "hdf5", "-o", Path("b.jsonl"), Path("archive.bin")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string rows = Slurp(Path("b.jsonl"));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
    EXPECT_EQ(rows.rfind(R"({"measurement":")" + Path("archive.bin") + ":/measurements[0]\"", 0), 0u) << rows;

    // Errors: a file that is not of the format is bad input naming it; a
    // format of no phase files for three phase files, or an unknown name,
    // is a usage error.
    const ToolRun wrong = Korvane({"classify", "--format", "hdf5", Path("m1.npy")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err.rfind("korvane: error: " + Path("m1.npy") + ": ", 0), 0u) << wrong.err;
    const ToolRun phases = Korvane({"classify", "--format", "comtrade", Path("m0.npy"), Path("m1.npy"), Path("m2.npy")});
    EXPECT_EQ(phases.status, 2);
    EXPECT_NE(phases.err.find("--format comtrade is not a format of phase files"), std::string::npos) << phases.err;
    const ToolRun unknown = Korvane({"classify", "--format", "wav", Path("m0.npy")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("hdf5"), std::string::npos) << unknown.err;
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
    EXPECT_NE(strict.err.find("korvane: error: " + Path("short.dat") + ": holds 11186000 bytes of data, 799000 "
                              "complete samples of 14 bytes, where the configuration announces 800000"),
              std::string::npos)
        << strict.err;
    const ToolRun tolerant = Korvane({"classify", "--tolerant", Path("short.cfg")});
    EXPECT_EQ(tolerant.status, 0) << tolerant.err;
    EXPECT_NE(tolerant.err.find("korvane: warning: " + Path("short.dat") + ": holds"), std::string::npos)
        << tolerant.err;
    EXPECT_NE(tolerant.err.find("; 799000 complete samples are used\n"), std::string::npos) << tolerant.err;

    const ToolRun batch = Korvane({"batch", "--tolerant", "-o", Path("r.jsonl"), Path("short.cfg")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err.rfind("korvane: warning: " + Path("short.dat") + ": holds", 0), 0u) << batch.err;
    const ToolRun strictBatch = Korvane({"batch", "-o", Path("s.jsonl"), Path("short.cfg")});
    EXPECT_EQ(strictBatch.status, 1);
    EXPECT_NE(Slurp(Path("s.jsonl")).find("where the configuration announces 800000"), std::string::npos);

    const ToolRun badChannels = Korvane({"classify", "--channels", "1,2", Path("short.cfg")});
    EXPECT_EQ(badChannels.status, 2);
    const ToolRun missingDataset = Korvane({"classify", Path("archive.h5") + ":/nothing"});
    EXPECT_EQ(missingDataset.status, 1);
    EXPECT_NE(missingDataset.err.find(Path("archive.h5") + ": dataset /nothing: no such dataset"), std::string::npos)
        << missingDataset.err;
}

TEST_F(Hdf5ComtradeToolTest, ConvertRoundTripsThroughBothFormats)
{
    // .npy -> archive (with the batch's results) -> records -> archive.
    const ToolRun batch = Korvane({"batch", "-o", Path("r.jsonl"), Path("m0.npy"), Path("m1.npy"), Path("m2.npy")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const ToolRun toArchive = Korvane({"convert", "-o", Path("c.h5"), "--results", Path("r.jsonl"), Path("m0.npy"),
                                       Path("m1.npy"), Path("m2.npy")});
    ASSERT_EQ(toArchive.status, 0) << toArchive.err;
    EXPECT_EQ(toArchive.out + toArchive.err, "korvane convert: 3 of 3 measurements written to " + Path("c.h5") + "\n");
    const ToolRun toRecords = Korvane({"convert", "-o", Path("out"), "--to", "comtrade", "--rate", "2500000",
                                       "--frequency", "60", Path("c.h5")});
    ASSERT_EQ(toRecords.status, 0) << toRecords.err;
    const std::string cfg = Slurp(Path("out/c_measurements_1.cfg"));
    EXPECT_NE(cfg.find("\r\n60\r\n1\r\n2500000,800000\r\n"), std::string::npos) << cfg;
    const ToolRun back = Korvane({"convert", "-o", Path("back.h5"), Path("out")});
    ASSERT_EQ(back.status, 0) << back.err;

    const auto archive = OpenHdf5File(Path("back.h5"));
    ASSERT_EQ(archive->Count(), 3u);
    EXPECT_EQ(archive->Name(2), Path("back.h5") + ":/measurements[2]");
    PhaseBuffers buffers;
    for (size_t k = 0; k < 3; ++k) {
        const PhaseViews v = archive->Read(k, buffers);
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_TRUE(std::equal(v[p].begin(), v[p].end(), mSet[k][p].begin(), mSet[k][p].end())) << k << p;
        }
    }
    EXPECT_EQ(Classify({Path("out/c_measurements_2.cfg")}), Classify({Path("m2.npy")}));

    // The results beside the samples, as batch wrote them.
    const std::string check = std::string("/usr/bin/python3 -c \"import h5py, json, sys; f = h5py.File(sys.argv[1]); "
                                          "rows = [json.loads(l) for l in open(sys.argv[2])]; "
                                          "assert [n.decode() for n in f['names'][...]] == [r['measurement'] for r in rows]; "
                                          "import numpy as np; "
                                          "assert list(f['results/result'][...]) == [np.float32(r['result']) for r in rows]; "
                                          "assert all([list(x) for x in f['results/' + k][...]] == "
                                          "[[p[k] for p in r['phases']] for r in rows] for k in ('N_C', 'N_pn', 'N_nn'))\" '") +
                              Path("c.h5") + "' '" + Path("r.jsonl") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

// One convert for every input and output: a Parquet file of signal columns
// into an archive and into records, an archive and a record into .npy files,
// and a directory output that goes on past a measurement it cannot read.
TEST_F(Hdf5ComtradeToolTest, ConvertTakesEveryInputToEveryOutput)
{
    namespace pq = Korvane::io::testing;
    pq::FileLayout layout;
    std::vector<pq::ChunkLayout> chunks;
    for (size_t c = 0; c < 9; ++c) {
        layout.columns.push_back({std::to_string(c), 1, 0, 15, 0});
        const std::vector<int8_t>& phase = mSet[c / 3][c % 3];
        chunks.push_back({{pq::Pg(0, kN, 0, pq::PlainInt32(std::vector<int32_t>(phase.begin(), phase.end())))}, 0, {}, {}});
    }
    layout.rowGroups.push_back({kN, chunks});
    pq::WriteBytes(Path("train.parquet"), pq::BuildFile(layout));

    const ToolRun toArchive = Korvane({"convert", "-o", Path("pq.h5"), Path("train.parquet")});
    ASSERT_EQ(toArchive.status, 0) << toArchive.err;
    EXPECT_EQ(toArchive.out, "korvane convert: 3 of 3 measurements written to " + Path("pq.h5") + "\n");
    const auto archive = OpenHdf5File(Path("pq.h5"));
    ASSERT_EQ(archive->Count(), 3u);
    PhaseBuffers buffers;
    for (size_t k = 0; k < 3; ++k) {
        const PhaseViews v = archive->Read(k, buffers);
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_TRUE(std::equal(v[p].begin(), v[p].end(), mSet[k][p].begin(), mSet[k][p].end())) << k << p;
        }
    }
    const ToolRun toRecords = Korvane({"convert", "--to", "comtrade", "-o", Path("pqrec"), Path("train.parquet")});
    ASSERT_EQ(toRecords.status, 0) << toRecords.err;
    EXPECT_EQ(Classify({Path("pqrec/train_1.cfg")}), Classify({Path("m1.npy")}));

    const ToolRun toNpy = Korvane({"convert", "-o", Path("npys"), Path("archive.h5"), Path("records/m2.cfg")});
    ASSERT_EQ(toNpy.status, 0) << toNpy.err;
    EXPECT_EQ(Slurp(Path("npys/_measurements_1_.npy")), Slurp(Path("m1.npy")));
    EXPECT_EQ(Slurp(Path("npys/m2.npy")), Slurp(Path("m2.npy")));

    Spit(Path("broken.cfg"), "not a configuration\r\n");
    const ToolRun partly = Korvane({"convert", "--to", "comtrade", "-o", Path("some"), Path("m0.npy"),
                                    Path("broken.cfg"), Path("m1.npy")});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(partly.out, "korvane convert: 2 of 3 measurements written to " + Path("some") + ", 1 failed\n");
    EXPECT_NE(partly.err.find("korvane: error: " + Path("broken.cfg") + ": "), std::string::npos) << partly.err;
    EXPECT_EQ(Classify({Path("some/m1.cfg")}), Classify({Path("m1.npy")}));
    EXPECT_TRUE(fs::exists(Path("some/m0.cfg")));
    EXPECT_FALSE(fs::exists(Path("some/broken.cfg")));
}

TEST_F(Hdf5ComtradeToolTest, ConvertRefusesBeforeWriting)
{
    Spit(Path("short.npy"), EncodeNpyMeasurement(Phases{std::vector<int8_t>(100, 1), std::vector<int8_t>(100, 2),
                                                        std::vector<int8_t>(100, 3)}));
    const ToolRun lengths = Korvane({"convert", "-o", Path("x.h5"), Path("m0.npy"), Path("short.npy")});
    EXPECT_EQ(lengths.status, 1);
    EXPECT_NE(lengths.err.find(Path("short.npy") + ": 100 samples per phase, where the archive's measurements have "
                                                   "800000"),
              std::string::npos)
        << lengths.err;
    EXPECT_FALSE(fs::exists(Path("x.h5")));

    const ToolRun same = Korvane({"convert", "-o", Path("recs"), "--to", "comtrade", Path("m0.npy"), Path("m0.npy")});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("two measurements would be written as " + Path("recs") + "/m0.cfg"), std::string::npos)
        << same.err;
    EXPECT_FALSE(fs::exists(Path("recs")));

    Spit(Path("r.jsonl"), "");
    const ToolRun noRow = Korvane({"convert", "-o", Path("x.h5"), "--results", Path("r.jsonl"), Path("m0.npy")});
    EXPECT_EQ(noRow.status, 1);
    EXPECT_NE(noRow.err.find(Path("r.jsonl") + ": no row for the measurement " + Path("m0.npy")), std::string::npos)
        << noRow.err;
    // Rows whose numbers the archive's types cannot hold: refused, not converted.
    const ToolRun batch = Korvane({"batch", "-o", Path("good.jsonl"), Path("m0.npy")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const nlohmann::json good = nlohmann::json::parse(Slurp(Path("good.jsonl")));
    for (const auto& [pointer, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"/result", 1e39},
             {"/phases/0/N_C", -1},
             {"/phases/0/N_C", 1e30},
             {"/phases/0/N_C", 4294967296},
             {"/phases/1/AvgAbsSize", -1e300}}) {
        nlohmann::json forged = good;
        forged[nlohmann::json::json_pointer(pointer)] = value;
        const std::string to = pointer + " = " + value.dump();
        Spit(Path("forged.jsonl"), forged.dump() + "\n");
        const ToolRun run = Korvane({"convert", "-o", Path("x.h5"), "--results", Path("forged.jsonl"), Path("m0.npy")});
        EXPECT_EQ(run.status, 1) << to;
        EXPECT_NE(run.err.find(Path("forged.jsonl") + ": line 1: not a row of korvane batch"), std::string::npos)
            << to << ": " << run.err;
        EXPECT_FALSE(fs::exists(Path("x.h5"))) << to;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", "-o", Path("x.txt"), "--to", "hdf5", Path("m0.npy")},
             {"convert", "-o", Path("x.h5"), "--to", "comtrade", Path("m0.npy")},
             {"convert", "-o", Path("recs"), Path("m0.txt")},
             {"convert", "-o", Path("recs"), "--to", "comtrade", "--results", Path("r.jsonl"), Path("m0.npy")},
             {"convert", "-o", Path("recs"), "--to", "comtrade", "--rate", "0", Path("m0.npy")},
             {"convert", "-o", Path("x.h5"), "--frequency", "60", Path("m0.npy")}}) {
        EXPECT_EQ(Korvane(args).status, 2) << args[2];
    }
    for (const auto& entry : fs::directory_iterator(mDir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".korvane-", 0), 0u) << entry.path();
    }
}

}  // namespace
