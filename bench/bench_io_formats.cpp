// Reading and writing measurements of 800,000 samples per phase (20 ms at
// 40 MHz) as HDF5 archives and COMTRADE records. Bytes processed count
// samples (3 per time step); "held" is the sample storage a worker keeps
// between measurements.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "comtrade.h"
#include "hdf5_file.h"

namespace {

using namespace Korvane::io;
namespace fs = std::filesystem;

constexpr size_t kN = 800000;
constexpr size_t kM = 8;

struct Scratch {
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "korvane-bench-io-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        for (size_t p = 0; p < 3; ++p) {
            phases[p].resize(kN);
            uint32_t x = 12345u + static_cast<uint32_t>(p);
            for (int8_t& s : phases[p]) {
                x = x * 1103515245u + 12345u;
                s = static_cast<int8_t>((x >> 16) % 41) - 20;  // noise that deflate cannot squeeze away
            }
        }
    }
    ~Scratch() { fs::remove_all(dir); }
    PhaseViews Views() const { return {phases[0], phases[1], phases[2]}; }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    std::array<std::vector<int8_t>, 3> phases;
};

const Scratch& Data()
{
    static const Scratch scratch;
    return scratch;
}

void Count(benchmark::State& state, size_t measurements)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * measurements * 3 * kN));
}

void BM_Hdf5Write(benchmark::State& state)
{
    const Scratch& d = Data();
    const std::string path = d.Path("write.h5");
    for (auto _ : state) {
        Hdf5Writer writer(path);
        for (size_t m = 0; m < kM; ++m) {
            writer.Add(std::to_string(m), d.Views());
        }
        writer.Finish();
    }
    Count(state, kM);
}
BENCHMARK(BM_Hdf5Write)->Unit(benchmark::kMillisecond);

void BM_Hdf5Read(benchmark::State& state)
{
    const Scratch& d = Data();
    const std::string path = d.Path("read.h5");
    {
        Hdf5Writer writer(path);
        for (size_t m = 0; m < kM; ++m) {
            writer.Add(std::to_string(m), d.Views());
        }
        writer.Finish();
    }
    const auto file = OpenHdf5File(path);
    PhaseBuffers buffers;
    for (auto _ : state) {
        for (size_t m = 0; m < file->Count(); ++m) {
            benchmark::DoNotOptimize(file->Read(m, buffers));
        }
    }
    Count(state, kM);
    state.counters["held"] =
        static_cast<double>(buffers[0].Capacity() + buffers[1].Capacity() + buffers[2].Capacity());
}
BENCHMARK(BM_Hdf5Read)->Unit(benchmark::kMillisecond);

void BM_ComtradeWrite(benchmark::State& state)
{
    const Scratch& d = Data();
    const std::string path = d.Path("write.cfg");
    for (auto _ : state) {
        WriteComtrade(path, d.Views());
    }
    Count(state, 1);
}
BENCHMARK(BM_ComtradeWrite)->Unit(benchmark::kMillisecond);

void BM_ComtradeReadBinary(benchmark::State& state)
{
    const Scratch& d = Data();
    const std::string path = d.Path("read.cfg");
    WriteComtrade(path, d.Views());
    const auto file = OpenComtradeFile(path);
    PhaseBuffers buffers;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file->Read(0, buffers));
    }
    Count(state, 1);
    state.counters["held"] =
        static_cast<double>(buffers[0].Capacity() + buffers[1].Capacity() + buffers[2].Capacity());
}
BENCHMARK(BM_ComtradeReadBinary)->Unit(benchmark::kMillisecond);

}  // namespace
