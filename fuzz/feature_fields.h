// Walkers over the fields of the records, generated from the field
// lists of record_fields.h, so that targets check or fill every field without
// spelling each one out.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "record_fields.h"

namespace korvane_fuzz {

using Role = Korvane::fields::Role;

/// Calls f(role, threePhase, v.field...) for every field of the feature
/// vectors `v...` (FeatureVector_c3p, or OrvFeatureVector without the
/// three-phase fields), in declaration order; threePhase is true for the six
/// fields FeatureVector_c3p adds.
template <typename F, typename... V>
void ForEachVectorField(F&& f, V&... v)
{
#define KF_BASE(role, type, name, meaning) f(Role::role, false, v.name...);
#define KF_C3P(role, type, name, meaning) f(Role::role, true, v.name...);
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KF_BASE)
    if constexpr ((requires { v.N_NearPos; } && ...)) {
        KORVANE_FEATURE_VECTOR_C3P_FIELDS(KF_C3P)
    }
#undef KF_BASE
#undef KF_C3P
}

/// Calls f(s.field...) for every field of the signal statistics `s...`
/// (cSignalStat or SignalStat), in declaration order.
template <typename F, typename... S>
void ForEachStatField(F&& f, S&... s)
{
#define KF_STAT(nativeDefault, type, name, meaning) f(s.name...);
    KORVANE_SIGNAL_STAT_FIELDS(KF_STAT)
#undef KF_STAT
}

inline uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline float BitsToFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

/// Bitwise equality, so that NaN equals the same NaN and 0.0 differs from -0.0.
inline bool SameFloat(float a, float b) { return FloatBits(a) == FloatBits(b); }

/// Equal values; floats bit for bit.
template <typename T>
bool Same(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>) {
        return SameFloat(a, b);
    } else {
        return a == b;
    }
}

/// Every field of two feature vectors equal, bit for bit.
template <typename Fv>
bool SameVector(const Fv& a, const Fv& b)
{
    bool same = true;
    ForEachVectorField([&](Role, bool, const auto& x, const auto& y) { same = same && Same(x, y); },
                       a, b);
    return same;
}

/// Every field of two native peak records equal; floats bit for bit.
template <typename Record>
bool SameNativePeak(const Record& a, const Record& b)
{
    bool same = true;
#define KF_PEAK(type, name, meaning) same = same && Same(a.name, b.name);
    KORVANE_NATIVE_PEAK_RECORD_FIELDS(KF_PEAK)
#undef KF_PEAK
    return same;
}

/// Every field of two host peak records (PeakRecord) equal.
template <typename Record>
bool SameHostPeak(const Record& a, const Record& b)
{
    bool same = true;
#define KF_PEAK(type, name, getter, setter, meaning) same = same && a.getter() == b.getter();
    KORVANE_PEAK_RECORD_FIELDS(KF_PEAK)
#undef KF_PEAK
    return same;
}

/// Every field of two signal statistics equal.
template <typename Stat>
bool SameStat(const Stat& a, const Stat& b)
{
    bool same = true;
    ForEachStatField([&](const auto& x, const auto& y) { same = same && x == y; }, a, b);
    return same;
}

}  // namespace korvane_fuzz
