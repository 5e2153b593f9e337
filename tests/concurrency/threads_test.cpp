// Eight threads classify (also with the phase-resolved tables), check pulses,
// print reports and filter at once, each with its own text sink. Every result
// and every captured text must equal the single-threaded run of the same work.
// Eight threads also read the columns of shared Parquet readers at once, each
// with the page buffers and codec contexts it keeps, and the measurements of
// a shared HDF5 archive (its library's calls serialised) and COMTRADE record.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "OrvFFT.h"
#include "classify_in_order.h"
#include "comtrade.h"
#include "demo_measurement.h"
#include "hdf5_file.h"
#include "parquet_reader.h"
#include "scratch_dir.h"
#include "../managed/locale_env.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

struct Collect : Korvane::TextSink {
    std::string text;
    void Write(std::string_view line) override { text += line; }
};

struct Outcome {
    std::string text;
    std::vector<float> results;
    std::vector<int32_t> positions;
    std::vector<int8_t> filtered;
    std::vector<double> angles;
    bool operator==(const Outcome&) const = default;
};

// The work of one thread: variant v picks which slice of the inputs it uses,
// so threads do different work that can still be checked exactly.
Outcome Work(const std::array<std::vector<int8_t>, 3>& demo, int v)
{
    Outcome o;
    Collect sink;
    Korvane::ScopedTextSink guard(sink);
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t n = 20000u * static_cast<uint32_t>(40 - (v + round) % 8);
        Korvane::FeatureVector_c3p fv[3];
        Korvane::SignalStat stats[3];
        std::vector<int32_t> p[3];
        o.results.push_back(Korvane::PeakClassifier::ClassifySignal_3Phases(
            demo[0].data(), demo[1].data(), demo[2].data(), n, fv, stats, p[0], p[1], p[2],
            (v + round) % 2 == 0));
        for (const auto& list : p) {
            o.positions.insert(o.positions.end(), list.begin(), list.end());
        }

        Korvane::PhaseResolvedOptions options;
        options.cycles = 1 + static_cast<uint32_t>(round % 3);
        options.writeText = (v + round) % 2 == 1;
        const Korvane::PhaseResolvedResult resolved = Korvane::PhaseResolved::Classify(
            demo[0].data(), demo[1].data(), demo[2].data(), n, options);
        o.results.push_back(resolved.result);
        for (const Korvane::PhaseResolvedPeak& k : resolved.peaks) {
            o.angles.push_back(k.angle);
        }

        std::vector<Korvane::PeakRecord> pulses;
        const int32_t offset = 1000 * (v + round);
        Korvane::PeakClassifier::ClassifySignalPl(demo[static_cast<size_t>(v % 3)].data() + offset,
                                                  50000, pulses);
        o.results.push_back(static_cast<float>(pulses.size()));
        o.results.push_back(Korvane::PeakClassifier::BuildPeakDistHistogram(pulses).nearPeakRatio);

        Korvane::FeatureVector_c3p::PrintHeader();
        fv[0].Print();
        fv[1].Print(v + round + 1);
        Korvane::FeatureVector_c3p::Print(fv[0], fv[1], fv[2], 3);
        Korvane::OrvFeatureVector::Print(fv[0], fv[1], fv[2], 0);

        std::vector<int8_t> out(4096);
        OrvFFT::OrvFFT::FilterFrequencies(4096, demo[1].data() + offset, out.data(), 3 + v,
                                          40 + round);
        o.filtered.insert(o.filtered.end(), out.begin(), out.end());
    }
    o.text = sink.text;
    return o;
}

TEST(ThreadsTest, ConcurrentCallsGiveTheSingleThreadedResultsAndText)
{
    // The report lines follow no locale of the machine's.
    unsetenv("LC_ALL");
    unsetenv("LC_NUMERIC");
    unsetenv("LANG");
    const auto demo = Korvane::io::MakeDemoMeasurement(800000);

    std::vector<Outcome> expected;
    for (int v = 0; v < kThreads; ++v) {
        expected.push_back(Work(demo, v));
    }
    std::vector<Outcome> actual(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int v = 0; v < kThreads; ++v) {
        threads.emplace_back([&, v] {
            start.arrive_and_wait();
            actual[static_cast<size_t>(v)] = Work(demo, v);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int v = 0; v < kThreads; ++v) {
        const size_t i = static_cast<size_t>(v);
        EXPECT_EQ(actual[i].results, expected[i].results) << "thread " << v;
        EXPECT_EQ(actual[i].positions, expected[i].positions) << "thread " << v;
        EXPECT_EQ(actual[i].filtered, expected[i].filtered) << "thread " << v;
        EXPECT_EQ(actual[i].text, expected[i].text) << "thread " << v;
    }
    // The work is not trivial: some classifications found peaks.
    EXPECT_NE(expected[0].text.find("Result: 0.8"), std::string::npos) << expected[0].text;
}

// Filters of every length from 32 to 2^17 in an order of thread t's own, so
// that threads make the twiddles of one length at the same time while others
// read those of another; lengths up to 2^16 share one copy per process, 2^17
// makes its own. Two rounds: the first makes the shared copies, the second
// only reads them.
std::vector<int8_t> FilterEveryLength(const std::vector<int8_t>& samples, int t)
{
    constexpr int kFirstBits = 5;
    constexpr int kLengths = 13;
    std::vector<int8_t> filtered;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kLengths; ++i) {
            const int bits = kFirstBits + (i * 5 + t) % kLengths;
            const uint32_t n = 1u << bits;
            std::vector<int8_t> out(n);
            OrvFFT::OrvFFT::FilterFrequencies(n, samples.data(), out.data(), 1 + t, static_cast<int32_t>(n / 3));
            filtered.insert(filtered.end(), out.begin(), out.end());
        }
    }
    return filtered;
}

TEST(ThreadsTest, OrvFftTwiddlesSharedAcrossThreadsGiveTheSingleThreadedResults)
{
    const auto demo = Korvane::io::MakeDemoMeasurement(1u << 17);
    // The threads run first, while no twiddles are shared yet.
    std::vector<std::vector<int8_t>> actual(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            actual[static_cast<size_t>(t)] = FilterEveryLength(demo[0], t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(actual[static_cast<size_t>(t)], FilterEveryLength(demo[0], t)) << "thread " << t;
    }
}

TEST(ThreadsTest, FreshThreadsPrintingTheirFirstResultAtOnceShareOneLocale)
{
    // Each new thread looks up the user's decimal separator on its first
    // result line. Started together, they must neither race on the locale
    // they load nor disagree on the separator.
    korvane_test::LocaleEnvironment environment;
    std::string name = korvane_test::LocaleEnvironment::FindDecimalCommaLocale();
    const std::string separator = name.empty() ? "." : ",";
    if (name.empty()) {
        name = "C.UTF-8";
    }
    korvane_test::LocaleEnvironment::Set("LC_ALL", name.c_str());
    for (int round = 0; round < 20; ++round) {
        constexpr int kFresh = 16;
        std::latch start(kFresh);
        std::array<std::string, kFresh> lines;
        std::vector<std::thread> threads;
        for (int t = 0; t < kFresh; ++t) {
            threads.emplace_back([&, t] {
                Collect sink;
                Korvane::ScopedTextSink guard(sink);
                start.arrive_and_wait();
                for (int k = 0; k < 4; ++k) {
                    Korvane::PeakClassifier::PrintResult(0.5f);
                }
                lines[static_cast<size_t>(t)] = sink.text;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const std::string line = "Result: 0" + separator + "5\n";
        for (const std::string& text : lines) {
            EXPECT_EQ(text, line + line + line + line) << name;
        }
    }
}

TEST(ThreadsTest, BatchCoreWithFarMoreWorkersThanWorkHandsOnEveryRow)
{
    // Tiny measurements on 64 workers: the writer frees one slot at a time
    // and wakes one worker for it; every row must still arrive, in order.
    const std::array<std::vector<int8_t>, 3> tiny = {std::vector<int8_t>(16, 1), std::vector<int8_t>(16, 2),
                                                     std::vector<int8_t>(16, 3)};
    for (const size_t count : {size_t{1}, size_t{63}, size_t{5000}}) {
        Korvane::io::BatchWork work;
        work.count = count;
        work.jobs = 64;
        work.load = [&](size_t i, Korvane::io::PhaseBuffers&) -> Korvane::io::PhaseViews {
            if (i % 5 == 4) {
                throw std::runtime_error("unreadable");
            }
            return {tiny[0], tiny[1], tiny[2]};
        };
        work.format = [](size_t i, const Korvane::io::Classified&) { return std::to_string(i); };
        size_t next = 0;
        work.emit = [&](Korvane::io::BatchOutcome&& o) {
            EXPECT_EQ(o.line, std::to_string(next));
            EXPECT_EQ(o.ok, next % 5 != 4);
            ++next;
        };
        Korvane::io::ClassifyInOrder(work);
        EXPECT_EQ(next, count);
    }
}

// The Parquet files of the fuzz seeds (every codec, dictionaries, pages v1
// and v2, optional columns), one reader each shared by all threads.
TEST(ThreadsTest, ParquetColumnsReadAtOnceGiveTheSingleThreadedSamples)
{
    std::vector<std::unique_ptr<Korvane::io::ParquetReader>> readers;
    std::vector<std::vector<std::vector<int8_t>>> expected;
    for (const auto& entry : std::filesystem::directory_iterator(KORVANE_PARQUET_SEEDS)) {
        readers.push_back(Korvane::io::ParquetReader::Open(entry.path().string()));
        auto& columns = expected.emplace_back();
        for (size_t c = 0; c < readers.back()->ColumnCount(); ++c) {
            columns.emplace_back(readers.back()->Rows());
            readers.back()->ReadColumn(c, columns.back());
        }
    }
    ASSERT_GE(readers.size(), size_t{5});
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the files from a different one.
                for (size_t i = 0; i < readers.size(); ++i) {
                    const size_t f = (i + static_cast<size_t>(t)) % readers.size();
                    std::vector<int8_t> got(readers[f]->Rows());
                    for (size_t c = 0; c < readers[f]->ColumnCount(); ++c) {
                        readers[f]->ReadColumn(c, got);
                        mismatches[static_cast<size_t>(t)] += got == expected[f][c] ? 0 : 1;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// One opened archive of four measurements and one record, shared by every
// thread, each reading into its own buffers.
TEST(ThreadsTest, SharedArchiveAndRecordReadAtOnceGiveTheirSamples)
{
#ifndef KORVANE_WITH_HDF5
    GTEST_SKIP() << "built without HDF5";
#else
    const korvane_test::ScratchDir dir("threads");
    std::vector<std::array<std::vector<int8_t>, 3>> set;
    std::vector<Korvane::io::PhaseViews> views;
    std::vector<std::string> names;
    for (size_t k = 0; k < 4; ++k) {
        auto m = Korvane::io::MakeDemoMeasurement(60000);
        for (auto& phase : m) {
            std::rotate(phase.begin(), phase.begin() + static_cast<std::ptrdiff_t>(k * 7001), phase.end());
        }
        set.push_back(std::move(m));
        names.emplace_back(1, 'm');
        names.back() += std::to_string(k);
    }
    for (const auto& m : set) {
        views.push_back({m[0], m[1], m[2]});
    }
    const std::string archivePath = dir / "a.h5";
    const std::string recordPath = dir / "r.cfg";
    Korvane::io::WriteHdf5(archivePath, names, views);
    Korvane::io::WriteComtrade(recordPath, views[3]);
    const auto archive = Korvane::io::OpenHdf5File(archivePath);
    const auto record = Korvane::io::OpenComtradeFile(recordPath);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Korvane::io::PhaseBuffers buffers;
            auto same = [&](const Korvane::io::PhaseViews& got, size_t k) {
                for (size_t p = 0; p < 3; ++p) {
                    if (!std::equal(got[p].begin(), got[p].end(), set[k][p].begin(), set[k][p].end())) {
                        return false;
                    }
                }
                return true;
            };
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < 4; ++i) {
                    const size_t k = (i + static_cast<size_t>(t)) % 4;
                    mismatches[static_cast<size_t>(t)] += same(archive->Read(k, buffers), k) ? 0 : 1;
                }
                mismatches[static_cast<size_t>(t)] += same(record->Read(0, buffers), 3) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
#endif
}

}  // namespace
