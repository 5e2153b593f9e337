#include <gtest/gtest.h>

#include "chistogram.h"

using Korvane::cHistogram;

TEST(HistogramTest, CountsAndNonEmptyBins)
{
    cHistogram h(10);
    EXPECT_EQ(h.GetLength(), 10);
    EXPECT_EQ(h.GetNonEmptyCount(), 0);
    for (int32_t b = 0; b < 10; ++b) {
        EXPECT_EQ(h.GetBin(b), 0);
    }
    h.Add(3);
    h.Add(3);
    h.Add(9);
    EXPECT_EQ(h.GetBin(3), 2);
    EXPECT_EQ(h.GetBin(9), 1);
    EXPECT_EQ(h.GetNonEmptyCount(), 2);

    h.Reset();
    EXPECT_EQ(h.GetNonEmptyCount(), 0);
    EXPECT_EQ(h.GetLength(), 10);
    for (int32_t b = 0; b < 10; ++b) {
        EXPECT_EQ(h.GetBin(b), 0);
    }
    h.Add(0);  // still direct mode after Reset
    EXPECT_EQ(h.GetBin(0), 1);
}

TEST(HistogramTest, OffsetModeCoversEveryFrameAverage)
{
    cHistogram h(256, 128);
    h.Add(-128);
    h.Add(127);
    h.Add(0);
    EXPECT_EQ(h.GetBin(-128), 1);
    EXPECT_EQ(h.GetBin(127), 1);
    EXPECT_EQ(h.GetBin(0), 1);
    EXPECT_EQ(h.GetNonEmptyCount(), 3);
}

// The checks must stop the process in every build type; the tests run as
// Release builds, so these also prove that NDEBUG does not remove them.
TEST(HistogramDeathTest, OutOfRangeBinsAbortWithTheAssertionReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cHistogram h(10);
            h.Add(10);
        },
        "chistogram\\.h:[0-9]+: .*Add.*: Assertion `value < mLength' failed\\.");
    EXPECT_DEATH(
        {
            cHistogram h(10);
            h.Add(-1);
        },
        "chistogram\\.h:[0-9]+: .*Assertion `value \\+ offset >= 0 && value \\+ offset < mLength' failed\\.");
    EXPECT_DEATH(
        {
            cHistogram h(256, 128);
            h.Add(128);
        },
        "Assertion `value \\+ offset >= 0 && value \\+ offset < mLength' failed\\.");
    EXPECT_DEATH(
        {
            cHistogram h(256, 128);
            h.Add(INT32_MAX);
        },
        "Assertion `value \\+ offset >= 0 && value \\+ offset < mLength' failed\\.");
}

#ifndef NDEBUG
#error "the tests must run as a Release build, with NDEBUG set"
#endif
