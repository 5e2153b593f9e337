#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "cpeakextractor.h"
#include "kernel_path_param.h"

using namespace Korvane;

namespace {

using Signal = std::vector<int8_t>;

Signal Flat(size_t length, int8_t value = 0)
{
    return Signal(length, value);
}

Signal With(Signal s, const std::vector<std::pair<size_t, int8_t>>& samples)
{
    for (const auto& [i, v] : samples) {
        s[i] = v;
    }
    return s;
}

/// Background of 0 at even and `odd` (9 unless given) at odd indices: outer
/// range `odd`.
Signal Alternating(size_t length, int8_t odd = 9)
{
    Signal s(length);
    for (size_t i = 0; i < length; ++i) {
        s[i] = (i % 2 != 0) ? odd : 0;
    }
    return s;
}

std::string PulseLine(int32_t order)
{
    return "#Peak: 0-" + std::to_string(order) + "-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n";
}

std::vector<int32_t> Orders(const cPeakList& list)
{
    std::vector<int32_t> orders;
    for (int32_t i = 0; i < list.mCount; ++i) {
        orders.push_back(list[i].mOrder);
    }
    return orders;
}

/// Every record carries its centre and size 10, all else 0.
void ExpectPulseRecords(const cPeakList& list)
{
    for (int32_t i = 0; i < list.mCount; ++i) {
        const cPeakRecord& r = list[i];
        EXPECT_EQ(r.mMaxSize, 10);
        EXPECT_EQ(r.mMinSize, 0);
        EXPECT_EQ(r.mRatio, 0.0f);
        EXPECT_EQ(r.mFromOrder, 0);
        EXPECT_EQ(r.mToOrder, 0);
        EXPECT_EQ(r.mIntervalLength, 0);
        EXPECT_EQ(r.mDistance, 0);
        EXPECT_EQ(r.mMinSizeOrder, 0);
        EXPECT_EQ(r.mHalfWave, 0);
        EXPECT_EQ(r.mAvgFrameValue, 0);
        EXPECT_EQ(r.mSp, 0);
        EXPECT_EQ(r.mMinAvgFrameValue, 0);
        EXPECT_EQ(r.mMaxAvgFrameValue, 0);
    }
}

class PulseExtractorTest : public korvane_test::KernelPathTest {
protected:
    /// Runs the extractor with printing on; returns the records' positions and
    /// checks that one line per pulse was printed.
    std::vector<int32_t> Extract(const Signal& s)
    {
        cPeakList list;
        korvane_test::StdoutCapture capture;
        cPeakExtractor().ExtractPeaksPL(s.data(), static_cast<int32_t>(s.size()), &list, true);
        const std::string text = capture.Text();
        ExpectPulseRecords(list);
        const std::vector<int32_t> orders = Orders(list);
        std::string lines;
        for (int32_t order : orders) {
            lines += PulseLine(order);
        }
        EXPECT_EQ(text, lines);
        return orders;
    }
};

struct PulseCase {
    const char* name;
    Signal signal;
    std::vector<int32_t> orders;
};

std::vector<PulseCase> Cases()
{
    std::vector<PulseCase> cases = {
        {"height 4", With(Flat(200), {{100, 4}}), {}},
        {"height 15", With(Flat(200), {{100, 15}}), {}},
        {"height 5", With(Flat(200), {{100, 5}}), {99, 100, 101}},
        {"height 14", With(Flat(200), {{100, 14}}), {99, 100, 101}},
        {"dip", With(Flat(200), {{100, -8}}), {}},
        {"deep dip", With(Flat(200), {{100, -128}}), {}},
        {"two raised", With(Flat(200), {{100, 8}, {101, 8}}), {100, 101}},
        {"three raised", With(Flat(200), {{100, 8}, {101, 8}, {102, 8}}), {}},
        {"wrap at both ends", With(Flat(120), {{0, 8}}), {0, 1, 119}},
        {"wrap at the end", With(Flat(120), {{119, 8}}), {0, 118, 119}},
        {"alternating, 23", With(Alternating(200), {{100, 23}}), {99, 100, 101}},
        {"alternating, 24", With(Alternating(200), {{100, 24}}), {100}},
        // An outer range of 10 is not quiet, whatever the inner part does.
        {"alternating 0/10, 25", With(Alternating(200, 10), {{100, 25}}), {}},
        // An outer sample 41 away is outside the window, 40 away inside it.
        // A loud sample spoils the windows that reach it: 141 is 41 after 100.
        {"noise at 141", With(Flat(200), {{100, 8}, {141, 30}}), {99, 100}},
        {"noise at 140", With(Flat(200), {{100, 8}, {140, 30}}), {99}},
        // The inner part must not dip more than 2 below the surroundings.
        {"inner floor -2", With(Flat(200), {{99, -2}, {100, 8}}), {99, 100, 101}},
        {"inner floor -3", With(Flat(200), {{99, -3}, {100, 8}}), {101}},
        // Extremes of the sample range: no overflow in the ranges.
        {"high level", With(Flat(200, 120), {{100, 127}}), {99, 100, 101}},
        {"low level", With(Flat(200, -128), {{100, -120}}), {99, 100, 101}},
        // The shortest signal with a pulse: no sample recurs in its window.
        {"length 81", With(Flat(81), {{40, 8}}), {39, 40, 41}},
        // Shorter: the spike recurs in the outer part of far centres' windows.
        {"length 80", With(Flat(80), {{40, 8}}), {39, 40, 41}},
        {"length 42", With(Flat(42), {{21, 8}}), {20, 21, 22}},
        {"length 41", With(Flat(41), {{20, 8}}), {20}},
        {"length 40", With(Flat(40), {{20, 8}}), {}},
    };
    return cases;
}

}  // namespace

TEST_P(PulseExtractorTest, Cases)
{
    for (const PulseCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Extract(c.signal), c.orders);
    }
}

TEST_P(PulseExtractorTest, FullListDropsRecordsButPrintsEveryLine)
{
    const Signal s = With(Flat(200), {{100, 8}});
    cPeakList list;
    cPeakRecord filler;
    filler.mOrder = -5;
    while (list.mCount < list.mCapacity - 2) {
        list.Append(filler);
    }
    korvane_test::StdoutCapture capture;
    cPeakExtractor().ExtractPeaksPL(s.data(), 200, &list, true);
    EXPECT_EQ(capture.Text(), PulseLine(99) + PulseLine(100) + PulseLine(101));
    ASSERT_EQ(list.mCount, 5000);
    EXPECT_EQ(list[4997].mOrder, -5);
    EXPECT_EQ(list[4998].mOrder, 99);
    EXPECT_EQ(list[4999].mOrder, 100);
}

TEST_P(PulseExtractorTest, NothingHappensForLengthZeroOrNegative)
{
    const Signal s = With(Flat(200), {{100, 8}});
    for (int32_t length : {0, -1, -200, INT32_MIN}) {
        cPeakList list;
        cPeakRecord kept;
        kept.mOrder = 3;
        list.Append(kept);
        korvane_test::StdoutCapture capture;
        cPeakExtractor().ExtractPeaksPL(s.data(), length, &list, true);
        EXPECT_EQ(capture.Text(), "") << length;
        ASSERT_EQ(list.mCount, 1);
        EXPECT_EQ(list[0].mOrder, 3);
    }
}

TEST_P(PulseExtractorTest, ListKeepsEarlierRecordsAndPrintIsOptional)
{
    const Signal s = With(Flat(200), {{100, 8}});
    cPeakList list;
    cPeakRecord kept;
    kept.mOrder = 7;
    list.Append(kept);
    korvane_test::StdoutCapture capture;
    cPeakExtractor().ExtractPeaksPL(s.data(), 200, &list, false);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(Orders(list), (std::vector<int32_t>{7, 99, 100, 101}));
}

TEST_P(PulseExtractorTest, SignalsOf40SamplesOrFewerHaveNoPulse)
{
    // Each inner sample recurs in the outer part of its own window.
    std::mt19937 rng(40);
    std::uniform_int_distribution<int> value(-128, 127);
    std::uniform_int_distribution<int> small(-3, 3);
    for (int32_t length = 1; length <= 40; ++length) {
        for (int trial = 0; trial < 50; ++trial) {
            Signal s(static_cast<size_t>(length));
            for (auto& v : s) {
                v = static_cast<int8_t>(trial % 2 == 0 ? value(rng) : small(rng));
            }
            s[static_cast<size_t>(trial) % s.size()] = 8;
            cPeakList list;
            cPeakExtractor().ExtractPeaksPL(s.data(), length, &list, false);
            ASSERT_EQ(list.mCount, 0) << "length " << length << ", trial " << trial;
        }
    }
}

KORVANE_INSTANTIATE_KERNEL_PATHS(PulseExtractorTest);
