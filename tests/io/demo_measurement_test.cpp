// The demo measurement: the same bytes everywhere, and a weighted result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture_stdout.h"
#include "cpeakclassifier.h"
#include "demo_measurement.h"
#include "extractpeaks3p.h"

namespace {

uint64_t Fnv1a(uint64_t h, const void* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        h = (h ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    }
    return h;
}

uint64_t Fnv1a(const std::array<std::vector<int8_t>, 3>& phases)
{
    uint64_t h = 14695981039346656037ull;
    for (const auto& phase : phases) {
        h = Fnv1a(h, phase.data(), phase.size());
    }
    return h;
}

struct Classified {
    float result;
    int32_t groups;
    std::array<Korvane::cFeatureVector_c3p, 3> features;
    std::string printed;  ///< standard output, then the returned text
    uint64_t peaks;       ///< digest of the peak lists' records
};

Classified Classify(const std::array<std::vector<int8_t>, 3>& m)
{
    const uint32_t n = static_cast<uint32_t>(m[0].size());
    const int8_t* data[3] = {m[0].data(), m[1].data(), m[2].data()};
    Classified c{};
    Korvane::cSignalStat stats[3];
    std::string text;
    korvane_test::StdoutCapture capture;
    c.result = Korvane::cPeakClassifier::ClassifySignal_3P(data, n, 3, c.features.data(), stats,
                                                           nullptr, text);
    c.printed = capture.Text() + text;
    Korvane::cPeakList lists[3];
    Korvane::cPeakList* listPtrs[3] = {&lists[0], &lists[1], &lists[2]};
    c.groups = Korvane::ExtractPeaks_3P(data, 3, n, listPtrs);
    c.peaks = 14695981039346656037ull;
    for (const Korvane::cPeakList& list : lists) {
        for (int32_t i = 0; i < list.mCount; ++i) {
            const Korvane::cPeakRecord& r = list.mData[i];
            const int32_t fields[] = {r.mOrder,    r.mMaxSize,       r.mMinSize,       r.mIntervalLength,
                                      r.mDistance, r.mMinSizeOrder,  r.mAvgFrameValue, r.mMinAvgFrameValue,
                                      r.mMaxAvgFrameValue};
            c.peaks = Fnv1a(c.peaks, fields, sizeof fields);
        }
    }
    return c;
}

TEST(DemoMeasurementTest, SameBytesOnEveryCall)
{
    const auto a = Korvane::io::MakeDemoMeasurement(800000);
    ASSERT_EQ(a[0].size(), 800000u);
    EXPECT_EQ(Fnv1a(a), 0xf1caa016a2d72b19ull);
    EXPECT_EQ(Fnv1a(Korvane::io::MakeDemoMeasurement(800000)), Fnv1a(a));
    EXPECT_NE(a[0], a[1]);
    EXPECT_TRUE(Korvane::io::MakeDemoMeasurement(0)[2].empty());
}

// Every peak, feature value and line of text, pinned: the same on every
// processor and kernel path.
TEST(DemoMeasurementTest, SamePeaksAndTextOnEveryProcessor)
{
    const Classified c = Classify(Korvane::io::MakeDemoMeasurement(800000));
    EXPECT_EQ(c.peaks, 0x6c50c1c9734b3751ull);
    EXPECT_EQ(Fnv1a(14695981039346656037ull, c.features.data(), sizeof c.features), 0x270f113225d21b5eull);
    EXPECT_EQ(c.printed,
              "#P1: N_C: 54, AvgASize: 23.0, N_p/N_n: 24/30\n"
              "#P2: N_C: 47, AvgASize: 23.0, N_p/N_n: 22/25\n"
              "#P3: N_C: 23, AvgASize: 24.0, N_p/N_n: 10/13\n");
}

TEST(DemoMeasurementTest, ClassifiesAsWeighted)
{
    // Phases 1 and 2 carry 40 or more coincident peaks, phase 3 between 15
    // and 29, all of moderate size: (1.0 + 1.0 + 0.6) / 3.
    const Classified c = Classify(Korvane::io::MakeDemoMeasurement(800000));
    EXPECT_GE(c.result, 0.6f);
    EXPECT_LE(c.result, 1.0f);
    EXPECT_EQ(c.result, (1.0f + 1.0f + 0.6f) / 3.0f);
    EXPECT_GE(c.features[0].N_C, 40u);
    EXPECT_GE(c.features[1].N_C, 40u);
    EXPECT_GE(c.features[2].N_C, 15u);
    EXPECT_LE(c.features[2].N_C, 29u);
    for (const auto& fv : c.features) {
        EXPECT_LE(fv.AvgAbsSize, 30.0f);
    }
}

// Ten times the samples give roughly ten times the coincidence groups (a
// little more: the flatter wave leaves lower scattering values).
TEST(DemoMeasurementTest, LongerMeasurementKeepsThePulseDensity)
{
    const Classified shortRun = Classify(Korvane::io::MakeDemoMeasurement(800000));
    const Classified longRun = Classify(Korvane::io::MakeDemoMeasurement(8000000));
    EXPECT_GE(longRun.result, 0.6f);
    EXPECT_LE(longRun.result, 1.0f);
    EXPECT_GT(longRun.groups, 8 * shortRun.groups);
    EXPECT_LT(longRun.groups, 16 * shortRun.groups);
}

}  // namespace
