// Runs a parameterised test suite once per kernel path.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kernel_select.h"

namespace Korvane::detail {

inline void PrintTo(KernelPath path, std::ostream* os)
{
    *os << (path == KernelPath::Auto ? "Auto" : "Portable");
}

}  // namespace Korvane::detail

namespace korvane_test {

/// Fixture base: forces the test's kernel path and restores automatic choice.
class KernelPathTest : public ::testing::TestWithParam<Korvane::detail::KernelPath> {
protected:
    void SetUp() override { Korvane::detail::ForceKernelPath(GetParam()); }
    void TearDown() override { Korvane::detail::ForceKernelPath(Korvane::detail::KernelPath::Auto); }
};

inline std::string KernelPathName(
    const ::testing::TestParamInfo<Korvane::detail::KernelPath>& info)
{
    return info.param == Korvane::detail::KernelPath::Auto ? "Auto" : "Portable";
}

}  // namespace korvane_test

#define KORVANE_INSTANTIATE_KERNEL_PATHS(suite)                                             \
    INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                  \
                             ::testing::Values(::Korvane::detail::KernelPath::Auto,         \
                                               ::Korvane::detail::KernelPath::Portable),    \
                             ::korvane_test::KernelPathName)
