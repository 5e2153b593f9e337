#include <atomic>

#include "fft.h"

namespace OrvFFT {

namespace detail {

namespace {
std::atomic<FftPath> gForcedPath{FftPath::Auto};
}

void forceFftPath(FftPath path) { gForcedPath.store(path, std::memory_order_relaxed); }

FftPath fftPath() { return gForcedPath.load(std::memory_order_relaxed); }

}  // namespace detail

void fft(ComplexSequence& x) { fftReference(x); }

void ifft(ComplexSequence& x) { ifftReference(x); }

}  // namespace OrvFFT
