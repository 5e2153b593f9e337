// Internal: complex values and the owned complex sequence the transforms work on.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace OrvFFT {

struct Complex {
    double re;
    double im;
};

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }

/// (a + bi)(c + di) = (ac - bd) + (bc + ad)i, in exactly this operand order.
inline Complex operator*(Complex x, Complex y)
{
    return {x.re * y.re - x.im * y.im, x.im * y.re + x.re * y.im};
}

inline Complex conj(Complex a) { return {a.re, -a.im}; }

/// Storage for `length` complex values, uninitialised, aligned to a cache
/// line so that the transforms' vector loads never straddle two lines.
struct AlignedDelete {
    static constexpr std::align_val_t kAlignment{64};
    void operator()(Complex* p) const { ::operator delete[](p, kAlignment); }
};
using AlignedComplexArray = std::unique_ptr<Complex[], AlignedDelete>;

inline AlignedComplexArray allocateComplex(uint32_t length)
{
    return AlignedComplexArray(
        static_cast<Complex*>(::operator new[](sizeof(Complex) * length, AlignedDelete::kAlignment)));
}

/// Contiguous array of `length` complex values; owns its storage. The values
/// are left uninitialised. A length above 0x0FFFFFFF throws std::bad_alloc,
/// since its storage would not fit a 32-bit size.
class ComplexSequence {
public:
    static constexpr uint32_t kMaxLength = 0x0FFFFFFF;

    ComplexSequence() = default;
    explicit ComplexSequence(uint32_t length) : mLength(length)
    {
        if (length > kMaxLength) {
            throw std::bad_alloc();
        }
        mData = allocateComplex(length);
    }

    uint32_t length() const { return mLength; }
    Complex* data() { return mData.get(); }
    const Complex* data() const { return mData.get(); }
    Complex& operator[](uint32_t i) { return mData[i]; }
    const Complex& operator[](uint32_t i) const { return mData[i]; }

private:
    AlignedComplexArray mData;
    uint32_t mLength = 0;
};

}  // namespace OrvFFT
