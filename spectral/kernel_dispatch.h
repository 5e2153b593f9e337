// Internal: the one way OrvFFT's kernels choose between their portable and
// their AVX2 implementations at run time.
//
// Each kernel lists its implementations in a table, fastest first and the
// portable one last; select() returns the first one whose path may run:
//
//     constexpr KernelEntry<PassesFn> kPassesTable[] = {
//         {KernelPath::Avx2, passesAvx2},
//         {KernelPath::Portable, passesPortable},
//     };
//     PassesFn* passes = select(kPassesTable);
//
// The paths that may run are settled at the first select() of the process:
// the CPU is asked once for AVX2 (after initialising its model, which a host's
// static initialisers may not have done yet), and the environment variable
// ORVFFT_KERNELS is read once. "portable" or "avx2" restricts every kernel to
// that path; an empty, unknown or (on this CPU) unsupported value is ignored
// without a message, so every supported path may run. Tests override both with
// forceKernelPath().
//
// Each implementation calls noteKernelRan() with its kernel and path, so that
// a test can read back which implementation actually ran on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace OrvFFT::detail {

enum class KernelPath : uint8_t { Portable, Avx2 };

/// The kernels that have more than one implementation.
enum class KernelId : uint8_t {
    Passes,           ///< every butterfly pass of fft (and so of ifft)
    Conjugate,        ///< ifft's conjugation on entry
    ConjugateDivide,  ///< ifft's conjugation and division by the length on exit
    Count
};

/// "portable" or "avx2".
const char* kernelPathName(KernelPath path);

/// True when this CPU can run `path` (Portable always).
bool cpuSupports(KernelPath path);

/// Bit (1 << path) set for every path that select() may return now.
uint32_t allowedKernelPaths();

/// Test switch: from now on every kernel runs `path`. Returns false, and
/// changes nothing, when the CPU cannot run it. Not synchronised with
/// transforms running at the same time on other threads.
bool forceKernelPath(KernelPath path);
/// Ends forceKernelPath(): back to the CPU's and ORVFFT_KERNELS' choice.
void resetKernelPath();

/// One implementation of a kernel whose function type is Fn.
template <typename Fn>
struct KernelEntry {
    KernelPath path;
    Fn* fn;
};

/// The first implementation in `table` whose path may run; the table's last
/// entry, the portable one, when none may.
template <typename Fn, std::size_t N>
Fn* select(const KernelEntry<Fn> (&table)[N])
{
    static_assert(N > 0);
    const uint32_t allowed = allowedKernelPaths();
    for (const KernelEntry<Fn>& e : table) {
        if ((allowed >> static_cast<uint32_t>(e.path) & 1u) != 0) {
            return e.fn;
        }
    }
    return table[N - 1].fn;
}

/// Records on the calling thread that `path`'s implementation of `kernel` ran.
void noteKernelRan(KernelId kernel, KernelPath path);
/// The path of `kernel` that last ran on the calling thread since
/// clearKernelsRan(), if any.
std::optional<KernelPath> kernelRan(KernelId kernel);
/// Forgets what ran on the calling thread.
void clearKernelsRan();

}  // namespace OrvFFT::detail
