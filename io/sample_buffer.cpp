#include "sample_buffer.h"

#include <cstdlib>
#include <new>

namespace Korvane::io {

void SampleBuffer::Free::operator()(int8_t* p) const noexcept
{
    std::free(p);
}

std::span<int8_t> SampleBuffer::Resize(size_t count)
{
    if (count > mCapacity) {
        constexpr size_t kAlign = 64;
        const size_t bytes = (count + kAlign - 1) / kAlign * kAlign;
        if (bytes < count) {
            throw std::bad_alloc();
        }
        void* p = std::aligned_alloc(kAlign, bytes);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        mData.reset(static_cast<int8_t*>(p));
        mCapacity = bytes;
    }
    mSize = count;
    return Samples();
}

namespace {
int8_t gNoSample = 0;  // what SamplesOf gives for zero samples; never accessed
}  // namespace

const int8_t* SamplesOf(std::span<const int8_t> samples)
{
    return samples.empty() ? &gNoSample : samples.data();
}

int8_t* SamplesOf(std::span<int8_t> samples)
{
    return samples.empty() ? &gNoSample : samples.data();
}

}  // namespace Korvane::io
