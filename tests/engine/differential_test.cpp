// The fast extraction against the reference, on both kernel paths: the same
// result and the same records, field by field, on random and realistic input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "demo_measurement.h"
#include "scanner_fixture.h"

using namespace scanner_test;

namespace {

struct Style {
    const char* name;
    int levelSpread;     // frame levels drawn from -spread..spread
    int noise;           // uniform noise -noise..noise
    int spikeEvery;      // mean distance of spikes, 0 for none
    int spikeSize;       // largest spike amplitude
    int sharePercent;    // chance that another phase carries the same spike
    int longest = 8;     // longest spike in samples
    int gapPercent = 0;  // chance that a sample inside a spike stays quiet
    bool quietOddFrames = false;  // odd frames with a tenth of the noise
};

int Clamp8(int v)
{
    return std::clamp(v, -128, 127);
}

std::vector<std::vector<int8_t>> RandomMeasurement(uint32_t seed, uint32_t length, int phases,
                                                   const Style& s)
{
    std::mt19937 rng(seed);
    auto below = [&rng](int n) {
        return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n));
    };
    std::vector<std::vector<int>> v(phases, std::vector<int>(length));
    for (auto& phase : v) {
        int level = 0;
        for (uint32_t i = 0; i < length; ++i) {
            if (i % kFrame == 0) {
                level = below(2 * s.levelSpread + 1) - s.levelSpread;
            }
            const int noise = s.quietOddFrames && i / kFrame % 2 == 1 ? s.noise / 10 : s.noise;
            phase[i] = level + below(2 * noise + 1) - noise;
        }
    }
    if (s.spikeEvery > 0) {
        for (uint32_t at = static_cast<uint32_t>(below(s.spikeEvery)); at + 8 < length;
             at += 1 + static_cast<uint32_t>(below(2 * s.spikeEvery))) {
            const int source = below(phases);
            const int size = (1 + below(s.spikeSize)) * (below(2) == 0 ? 1 : -1);
            const int shape = below(s.longest) + 1;
            for (int p = 0; p < phases; ++p) {
                if (p != source && below(100) >= s.sharePercent) {
                    continue;
                }
                const uint32_t start = at + (p == source ? 0 : static_cast<uint32_t>(below(2)));
                for (int k = 0; k < shape && start + k < length; ++k) {
                    if (k == 0 || below(100) >= s.gapPercent) {
                        v[p][start + k] += (k % 3 == 1 ? -size / 2 : size) + below(5) - 2;
                    }
                }
            }
        }
    }
    std::vector<std::vector<int8_t>> out(phases, std::vector<int8_t>(length));
    for (int p = 0; p < phases; ++p) {
        std::transform(v[p].begin(), v[p].end(), out[p].begin(),
                       [](int x) { return static_cast<int8_t>(Clamp8(x)); });
    }
    return out;
}

void ExpectSameAsReference(const std::vector<std::vector<int8_t>>& phases, uint32_t length)
{
    const Outcome ref = Extract(Impl::Reference, phases, length);
    for (Impl impl : {Impl::Portable, Impl::Avx2}) {
        if (!ImplAvailable(impl)) {
            continue;
        }
        SCOPED_TRACE(ImplName(impl));
        const Outcome fast = Extract(impl, phases, length);
        EXPECT_EQ(fast.result, ref.result);
        ASSERT_EQ(fast.lists.size(), ref.lists.size());
        for (size_t p = 0; p < ref.lists.size(); ++p) {
            ASSERT_EQ(fast.lists[p].size(), ref.lists[p].size()) << "phase " << p;
            for (size_t i = 0; i < ref.lists[p].size(); ++i) {
                ASSERT_EQ(fast.lists[p][i], ref.lists[p][i]) << "phase " << p << " record " << i;
            }
        }
    }
}

TEST(DifferentialTest, RandomMeasurements)
{
    const std::vector<Style> styles = {
        {"quiet", 40, 2, 0, 0, 0},
        {"sparse peaks", 50, 3, 3000, 50, 70},
        {"dense peaks", 60, 2, 8, 40, 90},
        {"very dense, large", 30, 1, 4, 120, 60},
        {"loud noise", 20, 60, 50, 127, 50},
        {"extreme levels", 127, 1, 40, 127, 80},
        {"one level only", 0, 3, 100, 40, 80},
        {"plain random bytes", 0, 128, 0, 0, 0},
        {"long spikes with quiet gaps", 50, 1, 400, 60, 80, 120, 30},
        {"noisy and quiet frames in turn", 30, 40, 300, 100, 80, 8, 0, true},
    };
    const std::vector<uint32_t> lengths = {0, 19999, 40000, 60000, 100000, 123457, 247311};
    uint32_t seed = 1;
    for (const Style& s : styles) {
        for (uint32_t length : lengths) {
            for (int phases : {2, 3}) {
                SCOPED_TRACE(std::string(s.name) + ", length " + std::to_string(length) + ", " +
                             std::to_string(phases) + " phases");
                ExpectSameAsReference(RandomMeasurement(seed++, length, phases, s), length);
            }
        }
    }
}

// Flat frames whose start threshold is 4: bursts of 4 samples at 4 (no start)
// or 5 (start) from the level, on both sides of 256-sample block edges, at the
// first and last samples of frames, and twice in one block. Each burst has a
// partner of the opposite sign, so the frame levels stay exact.
TEST(DifferentialTest, StartsAtBlockEdges)
{
    const std::vector<int> levels[2] = {{0, 30, -30, 60, -60, 90}, {20, 50, -50, 80, -80, 110}};
    const std::vector<int> starts = {0, 253, 300, 510, 767, 1024, 5000, 19860, 19896};
    const uint32_t length = 6 * kFrame + 777;
    std::vector<std::vector<int8_t>> phases(3, std::vector<int8_t>(length, 0));
    for (int p = 0; p < 2; ++p) {
        for (uint32_t i = 0; i < length; ++i) {
            phases[p][i] = static_cast<int8_t>(levels[p][std::min<size_t>(i / kFrame, 5)]);
        }
        for (uint32_t f = 0; f < 6; ++f) {
            for (size_t k = 0; k < starts.size(); ++k) {
                const int size = (k + f) % 2 == 0 ? 5 : 4;
                for (int j = 0; j < 4; ++j) {
                    const uint32_t at = f * kFrame + static_cast<uint32_t>(starts[k] + j);
                    phases[p][at] = static_cast<int8_t>(phases[p][at] + size);
                    phases[p][at + 100] = static_cast<int8_t>(phases[p][at + 100] - size);
                }
            }
        }
    }
    for (uint32_t i = 0; i < length; ++i) {
        phases[2][i] = static_cast<int8_t>(i / kFrame * 7 % 40);
    }
    ASSERT_GT(Extract(Impl::Reference, phases, length).result, 0);
    ExpectSameAsReference(phases, length);
}

TEST(DifferentialTest, FullLists)
{
    const Style s{"dense coincident peaks", 60, 1, 15, 100, 100};
    for (uint32_t length : {1000000u, 1012345u}) {
        SCOPED_TRACE(length);
        const auto phases = RandomMeasurement(length, length, 3, s);
        ASSERT_EQ(Extract(Impl::Reference, phases, length).lists[0].size(), 5000u);
        ExpectSameAsReference(phases, length);
    }
}

TEST(DifferentialTest, DemoMeasurements)
{
    const auto demo = Korvane::io::MakeDemoMeasurement(800000);
    const std::vector<std::vector<int8_t>> phases(demo.begin(), demo.end());
    for (uint32_t length : {800000u, 799999u, 790123u, 420000u}) {
        SCOPED_TRACE(length);
        ExpectSameAsReference(phases, length);
    }
    const auto small = Korvane::io::MakeDemoMeasurement(250017);
    ExpectSameAsReference({small.begin(), small.end()}, 250017);
}

}  // namespace
