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

uint64_t Fnv1a(const std::array<std::vector<int8_t>, 3>& phases)
{
    uint64_t h = 14695981039346656037ull;
    for (const auto& phase : phases) {
        for (int8_t v : phase) {
            h = (h ^ static_cast<uint8_t>(v)) * 1099511628211ull;
        }
    }
    return h;
}

struct Classified {
    float result;
    int32_t groups;
    std::array<Korvane::cFeatureVector_c3p, 3> features;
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
    capture.Text();
    Korvane::cPeakList lists[3];
    Korvane::cPeakList* listPtrs[3] = {&lists[0], &lists[1], &lists[2]};
    c.groups = Korvane::ExtractPeaks_3P(data, 3, n, listPtrs);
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
