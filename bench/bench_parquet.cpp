// The batch over Parquet: 64 measurements in the public layout (INT32/INT_8
// signal columns of 800000 rows, dictionary-encoded, SNAPPY pages of 20000
// rows) read through OpenParquetFile and classified by the batch core
// (BM_ParquetBatch/<threads>), against the same 64 measurements as .npy
// files (BM_NpyBatch/<threads>); one column read (BM_ParquetColumn) against
// the decompression of its pages alone (BM_ParquetColumnSnappy).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <snappy.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/io/parquet/parquet_builder.h"
#include "classify_in_order.h"
#include "demo_measurement.h"
#include "formats.h"
#include "inputs.h"
#include "parquet_file.h"
#include "parquet_reader.h"
#include "result_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io::testing;

constexpr size_t kMeasurements = 64;
constexpr uint32_t kSamples = 800000;
constexpr int32_t kPageRows = 20000;

// A dictionary page and bit-packed index pages of one column, SNAPPY.
ChunkLayout DictionaryChunk(const std::vector<int8_t>& samples)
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
        PageLayout p = Pg(type, n, encoding, {});
        std::string packed;
        snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &packed);
        p.body.assign(packed.begin(), packed.end());
        p.uncompressed = static_cast<int32_t>(raw.size());
        return p;
    };
    ChunkLayout chunk;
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
    std::string parquet;
    std::vector<std::string> npys;
};

// The same 64 measurements (the demo, turned by k * 12343 samples) as one
// Parquet file of 192 signal columns and as 64 .npy files, written once.
const Files& TestFiles()
{
    static const Files files = [] {
        const auto demo = Korvane::io::MakeDemoMeasurement(kSamples);
        const fs::path dir = fs::temp_directory_path() / ("korvane_bench_parquet_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        Files f;
        f.parquet = (dir / "train.parquet").string();
        FileLayout layout;
        std::vector<ChunkLayout> chunks;
        for (size_t k = 0; k < kMeasurements; ++k) {
            std::array<std::vector<int8_t>, 3> m = demo;
            for (size_t p = 0; p < 3; ++p) {
                std::rotate(m[p].begin(), m[p].begin() + static_cast<std::ptrdiff_t>(k * 12343), m[p].end());
                layout.columns.push_back({std::to_string(3 * k + p), 1, 0, 15, 0});
                chunks.push_back(DictionaryChunk(m[p]));
            }
            f.npys.push_back((dir / (std::to_string(k) + ".npy")).string());
            const std::string npy = Korvane::io::EncodeNpyMeasurement(m);
            WriteBytes(f.npys.back(), Bytes(npy.begin(), npy.end()));
        }
        layout.rowGroups.push_back({kSamples, chunks});
        WriteBytes(f.parquet, BuildFile(layout));
        std::atexit([] { fs::remove_all(fs::path(TestFiles().parquet).parent_path()); });
        return f;
    }();
    return files;
}

void ThreadCounts(benchmark::internal::Benchmark* b)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; t *= 2) {
        b->Arg(t);
    }
    b->Arg(cores);
}

// The batch core over `load`: classification and JSONL rows, as korvane batch.
void RunBatch(benchmark::State& state, const std::function<Korvane::io::PhaseViews(size_t, Korvane::io::PhaseBuffers&)>& load)
{
    size_t bytes = 0;
    Korvane::io::BatchWork work;
    work.count = kMeasurements;
    work.jobs = static_cast<unsigned>(state.range(0));
    work.load = load;
    work.format = [](size_t i, const Korvane::io::Classified& c) {
        return Korvane::io::JsonlRow(std::to_string(i), c, false);
    };
    work.emit = [&](Korvane::io::BatchOutcome&& outcome) { bytes += outcome.line.size(); };
    // CPU time of all threads, which a loaded machine inflates much less
    // than real time.
    auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    const double cpuStart = cpu();
    for (auto _ : state) {
        Korvane::io::ClassifyInOrder(work);
        benchmark::DoNotOptimize(bytes);
    }
    const double cpuSeconds = cpu() - cpuStart;
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMeasurements);
    state.counters["cpu_us_per_measurement"] = 1e6 * cpuSeconds / static_cast<double>(done);
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(done * 3 * kSamples);
    state.counters["measurements_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_ParquetBatch(benchmark::State& state)
{
    const auto file = Korvane::io::OpenParquetFile(TestFiles().parquet, {});
    RunBatch(state, [&](size_t i, Korvane::io::PhaseBuffers& buffers) { return file->Read(i, buffers); });
}
BENCHMARK(BM_ParquetBatch)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NpyBatch(benchmark::State& state)
{
    const Files& files = TestFiles();
    RunBatch(state, [&](size_t i, Korvane::io::PhaseBuffers& buffers) {
        Korvane::io::BatchItem item;
        item.files = {files.npys[i]};
        return Korvane::io::ReadBatchItem(item, std::nullopt, buffers);
    });
}
BENCHMARK(BM_NpyBatch)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

// One column of the file (column 0, the demo's first phase) read on one
// thread, against Debian's libsnappy alone on the same column's pages: what
// is left between the two is reading the chunk, parsing the pages and
// mapping the dictionary indexes to samples.
void BM_ParquetColumn(benchmark::State& state)
{
    const auto reader = Korvane::io::ParquetReader::Open(TestFiles().parquet);
    std::vector<int8_t> samples(reader->Rows());
    for (auto _ : state) {
        reader->ReadColumn(0, samples);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK(BM_ParquetColumn)->Unit(benchmark::kMicrosecond);

void BM_ParquetColumnSnappy(benchmark::State& state)
{
    const ChunkLayout chunk = DictionaryChunk(Korvane::io::MakeDemoMeasurement(kSamples)[0]);
    size_t largest = 0;
    for (const PageLayout& p : chunk.pages) largest = std::max<size_t>(largest, static_cast<size_t>(*p.uncompressed));
    std::vector<char> page(largest);
    for (auto _ : state) {
        for (const PageLayout& p : chunk.pages) {
            if (!snappy::RawUncompress(reinterpret_cast<const char*>(p.body.data()), p.body.size(), page.data())) {
                state.SkipWithError("malformed page");
                return;
            }
            benchmark::DoNotOptimize(page.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK(BM_ParquetColumnSnappy)->Unit(benchmark::kMicrosecond);

}  // namespace
