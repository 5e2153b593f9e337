// Which implementation of each kernel runs: the forced path, or the one that
// KORVANE_KERNELS names, proved by what the implementations record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cpeakextractor.h"
#include "cpeaklist.h"
#include "extractpeaks3p.h"
#include "kernel_dispatch.h"

namespace {

using Korvane::detail::KernelId;
using Korvane::detail::KernelPath;
namespace kd = Korvane::detail;

constexpr KernelId kAllKernels[] = {KernelId::FramePass, KernelId::FindOutside,
                                    KernelId::ScanWindow, KernelId::Pulses};

/// Three constant frames of the given levels with a window of four samples 20
/// above the first level at 1000.
std::vector<int8_t> Phase(int8_t a, int8_t b, int8_t c)
{
    std::vector<int8_t> phase(60000);
    for (size_t i = 0; i < phase.size(); ++i) {
        phase[i] = i < 20000 ? a : i < 40000 ? b : c;
    }
    for (size_t i = 1000; i < 1004; ++i) {
        phase[i] = static_cast<int8_t>(a + 20);
    }
    return phase;
}

/// Runs every kernel once: a three-phase extraction with one accepted group
/// (frame levels 0 and -20 at the peak) and the pulse extractor over a signal
/// with one pulse. Returns the peaks found in phase 0.
int32_t RunAllKernels()
{
    const std::vector<int8_t> phase = Phase(0, 1, 2);
    const std::vector<int8_t> other = Phase(-20, -30, 0);
    const int8_t* data[3] = {phase.data(), other.data(), phase.data()};
    Korvane::cPeakList lists[3];
    Korvane::cPeakList* listTable[3] = {&lists[0], &lists[1], &lists[2]};
    EXPECT_EQ(Korvane::ExtractPeaks_3P(data, 3, static_cast<uint32_t>(phase.size()), listTable), 1);

    std::vector<int8_t> signal(200);
    signal[100] = 8;
    Korvane::cPeakList pulses;
    Korvane::cPeakExtractor().ExtractPeaksPL(signal.data(), 200, &pulses, false);
    EXPECT_EQ(pulses.mCount, 3);
    return lists[0].mCount;
}

class ForcedPath : public ::testing::TestWithParam<KernelPath> {};

TEST_P(ForcedPath, EveryKernelRunsTheForcedImplementation)
{
    if (!kd::ForceKernelPath(GetParam())) {
        GTEST_SKIP() << "this CPU cannot run " << kd::KernelPathName(GetParam());
    }
    kd::ClearKernelsRan();
    EXPECT_EQ(RunAllKernels(), 1);
    kd::ResetKernelPath();
    for (KernelId kernel : kAllKernels) {
        EXPECT_EQ(kd::KernelRan(kernel), std::optional(GetParam()))
            << "kernel " << static_cast<int>(kernel);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ForcedPath, ::testing::Values(KernelPath::Portable, KernelPath::Avx2),
                         [](const auto& info) {
                             return info.param == KernelPath::Avx2 ? "Avx2" : "Portable";
                         });

using FnType = int();
int One() { return 1; }
int Two() { return 2; }

TEST(KernelDispatch, SelectTakesTheFirstAllowedEntryAndFallsBackToTheLast)
{
    constexpr kd::KernelEntry<FnType> table[] = {{KernelPath::Avx2, Two},
                                                 {KernelPath::Portable, One}};
    ASSERT_TRUE(kd::ForceKernelPath(KernelPath::Portable));
    EXPECT_EQ(kd::Select(table)(), 1);
    if (kd::ForceKernelPath(KernelPath::Avx2)) {
        EXPECT_EQ(kd::Select(table)(), 2);
        // A table without an entry for the allowed path runs its last entry.
        constexpr kd::KernelEntry<FnType> portableOnly[] = {{KernelPath::Portable, One}};
        EXPECT_EQ(kd::Select(portableOnly)(), 1);
    } else {
        EXPECT_FALSE(kd::CpuSupports(KernelPath::Avx2));
    }
    kd::ResetKernelPath();
}

// Run by CTest with KORVANE_KERNELS set (see CMakeLists.txt): without a
// forced path every kernel runs the path it names, or the CPU's best path when
// the value is unknown or unsupported.
TEST(KernelDispatchEnvironment, DefaultFollowsKorvaneKernels)
{
    const char* value = std::getenv("KORVANE_KERNELS");
    if (value == nullptr) {
        GTEST_SKIP() << "KORVANE_KERNELS not set";
    }
    KernelPath expected = kd::CpuSupports(KernelPath::Avx2) ? KernelPath::Avx2 : KernelPath::Portable;
    if (std::strcmp(value, "portable") == 0) {
        expected = KernelPath::Portable;
    }
    kd::ClearKernelsRan();
    RunAllKernels();
    for (KernelId kernel : kAllKernels) {
        EXPECT_EQ(kd::KernelRan(kernel), std::optional(expected))
            << "kernel " << static_cast<int>(kernel) << " with KORVANE_KERNELS=" << value;
    }
}

}  // namespace
