#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "cpeakclassifier.h"

using namespace Korvane;

namespace {

struct Peak {
    int32_t order;
    int16_t size;
};

void Fill(cPeakList& list, const std::vector<Peak>& peaks)
{
    for (const Peak& p : peaks) {
        cPeakRecord r;
        r.mOrder = p.order;
        r.mMaxSize = p.size;
        list.Append(r);
    }
}

/// Peaks at the given distances after a first peak at 0, all of size 1.
std::vector<Peak> AtDistances(const std::vector<int32_t>& distances)
{
    std::vector<Peak> peaks{{0, 1}};
    int32_t order = 0;
    for (int32_t d : distances) {
        order += d;
        peaks.push_back({order, 1});
    }
    return peaks;
}

struct Outputs {
    int32_t mid = -7;
    int32_t far = -7;
    float avg = -7.0f;
    uint32_t near = 777;
    float ratio = -7.0f;
    std::vector<int32_t> bins;
    std::string text;
};

Outputs Build(cPeakClassifier& classifier, const std::vector<Peak>& peaks, bool print)
{
    cPeakList list;
    Fill(list, peaks);
    Outputs out;
    korvane_test::StdoutCapture capture;
    classifier.BuildPeakDistHistogram(&list, out.mid, out.far, out.avg, out.near, out.ratio, print);
    out.text = capture.Text();
    for (int32_t j = 0; j < 10; ++j) {
        out.bins.push_back(classifier.GetBin(j));
    }
    return out;
}

struct HistogramCase {
    const char* name;
    std::vector<Peak> peaks;
    std::vector<int32_t> bins;
    int32_t mid;
    int32_t far;
    uint32_t near;
    float avg;
    float ratio;
    const char* line;
};

std::vector<HistogramCase> Cases()
{
    return {
        {"empty", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0.0f, 0.0f,
         "DistanceHistogram: (0, 0, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 0, NearPeakRatio: 0.00\n"},
        {"one peak", {{500, -90}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0.0f, 0.0f,
         "DistanceHistogram: (0, 0, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 0, NearPeakRatio: 0.00\n"},
        // Two peaks 50 apart: the first size is not summed, the divisor is 2.
        {"two peaks", {{100, 80}, {150, -9}}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 1, 4.5f, 0.5f,
         "DistanceHistogram: (0, 1, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 1, NearPeakRatio: 0.50\n"},
        // Distances in ranges 0, 0, 1 and 9.
        {"five peaks", {{0, 5}, {10, -7}, {40, 9}, {140, -11}, {10140, 13}},
         {2, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 1, 3, 8.0f, 0.6f,
         "DistanceHistogram: (2, 1, 0, 0, 0, 0, 0, 0, 0, 1) - NearPeaks: 3, NearPeakRatio: 0.60\n"},
        // Both ends of every range, and the values just outside the table.
        {"range ends",
         AtDistances({1, 30, 31, 100, 101, 200, 201, 999, 1000, 1999, 2000, 2999, 3000, 3999, 4000,
                      4999, 5000, 5999, 6000, 400000, 0, 400001}),
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 16, 16, 18, 22.0f / 23.0f, 18.0f / 23.0f,
         "DistanceHistogram: (2, 2, 2, 2, 2, 2, 2, 2, 2, 2) - NearPeaks: 18, NearPeakRatio: 0.78\n"},
        // Distances 0, -5 and 400001 are counted nowhere, but their sizes are.
        {"outside every range", {{1000, 3}, {1000, 20}, {995, -30}, {401000, 40}, {401030, 50}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1, 28.0f, 0.2f,
         "DistanceHistogram: (1, 0, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 1, NearPeakRatio: 0.20\n"},
        // Positions at the ends of the int32 range: the true distance is negative,
        // not the 10 that a wrapped 32-bit difference would give.
        {"distance beyond int32", {{INT32_MAX, 1}, {INT32_MIN + 9, 1}, {INT32_MIN + 39, 1}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1, 2.0f / 3.0f, 1.0f / 3.0f,
         "DistanceHistogram: (1, 0, 0, 0, 0, 0, 0, 0, 0, 0) - NearPeaks: 1, NearPeakRatio: 0.33\n"},
    };
}

}  // namespace

TEST(DistHistogramTest, Cases)
{
    cPeakClassifier classifier;
    for (const HistogramCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Outputs out = Build(classifier, c.peaks, true);
        EXPECT_EQ(out.bins, c.bins);
        EXPECT_EQ(out.mid, c.mid);
        EXPECT_EQ(out.far, c.far);
        EXPECT_EQ(out.near, c.near);
        EXPECT_EQ(out.avg, c.avg);
        EXPECT_EQ(out.ratio, c.ratio);
        EXPECT_EQ(out.text, c.line);
    }
}

TEST(DistHistogramTest, SilentWithoutPrintAndRepeatable)
{
    cPeakClassifier classifier;
    const std::vector<Peak> peaks = AtDistances({30, 31, 6000, 200});
    const Outputs first = Build(classifier, peaks, false);
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(first.bins, (std::vector<int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(first.mid, 2);
    EXPECT_EQ(first.far, 2);
    EXPECT_EQ(first.near, 3u);

    // The histogram starts afresh on every call.
    const Outputs second = Build(classifier, peaks, false);
    EXPECT_EQ(second.bins, first.bins);
    EXPECT_EQ(second.mid, first.mid);
    EXPECT_EQ(second.far, first.far);
    EXPECT_EQ(second.near, first.near);
    EXPECT_EQ(second.avg, first.avg);
    EXPECT_EQ(second.ratio, first.ratio);

    const Outputs empty = Build(classifier, {}, false);
    EXPECT_EQ(empty.bins, (std::vector<int32_t>(10, 0)));
}
