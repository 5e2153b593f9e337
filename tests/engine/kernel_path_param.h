// Runs a parameterised test suite once per kernel path, skipping the paths
// this CPU cannot run.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kernel_dispatch.h"

namespace Korvane::detail {

inline void PrintTo(KernelPath path, std::ostream* os)
{
    *os << KernelPathName(path);
}

}  // namespace Korvane::detail

namespace korvane_test {

/// Fixture base: forces the test's kernel path and restores the automatic
/// choice; TearDown checks that the pulse extractor, if it ran, ran that path.
class KernelPathTest : public ::testing::TestWithParam<Korvane::detail::KernelPath> {
protected:
    void SetUp() override
    {
        if (!Korvane::detail::ForceKernelPath(GetParam())) {
            GTEST_SKIP() << "this CPU cannot run the " << Korvane::detail::KernelPathName(GetParam())
                         << " kernels";
        }
        Korvane::detail::ClearKernelsRan();
    }
    void TearDown() override
    {
        Korvane::detail::ResetKernelPath();
        const auto ran = Korvane::detail::KernelRan(Korvane::detail::KernelId::Pulses);
        if (ran.has_value()) {
            EXPECT_EQ(*ran, GetParam()) << "the pulse extractor ignored the forced path";
        }
    }
};

inline std::string KernelPathName(
    const ::testing::TestParamInfo<Korvane::detail::KernelPath>& info)
{
    return info.param == Korvane::detail::KernelPath::Avx2 ? "Avx2" : "Portable";
}

}  // namespace korvane_test

#define KORVANE_INSTANTIATE_KERNEL_PATHS(suite)                                             \
    INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                  \
                             ::testing::Values(::Korvane::detail::KernelPath::Avx2,         \
                                               ::Korvane::detail::KernelPath::Portable),    \
                             ::korvane_test::KernelPathName)
