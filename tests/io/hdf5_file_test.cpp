// The HDF5 reader on files written by h5py (make_hdf5_files.py, run by the
// fixture), and the writer checked by h5py and by the reader.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comtrade.h"
#include "hdf5_file.h"
#include "measurement_formats.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

using namespace Korvane::io;
namespace fs = std::filesystem;
using korvane_test::ScratchDir;

const std::string kFixtures = KORVANE_HDF5_FIXTURES;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

/// The samples make_hdf5_files.py writes: ((7 k + 13 p + 31 m) mod 256) - 128.
std::vector<int8_t> Pattern(size_t m, size_t p, size_t n)
{
    std::vector<int8_t> v(n);
    for (size_t k = 0; k < n; ++k) {
        v[k] = static_cast<int8_t>(static_cast<int>((7 * k + 13 * p + 31 * m) % 256) - 128);
    }
    return v;
}

void ExpectPattern(const PhaseViews& phases, size_t m, size_t n)
{
    for (size_t p = 0; p < 3; ++p) {
        const std::vector<int8_t> expected = Pattern(m, p, n);
        ASSERT_EQ(phases[p].size(), n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), phases[p].begin())) << "measurement " << m
                                                                                     << ", phase " << p;
    }
}

std::string OpenError(const std::string& input)
{
    try {
        OpenHdf5File(input);
    } catch (const InputError& e) {
        return e.File() + ": " + e.what();
    }
    return "(opened)";
}

int RunPython(const std::vector<std::string>& args)
{
    std::string command = "cd '" + std::string(KORVANE_TEST_SOURCE_DIR) + "' && '" + KORVANE_PYTHON + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    return std::system(command.c_str());
}

TEST(Hdf5Read, OneMeasurementDatasetsInEitherByteOrder)
{
    for (const std::string name : {"contiguous.h5", "bigendian.hdf5"}) {
        SCOPED_TRACE(name);
        const auto file = OpenHdf5File(Fixture(name));
        ASSERT_EQ(file->Count(), 1u);
        EXPECT_EQ(file->Name(0), Fixture(name));
        EXPECT_EQ(file->Path(), Fixture(name));
        PhaseBuffers buffers;
        ExpectPattern(file->Read(0, buffers), 0, 1000);
    }
    // Named explicitly, the name carries the dataset.
    const auto named = OpenHdf5File(Fixture("contiguous.h5") + ":/signal");
    EXPECT_EQ(named->Name(0), Fixture("contiguous.h5") + ":/signal");
}

TEST(Hdf5Read, ChunkedCompressedArchiveByHyperslab)
{
    // Chunks of (2, 2, 700) cut across measurements and phases.
    const auto file = OpenHdf5File(Fixture("chunked.h5"));
    ASSERT_EQ(file->Count(), 5u);
    EXPECT_EQ(file->Name(3), Fixture("chunked.h5") + ":/lab/run1/m[3]");
    PhaseBuffers buffers;
    for (size_t m : {4u, 0u, 2u, 1u, 3u}) {
        ExpectPattern(file->Read(m, buffers), m, 3001);
    }
    EXPECT_THROW(file->Read(5, buffers), std::out_of_range);

    const auto one = OpenHdf5File(Fixture("chunked.h5") + ":/lab/run1/m[2]");
    ASSERT_EQ(one->Count(), 1u);
    EXPECT_EQ(one->Name(0), Fixture("chunked.h5") + ":/lab/run1/m[2]");
    ExpectPattern(one->Read(0, buffers), 2, 3001);
}

TEST(Hdf5Read, WorkersReadAtOnce)
{
    const auto file = OpenHdf5File(Fixture("one_per_chunk.h5"));
    ASSERT_EQ(file->Count(), 3u);
    std::vector<std::thread> workers;
    std::vector<int> good(4, 0);
    for (size_t w = 0; w < good.size(); ++w) {
        workers.emplace_back([&, w] {
            PhaseBuffers buffers;
            for (int round = 0; round < 5; ++round) {
                const size_t m = (w + static_cast<size_t>(round)) % 3;
                const PhaseViews phases = file->Read(m, buffers);
                const std::vector<int8_t> expected = Pattern(m, 2, 20000);
                good[w] += std::equal(expected.begin(), expected.end(), phases[2].begin());
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(good, std::vector<int>(4, 5));
}

TEST(Hdf5Read, ErrorsNameTheDatasetTypeAndShape)
{
    const std::string types = Fixture("types.h5");
    struct Case {
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {types + ":/float", types + ": dataset /float: float64 of shape (3, 10) is not int8 of shape (3, N) or (M, 3, N)"},
        {types + ":/uint8", "dataset /uint8: uint8 of shape (3, 10) is not int8"},
        {types + ":/int16be", "dataset /int16be: int16 (big-endian) of shape (3, 10)"},
        {types + ":/rows4", "dataset /rows4: int8 of shape (4, 10) is not"},
        {types + ":/flat", "dataset /flat: int8 of shape (30,) is not"},
        {types + ":/strings", "dataset /strings: string of shape (2,)"},
        {types + ":/group", "dataset /group: is a group, not a dataset"},
        {types + ":/missing", "dataset /missing: no such dataset"},
        {types + ":/good[2]", "dataset /good: measurement 2 does not exist; shape (2, 3, 10) holds 2"},
        {Fixture("contiguous.h5") + ":/signal[0]", "selects a measurement, but shape (3, 1000) holds only one"},
        {Fixture("two.h5"), "holds 2 int8 datasets of rank 2 or 3; name one as FILE:/path: /a (int8, shape (3, 10)), "
                            "/g/b (int8, shape (2, 3, 10))"},
        {Fixture("none.h5"), "holds no int8 dataset of rank 2 or 3; its datasets: /u (uint8, shape (3, 10)), "
                             "/x (float64, shape (3, 10))"},
        {Fixture("huge.h5"), "dataset /m: shape (1, 3, 8589934592) has more than 4294967295 samples per phase"},
        {Fixture("lzf.h5"), "dataset /m: compressed with filter 32000"},
        {Fixture("truncated.h5"), Fixture("truncated.h5") + ": not a readable HDF5 file"},
        {Fixture("not_hdf5.h5"), "not a readable HDF5 file"},
        {Fixture("absent.h5"), "absent.h5: No such file or directory"},
        {Fixture("absent.h5") + ":/m[1]", Fixture("absent.h5") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string message = OpenError(c.input);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.input << "\n  gave: " << message;
    }
}

TEST(Hdf5Read, ArchiveStillBeingWrittenShowsWhatWasComplete)
{
    const ScratchDir dir("hdf5");
    const std::string path = dir / "live.h5";
    const std::string ready = dir / "ready";
    const std::string done = dir / "done";
    const std::string script = std::string(KORVANE_TEST_SOURCE_DIR) + "/hdf5_swmr_writer.py";
    std::vector<std::string> args = {KORVANE_PYTHON, script, path, ready, done};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool readyInTime = fs::exists(ready);
    if (readyInTime) {
        const auto file = OpenHdf5File(path);
        EXPECT_EQ(file->Count(), 2u);
        PhaseBuffers buffers;
        for (size_t m = 0; m < file->Count(); ++m) {
            ExpectPattern(file->Read(m, buffers), m, 5000);
        }
    }
    std::ofstream(done).put('\n');
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(readyInTime);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(OpenHdf5File(path)->Count(), 3u);
}

TEST(Hdf5Write, ArchiveReadBackByH5pyAndByTheReader)
{
    const ScratchDir dir("hdf5");
    constexpr size_t kM = 4;
    constexpr size_t kN = 4500;
    std::vector<std::array<std::vector<int8_t>, 3>> data(kM);
    std::vector<PhaseViews> measurements;
    std::vector<std::string> names;
    std::vector<MeasurementResult> results(kM);
    for (size_t m = 0; m < kM; ++m) {
        for (size_t p = 0; p < 3; ++p) {
            data[m][p] = Pattern(m, p, kN);
        }
        measurements.push_back({data[m][0], data[m][1], data[m][2]});
        names.push_back("m" + std::to_string(m));
        results[m].result = static_cast<float>(m) / 4;
        for (size_t p = 0; p < 3; ++p) {
            const auto v = static_cast<uint32_t>(10 * m + p);
            auto& f = results[m].features[p];
            f.N_C = v;
            f.N_F = v + 1;
            f.N_p = v + 2;
            f.N_n = v + 3;
            f.N_pp = v + 4;
            f.N_nn = v + 7;
            f.AvgAbsSize = static_cast<float>(v) + 0.5f;
        }
    }
    results.back().result.reset();
    results.back().error = "x.npy: broken";

    const std::string path = dir / "out.h5";
    WriteHdf5(path, names, measurements, results);
    EXPECT_EQ(RunPython({"hdf5_check_archive.py", path, std::to_string(kM), std::to_string(kN), "results"}), 0);

    const auto file = OpenHdf5File(path);
    ASSERT_EQ(file->Count(), kM);
    EXPECT_EQ(file->Name(1), path + ":/measurements[1]");
    PhaseBuffers buffers;
    for (size_t m = 0; m < kM; ++m) {
        ExpectPattern(file->Read(m, buffers), m, kN);
    }

    // Without results: no /results group.
    const std::string bare = dir / "bare.h5";
    WriteHdf5(bare, names, measurements);
    EXPECT_EQ(RunPython({"hdf5_check_archive.py", bare, std::to_string(kM), std::to_string(kN)}), 0);
}

TEST(Hdf5Write, CallerErrorsLeaveNothingBehind)
{
    const ScratchDir dir("hdf5");
    const std::vector<int8_t> a(10, 1);
    const std::vector<int8_t> b(11, 1);
    const std::vector<std::string> one = {"x"};
    const std::vector<std::string> two = {"x", "y"};
    const std::vector<PhaseViews> unequal = {{a, b, a}};
    const std::vector<PhaseViews> differing = {{a, a, a}, {b, b, b}};
    const std::vector<PhaseViews> empty = {{std::span<const int8_t>(), {}, {}}};
    const std::vector<MeasurementResult> results(2);
    const std::string path = dir / "out.h5";
    EXPECT_THROW(WriteHdf5(path, one, unequal), std::invalid_argument);
    EXPECT_THROW(WriteHdf5(path, two, differing), std::invalid_argument);
    EXPECT_THROW(WriteHdf5(path, one, empty), std::invalid_argument);
    EXPECT_THROW(WriteHdf5(path, two, std::span<const PhaseViews>(differing).first(1)), std::invalid_argument);
    EXPECT_THROW(WriteHdf5(path, {}, {}), std::invalid_argument);
    const std::vector<PhaseViews> good = {{a, a, a}};
    EXPECT_THROW(WriteHdf5(path, one, good, results), std::invalid_argument);
    {
        // A writer given up midway removes its temporary file.
        Hdf5Writer writer(path);
        writer.Add("x", good[0]);
        EXPECT_THROW(writer.Add("y", differing[1]), std::invalid_argument);
    }
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_THROW(WriteHdf5(dir / "no/such/dir.h5", one, good), InputError);
}

TEST(FormatTable, ExtensionsAndSelectorsFindBothFormats)
{
    struct Case {
        std::string input;
        MeasurementFileOpener open;
    };
    const std::vector<Case> cases = {
        {"a.h5", OpenHdf5File},
        {"dir.x/A.HDF5", OpenHdf5File},
        {"a.h5:/x/y[3]", OpenHdf5File},
        {"a.cfg", OpenComtradeFile},
        {"dir/A.CFF", OpenComtradeFile},
        {"a.dat", nullptr},
        {"a.cfg:/x", nullptr},  // a record is one measurement: no selector
        {"h5", nullptr},
    };
    for (const Case& c : cases) {
        const MeasurementFormat* format = FindMeasurementFormat(c.input);
        EXPECT_EQ(format == nullptr ? nullptr : format->open, c.open) << c.input;
    }
}

}  // namespace
