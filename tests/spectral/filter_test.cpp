#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvFFT.h"
#include "filter.h"

namespace OrvFFT {
namespace {

using Samples = std::vector<int8_t>;

Samples filtered(const Samples& input, int32_t from, int32_t to)
{
    Samples output(input.size(), 77);
    OrvFFT::FilterFrequencies(static_cast<uint32_t>(input.size()), input.data(), output.data(), from, to);
    return output;
}

struct FilterCase {
    const char* name;
    Samples input;
    int32_t from;
    int32_t to;
    Samples expected;
};

TEST(FilterFrequencies, KnownOutputs)
{
    const FilterCase cases[] = {
        // real values 2.5, 0.25, 4.5, 1.75, ...: truncated, not rounded
        {"truncates", {3, 1, 4, 1, 5, 9, 2, 6}, 2, 2, {2, 0, 4, 1, 4, 8, 2, 6}},
        // element 5 comes back as 215.75 and wraps
        {"wraps", {100, -100, 127, -128, 127, 127, 127, -128}, 4, 4, {11, -11, 38, -39, 38, -41, 38, -39}},
        {"alternating", {100, -100, 100, -100, 100, -100, 100, -100}, 4, 4, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"constant", {10, 10, 10, 10, 10, 10, 10, 10}, 1, 7, {10, 10, 10, 10, 10, 10, 10, 10}},
        {"mirrors cover the rest", {5, -3, 8, 0, 1, 2, -7, 4}, 1, 4, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"length 2", {7, -3}, 1, 1, {2, 2}},
        // nothing zeroed, but -27 comes back just short of the integer
        {"empty band", {-9, 109, -119, -45, -47, -44, 64, -27}, 1, 0, {-9, 109, -119, -45, -47, -44, 64, -26}},
        {"length 0, empty band", {}, 1, 0, {}},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(filtered(c.input, c.from, c.to), c.expected) << c.name;
    }
}

TEST(FilterFrequencies, EmptyBandOnlyLosesRounding)
{
    Samples input(256);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<int8_t>((i * 97 + 13) % 256);
    }
    for (auto [from, to] : {std::pair{1, 0}, std::pair{100, -100}}) {
        const Samples output = filtered(input, from, to);
        for (size_t i = 0; i < input.size(); ++i) {
            const int diff = input[i] - output[i];
            EXPECT_TRUE(diff == 0 || (input[i] > 0 ? diff == 1 : diff == -1))
                << "index " << i << ": " << int(input[i]) << " -> " << int(output[i]);
        }
    }
}

uint64_t Fnv1a(const Samples& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (int8_t v : bytes) {
        h = (h ^ static_cast<uint8_t>(v)) * 1099511628211ull;
    }
    return h;
}

// Pinned digests of long outputs, which pass through every kind of pass and
// the twiddle recurrence: the same bytes on every processor and kernel path.
TEST(FilterFrequencies, SameBytesOnEveryProcessor)
{
    Samples input(1u << 20);
    uint32_t state = 12345;
    for (int8_t& v : input) {
        state = state * 1103515245u + 12345u;
        v = static_cast<int8_t>((state >> 16) % 61 + (state >> 28) - 37);
    }
    EXPECT_EQ(Fnv1a(filtered(input, 40, 9000)), 0xdd1b5e2442d155c0ull);
    EXPECT_EQ(Fnv1a(filtered(Samples(input.begin(), input.begin() + 4096), 3, 700)), 0x2ce01bdc3d864aebull);
    Samples spectrum(1u << 16);
    OrvFFT::Test(static_cast<uint32_t>(spectrum.size()), spectrum.data());
    EXPECT_EQ(Fnv1a(spectrum), 0xa9e0094aae93accaull);
}

TEST(FilterFrequencies, SameBufferAsInputAndOutput)
{
    Samples input(64);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<int8_t>((i * i * 31 + 7) % 256);
    }
    const Samples separate = filtered(input, 3, 9);
    Samples shared = input;
    OrvFFT::FilterFrequencies(64, shared.data(), shared.data(), 3, 9);
    EXPECT_EQ(shared, separate);
}

TEST(FilterFrequencies, RejectsBadLengthsAndBandsWithoutWriting)
{
    struct Bad {
        uint32_t length;
        int32_t from;
        int32_t to;
        const char* named;
    };
    const Bad cases[] = {
        {6, 1, 0, "6"},        // not a power of two, checked before the band
        {12, 0, 3, "12"},
        {8, 0, 3, "0..3"},     // would zero the mirror of bin 0, index 8
        {8, 2, 8, "2..8"},
        {8, -5, -1, "-5..-1"},
        {0, 1, 1, "1..1"},
        {1, 1, 1, "1..1"},
    };
    for (const Bad& c : cases) {
        Samples input(16, 1);
        Samples output(16, 77);
        try {
            OrvFFT::FilterFrequencies(c.length, input.data(), output.data(), c.from, c.to);
            ADD_FAILURE() << "no exception for length " << c.length;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        EXPECT_EQ(output, Samples(16, 77)) << c.length;
    }
}

TEST(FilterFrequencies, LengthAboveLimitIsAnAllocationFailure)
{
    int8_t input[4] = {1, 2, 3, 4};
    int8_t output[4] = {9, 9, 9, 9};
    EXPECT_THROW(OrvFFT::FilterFrequencies(0x10000000u, input, output, 1, 0), std::bad_alloc);
    EXPECT_THROW(OrvFFT::FilterFrequencies(0x80000000u, input, output, 3, 5), std::bad_alloc);
    EXPECT_THROW(OrvFFT::Test(0x10000000u, output), std::bad_alloc);
    EXPECT_EQ(output[0], 9);
    EXPECT_EQ(output[3], 9);
}

TEST(Test, SpectrumOfLength64MatchesDirectTransform)
{
    constexpr uint32_t n = 64;
    Samples signal(n + 1, 55);
    OrvFFT::Test(n, signal.data());
    EXPECT_EQ(signal[n], 55) << "wrote past the end";

    // Direct transform in long double: the same value unless it lies within
    // rounding of an integer.
    std::vector<long double> re(n);
    long double max = 0.0L;
    for (uint32_t k = 0; k < n; ++k) {
        for (uint32_t j = 0; j < n; ++j) {
            const long double x = std::sin(((j * 2.0L * std::numbers::pi_v<long double>) / (n - 1)) * 10.0L);
            re[k] += x * std::cos(2.0L * std::numbers::pi_v<long double> * ((j * k) % n) / n);
        }
        max = std::max(max, std::fabs(re[k]));
    }
    for (uint32_t k = 0; k < n; ++k) {
        const long double scaled = re[k] * 100.0L / max;
        const int index = static_cast<int>((k + n / 2) % n);
        const long double nearest = std::round(scaled);
        if (std::fabs(scaled - nearest) < 1e-6L) {
            EXPECT_LE(std::fabs(signal[index] - std::trunc(scaled)), 1.0L) << "bin " << k;
        } else {
            EXPECT_EQ(signal[index], static_cast<int>(std::trunc(scaled))) << "bin " << k;
        }
    }
    EXPECT_TRUE(signal[42] == 99 || signal[42] == 100) << int(signal[42]);
    EXPECT_TRUE(signal[22] == 99 || signal[22] == 100) << int(signal[22]);
    for (uint32_t i = 0; i < n; ++i) {
        if (i != 42 && i != 22) {
            EXPECT_GE(signal[i], -21) << i;
            EXPECT_LE(signal[i], 11) << i;
        }
    }
}

TEST(Test, DegenerateLengths)
{
    int8_t one[2] = {55, 55};
    OrvFFT::Test(1, one);  // the only sample is not a number
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], 55);

    int8_t none[1] = {55};
    OrvFFT::Test(0, none);
    EXPECT_EQ(none[0], 55);

    int8_t bad[8] = {55, 55, 55, 55, 55, 55, 55, 55};
    EXPECT_THROW(OrvFFT::Test(7, bad), std::invalid_argument);
    EXPECT_EQ(bad[0], 55);
}

TEST(ToSample, TruncatesThenWrapsWithoutUndefinedConversions)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int> cases[] = {
        {130.4, -126}, {215.75, -41}, {-129.0, 127}, {4.9999999999, 4}, {-4.9999999999, -4},
        {-0.7, 0}, {255.0, -1}, {256.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, -1}, {inf, -1}, {2147483647.9, -1},    // limited to 0x7FFFFFFF
        {-1e300, 0}, {-inf, 0}, {-2147483648.9, 0},    // limited to -0x80000000
    };
    for (auto [value, sample] : cases) {
        EXPECT_EQ(toSample(value), sample) << value;
    }
}

}  // namespace
}  // namespace OrvFFT
