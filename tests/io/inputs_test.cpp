// Inputs of a batch (manifests, directories, the format registry) and the
// result rows the feature table drives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "classification.h"
#include "demo_measurement.h"
#include "error.h"
#include "file_readers.h"
#include "formats.h"
#include "inputs.h"
#include "measurement_formats.h"
#include "phase_fields.h"
#include "result_rows.h"
#include "results_file.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io;

class ScratchDir : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const fs::path path = mDir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    korvane_test::ScratchDir mScratch{"io"};
    const fs::path& mDir = mScratch.Path();
};

TEST(ManifestTest, RowsAndTheirProblems)
{
    const std::vector<BatchItem> items = ParseManifest(
        "\xEF\xBB\xBFmeasurement,phase1,phase2,phase3\r\n"
        "\n"
        "a, p1.npy ,sub/p2.csv,/abs/p3.raw\n"
        "\"b,c\",\"x\"\"y\",2,3",
        "base/");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_EQ(items[0].files, (std::vector<std::string>{"base/p1.npy", "base/sub/p2.csv", "/abs/p3.raw"}));
    EXPECT_EQ(items[1].name, "b,c");
    EXPECT_EQ(items[1].files[0], "base/x\"y");

    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"", "line 1: the header must be measurement,phase1,phase2,phase3"},
        {"name,a,b,c\n", "line 1: the header must be measurement,phase1,phase2,phase3"},
        {"measurement,phase1,phase2,phase3\n\nx,1,2\n", "line 3: 3 fields, not 4 (measurement,phase1,phase2,phase3)"},
        {"measurement,phase1,phase2,phase3\nx,1,,3\n", "line 2: no file for phase2"},
        {"measurement,phase1,phase2,phase3\n,1,2,3\n", "line 2: no measurement name"},
        {"measurement,phase1,phase2,phase3\n\"a\"b,1,2,3\n", "line 2: text after a closing quote"},
    };
    for (const auto& c : bad) {
        try {
            ParseManifest(c.text, "");
            ADD_FAILURE() << c.text;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST_F(ScratchDir, ExpansionOrderAndKinds)
{
    const auto demo = MakeDemoMeasurement(100);
    const std::string npy = EncodeNpyMeasurement(demo);
    Write("d/b.npy", npy);
    Write("d/A.NPY", npy);
    Write("d/sub/c.npy", npy);
    Write("d/notes.txt", "x");
    const std::string dir = (mDir / "d").string();
    const std::string manifest = Write("m/list.csv", "measurement,phase1,phase2,phase3\nx,1,2,3\n");
    const std::string missing = (mDir / "missing.npy").string();

    std::vector<std::string> names;
    for (const BatchItem& item : ExpandInputs({dir, manifest, missing}, false)) {
        names.push_back(item.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{dir + "/A.NPY", dir + "/b.npy", "x", missing}));
    const std::vector<BatchItem> recursive = ExpandInputs({dir}, true);
    ASSERT_EQ(recursive.size(), 3u);
    EXPECT_EQ(recursive[2].name, dir + "/sub/c.npy");
    EXPECT_EQ(ExpandInputs({manifest}, false)[0].files[0], (mDir / "m/1").string());

    EXPECT_THROW(ExpandInputs({Write("x.bin", "\x01")}, false), NotAnInput);
    EXPECT_THROW(ExpandInputs({(mDir / "nope").string()}, false), InputError);
    try {
        ExpandInputs({Write("bad.csv", "measurement,phase1\n")}, false);
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_TRUE(e.Contents());
        EXPECT_EQ(e.File(), (mDir / "bad.csv").string());
    }
    try {
        ExpandInputs({(mDir / "none.csv").string()}, false);
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_FALSE(e.Contents());
    }

    // A missing .npy fails when it is read, in its own turn; a NUL byte would
    // cut the name short ("b.npy\0.csv" would read b.npy as CSV).
    PhaseBuffers buffers;
    const std::string cut = dir + std::string("/b.npy\0.csv", 11);
    for (const BatchItem& item : {BatchItem{"x", {cut}, 0, nullptr}, BatchItem{"y", {cut, cut, cut}, 0, nullptr}}) {
        try {
            ReadBatchItem(item, std::nullopt, buffers);
            ADD_FAILURE();
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), "embedded null byte");
            EXPECT_EQ(e.File(), cut);
        }
    }
    const std::vector<BatchItem> items = ExpandInputs({missing, dir + "/b.npy"}, false);
    EXPECT_THROW(ReadBatchItem(items[0], std::nullopt, buffers), InputError);
    const PhaseViews views = ReadBatchItem(items[1], std::nullopt, buffers);
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_TRUE(std::equal(views[p].begin(), views[p].end(), demo[p].begin(), demo[p].end()));
    }
}

// Phase files of each format read into a worker's buffers that held a longer
// measurement before: exactly each file's samples, and a phase of another
// length named as before.
TEST_F(ScratchDir, PhaseFilesIntoReusedBuffers)
{
    const auto demo = MakeDemoMeasurement(1000);
    const std::vector<int8_t> p1(demo[0].begin(), demo[0].begin() + 300);
    const std::vector<int8_t> p2(demo[1].begin(), demo[1].begin() + 300);
    const std::vector<int8_t> p3(demo[2].begin(), demo[2].begin() + 300);
    const std::string raw = Write("p1.bin", std::string(p1.begin(), p1.end()));
    const std::string npy = Write("p2.npy", EncodeNpySignal(p2));
    std::string csv;
    for (const int8_t v : p3) {
        csv += std::to_string(v) + "\n";
    }
    const std::string text = Write("p3.csv", csv);

    PhaseBuffers buffers;
    ReadBatchItem({"m", {Write("long.npy", EncodeNpyMeasurement(demo))}, 0, nullptr}, std::nullopt, buffers);
    const PhaseViews views = ReadBatchItem({"x", {raw, npy, text}, 0, nullptr}, std::nullopt, buffers);
    const std::array<const std::vector<int8_t>*, 3> want = {&p1, &p2, &p3};
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_TRUE(std::equal(views[p].begin(), views[p].end(), want[p]->begin(), want[p]->end())) << p;
    }
    const std::array<std::vector<int8_t>, 3> copied = ReadPhaseFiles({raw, npy, text}, std::nullopt);
    EXPECT_EQ(copied[0], p1);
    EXPECT_EQ(copied[2], p3);

    const std::string shortRaw = Write("short.bin", std::string(p1.begin(), p1.begin() + 299));
    try {
        ReadBatchItem({"y", {raw, npy, shortRaw}, 0, nullptr}, std::nullopt, buffers);
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_EQ(e.File(), shortRaw);
        EXPECT_EQ(std::string(e.what()), "299 samples, but " + raw + " has 300");
    }
    const std::string empty = Write("empty.bin", "");
    EXPECT_EQ(ReadBatchItem({"z", {empty, empty, empty}, 0, nullptr}, std::nullopt, buffers)[0].size(), 0u);
}

TEST_F(ScratchDir, RegistryOpensNpyByExtension)
{
    const auto demo = MakeDemoMeasurement(300);
    const std::string path = Write("m.NpY", EncodeNpyMeasurement(demo));
    ASSERT_NE(FindMeasurementFormat(path), nullptr);
    EXPECT_EQ(FindMeasurementFormat("a.csv"), nullptr);
    EXPECT_EQ(FindMeasurementFormat("npy"), nullptr);
    EXPECT_THROW(OpenMeasurementFile("a.bin"), std::invalid_argument);

    const auto file = OpenMeasurementFile(path);
    EXPECT_EQ(file->Count(), 1u);
    EXPECT_EQ(file->Name(0), path);
    PhaseBuffers buffers;
    const PhaseViews views = file->Read(0, buffers);
    EXPECT_EQ(std::vector<int8_t>(views[2].begin(), views[2].end()), demo[2]);
    EXPECT_THROW(file->Read(1, buffers), std::out_of_range);
    // The buffers are reused: a smaller measurement keeps the storage.
    const size_t capacity = buffers[0].Capacity();
    Write("m.NpY", EncodeNpyMeasurement(MakeDemoMeasurement(10)));
    EXPECT_EQ(file->Read(0, buffers)[0].size(), 10u);
    EXPECT_EQ(buffers[0].Capacity(), capacity);
}

TEST_F(ScratchDir, NamedFormatOverridesTheExtension)
{
    // Every name of the table is known; npy names both kinds.
    const std::vector<std::string> names = InputFormatNames();
    for (const MeasurementFormat& format : MeasurementFormats()) {
        EXPECT_EQ(InputFormatNamed(format.Name()).file, &format);
        EXPECT_NE(std::find(names.begin(), names.end(), format.Name()), names.end());
    }
    EXPECT_EQ(InputFormatNamed("npy").signal, Format::Npy);
    EXPECT_EQ(InputFormatNamed("npy").file, FindMeasurementFormat("a.npy"));
    EXPECT_EQ(InputFormatNamed("raw").file, nullptr);
    EXPECT_EQ(InputFormatNamed("hdf5").file, FindMeasurementFormat("a.h5"));
    EXPECT_FALSE(InputFormatNamed("hdf5").signal);
    try {
        InputFormatNamed("h5");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown format 'h5' (one of raw, csv, npy, parquet, hdf5, comtrade)");
    }

    // A named file in the format whatever its name; a manifest stays one, a
    // directory keeps its extensions.
    const auto demo = MakeDemoMeasurement(50);
    const std::string odd = Write("m.data", EncodeNpyMeasurement(demo));
    Write("d/x.npy", EncodeNpyMeasurement(demo));
    Write("d/y.data", EncodeNpyMeasurement(demo));
    const std::string manifest = Write("list.csv", "measurement,phase1,phase2,phase3\nm,1,2,3\n");
    const MeasurementFormat* npy = InputFormatNamed("npy").file;
    const std::vector<BatchItem> items = ExpandInputs({odd, manifest, (mDir / "d").string()}, false, {}, npy);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, odd);
    EXPECT_EQ(items[0].format, npy);
    EXPECT_EQ(items[1].files.size(), 3u);
    EXPECT_EQ(items[2].name, (mDir / "d/x.npy").string());
    EXPECT_EQ(items[2].format, nullptr);
    PhaseBuffers buffers;
    EXPECT_EQ(ReadBatchItem(items[0], std::nullopt, buffers)[1].size(), 50u);
    EXPECT_THROW(ExpandInputs({odd}, false), NotAnInput);
}

TEST(ResultRowsTest, CsvCarriesEveryFeatureOfTheTable)
{
    const auto demo = MakeDemoMeasurement(800000);
    korvane_test::StdoutCapture capture;  // the library's lines
    const Classified c = ClassifyPhases({demo[0], demo[1], demo[2]}, false);
    capture.Text();
    const std::string header = CsvHeader(false);
    EXPECT_TRUE(header.starts_with(
        "measurement,result,P1_N_C,P1_N_F,P1_N_p,P1_N_n,P1_N_pp,P1_N_pn,P1_N_np,P1_N_nn,P1_AvgAbsSize,P2_N_C,"))
        << header;
    const std::string row = CsvRow("m", c, false);
    const ExistingResults read = ReadCsvResults("r.csv", header + row, false);
    ASSERT_EQ(read.rows.at("m").size(), 1u);
    EXPECT_EQ(read.rows.at("m")[0].result, c.result);
    // Every feature of phase 2 in its column, the same values as the JSONL row.
    const auto json = nlohmann::json::parse(JsonlRow("m", c, false));
    std::string expected = "m,";
    expected += FloatText(c.result);
    for (const auto& phase : json["phases"]) {
        for (const PhaseField& field : kPhaseFields) {
            expected += ',';
            expected += phase[std::string(field.name)].dump();
        }
    }
    EXPECT_EQ(row, expected + ",\n");

    Classified failed;
    failed.error = "f.npy: bad";
    EXPECT_EQ(ReadCsvResults("r.csv", header + CsvRow("f", failed, false), false).rows.at("f")[0].ok, false);
    EXPECT_EQ(ReadCsvResults("r.csv", CsvHeader(true) + CsvRow("f", failed, true), true).rows.size(), 1u);
}

}  // namespace

TEST(PathsTest, FilesNamedFromAnotherDirectory)
{
    using Korvane::io::AbsolutePath;
    using Korvane::io::PathFromDirectory;
    const struct {
        const char* path;
        const char* base;
        const char* want;
    } cases[] = {
        {"out/a.npy", "out", "a.npy"},
        {"./out//sub/a.npy", "out/", "sub/a.npy"},
        {"data/a.npy", "out", "/srv/run/data/a.npy"},
        {"out/../a.npy", "out", "../a.npy"},  // ".." is left to the system
        {"outer/a.npy", "out", "/srv/run/outer/a.npy"},
        {"/srv/run/out/a.npy", "", "out/a.npy"},
        {"/elsewhere/a.npy", "/", "elsewhere/a.npy"},
        {"out", "out", "/srv/run/out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathFromDirectory(c.path, "/srv/run", c.base), c.want) << c.path << " from " << c.base;
    }
    EXPECT_EQ(AbsolutePath("", "/srv/run/"), "/srv/run");
    EXPECT_EQ(AbsolutePath("/./", "/srv"), "/");
}
