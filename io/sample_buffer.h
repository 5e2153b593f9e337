// Sample storage that a worker reuses from one measurement to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Korvane::io {

/// A growable buffer of int8 samples, 64-byte aligned. Resize never shrinks
/// the storage and never zero-fills it: readers overwrite every sample they
/// hand out, so a worker's buffers are allocated once and reused.
class SampleBuffer {
public:
    SampleBuffer() = default;
    SampleBuffer(SampleBuffer&&) noexcept = default;
    SampleBuffer& operator=(SampleBuffer&&) noexcept = default;

    /// Room for `count` samples, contents unspecified. Throws std::bad_alloc.
    std::span<int8_t> Resize(size_t count);

    /// The samples of the last Resize.
    std::span<int8_t> Samples() { return {mData.get(), mSize}; }
    std::span<const int8_t> Samples() const { return {mData.get(), mSize}; }

    /// Bytes held, which may exceed Samples().size().
    size_t Capacity() const { return mCapacity; }

private:
    struct Free {
        void operator()(int8_t* p) const noexcept;
    };
    std::unique_ptr<int8_t[], Free> mData;
    size_t mSize = 0;
    size_t mCapacity = 0;
};

/// One buffer per phase.
using PhaseBuffers = std::array<SampleBuffer, 3>;

/// The three phases of one measurement, all of the same length.
using PhaseViews = std::array<std::span<const int8_t>, 3>;

/// A pointer to `samples` that the libraries accept also for zero samples
/// (they refuse a null pointer whatever the count): the data, or the address
/// of a byte that is never read or written.
///
///     FilterFrequencies(n, SamplesOf(signal), SamplesOf(out), from, to);
const int8_t* SamplesOf(std::span<const int8_t> samples);
int8_t* SamplesOf(std::span<int8_t> samples);
inline const int8_t* SamplesOf(const std::vector<int8_t>& samples) { return SamplesOf(std::span<const int8_t>(samples)); }
inline int8_t* SamplesOf(std::vector<int8_t>& samples) { return SamplesOf(std::span<int8_t>(samples)); }

}  // namespace Korvane::io
