// Worked examples of the three-phase peak extraction, run on the reference and
// on both kernel paths. Unless a case says otherwise, frames have scattering
// value 2: start threshold 12, continuation threshold 2.
#include <gtest/gtest.h>

#include <vector>

#include "scanner_fixture.h"

using namespace scanner_test;
using Korvane::cPeakRecord;

namespace {

class ScannerTest : public ::testing::TestWithParam<Impl> {
protected:
    void SetUp() override
    {
        if (!ImplAvailable(GetParam())) {
            GTEST_SKIP() << "no AVX2 on this machine";
        }
    }

    Outcome Run(const std::vector<Phase>& phases, uint32_t length = 0)
    {
        if (length == 0) {
            length = static_cast<uint32_t>(phases.front().FrameCount()) * kFrame;
        }
        std::vector<std::vector<int8_t>> samples;
        for (const Phase& p : phases) {
            samples.push_back(p.Samples(length));
        }
        return Extract(GetParam(), samples, length);
    }
};

std::vector<int32_t> Orders(const std::vector<cPeakRecord>& list)
{
    std::vector<int32_t> orders;
    for (const cPeakRecord& r : list) {
        orders.push_back(r.mOrder);
    }
    return orders;
}

// A second phase whose frames lie far below the subject's and which holds
// one clear negative peak at `order`, so that a subject peak there coincides.
Phase Partner(std::vector<int32_t> orders, std::vector<int> levels = {-20, -30, -40})
{
    Phase p(std::move(levels));
    for (int32_t order : orders) {
        p.Dev(order, {-60, -3, -3, -3});
    }
    return p;
}

struct WindowCase {
    const char* name;
    int32_t start;
    std::vector<int> values;
    bool found;
    cPeakRecord expected;  // when found; the partner's peak sits at its mOrder
};

TEST_P(ScannerTest, WindowShapes)
{
    std::vector<WindowCase> cases = {
        {"three samples are too short", 1000, {40, -20, 5}, false, {}},
        // The start threshold 4 * 2 + 4 = 12 must be exceeded.
        {"12 starts nothing", 1000, {12, 3, 3, 3}, false, {}},
        {"-12 starts nothing", 1000, {-12, -3, -3, -3}, false, {}},
        {"13 starts", 1000, {13, 3, 3, 3}, true, Peak(1000, 13, 1, -1, 4, 0)},
        {"four samples", 1000, {40, -20, 5, 3}, true, Peak(1000, 40, -20, 1001, 4, 0)},
        {"equal magnitudes make the negative primary",
         500,
         {30, -30, 3, 3},
         true,
         Peak(501, -30, 30, 500, 4, 0)},
        {"primary extreme later in the window",
         1000,
         {20, -3, 60, 3},
         true,
         Peak(1002, 60, -3, 1001, 4, 0)},
        {"positive only", 1000, {25, 3, 3, 3, 3}, true, Peak(1000, 25, 1, -1, 5, 0)},
        {"negative only", 1000, {-70, -3, -3, -3}, true, Peak(1000, -70, -1, -1, 4, 0)},
        {"two quiet samples stay inside",
         1000,
         {35, 0, 0, 35, 3},
         true,
         Peak(1000, 35, 1, -1, 5, 0)},
        {"the third quiet sample ends the window",
         1000,
         {35, 0, 0, 0, 35, 3, 3, 3},
         true,
         Peak(1004, 35, 1, -1, 4, 0)},
        {"scan resumes right after a short window",
         1000,
         {40, -20, 5, 0, 0, 0, 40, 30, 30, 30},
         true,
         Peak(1006, 40, 1, -1, 4, 0)},
    };
    // Windows longer than 32 samples, ended by a quiet run that straddles
    // positions 32 apart from the start (the block size of the vector scan).
    auto longRun = [](int above, int after) {
        std::vector<int> v(static_cast<size_t>(above), 3);
        v[0] = 40;
        v.insert(v.end(), {0, 0, 0});
        v.insert(v.end(), static_cast<size_t>(after), 3);
        return v;
    };
    cases.push_back({"a quiet run of one and two samples", 1000, longRun(30, 4), true,
                     Peak(1000, 40, 1, -1, 30, 0)});
    cases.push_back({"a quiet run of two and one samples", 1000, longRun(31, 4), true,
                     Peak(1000, 40, 1, -1, 31, 0)});
    cases.push_back({"two quiet samples inside, at 30 and 31", 1000,
                     [] {
                         std::vector<int> v(40, 3);
                         v[0] = 40;
                         v[30] = v[31] = 0;
                         return v;
                     }(),
                     true, Peak(1000, 40, 1, -1, 40, 0)});
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        Phase subject({0, 1, 40});
        subject.Dev(c.start, c.values);
        const Outcome out = Run({subject, Partner({c.found ? c.expected.mOrder : c.start})});
        if (c.found) {
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.lists[0], std::vector<cPeakRecord>{c.expected});
        } else {
            EXPECT_EQ(out.result, 0);
            EXPECT_TRUE(out.lists[0].empty());
            EXPECT_TRUE(out.lists[1].empty());
        }
    }
}

TEST_P(ScannerTest, WindowCrossingAFrameBoundary)
{
    // The continuation threshold stays that of the start frame (5), so the
    // 3s of the next frame (scattering 1) do not extend the window.
    Phase thresholdStays({0, 1, 40});
    thresholdStays.Scattering(0, 5).Scattering(1, 1).Dev(19996, {40, 6, 6, 6}).Dev(20000, {3, 3});
    Outcome out = Run({thresholdStays, Partner({19996})});
    EXPECT_EQ(out.lists[0], std::vector<cPeakRecord>{Peak(19996, 40, 1, -1, 4, 0)});

    // Deviation values of the next frame are taken from its own level (10):
    // raw 10s there are quiet.
    Phase ownLevel({0, 10, 40});
    ownLevel.Dev(19996, {40, 3, 3, 3}).Dev(20000, {0, 0, 0});
    out = Run({ownLevel, Partner({19996})});
    EXPECT_EQ(out.lists[0], std::vector<cPeakRecord>{Peak(19996, 40, 1, -1, 4, 0)});
}

TEST_P(ScannerTest, SuccessorOfAShortWindowIsNeverAStart)
{
    // A short window ends at 19999 in a frame of scattering 5. Position 20000
    // is quiet for that window but would start one in the next frame
    // (scattering 0, start threshold 4); it is skipped.
    Phase subject({0, 1, 40});
    subject.Scattering(0, 5).Scattering(1, 0).Dev(19998, {30, 30}).Dev(20000, {5, 1, 1, 1});
    const Outcome out = Run({subject, Partner({20000})});
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.lists[0].empty());
}

TEST_P(ScannerTest, FrameLimits)
{
    struct Case {
        std::vector<int> levels;  // the peak sits in frame 1
        bool found;
    };
    // Limits: 85 % of the phase's highest (lowest) level, truncated toward zero.
    // Near 100 one percent of the factor is one level: 85 starts, 86 does not.
    const std::vector<Case> cases = {
        {{0, 17, 20, 0}, true},     {{0, 20, 17, 0}, false},   {{0, 16, 19, 0}, true},
        {{0, 17, 19, 0}, false},    {{0, -17, -20, 0}, true},  {{0, -20, -17, 0}, false},
        {{0, -17, -19, 0}, false},  {{0, -16, -19, 0}, true},  {{0, 85, 100, 0}, true},
        {{0, 86, 100, 0}, false},   {{0, -85, -100, 0}, true}, {{0, -86, -100, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.levels));
        Phase subject(c.levels);
        subject.Dev(25000, {20, 3, 3, 3});
        const bool negative = c.levels[1] < 0;
        const Outcome out =
            Run({subject, Partner({25000}, negative ? std::vector<int>{20, 30, 30, 60}
                                                    : std::vector<int>{-20, -30, -30, -60})});
        EXPECT_EQ(out.lists[0].size(), c.found ? 1u : 0u);
    }
}

TEST_P(ScannerTest, FrameStatisticsTruncateAndRound)
{
    // Average frame values truncate toward zero: a sum of -19960 gives level 0,
    // -39960 gives -1. On the 9, -9, 9, -9 window the negative extreme is primary.
    for (int level : {0, -1}) {
        SCOPED_TRACE(level);
        Phase subject({level, 40, -40}, 1);
        subject.Scattering(0, 1, 20000).Residual(0, -19960).Dev(5000, {9, -9, 9, -9});
        const Outcome out = Run({subject, Partner({5001}, {30, 60, -60})});
        EXPECT_EQ(out.lists[0], std::vector<cPeakRecord>{
                                    Peak(5001, -9, 9, 5000, 4, static_cast<int16_t>(level))});
    }

    // Scattering values round halves up: D = 10000 gives 1, 9999 gives 0,
    // 30000 gives 2, 29999 gives 1.
    struct Case {
        int scattering;
        int64_t absDevSum;
        std::vector<int> values;
        bool found;
    };
    const std::vector<Case> cases = {
        {0, 9999, {6, 6, 6, 6}, true},     // start threshold 4
        {1, 10000, {6, 6, 6, 6}, false},   // start threshold 8
        {1, 29999, {13, 2, 2, 2}, true},   // continuation threshold 1
        {2, 30000, {13, 2, 2, 2}, false},  // continuation threshold 2: one sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.absDevSum);
        Phase subject({0, 40, -40});
        subject.Scattering(0, c.scattering, c.absDevSum).LooseBackground(0).Dev(5000, c.values);
        const Outcome out = Run({subject, Partner({5000}, {30, 60, -60})});
        EXPECT_EQ(out.lists[0].size(), c.found ? 1u : 0u);
    }
}

TEST_P(ScannerTest, ValidityCheck)
{
    // Too short for one frame.
    std::vector<int8_t> shortBuffer(19999, 0);
    EXPECT_EQ(ExtractRaw(GetParam(), {shortBuffer.data(), shortBuffer.data()}, 19999).result, -1);

    // Two distinct levels fail, three pass; one phase alone forms no group.
    struct Case {
        std::vector<int> levels;
        int32_t result;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 1}, -1}, {{5, 5, 5}, -1}, {{0, 1, 2}, 0}}) {
        Phase phase(c.levels);
        phase.Dev(1000, {50, 3, 3, 3});
        const std::vector<int8_t> x = phase.Samples(60000);
        const Outcome out = ExtractRaw(GetParam(), {x.data()}, 60000);
        EXPECT_EQ(out.result, c.result) << ::testing::PrintToString(c.levels);
        EXPECT_TRUE(out.lists[0].empty());
    }

    // A later phase failing: -1, no list touched, and the phase after it is
    // never read (its pointer is null).
    Phase withPeak({0, 1, 40});
    withPeak.Dev(1000, {50, 3, 3, 3});
    Phase flat({3, 3, 3});
    flat.Dev(1000, {50, 3, 3, 3});
    const std::vector<int8_t> a = withPeak.Samples(60000);
    const std::vector<int8_t> b = flat.Samples(60000);
    const Outcome out = ExtractRaw(GetParam(), {a.data(), b.data(), nullptr}, 60000);
    EXPECT_EQ(out.result, -1);
    EXPECT_TRUE(out.lists[0].empty());
    EXPECT_TRUE(out.lists[1].empty());

    // No phases: nothing is read, the result is 0.
    EXPECT_EQ(ExtractRaw(GetParam(), {}, 60000).result, 0);
}

struct JoinCase {
    const char* name;
    std::vector<std::vector<int32_t>> peaks;     // peak positions per phase
    std::vector<std::vector<int32_t>> accepted;  // accepted mOrder per phase
    int32_t groups;
};

TEST_P(ScannerTest, JoinRule)
{
    const std::vector<JoinCase> cases = {
        {"same sample or one later joins, two later does not",
         {{7240}, {7241}, {7242}},
         {{7240}, {7241}, {}},
         1},
        {"all three at one sample", {{7240}, {7240}, {7240}}, {{7240}, {7240}, {7240}}, 1},
        {"the lead may be a later phase", {{7241}, {}, {7240}}, {{7241}, {}, {7240}}, 1},
        {"a lone lead is discarded, the others stay pending",
         {{1000, 5000}, {5000}, {}},
         {{5000}, {5000}, {}},
         1},
        {"no partner at all", {{7240}, {9000}, {12000}}, {{}, {}, {}}, 0},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Levels in frame 0: 0, -20 and 25, far enough apart for every pair.
        std::vector<Phase> phases = {Phase({0, 1, 40}), Phase({-20, -30, -40}),
                                     Phase({25, 26, 60})};
        for (size_t p = 0; p < 3; ++p) {
            for (int32_t order : c.peaks[p]) {
                phases[p].Dev(order, {50, 3, 3, 3});
            }
        }
        const Outcome out = Run(phases);
        EXPECT_EQ(out.result, c.groups);
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_EQ(Orders(out.lists[p]), c.accepted[p]) << "phase " << p;
        }
    }
}

TEST_P(ScannerTest, DistancesCountFromTheLastAcceptedPeak)
{
    Phase subject({0, 1, 40});
    subject.Dev(7240, {50, 3, 3, 3}).Dev(10000, {50, 3, 3, 3}).Dev(18039, {50, 3, 3, 3});
    const Outcome out = Run({subject, Partner({7240, 18039})});
    EXPECT_EQ(out.result, 2);
    EXPECT_EQ(out.lists[0], (std::vector<cPeakRecord>{Peak(7240, 50, 1, -1, 4, 0, -1),
                                                      Peak(18039, 50, 1, -1, 4, 0, 10799)}));
    EXPECT_EQ(out.lists[1], (std::vector<cPeakRecord>{Peak(7240, -60, -1, -1, 4, -20, -1),
                                                      Peak(18039, -60, -1, -1, 4, -20, 10799)}));
}

TEST_P(ScannerTest, FrameValueFilter)
{
    struct Case {
        std::vector<int> levels;  // frame level of each member at its peak
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{5, 15}, false},   {{5, 16}, true},      {{0, 5, 8}, false},
        {{0, 5, 20}, true}, {{0, 10, 20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.levels));
        std::vector<Phase> phases;
        for (int level : c.levels) {
            phases.push_back(Phase({level, 100, -100}));
            phases.back().Dev(5000, {50, 3, 3, 3});
        }
        const Outcome out = Run(phases);
        EXPECT_EQ(out.result, 1);  // rejected groups count too
        for (size_t p = 0; p < c.levels.size(); ++p) {
            ASSERT_EQ(out.lists[p].size(), c.accepted ? 1u : 0u);
            if (c.accepted) {
                EXPECT_EQ(out.lists[p][0].mAvgFrameValue, c.levels[p]);
            }
        }
    }
}

TEST_P(ScannerTest, ListsStopAt5000WhileOthersGrow)
{
    // 6000 peaks in phase 0 (every 20 samples over six frames of scattering
    // 10), matched by phase 1 in the first three frames and by phase 2 in the
    // last three. Frames 6 and 7 only add levels.
    auto makePhase = [](int level, int extreme, int firstFrame, int lastFrame) {
        std::vector<int> levels(6, level);
        levels.push_back(extreme);
        levels.push_back(-extreme);
        Phase p(levels);
        for (int f = 0; f < 6; ++f) {
            p.Scattering(static_cast<size_t>(f), 10);
        }
        for (int f = firstFrame; f <= lastFrame; ++f) {
            for (int k = 0; k < 1000; ++k) {
                const int sign = k % 2 == 0 ? 1 : -1;
                p.Dev(f * kFrame + 20 * k + 10, {100 * sign, -30 * sign, 30 * sign, -30 * sign});
            }
        }
        return p;
    };
    const Outcome out =
        Run({makePhase(0, 50, 0, 5), makePhase(20, 60, 0, 2), makePhase(-20, 60, 3, 5)});
    auto order = [](int i) { return (i / 1000) * kFrame + 20 * (i % 1000) + 10; };
    EXPECT_EQ(out.result, 6000);
    ASSERT_EQ(out.lists[0].size(), 5000u);
    ASSERT_EQ(out.lists[1].size(), 3000u);
    ASSERT_EQ(out.lists[2].size(), 3000u);
    EXPECT_EQ(out.lists[0].back().mOrder, order(4999));
    EXPECT_EQ(out.lists[2].front().mOrder, order(3000));
    EXPECT_EQ(out.lists[2].front().mDistance, -1);
    EXPECT_EQ(out.lists[2].back().mOrder, order(5999));
    EXPECT_EQ(out.lists[2].back().mDistance, 20);
}

TEST_P(ScannerTest, LongWindowWrapsItsLengthAndTheCursorPassesIt)
{
    // Frame 0 (scattering 0) starts a window at 19990 that runs through four
    // frames of +-1 background (all above the threshold 0) and ends in frame
    // 5: 80010 samples, stored as 80010 - 65536. The 20s at 50000 lie inside
    // it and must not form another window.
    Phase subject({0, 0, 0, 0, 0, 0, 30, -30});
    subject.Scattering(0, 0).Scattering(5, 0);
    for (size_t f = 1; f <= 4; ++f) {
        subject.Scattering(f, 1);
    }
    subject.Dev(19990, {50, 1, 1, 1, 1, 1, 1, 1, 1, 1})
        .Dev(50000, {20, 20, 20, 20})
        .Dev(105000, {50, 1, 1, 1});
    const Outcome out =
        Run({subject, Partner({19990, 50000, 105000}, {-20, -20, -20, -20, -20, -20, -40, 10})});
    ASSERT_EQ(out.lists[0].size(), 2u);
    EXPECT_EQ(out.lists[0][0].mOrder, 19990);
    EXPECT_EQ(out.lists[0][0].mMaxSize, 50);
    EXPECT_EQ(out.lists[0][0].mIntervalLength, 80010 - 65536);
    EXPECT_EQ(out.lists[0][1].mOrder, 105000);
    EXPECT_EQ(out.lists[0][1].mDistance, 105000 - 19990);
}

TEST_P(ScannerTest, SamplesAfterTheLastWholeFrameAreNeverRead)
{
    // 70000 samples: three frames and a loud tail of 10000. The window at
    // 59996 ends at the scan end; the tail's pulses and levels count nowhere.
    Phase subject({0, 40, 1});
    subject.Dev(59996, {40, 3, 3, 3});
    Phase partner = Partner({59996}, {-20, -40, -30});
    for (Phase* p : {&subject, &partner}) {
        p->Dev(60000, {50, 50, 50}).Dev(65000, {100, 100, 100, 100});
    }
    const std::vector<std::vector<int8_t>> x = {subject.Samples(70000, 90),
                                                partner.Samples(70000, -90)};
    const Outcome out = Extract(GetParam(), x, 70000);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.lists[0], std::vector<cPeakRecord>{Peak(59996, 40, 1, -1, 4, 1)});
    EXPECT_EQ(out.lists[1], std::vector<cPeakRecord>{Peak(59996, -60, -1, -1, 4, -30)});
}

// Positions are int32: a phase is analysed in at most INT32_MAX / 20000 =
// 107374 frames (2147480000 samples), however long it is.
TEST(FrameCountTest, WholeFramesUpToTheLastInt32Position)
{
    struct Case {
        uint32_t samples;
        uint32_t frames;
    };
    const std::vector<Case> cases = {
        {0, 0},
        {19999, 0},
        {20000, 1},
        {59999, 2},
        {2147479999, 107373},
        {2147480000, 107374},
        {2147499999, 107374},
        {2147500000, 107374},  // 107375 whole frames, the last one past INT32_MAX
        {2147483648, 107374},
        {4294967295, 107374},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Korvane::rules::FrameCount(c.samples), c.frames) << c.samples << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ScannerTest,
                         ::testing::Values(Impl::Reference, Impl::Portable, Impl::Avx2),
                         [](const auto& info) { return ImplName(info.param); });

}  // namespace
