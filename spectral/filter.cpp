#include "filter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "fft.h"

namespace OrvFFT {

namespace {

// A band from..to with from <= to must leave bin 0 alone and keep every
// mirror bin length-i inside the sequence.
void checkBand(uint32_t length, int32_t from, int32_t to)
{
    if (from <= to && (from < 1 || static_cast<int64_t>(to) > static_cast<int64_t>(length) - 1)) {
        throw std::invalid_argument("OrvFFT: stop band " + std::to_string(from) + ".." +
                                    std::to_string(to) + " is not within 1..length-1 for length " +
                                    std::to_string(length));
    }
}

}  // namespace

int8_t toSample(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    const double limited = v < lo ? lo : (v > hi ? hi : v);
    const auto whole = static_cast<int32_t>(limited);
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(whole) & 0xFFu));
}

namespace {

// The transforms a filter or test spectrum uses: the fast ones through one
// TransformPlan, so that the forward and the inverse transform share its
// twiddles, or the reference ones, with the same interface.
struct ReferenceTransforms {
    explicit ReferenceTransforms(uint32_t) {}
    static void forward(ComplexSequence& x) { fftReference(x); }
    static void inverse(ComplexSequence& x) { ifftReference(x); }
};

template <class Transforms>
void filterWith(uint32_t length, const int8_t* input, int8_t* output, int32_t from, int32_t to)
{
    checkTransformLength(length);
    checkBand(length, from, to);
    ComplexSequence x(length);
    const Transforms transforms(length);
    for (uint32_t i = 0; i < length; ++i) {
        x[i] = {static_cast<double>(input[i]), 0.0};
    }
    transforms.forward(x);
    if (from <= to) {
        for (int32_t i = from; i <= to; ++i) {
            x[static_cast<uint32_t>(i)] = {0.0, 0.0};
            x[length - static_cast<uint32_t>(i)] = {0.0, 0.0};
        }
    }
    transforms.inverse(x);
    for (uint32_t i = 0; i < length; ++i) {
        output[i] = toSample(x[i].re);
    }
}

template <class Transforms>
void testWith(uint32_t length, int8_t* signal)
{
    checkTransformLength(length);
    ComplexSequence x(length);
    const Transforms transforms(length);
    for (uint32_t i = 0; i < length; ++i) {
        const double angle = ((static_cast<double>(i) * 6.283185307179586) /
                              static_cast<double>(length - 1)) * 10.0;
        x[i] = {std::sin(angle), 0.0};
    }
    transforms.forward(x);
    double max = 0.0;
    for (uint32_t i = 0; i < length; ++i) {
        if (std::fabs(x[i].re) > max) {
            max = std::fabs(x[i].re);
        }
    }
    for (uint32_t i = 0; i < length; ++i) {
        signal[(i + length / 2) % length] = toSample((x[i].re * 100.0) / max);
    }
}

}  // namespace

void filterFrequencies(uint32_t length, const int8_t* input, int8_t* output, int32_t from, int32_t to)
{
    filterWith<TransformPlan>(length, input, output, from, to);
}

void test(uint32_t length, int8_t* signal) { testWith<TransformPlan>(length, signal); }

void filterFrequenciesReference(uint32_t length, const int8_t* input, int8_t* output, int32_t from, int32_t to)
{
    filterWith<ReferenceTransforms>(length, input, output, from, to);
}

void testReference(uint32_t length, int8_t* signal) { testWith<ReferenceTransforms>(length, signal); }

}  // namespace OrvFFT
