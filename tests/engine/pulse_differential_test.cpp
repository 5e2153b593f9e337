// The block kernels of the pulse extractor against the straightforward
// version: the same records and the same text, on both kernel paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "cpeakextractor.h"
#include "kernel_path_param.h"
#include "pulse_reference.h"

using namespace Korvane;

namespace {

using Signal = std::vector<int8_t>;

struct Outcome {
    std::vector<cPeakRecord> records;
    std::string text;
};

template <typename Extract>
Outcome RunOn(const Signal& s, int32_t length, int32_t prefill, bool print, Extract extract)
{
    cPeakList list;
    cPeakRecord filler;
    filler.mOrder = -9;
    for (int32_t i = 0; i < prefill; ++i) {
        list.Append(filler);
    }
    Outcome out;
    {
        korvane_test::StdoutCapture capture;
        extract(s.data(), length, &list, print);
        out.text = capture.Text();
    }
    out.records.assign(list.mData, list.mData + list.mCount);
    return out;
}

void ExpectSame(const Outcome& fast, const Outcome& reference)
{
    ASSERT_EQ(fast.records.size(), reference.records.size());
    for (size_t i = 0; i < fast.records.size(); ++i) {
        const cPeakRecord& a = fast.records[i];
        const cPeakRecord& b = reference.records[i];
        ASSERT_EQ(a.mOrder, b.mOrder) << "record " << i;
        ASSERT_EQ(a.mMaxSize, b.mMaxSize) << "record " << i;
        ASSERT_EQ(a.mMinSize, b.mMinSize);
        ASSERT_EQ(a.mRatio, b.mRatio);
        ASSERT_EQ(a.mFromOrder, b.mFromOrder);
        ASSERT_EQ(a.mToOrder, b.mToOrder);
        ASSERT_EQ(a.mIntervalLength, b.mIntervalLength);
        ASSERT_EQ(a.mDistance, b.mDistance);
        ASSERT_EQ(a.mMinSizeOrder, b.mMinSizeOrder);
        ASSERT_EQ(a.mHalfWave, b.mHalfWave);
        ASSERT_EQ(a.mAvgFrameValue, b.mAvgFrameValue);
        ASSERT_EQ(a.mSp, b.mSp);
        ASSERT_EQ(a.mMinAvgFrameValue, b.mMinAvgFrameValue);
        ASSERT_EQ(a.mMaxAvgFrameValue, b.mMaxAvgFrameValue);
    }
    ASSERT_EQ(fast.text, reference.text);
}

class PulseDifferentialTest : public korvane_test::KernelPathTest {
protected:
    static void Compare(const Signal& s, int32_t length, int32_t prefill = 0, bool print = true)
    {
        const Outcome reference =
            RunOn(s, length, prefill, print, detail::ExtractPeaksPLReference);
        const Outcome fast = RunOn(s, length, prefill, print,
                                   [](const int8_t* d, int32_t n, cPeakList* l, bool p) {
                                       cPeakExtractor().ExtractPeaksPL(d, n, l, p);
                                   });
        ExpectSame(fast, reference);
    }
};

/// Signal kinds that reach every condition of the pulse test often.
Signal Make(int kind, size_t length, std::mt19937& rng)
{
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Signal s(length);
    const int level = uniform(-128, 127);
    for (size_t i = 0; i < length; ++i) {
        int v = 0;
        switch (kind) {
        case 0:  // anything
            v = uniform(-128, 127);
            break;
        case 1:  // quiet noise with narrow bumps and dips
            v = uniform(-1, 1);
            if (uniform(0, 19) == 0) {
                v += uniform(-20, 20);
            }
            break;
        case 2:  // a band where ranges sit near the limits
            v = uniform(0, 14);
            break;
        case 3:  // a level anywhere, bumps on it, clipped to the sample range
            v = level + (uniform(0, 9) == 0 ? uniform(-16, 16) : uniform(0, 1));
            break;
        default:  // the lowest level with a pulse at the start: centres past
                  // the end must not see it
            v = i == 0 ? -120 : -128;
            break;
        }
        s[i] = static_cast<int8_t>(std::clamp(v, -128, 127));
    }
    return s;
}

/// Quiet background of `length` samples with bumps of height 3..16 (one to
/// three samples wide) at the given positions.
Signal Bumps(size_t length, const std::vector<size_t>& at, std::mt19937& rng)
{
    Signal s(length);
    std::uniform_int_distribution<int> noise(0, 2);
    for (auto& v : s) {
        v = static_cast<int8_t>(noise(rng));
    }
    std::uniform_int_distribution<int> height(3, 16);
    std::uniform_int_distribution<int> width(1, 3);
    for (size_t pos : at) {
        const int h = height(rng);
        const int w = width(rng);
        for (int i = 0; i < w; ++i) {
            s[(pos + static_cast<size_t>(i)) % length] = static_cast<int8_t>(h);
        }
    }
    return s;
}

}  // namespace

TEST_P(PulseDifferentialTest, ShortSignalsOfEveryLength)
{
    std::mt19937 rng(81);
    for (int32_t length = 1; length <= 200; ++length) {
        for (int kind = 0; kind < 5; ++kind) {
            for (int trial = 0; trial < 6; ++trial) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", kind " << kind);
                Compare(Make(kind, static_cast<size_t>(length), rng), length);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(PulseDifferentialTest, LongSignalsAcrossBlocksAndEnds)
{
    std::mt19937 rng(1024);
    for (const size_t length : {1023u, 1024u, 1025u, 1100u, 2047u, 2048u, 3001u, 65537u}) {
        std::vector<size_t> at = {0, length - 1, length - 2, 40, length - 41};
        for (size_t edge = 1024; edge < length; edge += 1024) {
            for (size_t d : {edge - 42, edge - 41, edge - 40, edge - 2, edge - 1, edge, edge + 1,
                             edge + 39, edge + 40}) {
                at.push_back(d);
            }
        }
        std::uniform_int_distribution<size_t> anywhere(0, length - 1);
        for (int i = 0; i < 40; ++i) {
            at.push_back(anywhere(rng));
        }
        SCOPED_TRACE(length);
        Compare(Bumps(length, at, rng), static_cast<int32_t>(length));
        for (int kind = 0; kind < 5; ++kind) {
            Compare(Make(kind, length, rng), static_cast<int32_t>(length));
        }
    }
}

TEST_P(PulseDifferentialTest, FullListAndNoPrint)
{
    std::mt19937 rng(5000);
    // Bumps every 100 samples: far more than 5000 pulse positions.
    std::vector<size_t> at;
    for (size_t pos = 50; pos < 300000; pos += 100) {
        at.push_back(pos);
    }
    const Signal s = Bumps(300000, at, rng);
    Compare(s, 300000);
    Compare(s, 300000, 4998);
    Compare(s, 300000, 5000);
    Compare(s, 300000, 0, false);
}

TEST_P(PulseDifferentialTest, NoLength)
{
    const Signal s(100, 5);
    for (int32_t length : {0, -1, -100, INT32_MIN}) {
        Compare(s, length, 3);
    }
}

KORVANE_INSTANTIATE_KERNEL_PATHS(PulseDifferentialTest);
