// Fuzz target: the peak distance histogram of a host peak list and the peak
// list conversions in both directions, from arbitrary records.
//
// Input layout: one flag byte, then records of 23 bytes each; the records can
// be repeated to a list longer than a native array holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Korvane.h"
#include "analysis_rules.h"
#include "feature_fields.h"
#include "fuzz_support.h"

using namespace Korvane;

namespace {

constexpr int32_t kCapacity = Korvane::rules::kCapacity;
// Bytes ConsumeFields takes for one record.
constexpr size_t kRecordBytes = 23;

struct Fields {
    int16_t minSize, maxSize;
    int32_t distance;
    int8_t halfWave;
    int32_t order;
    int16_t avgFrame, avgDiff, interval, minAvg, maxAvg;
};

Fields ConsumeFields(FuzzedDataProvider& in)
{
    Fields f;
    f.minSize = in.ConsumeIntegral<int16_t>();
    f.maxSize = in.ConsumeIntegral<int16_t>();
    f.distance = in.ConsumeIntegral<int32_t>();
    f.halfWave = in.ConsumeIntegral<int8_t>();
    f.order = in.ConsumeIntegral<int32_t>();
    f.avgFrame = in.ConsumeIntegral<int16_t>();
    f.avgDiff = in.ConsumeIntegral<int16_t>();
    f.interval = in.ConsumeIntegral<int16_t>();
    f.minAvg = in.ConsumeIntegral<int16_t>();
    f.maxAvg = in.ConsumeIntegral<int16_t>();
    return f;
}

PeakRecord MakeRecord(const Fields& f)
{
    PeakRecord r(f.minSize, f.maxSize, f.distance, f.halfWave, f.order, f.avgFrame, f.avgDiff);
    r.SetIntervalLength(f.interval);
    r.SetMinAvgFrameValue(f.minAvg);
    r.SetMaxAvgFrameValue(f.maxAvg);
    return r;
}

/// The distance histogram of the first 5000 records, computed directly.
struct Expected {
    std::array<int32_t, 10> bins{};
    int32_t nMidRangeDist = 0;
    int32_t nFarDist = 0;
    float avgAbsSize = 0.0f;
    uint32_t nearPeaks = 0;
    float nearPeakRatio = 0.0f;
};

Expected ReferenceHistogram(const std::vector<PeakRecord>& list)
{
    static constexpr int32_t kLo[10] = {1, 31, 101, 201, 1000, 2000, 3000, 4000, 5000, 6000};
    static constexpr int32_t kHi[10] = {30, 100, 200, 999, 1999, 2999, 3999, 4999, 5999, 400000};
    Expected e;
    const int32_t n = std::min(static_cast<int32_t>(list.size()), kCapacity);
    int32_t sizes = 0;
    for (int32_t i = 1; i < n; ++i) {
        // The exact difference: positions far apart never wrap into a range.
        const int64_t d = int64_t{list[i].GetOrder()} - list[i - 1].GetOrder();
        sizes += std::abs(static_cast<int32_t>(list[i].GetMaxSize()));
        for (int j = 0; j < 10; ++j) {
            if (kLo[j] <= d && d <= kHi[j]) {
                ++e.bins[j];
                e.nMidRangeDist += (j > 0 && j < 9) ? 1 : 0;
                e.nFarDist += j > 1 ? 1 : 0;
                break;
            }
        }
    }
    if (n != 0) {
        e.avgAbsSize = static_cast<float>(sizes) / static_cast<float>(n);
    }
    for (int j = 0; j < 9; ++j) {
        e.nearPeaks += static_cast<uint32_t>(e.bins[j]);
    }
    if (n != 0) {
        e.nearPeakRatio = static_cast<float>(e.nearPeaks) / static_cast<float>(n);
    }
    return e;
}

void CheckHistogram(const std::vector<PeakRecord>& list)
{
    const Expected e = ReferenceHistogram(list);

    const PeakDistHistogram h = PeakClassifier::BuildPeakDistHistogram(list);
    FUZZ_CHECK(h.bins == e.bins);
    FUZZ_CHECK(h.nMidRangeDist == e.nMidRangeDist);
    FUZZ_CHECK(h.nFarDist == e.nFarDist);
    FUZZ_CHECK(korvane_fuzz::SameFloat(h.avgAbsSize, e.avgAbsSize));
    FUZZ_CHECK(h.nearPeaks == e.nearPeaks);
    FUZZ_CHECK(korvane_fuzz::SameFloat(h.nearPeakRatio, e.nearPeakRatio));
    FUZZ_CHECK(h.nearPeakRatio >= 0.0f && h.nearPeakRatio < 1.0f);

    // Exactly ten counters, so that a store past them is seen.
    std::unique_ptr<int32_t[]> bins(new int32_t[10]);
    std::fill(bins.get(), bins.get() + 10, -1);
    PeakClassifier::BuildPeakDistHistogram(list, bins.get());
    FUZZ_CHECK(std::equal(e.bins.begin(), e.bins.end(), bins.get()));
    PeakClassifier::BuildPeakDistHistogram(list, nullptr);
}

bool SameNative(const cPeakRecord& a, const cPeakRecord& b)
{
    return korvane_fuzz::SameNativePeak(a, b);
}

/// Host to native: six fields carried, the rest zero, appended after what the
/// array holds, at most 5000 in all.
void CheckToNative(const std::vector<PeakRecord>& list, int32_t prefill)
{
    cArray<cPeakRecord> native;
    cPeakRecord marker;
    marker.mOrder = -42;
    marker.mRatio = 2.5f;
    marker.mSp = 9;
    for (int32_t i = 0; i < prefill; ++i) {
        native.Append(marker);
    }
    PeakExtractor::ConvertPeakLists(native, list);

    const int64_t total = static_cast<int64_t>(prefill) + static_cast<int64_t>(list.size());
    FUZZ_CHECK(native.mCount == std::min<int64_t>(total, kCapacity));
    FUZZ_CHECK(native.mCapacity == kCapacity);
    for (int32_t i = 0; i < prefill; ++i) {
        FUZZ_CHECK(SameNative(native[i], marker));
    }
    for (int32_t i = prefill; i < native.mCount; ++i) {
        const PeakRecord& r = list[static_cast<size_t>(i - prefill)];
        cPeakRecord expected;
        expected.mMaxSize = r.GetMaxSize();
        expected.mMinSize = r.GetMinSize();
        expected.mDistance = r.GetDistance();
        expected.mHalfWave = r.GetHalfWave();
        expected.mOrder = r.GetOrder();
        expected.mAvgFrameValue = r.GetAvgValue();
        FUZZ_CHECK(SameNative(native[i], expected));
    }
}

/// Native to host: every native record appended after what the list holds,
/// with the interval length read as signed and no average deviation.
void CheckToHost(FuzzedDataProvider& in, const std::vector<Fields>& fields, int32_t count)
{
    cArray<cPeakRecord> native;
    for (int32_t i = 0; i < count; ++i) {
        const Fields& f = fields[static_cast<size_t>(i) % fields.size()];
        cPeakRecord r;
        r.mOrder = static_cast<int32_t>(static_cast<uint32_t>(f.order) + static_cast<uint32_t>(i));
        r.mMaxSize = f.maxSize;
        r.mMinSize = f.minSize;
        r.mRatio = korvane_fuzz::BitsToFloat(static_cast<uint32_t>(f.distance));
        r.mFromOrder = f.distance;
        r.mToOrder = ~f.distance;
        r.mIntervalLength = static_cast<uint16_t>(f.interval);
        r.mDistance = f.distance;
        r.mMinSizeOrder = f.order;
        r.mHalfWave = f.halfWave;
        r.mAvgFrameValue = f.avgFrame;
        r.mSp = static_cast<uint8_t>(f.avgDiff);
        r.mMinAvgFrameValue = f.minAvg;
        r.mMaxAvgFrameValue = f.maxAvg;
        native.Append(r);
    }
    const size_t prefill = in.ConsumeIntegralInRange<size_t>(0, 3);
    std::vector<PeakRecord> host(prefill, PeakRecord(1, 2, 3, 4, 5, 6, 7));
    PeakExtractor::ConvertPeakLists(host, native);

    FUZZ_CHECK(host.size() == prefill + static_cast<size_t>(native.mCount));
    for (size_t i = 0; i < prefill; ++i) {
        FUZZ_CHECK(host[i].GetOrder() == 5 && host[i].GetAvgDiffValueAbs() == 7);
    }
    for (int32_t i = 0; i < native.mCount; ++i) {
        const cPeakRecord& r = native[i];
        const PeakRecord& h = host[prefill + static_cast<size_t>(i)];
        FUZZ_CHECK(h.GetMinSize() == r.mMinSize && h.GetMaxSize() == r.mMaxSize);
        FUZZ_CHECK(h.GetDistance() == r.mDistance && h.GetHalfWave() == r.mHalfWave);
        FUZZ_CHECK(h.GetOrder() == r.mOrder && h.GetAvgValue() == r.mAvgFrameValue);
        FUZZ_CHECK(h.GetAvgDiffValueAbs() == 0);
        FUZZ_CHECK(h.GetIntervalLength() == static_cast<int16_t>(r.mIntervalLength));
        FUZZ_CHECK(h.GetMinAvgFrameValue() == r.mMinAvgFrameValue);
        FUZZ_CHECK(h.GetMaxAvgFrameValue() == r.mMaxAvgFrameValue);
    }
}

/// The three position arrays go to the three host lists, in order; a null
/// table or a null array is refused before anything is appended.
void CheckPositions(FuzzedDataProvider& in, const std::vector<Fields>& fields)
{
    std::array<cArray<int32_t>, 3> arrays;
    cArray<int32_t>* table[3] = {&arrays[0], &arrays[1], &arrays[2]};
    for (auto& a : arrays) {
        const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, kCapacity + 1);
        for (int32_t i = 0; i < count; ++i) {
            a.Append(fields[static_cast<size_t>(i) % fields.size()].order ^ i);
        }
    }
    const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
    const bool nullTable = (nulls & 0xF0) == 0xF0 && (nulls & 8) != 0;
    const uint32_t nullArrays = (nulls & 0xF0) == 0xF0 ? nulls & 7u : 0u;
    for (uint32_t p = 0; p < 3; ++p) {
        if ((nullArrays >> p) & 1) {
            table[p] = nullptr;
        }
    }
    std::array<std::vector<int32_t>, 3> lists = {std::vector<int32_t>{-1},
                                                 std::vector<int32_t>{}, {-2, -3}};
    const auto before = lists;
    bool refused = false;
    try {
        PeakExtractor::ConvertPeakLists(nullTable ? nullptr : table, lists[0], lists[1], lists[2]);
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    if (nullTable || nullArrays != 0) {
        FUZZ_CHECK(refused && lists == before);
        return;
    }
    FUZZ_CHECK(!refused);
    for (size_t p = 0; p < 3; ++p) {
        const size_t offset = before[p].size();
        FUZZ_CHECK(lists[p].size() == offset + static_cast<size_t>(arrays[p].mCount));
        FUZZ_CHECK(std::equal(before[p].begin(), before[p].end(), lists[p].begin()));
        FUZZ_CHECK(std::equal(arrays[p].mData, arrays[p].mData + arrays[p].mCount,
                              lists[p].begin() + static_cast<std::ptrdiff_t>(offset)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvane_fuzz::DiscardStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // bit 0: repeat the records to a long list, with ascending positions;
    // bits 1-2: records already in the native destination (none, one, 4999, 5000).
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    static constexpr int32_t kPrefill[4] = {0, 1, kCapacity - 1, kCapacity};
    const int32_t prefill = kPrefill[(flags >> 1) & 3];
    const size_t repeat = (flags & 1) ? in.ConsumeIntegralInRange<size_t>(0, 7000) : 0;

    std::vector<Fields> fields;
    while (in.remaining_bytes() >= kRecordBytes && fields.size() < 512) {
        fields.push_back(ConsumeFields(in));
    }

    std::vector<PeakRecord> list;
    if (repeat == 0) {
        for (const Fields& f : fields) {
            list.push_back(MakeRecord(f));
        }
    } else if (!fields.empty()) {
        // A long list: the records in turn, each one step further on.
        int32_t order = fields[0].order % 1000;
        for (size_t i = 0; i < repeat; ++i) {
            Fields f = fields[i % fields.size()];
            order += std::abs(static_cast<int32_t>(f.avgDiff)) % 7000;
            f.order = order;
            list.push_back(MakeRecord(f));
        }
    }

    CheckHistogram(list);
    CheckToNative(list, prefill);

    // Host to native and back keeps the six carried fields.
    if (!list.empty()) {
        cArray<cPeakRecord> native;
        PeakExtractor::ConvertPeakLists(native, list);
        std::vector<PeakRecord> back;
        PeakExtractor::ConvertPeakLists(back, native);
        FUZZ_CHECK(back.size() == static_cast<size_t>(native.mCount));
        for (size_t i = 0; i < back.size(); ++i) {
            FUZZ_CHECK(back[i].GetOrder() == list[i].GetOrder());
            FUZZ_CHECK(back[i].GetMaxSize() == list[i].GetMaxSize());
            FUZZ_CHECK(back[i].GetMinSize() == list[i].GetMinSize());
            FUZZ_CHECK(back[i].GetDistance() == list[i].GetDistance());
            FUZZ_CHECK(back[i].GetHalfWave() == list[i].GetHalfWave());
            FUZZ_CHECK(back[i].GetAvgValue() == list[i].GetAvgValue());
            FUZZ_CHECK(back[i].GetIntervalLength() == 0 && back[i].GetAvgDiffValueAbs() == 0);
            FUZZ_CHECK(back[i].GetMinAvgFrameValue() == 0 && back[i].GetMaxAvgFrameValue() == 0);
        }
    }

    if (!fields.empty()) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(
            repeat != 0 ? repeat : fields.size(), static_cast<size_t>(kCapacity) + 1));
        CheckToHost(in, fields, count);
        CheckPositions(in, fields);
    }
    return 0;
}
