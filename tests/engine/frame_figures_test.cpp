#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis_rules.h"
#include "demo_measurement.h"
#include "extractpeaks3p.h"
#include "scratch_array.h"

using namespace Korvane;

namespace {

constexpr int32_t kFrame = rules::kFrameLength;

struct Extraction {
    int32_t status;
    std::array<PhaseFrames, 3> frames;
    std::array<int32_t, 3> peaks;
};

template <typename Extract>
Extraction Extract3(const std::array<std::vector<int8_t>, 3>& m, uint32_t length, Extract extract)
{
    detail::ScratchArray<cPeakList> lists[3];
    cPeakList* table[3] = {&lists[0], &lists[1], &lists[2]};
    const int8_t* data[3] = {m[0].data(), m[1].data(), m[2].data()};
    Extraction r;
    r.status = extract(data, 3, length, table, r.frames.data());
    for (int p = 0; p < 3; ++p) {
        r.peaks[p] = lists[p].mCount;
    }
    return r;
}

/// The frame figures straight from their definitions.
void ExpectDefinitions(const std::vector<int8_t>& x, const PhaseFrames& pf, uint32_t frames)
{
    ASSERT_EQ(pf.level.size(), frames);
    ASSERT_EQ(pf.scattering.size(), frames);
    ASSERT_EQ(pf.used.size(), frames);
    int32_t maxLevel = 0;
    int32_t minLevel = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        int32_t sum = 0;
        for (int32_t i = 0; i < kFrame; ++i) {
            sum += x[f * kFrame + i];
        }
        const int32_t level = sum / kFrame;
        int64_t absSum = 0;
        for (int32_t i = 0; i < kFrame; ++i) {
            absSum += std::abs(x[f * kFrame + i] - level);
        }
        EXPECT_EQ(pf.level[f], level) << "frame " << f;
        EXPECT_EQ(pf.scattering[f], std::lround(static_cast<double>(absSum) / kFrame))
            << "frame " << f;
        maxLevel = std::max(maxLevel, level);
        minLevel = std::min(minLevel, level);
    }
    const int32_t upper = static_cast<int32_t>(static_cast<float>(maxLevel) * 0.85f);
    const int32_t lower = static_cast<int32_t>(static_cast<float>(minLevel) * 0.85f);
    for (uint32_t f = 0; f < frames; ++f) {
        const bool used = pf.level[f] >= 0 ? pf.level[f] <= upper : pf.level[f] >= lower;
        EXPECT_EQ(pf.used[f] != 0, used) << "frame " << f << " level " << pf.level[f];
    }
}

TEST(FrameFigures, FastAndReferenceGiveTheDefinitions)
{
    // 30 whole frames and a tail that belongs to none.
    const uint32_t length = 30 * kFrame + 1234;
    const auto m = Korvane::io::MakeDemoMeasurement(length);
    const Extraction fast = Extract3(m, length, ExtractPeaks_3P);
    const Extraction reference = Extract3(m, length, detail::ExtractPeaks_3P_Reference);
    ASSERT_NE(fast.status, -1);
    EXPECT_EQ(fast.status, reference.status);
    EXPECT_EQ(fast.peaks, reference.peaks);
    size_t excluded = 0;
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(testing::Message() << "phase " << p);
        ExpectDefinitions(m[p], fast.frames[p], 30);
        EXPECT_EQ(fast.frames[p].level, reference.frames[p].level);
        EXPECT_EQ(fast.frames[p].scattering, reference.frames[p].scattering);
        EXPECT_EQ(fast.frames[p].used, reference.frames[p].used);
        excluded += static_cast<size_t>(std::count(fast.frames[p].used.begin(),
                                                   fast.frames[p].used.end(), 0));
    }
    EXPECT_GT(excluded, 0u) << "the fixture should hold crest frames";
}

TEST(FrameFigures, GivenForEveryPhaseWhenOneFailsTheCheck)
{
    const uint32_t length = 10 * kFrame;
    auto m = Korvane::io::MakeDemoMeasurement(length);
    std::fill(m[0].begin(), m[0].end(), int8_t{5});  // one level only: the check fails
    for (auto extract : {ExtractPeaks_3P, detail::ExtractPeaks_3P_Reference}) {
        const Extraction r = Extract3(m, length, extract);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.peaks, (std::array<int32_t, 3>{0, 0, 0}));
        EXPECT_EQ(r.frames[0].level, std::vector<int16_t>(10, 5));
        EXPECT_EQ(r.frames[0].scattering, std::vector<int16_t>(10, 0));
        for (int p = 1; p < 3; ++p) {
            ExpectDefinitions(m[p], r.frames[p], 10);
        }
    }
}

}  // namespace
