#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "Korvane.h"
#include "capture_stdout.h"
#include "locale_env.h"

using namespace Korvane;
using korvane_test::LocaleEnvironment;
using korvane_test::StdoutCapture;

namespace {

class FacadeTest : public ::testing::Test {
protected:
    LocaleEnvironment locale_;
};

// A measurement of three phases of three frames (60000 samples) whose first
// frames hold coincident four-sample peaks of size 20 every 400 samples from
// 1000 on: peaks 0-29 in all phases (phase 2 one sample later), 30-34 in
// phases 0 and 1, 35-39 in phases 0 and 2. Frame levels: 0/10/20, 20/30/40 and
// -20/-30/-40, so every group's levels lie more than 10 apart. Phase counts
// 40, 35 and 35 weigh 1.0, 0.8 and 0.8.
struct Measurement {
    static constexpr uint32_t kLength = 60000;
    static constexpr int kPeaks = 40;

    Measurement()
    {
        const int8_t levels[3][3] = {{0, 10, 20}, {20, 30, 40}, {-20, -30, -40}};
        for (size_t p = 0; p < 3; ++p) {
            phases[p].resize(kLength);
            for (uint32_t n = 0; n < kLength; ++n) {
                phases[p][n] = levels[p][n / 20000];
            }
        }
        for (int k = 0; k < kPeaks; ++k) {
            const int32_t at = 1000 + 400 * k;
            Peak(0, at, 20);
            positions[0].push_back(at);
            if (k < 35) {
                Peak(1, at, 20);
                positions[1].push_back(at);
            }
            if (k < 30 || k >= 35) {
                Peak(2, at + 1, -20);
                positions[2].push_back(at + 1);
            }
        }
    }

    void Peak(size_t p, int32_t at, int size)
    {
        for (size_t i = size_t(at); i < size_t(at) + 4; ++i) {
            phases[p][i] = static_cast<int8_t>(phases[p][i] + size);
        }
    }

    std::string WeightingLines() const
    {
        return "#P1: N_C: 40, AvgASize: 20.0, N_p/N_n: 40/0\n"
               "#P2: N_C: 35, AvgASize: 20.0, N_p/N_n: 35/0\n"
               "#P3: N_C: 35, AvgASize: 20.0, N_p/N_n: 0/35\n";
    }

    std::string PositionLines() const
    {
        std::string text = "cPeakClassifier::ClassifySignal_3P():\n";
        for (size_t p = 0; p < 3; ++p) {
            text += "#P" + std::to_string(p) + ": ";
            for (const int32_t at : positions[p]) {
                text += std::to_string(at) + ", ";
            }
            text += "\n";
        }
        return text;
    }

    std::array<std::vector<int8_t>, 3> phases;
    std::array<std::vector<int32_t>, 3> positions;
};

// A flat signal of 1200 samples with pulses every 100 samples: `triples`
// single raised samples (three records each), then `pairs` pairs of raised
// neighbours (two records each).
std::vector<int8_t> PulseSignal(int triples, int pairs, std::vector<int32_t>& centres)
{
    std::vector<int8_t> s(1200, 0);
    size_t at = 100;
    for (int i = 0; i < triples; ++i, at += 100) {
        s[at] = 8;
        centres.insert(centres.end(), {int32_t(at) - 1, int32_t(at), int32_t(at) + 1});
    }
    for (int i = 0; i < pairs; ++i, at += 100) {
        s[at] = s[at + 1] = 8;
        centres.insert(centres.end(), {int32_t(at), int32_t(at) + 1});
    }
    return s;
}

}  // namespace

TEST_F(FacadeTest, NativeToHostPeaks)
{
    cPeakList list;
    cPeakRecord r;
    r.mOrder = 7;
    r.mMaxSize = -40;
    r.mMinSize = 12;
    r.mRatio = 1.5f;
    r.mFromOrder = 3;
    r.mToOrder = 9;
    r.mIntervalLength = 40000;
    r.mDistance = -1;
    r.mMinSizeOrder = 8;
    r.mHalfWave = -3;
    r.mAvgFrameValue = -20;
    r.mSp = 5;
    r.mMinAvgFrameValue = -30;
    r.mMaxAvgFrameValue = 25;
    list.Append(r);
    r.mOrder = 100;
    r.mIntervalLength = 32767;
    list.Append(r);

    std::vector<PeakRecord> peaks{PeakRecord(0, 0, 0, 0, 55, 0, 9)};
    PeakExtractor::ConvertPeakLists(peaks, list);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].GetOrder(), 55);  // appended after what the list held
    EXPECT_EQ(peaks[0].GetAvgDiffValueAbs(), 9);
    const PeakRecord& p = peaks[1];
    EXPECT_EQ(p.GetOrder(), 7);
    EXPECT_EQ(p.GetMaxSize(), -40);
    EXPECT_EQ(p.GetMinSize(), 12);
    EXPECT_EQ(p.GetDistance(), -1);
    EXPECT_EQ(p.GetHalfWave(), -3);
    EXPECT_EQ(p.GetAvgValue(), -20);
    EXPECT_EQ(p.GetAvgDiffValueAbs(), 0);
    EXPECT_EQ(p.GetIntervalLength(), -25536);
    EXPECT_EQ(p.GetMinAvgFrameValue(), -30);
    EXPECT_EQ(p.GetMaxAvgFrameValue(), 25);
    EXPECT_EQ(peaks[2].GetOrder(), 100);
    EXPECT_EQ(peaks[2].GetIntervalLength(), 32767);
    EXPECT_EQ(list.mCount, 2);
    EXPECT_EQ(list[0].mIntervalLength, 40000);

    // Back to native: six fields travel, the rest is 0.
    cPeakList back;
    back.Append(cPeakRecord{});
    PeakExtractor::ConvertPeakLists(back, peaks);
    ASSERT_EQ(back.mCount, 4);
    const cPeakRecord& b = back[2];
    EXPECT_EQ(b.mOrder, 7);
    EXPECT_EQ(b.mMaxSize, -40);
    EXPECT_EQ(b.mMinSize, 12);
    EXPECT_EQ(b.mDistance, -1);
    EXPECT_EQ(b.mHalfWave, -3);
    EXPECT_EQ(b.mAvgFrameValue, -20);
    EXPECT_EQ(b.mIntervalLength, 0);
    EXPECT_EQ(b.mMinAvgFrameValue, 0);
    EXPECT_EQ(b.mMaxAvgFrameValue, 0);
    EXPECT_EQ(b.mRatio, 0.0f);
    EXPECT_EQ(b.mFromOrder, 0);
    EXPECT_EQ(b.mToOrder, 0);
    EXPECT_EQ(b.mMinSizeOrder, 0);
    EXPECT_EQ(b.mSp, 0);
    EXPECT_EQ(back[1].mOrder, 55);
}

TEST_F(FacadeTest, HostToNativeKeepsTheFirst5000)
{
    std::vector<PeakRecord> peaks;
    for (int32_t i = 0; i < 6000; ++i) {
        peaks.emplace_back(0, 1, 0, 0, i, 0, 0);
    }
    cPeakList list;
    PeakExtractor::ConvertPeakLists(list, peaks);
    EXPECT_EQ(list.mCount, 5000);
    EXPECT_EQ(list[4999].mOrder, 4999);
}

TEST_F(FacadeTest, PositionListsAppendInPhaseOrder)
{
    cArray<int32_t> a0, a1, a2;
    a0.Append(5);
    a0.Append(6);
    a2.Append(-7);
    cArray<int32_t>* table[3] = {&a0, &a1, &a2};
    std::vector<int32_t> l1{1}, l2{2}, l3{3};
    PeakExtractor::ConvertPeakLists(table, l1, l2, l3);
    EXPECT_EQ(l1, (std::vector<int32_t>{1, 5, 6}));
    EXPECT_EQ(l2, (std::vector<int32_t>{2}));
    EXPECT_EQ(l3, (std::vector<int32_t>{3, -7}));
    EXPECT_EQ(a0.mCount, 2);

    cArray<int32_t>* gap[3] = {&a0, nullptr, &a2};
    EXPECT_THROW(PeakExtractor::ConvertPeakLists(gap, l1, l2, l3), std::invalid_argument);
    EXPECT_THROW(PeakExtractor::ConvertPeakLists(nullptr, l1, l2, l3), std::invalid_argument);
    EXPECT_EQ(l1.size(), 3u);  // nothing appended before the error
}

TEST_F(FacadeTest, PeakDistHistogram)
{
    // Distances 10, 10, 50 and 10000: ranges 0, 0, 1 and 9.
    const std::vector<PeakRecord> peaks{
        PeakRecord(0, 5, 0, 0, 0, 0, 0),  PeakRecord(0, -6, 0, 0, 10, 0, 0),
        PeakRecord(0, 7, 0, 0, 20, 0, 0), PeakRecord(0, -8, 0, 0, 70, 0, 0),
        PeakRecord(0, 9, 0, 0, 10070, 0, 0)};
    StdoutCapture out;
    const PeakDistHistogram h = PeakClassifier::BuildPeakDistHistogram(peaks);
    std::array<int32_t, 11> stored;
    stored.fill(-7);
    PeakClassifier::BuildPeakDistHistogram(peaks, stored.data());
    PeakClassifier::BuildPeakDistHistogram(peaks, nullptr);
    EXPECT_EQ(out.Text(), "");

    EXPECT_EQ(h.bins, (std::array<int32_t, 10>{2, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(h.nMidRangeDist, 1);
    EXPECT_EQ(h.nFarDist, 1);
    EXPECT_EQ(h.nearPeaks, 3u);
    EXPECT_EQ(h.nearPeakRatio, 3.0f / 5.0f);
    EXPECT_EQ(h.avgAbsSize, 6.0f);  // (6 + 7 + 8 + 9) / 5: the first size is left out
    EXPECT_EQ(stored, (std::array<int32_t, 11>{2, 1, 0, 0, 0, 0, 0, 0, 0, 1, -7}));

    // Only the first 5000 of 6000 peaks reach the classifier.
    std::vector<PeakRecord> many;
    for (int32_t i = 0; i < 6000; ++i) {
        many.emplace_back(0, 1, 0, 0, 10 * i, 0, 0);
    }
    const PeakDistHistogram m = PeakClassifier::BuildPeakDistHistogram(many);
    EXPECT_EQ(m.bins[0], 4999);
    EXPECT_EQ(m.nearPeaks, 4999u);
    EXPECT_EQ(m.nearPeakRatio, 4999.0f / 5000.0f);
}

TEST_F(FacadeTest, ClassifySignalPl)
{
    struct Case {
        int triples;
        int pairs;
        bool fault;
    };
    const Case cases[] = {{8, 2, false}, {9, 1, true}, {0, 0, false}};  // 28, 29 and 0 pulses
    for (const Case& c : cases) {
        std::vector<int32_t> centres;
        const std::vector<int8_t> signal = PulseSignal(c.triples, c.pairs, centres);
        std::string expected;
        for (const int32_t at : centres) {
            expected += "#Peak: 0-" + std::to_string(at) +
                        "-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n";
        }
        expected += "Fault: " + std::to_string(c.fault ? 1 : 0) +
                    "; #Peaks: " + std::to_string(centres.size()) + "\n";

        std::vector<PeakRecord> peaks{PeakRecord(0, 0, 0, 0, -5, 0, 0)};
        StdoutCapture out;
        const bool fault =
            PeakClassifier::ClassifySignalPl(signal.data(), int32_t(signal.size()), peaks);
        EXPECT_EQ(out.Text(), expected);
        EXPECT_EQ(fault, c.fault);
        ASSERT_EQ(peaks.size(), centres.size() + 1);
        EXPECT_EQ(peaks[0].GetOrder(), -5);
        for (size_t i = 0; i < centres.size(); ++i) {
            EXPECT_EQ(peaks[i + 1].GetOrder(), centres[i]);
            EXPECT_EQ(peaks[i + 1].GetMaxSize(), 10);
            EXPECT_EQ(peaks[i + 1].GetDistance(), 0);
        }
    }

    std::vector<PeakRecord> peaks;
    StdoutCapture out;
    EXPECT_THROW(PeakClassifier::ClassifySignalPl(nullptr, 10, peaks), std::invalid_argument);
    EXPECT_EQ(out.Text(), "");
}

TEST_F(FacadeTest, ShortSpansAndNullBuffersFailBeforeAnyOutput)
{
    const std::vector<int8_t> samples(100, 0);
    const int8_t* d = samples.data();
    struct Case {
        size_t fvCount;
        size_t statCount;
    };
    for (const Case c : {Case{2, 3}, Case{3, 2}, Case{0, 0}}) {
        std::vector<FeatureVector_c3p> fvs(c.fvCount);
        std::vector<SignalStat> stats(c.statCount);
        std::vector<int32_t> l1{1}, l2, l3;
        StdoutCapture out;
        EXPECT_THROW(
            PeakClassifier::ClassifySignal_3Phases(d, d, d, 100, fvs, stats, l1, l2, l3, true),
            std::out_of_range);
        EXPECT_EQ(out.Text(), "");
        EXPECT_EQ(l1.size(), 1u);
    }

    std::vector<FeatureVector_c3p> fvs(3);
    std::vector<SignalStat> stats(3);
    std::vector<int32_t> l1, l2, l3;
    StdoutCapture out;
    EXPECT_THROW(
        PeakClassifier::ClassifySignal_3Phases(d, nullptr, d, 100, fvs, stats, l1, l2, l3, true),
        std::invalid_argument);
    EXPECT_EQ(out.Text(), "");
}

TEST_F(FacadeTest, RejectedMeasurementCopiesDefaults)
{
    const std::vector<int8_t> samples(19999, 3);
    const int8_t* d = samples.data();
    for (const bool positions : {true, false}) {
        std::vector<FeatureVector_c3p> fvs(3);
        fvs[1].N_C = 77;
        fvs[1].N_med = 5;
        std::vector<SignalStat> stats(3);
        std::vector<int32_t> l1{1}, l2{2}, l3;
        StdoutCapture out;
        const float result = PeakClassifier::ClassifySignal_3Phases(d, d, d, 19999, fvs, stats,
                                                                    l1, l2, l3, positions);
        const std::string header = "cPeakClassifier::ClassifySignal_3P():\n#P0: \n#P1: \n#P2: \n";
        EXPECT_EQ(out.Text(), (positions ? header : "") + "Result: -1\n");
        EXPECT_EQ(result, -1.0f);
        EXPECT_EQ(fvs[1].N_C, 0u);
        EXPECT_EQ(fvs[1].idMeasurement, -1);
        EXPECT_EQ(fvs[1].N_med, 5u);
        EXPECT_EQ(stats[2].scatteringValue, 65535);
        EXPECT_EQ(stats[2].maxPeakSizeAbsThreshold, 65535);
        EXPECT_EQ(stats[2].highPeakCount, 0u);
        EXPECT_EQ(l1, std::vector<int32_t>{1});
        EXPECT_EQ(l2, std::vector<int32_t>{2});
        EXPECT_TRUE(l3.empty());
    }
}

TEST_F(FacadeTest, ClassifiesAMeasurement)
{
    const Measurement m;
    const int8_t* d[3] = {m.phases[0].data(), m.phases[1].data(), m.phases[2].data()};

    std::vector<FeatureVector_c3p> fvs(4);
    fvs[3].N_C = 123;  // beyond the three phases: untouched
    std::vector<SignalStat> stats(3);
    std::vector<int32_t> l1{-1}, l2{-2}, l3;
    std::string text;
    float result;
    {
        StdoutCapture out;
        result = PeakClassifier::ClassifySignal_3Phases(d[0], d[1], d[2], Measurement::kLength, fvs,
                                                        stats, l1, l2, l3, true);
        text = out.Text();
    }
    EXPECT_EQ(text, m.WeightingLines() + m.PositionLines() + "Result: 0.8666666\n");
    EXPECT_EQ(result, 2.6f / 3.0f);

    std::vector<int32_t> want1{-1}, want2{-2};
    want1.insert(want1.end(), m.positions[0].begin(), m.positions[0].end());
    want2.insert(want2.end(), m.positions[1].begin(), m.positions[1].end());
    EXPECT_EQ(l1, want1);
    EXPECT_EQ(l2, want2);
    EXPECT_EQ(l3, m.positions[2]);

    EXPECT_EQ(fvs[0].N_C, 40u);
    EXPECT_EQ(fvs[0].N_F, 40u);
    EXPECT_EQ(fvs[0].N_pp, 40u);
    EXPECT_EQ(fvs[1].N_p, 35u);
    EXPECT_EQ(fvs[2].N_n, 35u);
    EXPECT_EQ(fvs[2].N_nn, 35u);
    EXPECT_EQ(fvs[2].AvgAbsSize, 20.0f);
    EXPECT_EQ(fvs[3].N_C, 123u);
    EXPECT_EQ(stats[0].scatteringValue, 65535);

    // Without positions the lists stay as they were and no position line appears.
    {
        StdoutCapture out;
        PeakClassifier::ClassifySignal_3Phases(d[0], d[1], d[2], Measurement::kLength, fvs, stats,
                                               l1, l2, l3, false);
        EXPECT_EQ(out.Text(), m.WeightingLines() + "Result: 0.8666666\n");
    }
    EXPECT_EQ(l1, want1);
    EXPECT_EQ(l3, m.positions[2]);
    EXPECT_EQ(fvs[0].N_C, 40u);  // fresh native vectors each call: assigned, not accumulated

    // The native overload passes everything through and adds no result line.
    cFeatureVector_c3p nfv[3];
    cSignalStat nstats[3];
    cArray<int32_t> a0, a1, a2;
    a0.Append(-9);
    cArray<int32_t>* table[3] = {&a0, &a1, &a2};
    {
        StdoutCapture out;
        const float native =
            PeakClassifier::ClassifySignal_3Phases(d, Measurement::kLength, 3, nfv, nstats, table);
        EXPECT_EQ(out.Text(), m.WeightingLines() + m.PositionLines());
        EXPECT_EQ(native, result);
    }
    EXPECT_EQ(a0.mCount, 41);
    EXPECT_EQ(a0[0], -9);
    EXPECT_EQ(a2.mCount, 35);
    EXPECT_EQ(nfv[1].N_C, 35u);
}

TEST_F(FacadeTest, ResultLineFollowsTheUserLocale)
{
    const Measurement m;
    std::vector<FeatureVector_c3p> fvs(3);
    std::vector<SignalStat> stats(3);
    std::vector<int32_t> l1, l2, l3;
    const auto resultLine = [&] {
        StdoutCapture out;
        PeakClassifier::ClassifySignal_3Phases(m.phases[0].data(), m.phases[1].data(),
                                               m.phases[2].data(), Measurement::kLength, fvs,
                                               stats, l1, l2, l3, false);
        const std::string text = out.Text();
        return text.substr(text.rfind("Result"));
    };
    LocaleEnvironment::Set("LANG", "C.UTF-8");
    EXPECT_EQ(resultLine(), "Result: 0.8666666\n");

    const std::string comma = LocaleEnvironment::FindDecimalCommaLocale();
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    LocaleEnvironment::Set("LC_NUMERIC", comma.c_str());
    EXPECT_EQ(resultLine(), "Result: 0,8666666\n");
}
