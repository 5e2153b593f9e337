// Internal: the radix-2 transforms. fft/ifft are the fast versions the filter
// uses; fftReference/ifftReference are the straightforward versions they must
// match bit for bit.
#pragma once

#include <cstdint>
#include <memory>

#include "complex_sequence.h"

namespace OrvFFT {

/// True for 0 and the powers of two: the lengths the transforms accept.
inline bool isTransformLength(uint32_t n) { return (n & (n - 1)) == 0; }

/// Throws std::invalid_argument naming `n` unless isTransformLength(n).
void checkTransformLength(uint32_t n);

namespace detail {
struct Twiddles;
}

/// The twiddles of one transform length, ready for any number of forward and
/// inverse transforms of that length. Lengths from 32 to kSharedLength take
/// one immutable copy made at the first use in the process and shared by
/// every thread; longer ones, and all when `shared` is false or the shared
/// copy could not be allocated, make their own. Both give the same bits.
class TransformPlan {
public:
    /// Longest length whose twiddles are kept for the process.
    static constexpr uint32_t kSharedLength = 1u << 16;

    /// Throws std::invalid_argument unless isTransformLength(n), and
    /// std::bad_alloc when the plan's own twiddles cannot be allocated.
    explicit TransformPlan(uint32_t n, bool shared = true);
    ~TransformPlan();
    TransformPlan(const TransformPlan&) = delete;
    TransformPlan& operator=(const TransformPlan&) = delete;

    uint32_t length() const { return mLength; }
    /// True when the twiddles are the process's shared copy.
    bool usesSharedTwiddles() const { return mTwiddles != nullptr && mOwn == nullptr; }

    /// fft and ifft of x, whose length must be length().
    void forward(ComplexSequence& x) const;
    void inverse(ComplexSequence& x) const;

private:
    uint32_t mLength;
    std::unique_ptr<detail::Twiddles> mOwn;
    const detail::Twiddles* mTwiddles = nullptr;  // null for lengths that run the reference
};

/// In-place forward transform, unnormalised, natural order on output:
/// x[k] = sum over j of x[j] e^(-2 pi i jk/N). Twiddles by recurrence from one
/// cosine and one sine, radix-2 decimation in frequency, then bit reversal.
/// TransformPlan(x.length()).forward(x).
void fft(ComplexSequence& x);

/// In-place inverse: conjugate, fft, conjugate, divide by N.
/// TransformPlan(x.length()).inverse(x).
void ifft(ComplexSequence& x);

/// The straightforward versions, kept as the reference for the fast ones.
void fftReference(ComplexSequence& x);
void ifftReference(ComplexSequence& x);

}  // namespace OrvFFT
