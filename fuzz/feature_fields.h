// Field lists of the host-side feature vectors, so that targets can check or
// fill every field without spelling each one out.
#pragma once

#include <cstdint>
#include <cstring>

// The feature fields of OrvFeatureVector (N_med excluded), by type.
#define KORVANE_FUZZ_BASE_UINT_FIELDS(X) \
    X(N_C) X(N_F) X(N_p) X(N_n) X(N_near) X(N_pp) X(N_pn) X(N_np) X(N_nn) X(N_wrp) X(N_wrn)
#define KORVANE_FUZZ_BASE_FLOAT_FIELDS(X)                                                     \
    X(R_N_FC) X(R_pn) X(R_near) X(R_p) X(R_n) X(R_psr) X(R_spr) X(PLR) X(AvgAbsSize) \
    X(AvgIntervalLen) X(AvgNearPeakDistance) X(AvgSizeRatio)
#define KORVANE_FUZZ_IDENTITY_FIELDS(X) X(idMeasurement) X(phase) X(annotation)

// The six fields FeatureVector_c3p adds.
#define KORVANE_FUZZ_C3P_UINT_FIELDS(X) X(N_NearPos) X(N_NearNeg) X(N_NearPosCats) X(N_NearNegCats)
#define KORVANE_FUZZ_C3P_FLOAT_FIELDS(X) X(AvgPiGPos) X(AvgPiGNeg)

namespace korvane_fuzz {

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

/// Every field of two feature vectors equal, bit for bit.
template <typename Fv>
bool SameVector(const Fv& a, const Fv& b)
{
    bool same = a.N_med == b.N_med;
#define KF_SAME_INT(f) same = same && a.f == b.f;
#define KF_SAME_FLOAT(f) same = same && SameFloat(a.f, b.f);
    KORVANE_FUZZ_IDENTITY_FIELDS(KF_SAME_INT)
    KORVANE_FUZZ_BASE_UINT_FIELDS(KF_SAME_INT)
    KORVANE_FUZZ_BASE_FLOAT_FIELDS(KF_SAME_FLOAT)
    KORVANE_FUZZ_C3P_UINT_FIELDS(KF_SAME_INT)
    KORVANE_FUZZ_C3P_FLOAT_FIELDS(KF_SAME_FLOAT)
#undef KF_SAME_INT
#undef KF_SAME_FLOAT
    return same;
}

}  // namespace korvane_fuzz
