// Internal: the one way Korvane's kernels choose between their portable and
// their AVX2 implementations at run time.
//
// Each kernel lists its implementations in a table, fastest first and the
// portable one last; Select() returns the first one whose path may run:
//
//     constexpr KernelEntry<ScanFn> kScanTable[] = {
//         {KernelPath::Avx2, ScanAvx2},
//         {KernelPath::Portable, ScanPortable},
//     };
//     const ScanFn* scan = Select(kScanTable);
//
// The paths that may run are settled at the first Select() of the process:
// the CPU is asked once for AVX2 (after initialising its model, which a host's
// static initialisers may not have done yet), and the environment variable
// KORVANE_KERNELS is read once. "portable" or "avx2" restricts every kernel to
// that path; an empty, unknown or (on this CPU) unsupported value is ignored
// without a message, so every supported path may run. Tests override both with
// ForceKernelPath().
//
// Each implementation calls NoteKernelRan() with its kernel and path, so that
// a test can read back which implementation actually ran on its thread. The
// record is kept only once a test has called ClearKernelsRan(); until then
// NoteKernelRan() is an inline load of a flag and a branch not taken (and the
// per-block kernels reach it through RecordAndRun(), so that it adds no stack
// frame to them).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

// 1 where the AVX2 kernels are compiled (x86), 0 elsewhere: there the
// portable kernels are the only ones and CpuSupports(KernelPath::Avx2) is
// false.
#if defined(__x86_64__) || defined(__i386__)
#define KORVANE_AVX2_KERNELS 1
#else
#define KORVANE_AVX2_KERNELS 0
#endif

namespace Korvane::detail {

enum class KernelPath : uint8_t { Portable, Avx2 };

/// The kernels that have more than one implementation.
enum class KernelId : uint8_t {
    FramePass,    ///< frame statistics and start candidates of one phase
    FindOutside,  ///< start test over a run of samples
    ScanWindow,   ///< window scan of the peak scanner
    Pulses,       ///< pulse extractor over a whole signal
    PhaseSum,     ///< block sums of the phase reference
    Count
};

/// "portable" or "avx2".
const char* KernelPathName(KernelPath path);

/// True when this CPU can run `path` (Portable always).
bool CpuSupports(KernelPath path);

/// Bit (1 << path) set for every path that Select() may return now.
uint32_t AllowedKernelPaths();

/// Test switch: from now on every kernel runs `path`. Returns false, and
/// changes nothing, when the CPU cannot run it.
bool ForceKernelPath(KernelPath path);
/// Ends ForceKernelPath(): back to the CPU's and KORVANE_KERNELS' choice.
void ResetKernelPath();

/// One implementation of a kernel whose function type is Fn.
template <typename Fn>
struct KernelEntry {
    KernelPath path;
    Fn* fn;
};

/// The first implementation in `table` whose path may run; the table's last
/// entry, the portable one, when none may.
template <typename Fn, std::size_t N>
Fn* Select(const KernelEntry<Fn> (&table)[N])
{
    static_assert(N > 0);
    const uint32_t allowed = AllowedKernelPaths();
    for (const KernelEntry<Fn>& e : table) {
        if ((allowed >> static_cast<uint32_t>(e.path) & 1u) != 0) {
            return e.fn;
        }
    }
    return table[N - 1].fn;
}

/// Set by the first ClearKernelsRan() of the process and never cleared.
extern std::atomic<bool> gRecordKernels;

/// Records on the calling thread that `path`'s implementation of `kernel` ran;
/// the out-of-line half of NoteKernelRan().
void RecordKernelRan(KernelId kernel, KernelPath path);

/// True once recording is on (see ClearKernelsRan()).
inline bool RecordingKernels()
{
    return gRecordKernels.load(std::memory_order_relaxed);
}

/// Records on the calling thread that `path`'s implementation of `kernel` ran,
/// once recording is on (see ClearKernelsRan()).
inline void NoteKernelRan(KernelId kernel, KernelPath path)
{
    if (RecordingKernels()) [[unlikely]] {
        RecordKernelRan(kernel, path);
    }
}

/// NoteKernelRan() for the kernels called once per block: records that kPath's
/// implementation of kKernel ran, then returns kBody(args...). A kernel makes
/// it its tail call,
///
///     if (RecordingKernels()) [[unlikely]] {
///         return RecordAndRun<KernelId::FindOutside, KernelPath::Portable,
///                             FindOutsideBody>(block, from, lo, hi);
///     }
///     return FindOutsideBody(block, from, lo, hi);
///
/// so that its common path is a load, a branch not taken and its own code:
/// no stack frame and no saved registers for a call that is never made, which
/// NoteKernelRan() inside a small kernel costs.
template <KernelId kKernel, KernelPath kPath, auto kBody, typename... Args>
[[gnu::noinline, gnu::cold]] auto RecordAndRun(Args... args)
{
    RecordKernelRan(kKernel, kPath);
    return kBody(args...);
}

/// The path of `kernel` that last ran on the calling thread since
/// ClearKernelsRan(), if any.
std::optional<KernelPath> KernelRan(KernelId kernel);
/// Forgets what ran on the calling thread and turns recording on for every
/// thread, for the rest of the process. Only tests call it.
void ClearKernelsRan();

}  // namespace Korvane::detail
