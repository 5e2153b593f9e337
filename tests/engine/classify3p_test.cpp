#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_rules.h"
#include "capture_stdout.h"
#include "cpeakclassifier.h"

using namespace Korvane;

namespace {

constexpr int32_t kFrame = Korvane::rules::kFrameLength;

/// Three phases of three frames each. Frame 0 carries the peaks on levels 0,
/// 20 and -20, so that coincident peaks of any two phases are accepted; the
/// other frames give every phase three distinct levels and put the level of
/// frame 0 inside the frame limits. Frame 0 stays quiet (scattering value 0),
/// so a peak is a run of four samples [s, ±1, ±1, ±1] over the level.
class Measurement {
public:
    static constexpr std::array<std::array<int, 3>, 3> kLevels = {{
        {0, 30, -30},
        {20, 30, 0},
        {-20, -30, 0},
    }};

    Measurement()
    {
        for (int p = 0; p < 3; ++p) {
            mSamples[p].resize(3 * kFrame);
            for (int f = 0; f < 3; ++f) {
                std::fill_n(mSamples[p].begin() + f * kFrame, kFrame,
                            static_cast<int8_t>(kLevels[p][f]));
            }
        }
    }

    /// Adds `count` coincident peak groups; sizes[p] is the size of phase p's
    /// peak, 0 for none. Returns the position of the first group.
    int32_t Add(int count, std::array<int, 3> sizes)
    {
        const int32_t first = mNext;
        for (int g = 0; g < count; ++g) {
            for (int p = 0; p < 3; ++p) {
                if (sizes[p] != 0) {
                    Put(p, mNext, sizes[p]);
                }
            }
            mNext += 40;
        }
        EXPECT_LT(mNext, 15000) << "peak zone of frame 0 full";
        return first;
    }

    /// Balances frame 0 so that its average stays at the level, and returns
    /// the sample table.
    const int8_t* const* Data()
    {
        for (int p = 0; p < 3; ++p) {
            Balance(p);
            mTable[p] = mSamples[p].data();
        }
        return mTable.data();
    }

    uint32_t Length() const { return 3 * kFrame; }

private:
    void Put(int p, int32_t pos, int size)
    {
        const int level = kLevels[p][0];
        const int tail = size > 0 ? 1 : -1;
        mSamples[p][pos] = static_cast<int8_t>(level + size);
        for (int i = 1; i < 4; ++i) {
            mSamples[p][pos + i] = static_cast<int8_t>(level + tail);
        }
        mSum[p] += size + 3 * tail;
        mAbsSum[p] += std::abs(size) + 3;
    }

    // The frame average truncates toward zero: the deviations of a frame above
    // 0 must not sum below 0, those of a frame below 0 not above 0. Isolated
    // deviations of 4 fix that; they are too small to start a peak.
    void Balance(int p)
    {
        const int level = kLevels[p][0];
        const int step = level > 0 ? 4 : -4;
        for (int32_t pos = 15000; (level > 0 && mSum[p] < 0) || (level < 0 && mSum[p] > 0);
             pos += 4) {
            mSamples[p][pos] = static_cast<int8_t>(level + step);
            mSum[p] += step;
            mAbsSum[p] += 4;
        }
        EXPECT_LT(mAbsSum[p], 10000) << "frame 0 of phase " << p << " would not stay quiet";
    }

    std::array<std::vector<int8_t>, 3> mSamples;
    std::array<const int8_t*, 3> mTable{};
    std::array<int, 3> mSum{};
    std::array<int, 3> mAbsSum{};
    int32_t mNext = 100;
};

struct Classification {
    float result = 0.0f;
    std::array<cFeatureVector_c3p, 3> fv;
    std::string text;
};

Classification Classify(Measurement& m, cArray<int32_t>** positions = nullptr)
{
    Classification c;
    std::array<cSignalStat, 3> stats;
    std::string text;
    const int8_t* const* data = m.Data();
    korvane_test::StdoutCapture capture;
    c.result = cPeakClassifier::ClassifySignal_3P(data, m.Length(), 3, c.fv.data(), stats.data(),
                                                  positions, text);
    c.text = capture.Text();
    return c;
}

std::string WeightLine(int phase, int count, const char* size, int np, int nn)
{
    return "#P" + std::to_string(phase) + ": N_C: " + std::to_string(count) +
           ", AvgASize: " + size + ", N_p/N_n: " + std::to_string(np) + "/" + std::to_string(nn) +
           "\n";
}

struct WeighCase {
    const char* name;
    std::vector<std::pair<int, std::array<int, 3>>> groups;
    std::array<int, 3> counts;
    std::array<const char*, 3> sizes;  // AvgAbsSize as printed
    float result;
};

}  // namespace

TEST(Classify3PTest, WeighsPhasesByPeakCountAndSize)
{
    const std::vector<WeighCase> cases = {
        // Weights 1.0, 0.8 and 0.
        {"40/35/10", {{32, {10, 10, 0}}, {7, {10, 0, -10}}, {2, {0, 10, -10}}, {1, {10, 10, -10}}},
         {40, 35, 10}, {"10.0", "10.0", "10.0"}, 0.9f},
        // Mean sizes exactly 30.0 are not large; one large phase is allowed.
        {"15/15/15, one large", {{7, {30, 31, 0}}, {7, {30, 0, -30}}, {7, {0, 31, -30}}, {1, {30, 31, -30}}},
         {15, 15, 15}, {"30.0", "31.0", "30.0"}, 0.6f},
        {"15/15/15, two large", {{7, {31, 31, 0}}, {7, {31, 0, -30}}, {7, {0, 31, -30}}, {1, {31, 31, -30}}},
         {15, 15, 15}, {"31.0", "31.0", "30.0"}, 0.0f},
        // Two weighted phases, one of them large: their mean weight.
        {"40/30/10, one large", {{30, {-40, 10, 0}}, {10, {-40, 0, 10}}},
         {40, 30, 10}, {"40.0", "10.0", "10.0"}, 0.9f},
        // The count thresholds from both sides: 29 and 26 still weigh 0.6, 39
        // still 0.8, 14 nothing.
        {"29/40/11", {{29, {10, 10, 0}}, {11, {0, 10, -10}}},
         {29, 40, 11}, {"10.0", "10.0", "10.0"}, (0.6f + 1.0f) / 2.0f},
        {"39/15/24", {{15, {10, 10, 0}}, {24, {10, 0, -10}}},
         {39, 15, 24}, {"10.0", "10.0", "10.0"}, (0.8f + 0.6f + 0.6f) / 3.0f},
        {"14/40/26", {{14, {10, 10, 0}}, {26, {0, 10, -10}}},
         {14, 40, 26}, {"10.0", "10.0", "10.0"}, (1.0f + 0.6f) / 2.0f},
        // Only one weighted phase, whatever its weight.
        {"28/14/14", {{14, {10, 10, 0}}, {14, {10, 0, 10}}},
         {28, 14, 14}, {"10.0", "10.0", "10.0"}, 0.0f},
        {"no peaks", {}, {0, 0, 0}, {"0.0", "0.0", "0.0"}, 0.0f},
    };
    for (const WeighCase& wc : cases) {
        SCOPED_TRACE(wc.name);
        Measurement m;
        for (const auto& [count, sizes] : wc.groups) {
            m.Add(count, sizes);
        }
        const Classification c = Classify(m);
        EXPECT_EQ(c.result, wc.result);
        // Phases 0 and 1 lie on levels 0 and 20, phase 2 on -20.
        const std::string expected = WeightLine(1, wc.counts[0], wc.sizes[0], wc.counts[0], 0) +
                                     WeightLine(2, wc.counts[1], wc.sizes[1], wc.counts[1], 0) +
                                     WeightLine(3, wc.counts[2], wc.sizes[2], 0, wc.counts[2]);
        EXPECT_EQ(c.text, expected);
    }
}

TEST(Classify3PTest, FeaturesCountPolarityAndTruncateTheMeanSize)
{
    Measurement m;
    m.Add(1, {5, 5, -5});
    m.Add(1, {6, -6, 6});
    m.Add(1, {-6, -6, -6});
    m.Add(1, {0, 9, 9});
    std::array<cSignalStat, 3> stats;
    stats[1].highPeakCount = 77;
    std::array<cFeatureVector_c3p, 3> fv;
    for (auto& v : fv) {
        // Counts grow from the caller's values; N_C, N_F and the size are set.
        v.N_C = 999;
        v.N_F = 999;
        v.N_p = 100;
        v.N_n = 200;
        v.N_pp = 10;
        v.N_pn = 20;
        v.N_np = 30;
        v.N_nn = 40;
        v.AvgAbsSize = 99.0f;
        v.idMeasurement = 5;
        v.R_pn = 0.25f;
    }
    std::string text = "untouched";
    const int8_t* const* data = m.Data();
    korvane_test::StdoutCapture capture;
    const float result =
        cPeakClassifier::ClassifySignal_3P(data, m.Length(), 3, fv.data(), stats.data(), nullptr, text);
    EXPECT_EQ(capture.Text(), "#P1: N_C: 3, AvgASize: 5.0, N_p/N_n: 103/200\n"
                              "#P2: N_C: 4, AvgASize: 6.0, N_p/N_n: 104/200\n"
                              "#P3: N_C: 4, AvgASize: 6.0, N_p/N_n: 100/204\n");
    EXPECT_EQ(result, 0.0f);

    // Sizes 5, 6, 6: 17 / 3 truncated to 5.
    EXPECT_EQ(fv[0].N_C, 3u);
    EXPECT_EQ(fv[0].N_F, 3u);
    EXPECT_EQ(fv[0].AvgAbsSize, 5.0f);
    EXPECT_EQ(fv[0].N_pp, 12u);
    EXPECT_EQ(fv[0].N_pn, 21u);
    EXPECT_EQ(fv[0].N_np, 30u);
    EXPECT_EQ(fv[0].N_nn, 40u);
    // Sizes 5, 6, 6, 9: 26 / 4 truncated to 6.
    EXPECT_EQ(fv[1].N_C, 4u);
    EXPECT_EQ(fv[1].AvgAbsSize, 6.0f);
    EXPECT_EQ(fv[1].N_pp, 12u);
    EXPECT_EQ(fv[1].N_pn, 22u);
    // Phase 2 lies below 0: its peaks count as N_n, N_np and N_nn.
    EXPECT_EQ(fv[2].N_np, 32u);
    EXPECT_EQ(fv[2].N_nn, 42u);
    EXPECT_EQ(fv[2].N_pp, 10u);
    EXPECT_EQ(fv[2].N_pn, 20u);
    for (const auto& v : fv) {
        EXPECT_EQ(v.idMeasurement, 5);
        EXPECT_EQ(v.phase, -1);
        EXPECT_EQ(v.R_pn, 0.25f);
    }
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(stats[1].highPeakCount, 77u);
    EXPECT_EQ(stats[0].scatteringValue, 65535);
}

TEST(Classify3PTest, HandsBackAndPrintsPositions)
{
    // 42, 25 and 17 peaks: every kept peak coincides with one of another phase.
    Measurement m;
    const int32_t first = m.Add(25, {10, 10, 0});
    m.Add(17, {-10, 0, 10});
    std::array<cArray<int32_t>, 3> arrays;
    arrays[1].Append(-3);  // positions go after what the array holds
    std::array<cArray<int32_t>*, 3> table = {&arrays[0], &arrays[1], &arrays[2]};
    const Classification c = Classify(m, table.data());

    std::vector<int32_t> p0;
    std::vector<int32_t> p1{-3};
    std::vector<int32_t> p2;
    std::array<std::string, 3> lines = {"#P0: ", "#P1: ", "#P2: "};
    for (int g = 0; g < 42; ++g) {
        const int32_t pos = first + 40 * g;
        p0.push_back(pos);
        lines[0] += std::to_string(pos) + ", ";
        (g < 25 ? p1 : p2).push_back(pos);
        lines[g < 25 ? 1 : 2] += std::to_string(pos) + ", ";
    }
    EXPECT_EQ(c.text, WeightLine(1, 42, "10.0", 42, 0) + WeightLine(2, 25, "10.0", 25, 0) +
                          WeightLine(3, 17, "10.0", 0, 17) +
                          "cPeakClassifier::ClassifySignal_3P():\n" + lines[0] + "\n" + lines[1] +
                          "\n" + lines[2] + "\n");
    EXPECT_FLOAT_EQ(c.result, 0.7333333f);  // weights 1.0, 0.6 and 0.6
    const std::array<std::vector<int32_t>, 3> expected = {p0, p1, p2};
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(std::vector<int32_t>(arrays[p].mData, arrays[p].mData + arrays[p].mCount),
                  expected[p]);
    }
}

TEST(Classify3PTest, PhaseWithoutPeaksPrintsAnEmptyPositionLine)
{
    Measurement m;
    const int32_t first = m.Add(2, {0, 12, -12});
    std::array<cArray<int32_t>, 3> arrays;
    std::array<cArray<int32_t>*, 3> table = {&arrays[0], &arrays[1], &arrays[2]};
    const Classification c = Classify(m, table.data());
    const std::string positions =
        std::to_string(first) + ", " + std::to_string(first + 40) + ", ";
    EXPECT_EQ(c.text, WeightLine(1, 0, "0.0", 0, 0) + WeightLine(2, 2, "12.0", 2, 0) +
                          WeightLine(3, 2, "12.0", 0, 2) +
                          "cPeakClassifier::ClassifySignal_3P():\n#P0: \n#P1: " + positions +
                          "\n#P2: " + positions + "\n");
    EXPECT_EQ(c.fv[0].N_C, 0u);
    EXPECT_EQ(c.fv[0].AvgAbsSize, 0.0f);
    EXPECT_EQ(arrays[0].mCount, 0);
}

TEST(Classify3PTest, FailedExtractionLeavesFeaturesAndWritesOnlyEmptyPositionLines)
{
    const std::vector<int8_t> samples(kFrame - 1, 50);
    const std::array<const int8_t*, 3> data = {samples.data(), samples.data(), samples.data()};
    for (const bool positions : {false, true}) {
        SCOPED_TRACE(positions);
        std::array<cFeatureVector_c3p, 3> fv;
        fv[0].N_C = 41;
        fv[2].AvgAbsSize = 2.5f;
        std::array<cSignalStat, 3> stats;
        std::array<cArray<int32_t>, 3> arrays;
        arrays[0].Append(8);
        std::array<cArray<int32_t>*, 3> table = {&arrays[0], &arrays[1], &arrays[2]};
        std::string text;
        korvane_test::StdoutCapture capture;
        const float result = cPeakClassifier::ClassifySignal_3P(
            data.data(), kFrame - 1, 3, fv.data(), stats.data(), positions ? table.data() : nullptr,
            text);
        EXPECT_EQ(capture.Text(),
                  positions ? "cPeakClassifier::ClassifySignal_3P():\n#P0: \n#P1: \n#P2: \n" : "");
        EXPECT_EQ(result, -1.0f);
        EXPECT_EQ(fv[0].N_C, 41u);
        EXPECT_EQ(fv[1].N_C, 0u);
        EXPECT_EQ(fv[2].AvgAbsSize, 2.5f);
        EXPECT_EQ(arrays[0].mCount, 1);
        EXPECT_EQ(arrays[1].mCount, 0);
    }
}

TEST(Classify3PTest, NoPhases)
{
    std::string text;
    for (const bool positions : {false, true}) {
        cArray<int32_t>* table[1] = {nullptr};
        korvane_test::StdoutCapture capture;
        const float result = cPeakClassifier::ClassifySignal_3P(
            nullptr, 60000, 0, nullptr, nullptr, positions ? table : nullptr, text);
        EXPECT_EQ(capture.Text(), positions ? "cPeakClassifier::ClassifySignal_3P():\n" : "");
        EXPECT_EQ(result, 0.0f);
    }
}
