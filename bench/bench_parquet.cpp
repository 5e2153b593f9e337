// The Parquet reader: measurements in the public layout (three INT32/INT_8
// signal columns of 800000 rows, dictionary-encoded, SNAPPY pages of 20000
// rows), read through OpenParquetFile (BM_ParquetRead/<threads>), against a
// plain pread of the same samples from a file of raw int8 phases, what a
// .npy read costs (BM_RawRead/<threads>).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <snappy.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tests/io/parquet/parquet_builder.h"
#include "demo_measurement.h"
#include "parquet_file.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io::testing;

constexpr size_t kMeasurements = 8;
constexpr uint32_t kSamples = 800000;
constexpr int32_t kPageRows = 20000;

// A dictionary page and bit-packed index pages of one column, SNAPPY.
ChunkSpec DictionaryChunk(const std::vector<int8_t>& samples)
{
    std::map<int8_t, uint32_t> index;
    for (int8_t s : samples) index.emplace(s, 0);
    std::vector<int32_t> dict;
    for (auto& [v, k] : index) {
        k = static_cast<uint32_t>(dict.size());
        dict.push_back(v);
    }
    int width = 0;
    while ((size_t{1} << width) < dict.size()) ++width;
    auto page = [](int32_t type, int32_t n, int32_t encoding, const Bytes& raw) {
        PageSpec p = Pg(type, n, encoding, {});
        std::string packed;
        snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &packed);
        p.body.assign(packed.begin(), packed.end());
        p.uncompressed = static_cast<int32_t>(raw.size());
        return p;
    };
    ChunkSpec chunk;
    chunk.codec = 1;
    chunk.pages.push_back(page(2, static_cast<int32_t>(dict.size()), 0, PlainInt32(dict)));
    for (size_t start = 0; start < samples.size(); start += kPageRows) {
        const size_t n = std::min<size_t>(kPageRows, samples.size() - start);
        const size_t groups = (n + 7) / 8;
        CompactWriter header;
        header.Varint(groups << 1 | 1);
        Bytes raw = {static_cast<uint8_t>(width)};
        raw.insert(raw.end(), header.bytes.begin(), header.bytes.end());
        Bytes bits(groups * static_cast<size_t>(width));
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = index[samples[start + i]];
            for (int b = 0; b < width; ++b) {
                const size_t bit = i * static_cast<size_t>(width) + static_cast<size_t>(b);
                bits[bit / 8] |= static_cast<uint8_t>(((k >> b) & 1) << (bit % 8));
            }
        }
        raw.insert(raw.end(), bits.begin(), bits.end());
        chunk.pages.push_back(page(0, static_cast<int32_t>(n), 8, raw));
    }
    return chunk;
}

struct Files {
    std::string parquet, raw;
};

const Files& TestFiles()
{
    static const Files files = [] {
        const auto demo = Korvane::io::MakeDemoMeasurement(kSamples);
        const fs::path dir = fs::temp_directory_path();
        Files f{(dir / ("korvane_bench_" + std::to_string(::getpid()) + ".parquet")).string(),
                (dir / ("korvane_bench_" + std::to_string(::getpid()) + ".raw")).string()};
        FileSpec spec;
        std::vector<ChunkSpec> chunks;
        Bytes raw;
        for (size_t k = 0; k < kMeasurements; ++k) {
            for (size_t p = 0; p < 3; ++p) {
                std::vector<int8_t> s = demo[p];
                std::rotate(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k * 12343), s.end());
                spec.columns.push_back({std::to_string(3 * k + p), 1, 0, 15, 0});
                chunks.push_back(DictionaryChunk(s));
                raw.insert(raw.end(), s.begin(), s.end());
            }
        }
        spec.rowGroups.push_back({kSamples, chunks});
        WriteBytes(f.parquet, BuildFile(spec));
        WriteBytes(f.raw, raw);
        std::atexit([] {
            fs::remove(TestFiles().parquet);
            fs::remove(TestFiles().raw);
        });
        return f;
    }();
    return files;
}

void BM_ParquetRead(benchmark::State& state)
{
    const auto file = Korvane::io::OpenParquetFile(TestFiles().parquet, {});
    Korvane::io::PhaseBuffers buffers;
    size_t k = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        const auto views = file->Read(k++ % kMeasurements, buffers);
        benchmark::DoNotOptimize(views[2].data());
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3 * kSamples,
                                                benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_ParquetRead)->Unit(benchmark::kMillisecond)->ThreadRange(1, 4)->UseRealTime();

void BM_RawRead(benchmark::State& state)
{
    const int fd = ::open(TestFiles().raw.c_str(), O_RDONLY);
    std::vector<int8_t> buffer(3 * size_t{kSamples});
    size_t k = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        const auto offset = static_cast<off_t>((k++ % kMeasurements) * buffer.size());
        if (::pread(fd, buffer.data(), buffer.size(), offset) != static_cast<ssize_t>(buffer.size())) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3 * kSamples,
                                                benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
