// Fuzz target: the single-signal pulse check PeakClassifier::ClassifySignalPl,
// compared against a plain sliding-window search written here.
//
// Input layout: one flag byte, then raw samples, or the description of a quiet
// signal with bumps, or of a comb of pulses long enough to fill the list.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Korvane.h"
#include "analysis_rules.h"
#include "feature_fields.h"
#include "fuzz_support.h"
#include "kernel_dispatch.h"

using namespace Korvane;

namespace {

constexpr size_t kCapacity = Korvane::rules::kCapacity;

int8_t Saturate(int v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }

/// Every centre whose circular 81-sample window holds a narrow rising pulse.
FUZZ_UNINSTRUMENTED std::vector<int32_t> ReferencePulses(const int8_t* x, int32_t n)
{
    if (n <= 0) {
        return {};
    }
    // The signal with 40 samples of wrap-around on either side.
    std::vector<int> padded(static_cast<size_t>(n) + 80);
    for (int64_t j = -40; j < int64_t{n} + 40; ++j) {
        padded[static_cast<size_t>(j + 40)] = x[(j % n + n) % n];
    }
    std::vector<int32_t> centres;
    for (int32_t i = 0; i < n; ++i) {
        const int* w = padded.data() + i;  // w[40] is the centre
        int innerMax = -129, innerMin = 128, outerMax = -129, outerMin = 128;
        for (int k = 0; k <= 80; ++k) {
            const bool inner = k >= 39 && k <= 41;
            int& hi = inner ? innerMax : outerMax;
            int& lo = inner ? innerMin : outerMin;
            hi = w[k] > hi ? w[k] : hi;
            lo = w[k] < lo ? w[k] : lo;
        }
        const int innerRange = innerMax - innerMin;
        const int outerRange = outerMax - outerMin;
        if (outerRange < 10 && innerRange > outerRange + 4 && innerRange < outerRange + 15 &&
            innerMin >= outerMin - 2) {
            centres.push_back(i);
        }
    }
    return centres;
}

struct Xorshift {
    uint32_t s;
    uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

/// A background of small range (alternating or random) with bumps of one to
/// four samples, up or down.
FUZZ_UNINSTRUMENTED std::vector<int8_t> QuietWithBumps(FuzzedDataProvider& in)
{
    std::vector<int8_t> x(in.ConsumeIntegralInRange<size_t>(0, 40000));
    const int base = in.ConsumeIntegral<int8_t>() / 2;
    const int range = in.ConsumeIntegralInRange<int>(0, 12);
    const bool alternating = in.ConsumeBool();
    Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
    for (size_t i = 0; i < x.size(); ++i) {
        const int v = alternating ? (i % 2 ? range : 0)
                                  : static_cast<int>(rng.Next() % static_cast<uint32_t>(range + 1));
        x[i] = Saturate(base + v);
    }
    const int bumps = x.empty() ? 0 : in.ConsumeIntegralInRange<int>(0, 64);
    for (int k = 0; k < bumps; ++k) {
        const size_t pos = in.ConsumeIntegral<uint32_t>() % x.size();
        const int height = in.ConsumeIntegralInRange<int>(-20, 30);
        const size_t width = in.ConsumeIntegralInRange<size_t>(1, 4);
        for (size_t i = pos; i < pos + width && i < x.size(); ++i) {
            x[i] = Saturate(base + height);
        }
    }
    return x;
}

/// Evenly spaced pulses on a flat line; enough of them overflow the list.
FUZZ_UNINSTRUMENTED std::vector<int8_t> Comb(FuzzedDataProvider& in)
{
    std::vector<int8_t> x(in.ConsumeIntegralInRange<size_t>(1, 100000));
    const int base = in.ConsumeIntegral<int8_t>() / 2;
    const size_t spacing = in.ConsumeIntegralInRange<size_t>(20, 200);
    const int height = in.ConsumeIntegralInRange<int>(3, 16);
    const size_t width = in.ConsumeIntegralInRange<size_t>(1, 2);
    std::fill(x.begin(), x.end(), Saturate(base));
    for (size_t pos = in.ConsumeIntegralInRange<size_t>(0, spacing); pos < x.size(); pos += spacing) {
        for (size_t i = pos; i < pos + width && i < x.size(); ++i) {
            x[i] = Saturate(base + height);
        }
    }
    return x;
}

bool IsPulseRecord(const PeakRecord& r)
{
    return r.GetMaxSize() == 10 && r.GetMinSize() == 0 && r.GetDistance() == 0 &&
           r.GetHalfWave() == 0 && r.GetAvgValue() == 0 && r.GetAvgDiffValueAbs() == 0 &&
           r.GetIntervalLength() == 0 && r.GetMinAvgFrameValue() == 0 &&
           r.GetMaxAvgFrameValue() == 0;
}

std::vector<PeakRecord> Prefilled(size_t count)
{
    std::vector<PeakRecord> list;
    for (size_t i = 0; i < count; ++i) {
        list.emplace_back(int16_t(-3), int16_t(99), -1, int8_t(5), 123 + static_cast<int32_t>(i),
                          int16_t(-4), int16_t(8));
    }
    return list;
}

bool SameRecords(const std::vector<PeakRecord>& a, const std::vector<PeakRecord>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!korvane_fuzz::SameHostPeak(a[i], b[i])) {
            return false;
        }
    }
    return true;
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
    // bits 0-1: raw bytes, quiet signal with bumps, comb, or a length of 0 or
    // less; bits 2-3: records already in the host's list.
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const size_t prefill = (flags >> 2) & 3;
    const std::vector<PeakRecord> before = Prefilled(prefill);
    std::vector<PeakRecord> list = before;

    if ((flags & 3) == 3) {
        // Nothing happens for a length of 0 or less, whatever the pointer; a
        // null buffer of a length above 0 is refused before anything happens.
        const bool null = in.ConsumeBool();
        const bool positive = null && in.ConsumeBool();
        const int32_t length = positive ? in.ConsumeIntegralInRange<int32_t>(1, INT32_MAX)
                                        : -in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
        const int8_t sample = 0;
        const int8_t* data = null ? nullptr : &sample;
        if (positive) {
            bool refused = false;
            try {
                PeakClassifier::ClassifySignalPl(data, length, list);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            FUZZ_CHECK(refused);
        } else {
            FUZZ_CHECK(!PeakClassifier::ClassifySignalPl(data, length, list));
        }
        FUZZ_CHECK(SameRecords(list, before));
        return 0;
    }

    std::vector<int8_t> signal;
    switch (flags & 3) {
    case 0: signal = in.ConsumeRemainingBytes<int8_t>(); break;
    case 1: signal = QuietWithBumps(in); break;
    default: signal = Comb(in); break;
    }
    // An exact-size copy, so that any read past the end is seen.
    const int32_t n = static_cast<int32_t>(signal.size());
    std::unique_ptr<int8_t[]> x(new int8_t[signal.size()]);
    std::copy(signal.begin(), signal.end(), x.get());

    const bool fault = PeakClassifier::ClassifySignalPl(x.get(), n, list);
    FUZZ_CHECK(list.size() >= prefill);
    FUZZ_CHECK(std::equal(before.begin(), before.end(), list.begin(),
                          [](const PeakRecord& a, const PeakRecord& b) {
                              return a.GetOrder() == b.GetOrder() &&
                                     a.GetMaxSize() == b.GetMaxSize();
                          }));
    const size_t found = list.size() - prefill;
    FUZZ_CHECK(found <= kCapacity);
    FUZZ_CHECK(fault == (found >= static_cast<size_t>(Korvane::rules::kFaultPulseCount)));

    const std::vector<int32_t> expected = ReferencePulses(x.get(), n);
    FUZZ_CHECK(found == std::min(expected.size(), kCapacity));
    for (size_t i = 0; i < found; ++i) {
        const PeakRecord& r = list[prefill + i];
        FUZZ_CHECK(r.GetOrder() == expected[i]);
        FUZZ_CHECK(IsPulseRecord(r));
    }

    // Both kernel paths must find the same pulses.
    for (detail::KernelPath path : {detail::KernelPath::Avx2, detail::KernelPath::Portable}) {
        if (!detail::ForceKernelPath(path)) {
            continue;
        }
        std::vector<PeakRecord> forced = before;
        detail::ClearKernelsRan();
        const bool forcedFault = PeakClassifier::ClassifySignalPl(x.get(), n, forced);
        detail::ResetKernelPath();
        FUZZ_CHECK(n <= 0 || detail::KernelRan(detail::KernelId::Pulses) == path);
        FUZZ_CHECK(forcedFault == fault);
        FUZZ_CHECK(SameRecords(forced, list));
    }
    return 0;
}
