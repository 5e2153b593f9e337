#include <gtest/gtest.h>

#include <cstring>

#include "carray.h"
#include "cfeaturevector_c3p.h"
#include "cpeaklist.h"
#include "csignalstat.h"

using namespace Korvane;

TEST(ArrayTest, NewArraysAreEmptyWithRoomFor5000)
{
    cArray<int32_t> positions;
    cPeakList peaks;
    EXPECT_EQ(positions.mCount, 0);
    EXPECT_EQ(positions.mCapacity, 5000);
    EXPECT_EQ(peaks.mCount, 0);
    EXPECT_EQ(peaks.mCapacity, 5000);
    // Elements are new ones, also where the storage comes zeroed from the system.
    EXPECT_EQ(positions.mData[4999], 0);
    for (const int32_t i : {0, 2500, 4999}) {
        const cPeakRecord& r = peaks.mData[i];
        EXPECT_EQ(r.mOrder, 0);
        EXPECT_EQ(r.mRatio, 0.0f);
        EXPECT_EQ(r.mDistance, 0);
        EXPECT_EQ(r.mMinSizeOrder, 0);
        EXPECT_EQ(r.mMaxAvgFrameValue, 0);
    }
}

TEST(ArrayTest, AppendDropsElementsOnceFull)
{
    cArray<int32_t> a;
    for (int32_t i = 0; i < 5001; ++i) {
        a.Append(i * 3);
    }
    ASSERT_EQ(a.mCount, 5000);
    for (int32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(a[i], i * 3);
    }
    a.Append(-1);
    EXPECT_EQ(a.mCount, 5000);
    EXPECT_EQ(a[4999], 4999 * 3);
}

TEST(ArrayTest, AppendCopiesWholeRecords)
{
    cPeakList list;
    cPeakRecord r;
    r.mOrder = 7;
    r.mMaxSize = -40;
    r.mMinSizeOrder = -1;
    list.Append(r);
    r.mOrder = 8;  // the list holds a copy
    EXPECT_EQ(list[0].mOrder, 7);
    EXPECT_EQ(list[0].mMaxSize, -40);
    EXPECT_EQ(list[0].mMinSizeOrder, -1);
}

TEST(RecordTest, Defaults)
{
    const cPeakRecord r;
    EXPECT_EQ(r.mOrder, 0);
    EXPECT_EQ(r.mMaxSize, 0);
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

    const cSignalStat s;
    EXPECT_EQ(s.scatteringValue, 65535);
    EXPECT_EQ(s.minPeakSizeAbsThreshold, 65535);
    EXPECT_EQ(s.maxPeakSizeAbsThreshold, 65535);
    EXPECT_EQ(s.maxAvgFrameValue, 0);
    EXPECT_EQ(s.signalValue54Pi, 0);
    EXPECT_EQ(s.highPeakCount, 0u);
    EXPECT_EQ(s.N_spr_23, 0u);

    const cFeatureVector_c3p fv;
    EXPECT_EQ(fv.idMeasurement, -1);
    EXPECT_EQ(fv.phase, -1);
    EXPECT_EQ(fv.annotation, -1);
    EXPECT_EQ(fv.N_C, 0u);
    EXPECT_EQ(fv.N_nn, 0u);
    EXPECT_EQ(fv.AvgAbsSize, 0.0f);
    EXPECT_EQ(fv.AvgSizeRatio, 0.0f);
    EXPECT_EQ(fv.N_NearPos, 0u);
    EXPECT_EQ(fv.N_NearNegCats, 0u);
    EXPECT_EQ(fv.AvgPiGPos, 0.0f);
    EXPECT_EQ(fv.AvgPiGNeg, 0.0f);
}

// Field order is part of the layout contract with existing hosts.
TEST(RecordTest, DeclarationOrder)
{
    EXPECT_LT(offsetof(cPeakRecord, mOrder), offsetof(cPeakRecord, mMaxSize));
    EXPECT_LT(offsetof(cPeakRecord, mRatio), offsetof(cPeakRecord, mIntervalLength));
    EXPECT_LT(offsetof(cPeakRecord, mMinSizeOrder), offsetof(cPeakRecord, mHalfWave));
    EXPECT_LT(offsetof(cPeakRecord, mSp), offsetof(cPeakRecord, mMaxAvgFrameValue));
    EXPECT_LT(offsetof(cOrvFeatureVector, AvgAbsSize), offsetof(cOrvFeatureVector, AvgSizeRatio));
    EXPECT_LT(offsetof(cArray<int32_t>, mData), offsetof(cArray<int32_t>, mCount));
    EXPECT_LT(offsetof(cArray<int32_t>, mCount), offsetof(cArray<int32_t>, mCapacity));
}
