// The library's own peak lists reuse a thread's released storage: a reused
// block must read exactly like fresh zeroed storage.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "cpeaklist.h"
#include "scratch_array.h"

namespace {

using Korvane::cPeakList;
using Korvane::cPeakRecord;
using Korvane::detail::ScratchArray;

bool AllZero(const cPeakList& list)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(list.mData);
    for (size_t i = 0; i < sizeof(cPeakRecord) * cPeakList::kCapacity; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

void Fill(cPeakList& list, int32_t count)
{
    cPeakRecord r;
    std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
    for (int32_t i = 0; i < count; ++i) {
        list.Append(r);
    }
}

TEST(ScratchArrayTest, ReusedStorageIsZeroAgainForEveryFillLevel)
{
    for (const int32_t count : {0, 1, 17, 4999, 5000, 6000}) {
        {
            ScratchArray<cPeakList> a, b;
            Fill(a, count);
            Fill(b, count / 2);
        }
        ScratchArray<cPeakList> c, d, e;
        EXPECT_TRUE(AllZero(c)) << count;
        EXPECT_TRUE(AllZero(d)) << count;
        EXPECT_TRUE(AllZero(e)) << count;
        EXPECT_EQ(c.mCount, 0);
        EXPECT_EQ(c.mCapacity, cPeakList::kCapacity);
        Fill(c, count);
        EXPECT_EQ(c.mCount, count < cPeakList::kCapacity ? count : cPeakList::kCapacity);
    }
}

TEST(ScratchArrayTest, ThreadsKeepTheirOwnBlocks)
{
    ScratchArray<cPeakList> mine;
    Fill(mine, 100);
    std::thread other([] {
        for (int round = 0; round < 3; ++round) {
            ScratchArray<cPeakList> list;
            EXPECT_TRUE(AllZero(list));
            Fill(list, 5000);
        }
    });
    other.join();
    EXPECT_EQ(mine.mCount, 100);
}

}  // namespace
