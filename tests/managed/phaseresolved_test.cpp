#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"

using namespace Korvane;

namespace {

constexpr uint32_t kFrame = 20000;

struct Collect : TextSink {
    std::string text;
    void Write(std::string_view line) override { text += line; }
};

struct Classified {
    float result;
    std::array<FeatureVector_c3p, 3> fv;
    std::array<std::vector<int32_t>, 3> positions;
    std::string text;
};

Classified ClassifyPlain(const std::array<std::vector<int8_t>, 3>& m, uint32_t length,
                         bool positions)
{
    Classified c;
    std::array<SignalStat, 3> st;
    Collect collect;
    {
        ScopedTextSink guard(collect);
        c.result = PeakClassifier::ClassifySignal_3Phases(
            m[0].data(), m[1].data(), m[2].data(), length, c.fv, st, c.positions[0],
            c.positions[1], c.positions[2], positions);
    }
    c.text = collect.text;
    return c;
}

PhaseResolvedResult ClassifyResolved(const std::array<std::vector<int8_t>, 3>& m, uint32_t length,
                                     const PhaseResolvedOptions& options, std::string* text)
{
    Collect collect;
    ScopedTextSink guard(collect);
    PhaseResolvedResult r =
        PhaseResolved::Classify(m[0].data(), m[1].data(), m[2].data(), length, options);
    *text = collect.text;
    return r;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PhaseResolved, TablesReproduceTheClassification)
{
    const uint32_t length = 30 * kFrame + 777;
    const auto m = Korvane::io::MakeDemoMeasurement(length);
    const Classified plain = ClassifyPlain(m, length, true);
    std::string text;
    const PhaseResolvedResult r = ClassifyResolved(m, length, {}, &text);

    EXPECT_EQ(text, "") << "no text unless asked for";
    ASSERT_GT(plain.result, 0.0f);
    EXPECT_TRUE(SameBits(r.result, plain.result));

    ASSERT_EQ(r.frames.size(), 3u * 30u);
    size_t row = 0;
    for (uint32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(testing::Message() << "phase " << p + 1);
        const FeatureVector_c3p& fv = r.features[p];
        const FeatureVector_c3p& want = plain.fv[p];
        EXPECT_EQ(fv.N_C, want.N_C);
        EXPECT_EQ(fv.N_F, want.N_F);
        EXPECT_EQ(fv.N_p, want.N_p);
        EXPECT_EQ(fv.N_n, want.N_n);
        EXPECT_EQ(fv.N_pp, want.N_pp);
        EXPECT_EQ(fv.N_pn, want.N_pn);
        EXPECT_EQ(fv.N_np, want.N_np);
        EXPECT_EQ(fv.N_nn, want.N_nn);
        EXPECT_TRUE(SameBits(fv.AvgAbsSize, want.AvgAbsSize));
        EXPECT_EQ(r.positions[p], plain.positions[p]);
        ASSERT_GT(want.N_C, 0u);

        // The peak rows alone give back the size statistics.
        uint32_t count = 0;
        uint32_t absSum = 0;
        uint32_t pp = 0, pn = 0, np = 0, nn = 0;
        for (const PhaseResolvedPeak& k : r.peaks) {
            if (k.phase != p + 1) {
                continue;
            }
            EXPECT_EQ(k.position, plain.positions[p][count]);
            ++count;
            absSum += static_cast<uint32_t>(std::abs(k.size));
            if (k.windowLevel >= 0) {
                ++(k.size >= 0 ? pp : pn);
            } else {
                ++(k.size >= 0 ? np : nn);
            }
            ASSERT_EQ(k.frame, static_cast<uint32_t>(k.position) / kFrame);
            const PhaseResolvedFrame& f = r.frames[p * 30 + k.frame];
            EXPECT_EQ(k.frameLevel, f.level);
            EXPECT_EQ(k.frameScattering, f.scattering);
            EXPECT_TRUE(f.used || k.windowLevel != k.frameLevel);
            EXPECT_EQ(k.size, m[p][static_cast<size_t>(k.position)] - k.frameLevel);
            EXPECT_EQ(k.angle, SampleAngle(static_cast<uint32_t>(k.position), length, 1,
                                           r.reference[p].phi));
        }
        EXPECT_EQ(count, want.N_C);
        EXPECT_EQ(static_cast<float>(absSum / count), want.AvgAbsSize);
        EXPECT_EQ(pp, want.N_pp);
        EXPECT_EQ(pn, want.N_pn);
        EXPECT_EQ(np, want.N_np);
        EXPECT_EQ(nn, want.N_nn);

        for (uint32_t f = 0; f < 30; ++f, ++row) {
            EXPECT_EQ(r.frames[row].phase, p + 1);
            EXPECT_EQ(r.frames[row].frame, f);
        }
        EXPECT_TRUE(r.reference[p].reliable);
    }
    // The demo's phases lie 120 degrees apart, about 40 steps high.
    for (uint32_t p = 0; p < 3; ++p) {
        const double d = std::fmod(r.reference[(p + 1) % 3].phi - r.reference[p].phi + 720.0, 360.0);
        EXPECT_NEAR(std::fmin(d, 360.0 - d), 120.0, 3.0) << "phases " << p + 1;
        EXPECT_NEAR(r.reference[p].amplitude, 40.0, 10.0);
    }
}

TEST(PhaseResolved, PeakWhoseWindowStartsInTheFrameBefore)
{
    // Three quiet frames per phase. Phase 1's window starts at 19998 in frame
    // 0 (level -20) and peaks at 20000 in frame 1 (level 10); phase 2 joins it
    // at 20000 from frame 1 (level 30).
    const std::array<std::array<int, 3>, 3> levels = {{{-20, 10, -40}, {0, 30, 50}, {5, -5, 20}}};
    std::array<std::vector<int8_t>, 3> m;
    for (int p = 0; p < 3; ++p) {
        for (int f = 0; f < 3; ++f) {
            m[p].insert(m[p].end(), kFrame, static_cast<int8_t>(levels[p][f]));
        }
    }
    const int8_t a[] = {-14, -19, 40, 11};  // deviations 6, 1 | 30, 1
    std::copy(std::begin(a), std::end(a), m[0].begin() + 19998);
    std::fill_n(m[0].begin() + 1000, 7, int8_t{-21});  // keeps frame 0's sum at -20 * 20000
    const int8_t b[] = {70, 31, 31, 31};
    std::copy(std::begin(b), std::end(b), m[1].begin() + 20000);

    std::string text;
    const PhaseResolvedResult r = ClassifyResolved(m, 3 * kFrame, {}, &text);
    ASSERT_EQ(r.peaks.size(), 2u);
    const PhaseResolvedPeak& k = r.peaks[0];
    EXPECT_EQ(k.phase, 1);
    EXPECT_EQ(k.position, 20000);
    EXPECT_EQ(k.frame, 1u);
    EXPECT_EQ(k.size, 30);
    EXPECT_EQ(k.frameLevel, 10);
    EXPECT_EQ(k.windowLevel, -20);
    // The classification counts it by the level its window starts on.
    EXPECT_EQ(r.features[0].N_n, 1u);
    EXPECT_EQ(r.features[0].N_np, 1u);
    EXPECT_EQ(r.peaks[1].windowLevel, 30);
}

TEST(PhaseResolved, TextOnRequestIsTheClassificationsText)
{
    const uint32_t length = 12 * kFrame;
    const auto m = Korvane::io::MakeDemoMeasurement(length);
    for (bool positions : {false, true}) {
        SCOPED_TRACE(positions ? "with position lines" : "without position lines");
        PhaseResolvedOptions options;
        options.writeText = true;
        options.positionLines = positions;
        std::string text;
        ClassifyResolved(m, length, options, &text);
        EXPECT_EQ(text, ClassifyPlain(m, length, positions).text);
    }
}

TEST(PhaseResolved, MeasurementsThatCannotBeAnalysed)
{
    // Shorter than a frame: no frame, no peak, but a reference.
    const auto shortM = Korvane::io::MakeDemoMeasurement(kFrame - 1);
    std::string text;
    const PhaseResolvedResult s = ClassifyResolved(shortM, kFrame - 1, {}, &text);
    EXPECT_EQ(s.result, -1.0f);
    EXPECT_TRUE(s.peaks.empty());
    EXPECT_TRUE(s.frames.empty());
    EXPECT_GT(s.reference[0].amplitude, 1.0);

    // A flat first phase fails the check; the frame table shows why.
    auto flat = Korvane::io::MakeDemoMeasurement(8 * kFrame);
    std::fill(flat[0].begin(), flat[0].end(), int8_t{-3});
    const PhaseResolvedResult f = ClassifyResolved(flat, 8 * kFrame, {}, &text);
    EXPECT_EQ(f.result, -1.0f);
    EXPECT_TRUE(f.peaks.empty());
    EXPECT_EQ(f.features[0].N_C, 0u);
    ASSERT_EQ(f.frames.size(), 24u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(f.frames[i].level, -3);
        EXPECT_EQ(f.frames[i].scattering, 0);
    }
    EXPECT_EQ(f.frames[8].phase, 2);
    EXPECT_FALSE(f.reference[0].reliable);
    EXPECT_EQ(text, "");
}

TEST(PhaseResolved, CallerErrorsBeforeAnything)
{
    const auto m = Korvane::io::MakeDemoMeasurement(kFrame);
    Collect collect;
    ScopedTextSink guard(collect);
    PhaseResolvedOptions loud;
    loud.writeText = true;
    EXPECT_THROW(PhaseResolved::Classify(m[0].data(), nullptr, m[2].data(), kFrame, loud),
                 std::invalid_argument);
    loud.cycles = 0;
    EXPECT_THROW(PhaseResolved::Classify(m[0].data(), m[1].data(), m[2].data(), kFrame, loud),
                 std::invalid_argument);
    EXPECT_EQ(collect.text, "");
    const PhaseResolvedResult empty = PhaseResolved::Classify(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(empty.result, -1.0f);
}

}  // namespace
