// Fuzz target: OrvFFT::FilterFrequencies and OrvFFT::Test with any length and
// band. Valid calls must complete (small filters are compared with a direct
// transform computed here) and give the same samples on every transform path;
// invalid ones must throw the documented exception and leave every buffer as
// it was. A third mode compares the fast transforms on every path with the
// reference ones bit for bit.
//
// Input layout: one flag byte, a length choice, the band, then samples.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "OrvFFT.h"
#include "complex_sequence.h"
#include "fft.h"
#include "filter.h"
#include "fuzz_support.h"
#include "kernel_dispatch.h"

namespace {

using Filter = ::OrvFFT::OrvFFT;

// Valid lengths of the filter stay at or below 2^12, so that runs stay fast;
// larger ones are only used where they must be refused before any work is
// done. The transforms alone go up to 2^15, past the twiddle table's span.
constexpr int kMaxFilterLog2 = 12;
constexpr int kMaxTransformLog2 = 15;
// Buffers handed over with lengths that must be refused.
constexpr uint32_t kGuardLength = 64;
constexpr int8_t kCanary = 0x5A;

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

uint32_t ConsumeLength(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 6: return in.ConsumeIntegralInRange<uint32_t>(0, 5000);
    case 7: return 0x10000000u << in.ConsumeIntegralInRange<int>(0, 3);
    case 8: return in.ConsumeIntegral<uint32_t>() | 0x10000001u;
    case 9: return 0;
    default: return 1u << in.ConsumeIntegralInRange<int>(0, kMaxFilterLog2);
    }
}

int32_t ConsumeBin(FuzzedDataProvider& in, uint32_t length)
{
    if (in.ConsumeBool()) {
        return in.ConsumeIntegral<int32_t>();
    }
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(length) + 1, INT32_MAX);
    return static_cast<int32_t>(in.ConsumeIntegralInRange<int64_t>(-2, hi));
}

enum class Expect { Complete, InvalidArgument, BadAlloc, InvalidOrBadAlloc };

Expect ExpectedFilter(uint32_t n, int32_t from, int32_t to)
{
    if (n != 0 && !IsPowerOfTwo(n)) {
        return Expect::InvalidArgument;
    }
    const bool badBand = from <= to && (from < 1 || static_cast<int64_t>(to) > int64_t{n} - 1);
    if (n > 0x0FFFFFFFu) {
        return badBand ? Expect::InvalidOrBadAlloc : Expect::BadAlloc;
    }
    return badBand ? Expect::InvalidArgument : Expect::Complete;
}

Expect ExpectedTest(uint32_t n)
{
    if (n != 0 && !IsPowerOfTwo(n)) {
        return Expect::InvalidArgument;
    }
    return n > 0x0FFFFFFFu ? Expect::BadAlloc : Expect::Complete;
}

/// Runs `call` and reports what it threw.
template <typename F>
Expect Outcome(F&& call)
{
    try {
        call();
    } catch (const std::invalid_argument&) {
        return Expect::InvalidArgument;
    } catch (const std::bad_alloc&) {
        return Expect::BadAlloc;
    }
    return Expect::Complete;
}

namespace kd = ::OrvFFT::detail;

/// Runs `call` once on each fast path this CPU has, forced, and once with
/// `reference` instead, the straightforward code.
template <typename F, typename R>
void OnEveryPath(F&& call, R&& reference)
{
    for (const auto path : {kd::KernelPath::Portable, kd::KernelPath::Avx2}) {
        if (kd::forceKernelPath(path)) {
            call();
            kd::resetKernelPath();
        }
    }
    reference();
}

bool Matches(Expect expected, Expect got)
{
    if (expected == Expect::InvalidOrBadAlloc) {
        return got == Expect::InvalidArgument || got == Expect::BadAlloc;
    }
    return expected == got;
}

/// The band-stop filter by direct transforms in long double: the real part of
/// each output before truncation.
FUZZ_UNINSTRUMENTED std::vector<long double> ReferenceFilter(const int8_t* x, uint32_t n, int32_t from, int32_t to)
{
    const long double w = 2.0L * std::numbers::pi_v<long double> / n;
    std::vector<long double> c(n), s(n);
    for (uint32_t k = 0; k < n; ++k) {
        c[k] = std::cos(w * k);
        s[k] = std::sin(w * k);
    }
    std::vector<long double> re(n), im(n);
    for (uint32_t k = 0; k < n; ++k) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t t = static_cast<uint32_t>(uint64_t{k} * j % n);
            re[k] += x[j] * c[t];
            im[k] -= x[j] * s[t];
        }
    }
    for (int64_t i = from; i <= to; ++i) {
        re[i] = im[i] = 0.0L;
        re[n - i] = im[n - i] = 0.0L;
    }
    std::vector<long double> y(n);
    for (uint32_t j = 0; j < n; ++j) {
        long double sum = 0.0L;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t t = static_cast<uint32_t>(uint64_t{k} * j % n);
            sum += re[k] * c[t] - im[k] * s[t];
        }
        y[j] = sum / n;
    }
    return y;
}

int8_t ToSample(long double v) { return static_cast<int8_t>(static_cast<int32_t>(v) & 0xFF); }

/// The sample the filter writes for a real part `v`, allowing for the last
/// bits where `v` lies next to an integer.
bool CloseSample(long double v, int8_t got)
{
    const long double eps = 1e-6L;
    return got == ToSample(v) || got == ToSample(v - eps) || got == ToSample(v + eps);
}

void FuzzFilter(FuzzedDataProvider& in)
{
    const uint32_t n = ConsumeLength(in);
    const int32_t from = ConsumeBin(in, n);
    const int32_t to = in.ConsumeBool() ? from : ConsumeBin(in, n);
    const Expect expected = ExpectedFilter(n, from, to);

    const uint32_t buffer = expected == Expect::Complete ? n : std::min(n, kGuardLength);
    std::vector<int8_t> samples = in.ConsumeBytes<int8_t>(buffer);
    samples.resize(buffer);
    // Exact-size buffers, so that any access past `buffer` samples is seen.
    std::unique_ptr<int8_t[]> input(new int8_t[buffer]);
    std::unique_ptr<int8_t[]> output(new int8_t[buffer]);
    std::copy(samples.begin(), samples.end(), input.get());
    std::fill(output.get(), output.get() + buffer, kCanary);

    if (expected != Expect::Complete) {
        FUZZ_CHECK(Matches(expected, Outcome([&] {
                               Filter::FilterFrequencies(n, input.get(), output.get(), from, to);
                           })));
        FUZZ_CHECK(std::equal(samples.begin(), samples.end(), input.get()));
        FUZZ_CHECK(std::all_of(output.get(), output.get() + buffer,
                               [](int8_t v) { return v == kCanary; }));
        FUZZ_CHECK(Matches(expected, Outcome([&] {
                               Filter::FilterFrequencies(n, input.get(), input.get(), from, to);
                           })));
        FUZZ_CHECK(std::equal(samples.begin(), samples.end(), input.get()));
        return;
    }

    // One buffer as input and output gives the same samples as two.
    std::copy(samples.begin(), samples.end(), output.get());
    FUZZ_CHECK(Outcome([&] {
                   Filter::FilterFrequencies(n, output.get(), output.get(), from, to);
               }) == Expect::Complete);
    std::vector<int8_t> inPlace(output.get(), output.get() + n);
    std::fill(output.get(), output.get() + n, kCanary);
    FUZZ_CHECK(Outcome([&] {
                   Filter::FilterFrequencies(n, input.get(), output.get(), from, to);
               }) == Expect::Complete);
    FUZZ_CHECK(std::equal(samples.begin(), samples.end(), input.get()));
    FUZZ_CHECK(std::equal(inPlace.begin(), inPlace.end(), output.get()));

    if (from > to) {
        // Nothing removed: each sample comes back, or one step closer to zero.
        for (uint32_t i = 0; i < n; ++i) {
            const int x = samples[i];
            const int y = output[i];
            FUZZ_CHECK(y == x || y == x - (x > 0) + (x < 0));
        }
    }
    std::vector<int8_t> other(n);
    const auto same = [&] { return std::equal(other.begin(), other.end(), output.get()); };
    OnEveryPath(
        [&] {
            Filter::FilterFrequencies(n, input.get(), other.data(), from, to);
            FUZZ_CHECK(same());
        },
        [&] {
            ::OrvFFT::filterFrequenciesReference(n, input.get(), other.data(), from, to);
            FUZZ_CHECK(same());
        });
    if (n <= 256) {
        const std::vector<long double> y = ReferenceFilter(input.get(), n, from, to);
        for (uint32_t i = 0; i < n; ++i) {
            FUZZ_CHECK(CloseSample(y[i], output[i]));
        }
    }
}

void FuzzTest(FuzzedDataProvider& in)
{
    const uint32_t n = ConsumeLength(in);
    const Expect expected = ExpectedTest(n);
    const uint32_t buffer = expected == Expect::Complete ? n : std::min(n, kGuardLength);
    std::unique_ptr<int8_t[]> signal(new int8_t[buffer]);
    std::fill(signal.get(), signal.get() + buffer, kCanary);

    FUZZ_CHECK(Outcome([&] { Filter::Test(n, signal.get()); }) == expected);
    if (expected != Expect::Complete) {
        FUZZ_CHECK(std::all_of(signal.get(), signal.get() + buffer,
                               [](int8_t v) { return v == kCanary; }));
        return;
    }
    FUZZ_CHECK(std::all_of(signal.get(), signal.get() + n,
                           [](int8_t v) { return v >= -100 && v <= 100; }));
    if (n == 1) {
        FUZZ_CHECK(signal[0] == 0);
    }
    if (n >= 4) {
        // The largest real part is scaled to 100, less the last bits.
        FUZZ_CHECK(std::any_of(signal.get(), signal.get() + n,
                               [](int8_t v) { return v >= 99 || v <= -99; }));
    }
    std::vector<int8_t> other(n);
    const auto same = [&] { return std::equal(other.begin(), other.end(), signal.get()); };
    OnEveryPath(
        [&] {
            Filter::Test(n, other.data());
            FUZZ_CHECK(same());
        },
        [&] {
            ::OrvFFT::testReference(n, other.data());
            FUZZ_CHECK(same());
        });
}

bool SameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

/// fft and ifft on every path, with shared and with own twiddles, against the
/// reference versions, bit for bit, on samples or on arbitrary finite values.
void FuzzTransforms(FuzzedDataProvider& in)
{
    const uint32_t n = 1u << in.ConsumeIntegralInRange<int>(0, kMaxTransformLog2);
    const bool samples = in.ConsumeBool();
    ::OrvFFT::ComplexSequence x(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (samples) {
            x[i] = {static_cast<double>(in.ConsumeIntegral<int8_t>()), 0.0};
        } else {
            x[i] = {static_cast<double>(in.ConsumeIntegral<int32_t>()) / 1024.0,
                    static_cast<double>(in.ConsumeIntegral<int32_t>()) / 1024.0};
        }
    }
    const bool inverse = in.ConsumeBool();
    ::OrvFFT::ComplexSequence expected(n);
    std::copy(x.data(), x.data() + n, expected.data());
    inverse ? ::OrvFFT::ifftReference(expected) : ::OrvFFT::fftReference(expected);
    OnEveryPath(
        [&] {
            ::OrvFFT::ComplexSequence y(n);
            std::copy(x.data(), x.data() + n, y.data());
            inverse ? ::OrvFFT::ifft(y) : ::OrvFFT::fft(y);
            for (uint32_t i = 0; i < n; ++i) {
                FUZZ_CHECK(SameBits(y[i].re, expected[i].re) && SameBits(y[i].im, expected[i].im));
            }
            // The same with twiddles made for this plan alone.
            const ::OrvFFT::TransformPlan own(n, false);
            std::copy(x.data(), x.data() + n, y.data());
            inverse ? own.inverse(y) : own.forward(y);
            for (uint32_t i = 0; i < n; ++i) {
                FUZZ_CHECK(SameBits(y[i].re, expected[i].re) && SameBits(y[i].im, expected[i].im));
            }
        },
        [] {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegral<uint8_t>() % 4) {
    case 0: FuzzTest(in); break;
    case 1: FuzzTransforms(in); break;
    default: FuzzFilter(in); break;
    }
    return 0;
}
