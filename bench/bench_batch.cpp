// The batch path on several threads: 64 demo-sized measurements (3 x 800000
// samples, each turned a little so that no two are alike) from memory through
// the batch core (BM_Batch/<threads>, classification and JSONL rows), against
// one plain read of the same 64 measurements on as many threads
// (BM_BatchMemoryScan/<threads>), the memory-bandwidth limit; 5,000 small
// measurements (3 x 2000 samples) on up to four times as many threads as
// cores (BM_Batch/many_small/<threads>), where waking workers costs more than
// the work; and the batch from files (BM_BatchFiles/<threads>): 256 such
// measurements as .npy files in a temporary directory, in the page cache,
// each read by the batch's own reader on the worker that classifies it.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "classify_in_order.h"
#include "result_rows.h"
#include "demo_measurement.h"
#include "formats.h"
#include "inputs.h"

namespace {

constexpr size_t kMeasurements = 64;
constexpr uint32_t kSamples = 800000;
constexpr size_t kSmallMeasurements = 5000;
constexpr uint32_t kSmallSamples = 2000;

using Phases = std::array<std::vector<int8_t>, 3>;

const std::vector<Phases>& Measurements()
{
    static const std::vector<Phases> set = [] {
        const Phases demo = Korvane::io::MakeDemoMeasurement(kSamples);
        std::vector<Phases> m(kMeasurements, demo);
        for (size_t k = 0; k < kMeasurements; ++k) {
            for (auto& phase : m[k]) {
                std::rotate(phase.begin(), phase.begin() + static_cast<std::ptrdiff_t>(k * 12343), phase.end());
            }
        }
        return m;
    }();
    return set;
}

const std::vector<Phases>& SmallMeasurements()
{
    static const std::vector<Phases> set = [] {
        const Phases demo = Korvane::io::MakeDemoMeasurement(kSmallSamples);
        std::vector<Phases> m(kSmallMeasurements, demo);
        for (size_t k = 0; k < kSmallMeasurements; ++k) {
            for (auto& phase : m[k]) {
                std::rotate(phase.begin(), phase.begin() + static_cast<std::ptrdiff_t>(k % kSmallSamples), phase.end());
            }
        }
        return m;
    }();
    return set;
}

void ThreadCounts(benchmark::internal::Benchmark* b)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; t *= 2) {
        b->Arg(t);
    }
    b->Arg(cores);
}

// Beyond the cores too: more workers than can run at once.
void ManyThreadCounts(benchmark::internal::Benchmark* b)
{
    ThreadCounts(b);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    b->Arg(2 * cores);
    b->Arg(4 * cores);
}

void RunBatch(benchmark::State& state, const std::vector<Phases>& set)
{
    size_t bytes = 0;
    Korvane::io::BatchWork work;
    work.count = set.size();
    work.jobs = static_cast<unsigned>(state.range(0));
    work.load = [&](size_t i, Korvane::io::PhaseBuffers&) {
        return Korvane::io::PhaseViews{set[i][0], set[i][1], set[i][2]};
    };
    work.format = [](size_t i, const Korvane::io::Classified& c) {
        return Korvane::io::JsonlRow(std::to_string(i), c, false);
    };
    work.emit = [&](Korvane::io::BatchOutcome&& outcome) { bytes += outcome.line.size(); };
    for (auto _ : state) {
        Korvane::io::ClassifyInOrder(work);
        benchmark::DoNotOptimize(bytes);
    }
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.size());
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(done * 3 * static_cast<int64_t>(set.front()[0].size()));
    state.counters["measurements_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_Batch(benchmark::State& state)
{
    RunBatch(state, Measurements());
}

__attribute__((target("avx2"))) int64_t ByteSumAvx2(const int8_t* x, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[4] = {zero, zero, zero, zero};
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 32 * k));
            acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(v, zero));
        }
    }
    const __m256i a = _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    int64_t sum = _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
    for (; i < n; ++i) {
        sum += static_cast<uint8_t>(x[i]);
    }
    return sum;
}

int64_t ByteSumPortable(const int8_t* x, size_t n)
{
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<uint8_t>(x[i]);
    }
    return sum;
}

// The same 64 measurements read once on `threads` threads, which take them
// one at a time as the batch workers do.
void BM_BatchMemoryScan(benchmark::State& state)
{
    const std::vector<Phases>& set = Measurements();
    const auto threads = static_cast<unsigned>(state.range(0));
    const bool avx2 = __builtin_cpu_supports("avx2");
    std::atomic<int64_t> total{0};
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                int64_t sum = 0;
                for (size_t i = next++; i < set.size(); i = next++) {
                    for (const auto& phase : set[i]) {
                        sum += avx2 ? ByteSumAvx2(phase.data(), phase.size())
                                    : ByteSumPortable(phase.data(), phase.size());
                    }
                }
                total += sum;
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
        benchmark::DoNotOptimize(total.load());
    }
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.size());
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(done * 3 * kSamples);
    state.counters["measurements_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

/// 256 measurement files of 3 x 800000 samples (614 MB), made at the first
/// call and removed at exit; each phase of file k is the demo turned by
/// k * 12343 samples, so that no two are alike. Run BM_BatchFiles on its own
/// (--benchmark_filter=BM_BatchFiles) for page faults as in a fresh tool
/// process: the other benchmarks' set-up changes the allocator's state.
class MeasurementFiles {
public:
    static constexpr size_t kFiles = 256;

    static const MeasurementFiles& Get()
    {
        static const MeasurementFiles files;
        return files;
    }

    const std::string& Dir() const { return dirName_; }
    const std::vector<std::string>& Paths() const { return paths_; }
    uint64_t FileBytes() const { return fileBytes_; }

    /// Reads every file once, so that the runs find them in the page cache.
    void Warm() const
    {
        char buffer[1 << 16];  // below the size the allocator would map
        for (const std::string& path : paths_) {
            std::ifstream in(path, std::ios::binary);
            while (in.read(buffer, sizeof buffer)) {
            }
        }
    }

    MeasurementFiles(const MeasurementFiles&) = delete;
    MeasurementFiles& operator=(const MeasurementFiles&) = delete;

private:
    MeasurementFiles()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = pattern;
        dirName_ = pattern;
        for (size_t k = 0; k < kFiles; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "m%03zu.npy", k);
            paths_.push_back((dir_ / name).string());
        }
        // The C library's allocator raises the size from which it maps
        // blocks of their own to the largest such block freed, and with it
        // the free space it keeps; making the files frees blocks larger than
        // the batch ever does, so a child process makes them and this
        // process's allocator starts the batch as the tool's does.
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            std::abort();
        }
        if (child == 0) {
            const Phases demo = Korvane::io::MakeDemoMeasurement(kSamples);
            for (size_t k = 0; k < kFiles; ++k) {
                Phases m = demo;
                for (auto& phase : m) {
                    const auto turn = static_cast<std::ptrdiff_t>(k * 12343 % kSamples);
                    std::rotate(phase.begin(), phase.begin() + turn, phase.end());
                }
                std::ofstream(paths_[k], std::ios::binary) << Korvane::io::EncodeNpyMeasurement(m);
            }
            _exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "could not write the measurement files\n");
            std::abort();
        }
        for (const std::string& path : paths_) {
            fileBytes_ += std::filesystem::file_size(path);
        }
    }
    ~MeasurementFiles() { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string dirName_;
    std::vector<std::string> paths_;
    uint64_t fileBytes_ = 0;
};

/// Minor page faults and CPU time (user, system) of the whole process so far.
struct ProcessUsage {
    long minorFaults;
    double userSeconds;
    double systemSeconds;
};

ProcessUsage Usage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {usage.ru_minflt, seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void BM_BatchFiles(benchmark::State& state)
{
    const MeasurementFiles& files = MeasurementFiles::Get();
    files.Warm();
    size_t bytes = 0;
    std::vector<Korvane::io::BatchItem> items;
    Korvane::io::BatchWork work;
    work.jobs = static_cast<unsigned>(state.range(0));
    work.load = [&](size_t i, Korvane::io::PhaseBuffers& buffers) {
        return Korvane::io::ReadBatchItem(items[i], {}, buffers);
    };
    work.format = [&](size_t i, const Korvane::io::Classified& c) {
        return Korvane::io::JsonlRow(items[i].name, c, false);
    };
    work.emit = [&](Korvane::io::BatchOutcome&& outcome) {
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
        }
        bytes += outcome.line.size();
    };
    const ProcessUsage before = Usage();
    for (auto _ : state) {
        // As `korvane batch DIR` does: the listing, then every file in turn.
        items = Korvane::io::ExpandInputs({files.Dir()}, false);
        work.count = items.size();
        Korvane::io::ClassifyInOrder(work);
        benchmark::DoNotOptimize(bytes);
    }
    const ProcessUsage after = Usage();
    const long faults = after.minorFaults - before.minorFaults;
    const double user = after.userSeconds - before.userSeconds;
    const double system = after.systemSeconds - before.systemSeconds;
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(files.Paths().size());
    state.SetItemsProcessed(done);
    // Bytes of the files read, headers included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(files.FileBytes()));
    state.counters["measurements_per_second"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    // Minor page faults of the whole process (every worker) per measurement.
    state.counters["faults_per_measurement"] = static_cast<double>(faults) / static_cast<double>(done);
    // The kernel's share of the process's CPU time: reading, faults, threads.
    state.counters["system_share"] = user + system > 0.0 ? system / (user + system) : 0.0;
    // CPU time of all threads per measurement, which other work on the machine changes less than the rate.
    state.counters["cpu_us_per_measurement"] = 1e6 * (user + system) / static_cast<double>(done);
}


// The other way to read a file, measured against the batch's reader: map it
// and classify the samples in place. Each worker keeps its last file mapped
// until it takes the next one. Not the tool's way: a file shortened while it
// is mapped ends the process with SIGBUS, and every unmapping interrupts the
// other workers' cores to flush their TLBs.
struct Mapping {
    void* data = MAP_FAILED;
    size_t length = 0;
    void Reset(void* d = MAP_FAILED, size_t n = 0)
    {
        if (data != MAP_FAILED) {
            munmap(data, length);
        }
        data = d;
        length = n;
    }
    ~Mapping() { Reset(); }
};

Korvane::io::PhaseViews MapMeasurement(const std::string& path, bool populate)
{
    thread_local Mapping mapping;
    mapping.Reset();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        throw std::runtime_error("cannot open " + path);
    }
    const auto length = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        throw std::runtime_error("cannot map " + path);
    }
    mapping.Reset(p, length);
    const std::string_view bytes(static_cast<const char*>(p), length);
    const Korvane::io::NpyPreamble pre = Korvane::io::ParseNpyPreamble(bytes);
    const Korvane::io::NpyLayout layout =
        Korvane::io::ParseNpyHeader(bytes.substr(pre.headerStart, pre.headerLength), true);
    const size_t n = static_cast<size_t>(layout.count / 3);
    const auto* data = reinterpret_cast<const int8_t*>(bytes.data() + pre.headerStart + pre.headerLength);
    return {std::span<const int8_t>(data, n), std::span<const int8_t>(data + n, n),
            std::span<const int8_t>(data + 2 * n, n)};
}

void BM_BatchFilesMapped(benchmark::State& state)
{
    const MeasurementFiles& files = MeasurementFiles::Get();
    files.Warm();
    const bool populate = state.range(1) != 0;
    size_t bytes = 0;
    std::vector<Korvane::io::BatchItem> items;
    Korvane::io::BatchWork work;
    work.jobs = static_cast<unsigned>(state.range(0));
    work.load = [&](size_t i, Korvane::io::PhaseBuffers&) { return MapMeasurement(items[i].files[0], populate); };
    work.format = [&](size_t i, const Korvane::io::Classified& c) {
        return Korvane::io::JsonlRow(items[i].name, c, false);
    };
    work.emit = [&](Korvane::io::BatchOutcome&& outcome) {
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
        }
        bytes += outcome.line.size();
    };
    const ProcessUsage before = Usage();
    for (auto _ : state) {
        items = Korvane::io::ExpandInputs({files.Dir()}, false);
        work.count = items.size();
        Korvane::io::ClassifyInOrder(work);
        benchmark::DoNotOptimize(bytes);
    }
    const ProcessUsage after = Usage();
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(files.Paths().size());
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(files.FileBytes()));
    state.counters["measurements_per_second"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["faults_per_measurement"] =
        static_cast<double>(after.minorFaults - before.minorFaults) / static_cast<double>(done);
    const double user = after.userSeconds - before.userSeconds;
    const double system = after.systemSeconds - before.systemSeconds;
    state.counters["system_share"] = user + system > 0.0 ? system / (user + system) : 0.0;
    // CPU time of all threads per measurement, which other work on the machine changes less than the rate.
    state.counters["cpu_us_per_measurement"] = 1e6 * (user + system) / static_cast<double>(done);
}

}  // namespace

BENCHMARK(BM_Batch)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
[[maybe_unused]] const auto* const kManySmall =
    benchmark::RegisterBenchmark("BM_Batch/many_small", [](benchmark::State& state) { RunBatch(state, SmallMeasurements()); })
        ->Apply(ManyThreadCounts)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMemoryScan)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchFiles)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchFilesMapped)
    ->ArgsProduct({{1, 2, 4, 8, 15}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
