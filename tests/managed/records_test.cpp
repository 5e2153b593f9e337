#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Korvane.h"

using namespace Korvane;

namespace {

constexpr float kFloatMin = 1.17549435e-38f;
constexpr float kFloatMax = 3.40282347e+38f;
constexpr uint32_t kCountMax = 4294967295u;

// Every count and float feature field of the base class, for whole-vector checks.
constexpr uint32_t OrvFeatureVector::*kCounts[] = {
    &OrvFeatureVector::N_C,  &OrvFeatureVector::N_F,   &OrvFeatureVector::N_p,
    &OrvFeatureVector::N_n,  &OrvFeatureVector::N_near, &OrvFeatureVector::N_pp,
    &OrvFeatureVector::N_pn, &OrvFeatureVector::N_np,  &OrvFeatureVector::N_nn,
    &OrvFeatureVector::N_wrp, &OrvFeatureVector::N_wrn};
constexpr float OrvFeatureVector::*kFloats[] = {
    &OrvFeatureVector::R_N_FC,     &OrvFeatureVector::R_pn,
    &OrvFeatureVector::R_near,     &OrvFeatureVector::R_p,
    &OrvFeatureVector::R_n,        &OrvFeatureVector::R_psr,
    &OrvFeatureVector::R_spr,      &OrvFeatureVector::PLR,
    &OrvFeatureVector::AvgAbsSize, &OrvFeatureVector::AvgIntervalLen,
    &OrvFeatureVector::AvgNearPeakDistance, &OrvFeatureVector::AvgSizeRatio};

void ExpectUniform(const FeatureVector_c3p& v, uint32_t count, float value)
{
    EXPECT_EQ(v.idMeasurement, -1);
    EXPECT_EQ(v.phase, -1);
    EXPECT_EQ(v.annotation, -1);
    for (const auto field : kCounts) {
        EXPECT_EQ(v.*field, count);
    }
    for (const auto field : kFloats) {
        EXPECT_EQ(v.*field, value);
    }
    for (const uint32_t c : {v.N_NearPos, v.N_NearNeg, v.N_NearPosCats, v.N_NearNegCats}) {
        EXPECT_EQ(c, count);
    }
    EXPECT_EQ(v.AvgPiGPos, value);
    EXPECT_EQ(v.AvgPiGNeg, value);
}

}  // namespace

TEST(PeakRecordTest, ConstructorsAndAccessors)
{
    const PeakRecord zero;
    EXPECT_EQ(zero.GetOrder(), 0);
    EXPECT_EQ(zero.GetIntervalLength(), 0);
    EXPECT_EQ(zero.GetHalfWave(), 0);

    PeakRecord r(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(r.GetMinSize(), 1);
    EXPECT_EQ(r.GetMaxSize(), 2);
    EXPECT_EQ(r.GetDistance(), 3);
    EXPECT_EQ(r.GetHalfWave(), 4);
    EXPECT_EQ(r.GetOrder(), 5);
    EXPECT_EQ(r.GetAvgValue(), 6);
    EXPECT_EQ(r.GetAvgDiffValueAbs(), 7);
    EXPECT_EQ(r.GetIntervalLength(), 0);
    EXPECT_EQ(r.GetMinAvgFrameValue(), 0);
    EXPECT_EQ(r.GetMaxAvgFrameValue(), 0);

    // Each setter stores its own field only.
    r.SetMinSize(-11);
    r.SetMaxSize(-12);
    r.SetDistance(-13);
    r.SetHalfWave(-14);
    r.SetOrder(-15);
    r.SetAvgFrameValue(-16);
    r.SetAvgDiffValueAbs(-17);
    r.SetIntervalLength(-18);
    r.SetMinAvgFrameValue(-19);
    r.SetMaxAvgFrameValue(-20);
    EXPECT_EQ(r.GetMinSize(), -11);
    EXPECT_EQ(r.GetMaxSize(), -12);
    EXPECT_EQ(r.GetDistance(), -13);
    EXPECT_EQ(r.GetHalfWave(), -14);
    EXPECT_EQ(r.GetOrder(), -15);
    EXPECT_EQ(r.GetAvgValue(), -16);
    EXPECT_EQ(r.GetAvgDiffValueAbs(), -17);
    EXPECT_EQ(r.GetIntervalLength(), -18);
    EXPECT_EQ(r.GetMinAvgFrameValue(), -19);
    EXPECT_EQ(r.GetMaxAvgFrameValue(), -20);
}

TEST(SignalStatTest, StartsAtZeroAndCopiesNativeDefaults)
{
    SignalStat s;
    EXPECT_EQ(s.scatteringValue, 0);
    EXPECT_EQ(s.maxPeakSizeAbsThreshold, 0);

    cSignalStat native;
    native.maxAvgFrameValue = -3;
    native.signalValue54Pi = 9;
    native.highPeakCount = 11;
    native.N_spr_23 = kCountMax;
    s.Set(native);
    EXPECT_EQ(s.scatteringValue, 65535);
    EXPECT_EQ(s.minPeakSizeAbsThreshold, 65535);
    EXPECT_EQ(s.maxPeakSizeAbsThreshold, 65535);
    EXPECT_EQ(s.maxAvgFrameValue, -3);
    EXPECT_EQ(s.signalValue54Pi, 9);
    EXPECT_EQ(s.highPeakCount, 11u);
    EXPECT_EQ(s.N_spr_23, kCountMax);
    EXPECT_EQ(s.N_psr_01, 0u);
}

TEST(FeatureVectorTest, ConstructionAndStartingPoints)
{
    FeatureVector_c3p v;
    ExpectUniform(v, 0, 0.0f);
    EXPECT_EQ(v.N_med, 0u);

    v.SetMin();
    ExpectUniform(v, 0, kFloatMin);
    v.SetMax();
    ExpectUniform(v, kCountMax, kFloatMax);
    v.Clear();
    ExpectUniform(v, 0, 0.0f);

    const OrvFeatureVector base;
    EXPECT_EQ(base.idMeasurement, -1);
    EXPECT_EQ(base.N_C, 0u);
    EXPECT_EQ(base.AvgSizeRatio, 0.0f);
    EXPECT_EQ(base.N_med, 0u);
}

TEST(FeatureVectorTest, NoOperationTouchesNMed)
{
    FeatureVector_c3p v;
    FeatureVector_c3p other;
    other.N_med = 99;
    v.N_med = 7;
    cFeatureVector_c3p native;
    v.Clear();
    v.Set(native);
    v.SetMin();
    v.SetMax();
    v.SetMin(other);
    v.SetMax(other);
    v.SetSum(other);
    OrvFeatureVector& base = v;
    base.Clear();
    base.Set(native);
    base.SetSum(other);
    EXPECT_EQ(v.N_med, 7u);
}

TEST(FeatureVectorTest, SetCopiesEveryNativeField)
{
    cFeatureVector_c3p native;
    native.idMeasurement = 4;
    native.phase = 2;
    native.annotation = 1;
    uint32_t n = 1;
    for (uint32_t* f : {&native.N_C, &native.N_F, &native.N_p, &native.N_n, &native.N_near,
                        &native.N_pp, &native.N_pn, &native.N_np, &native.N_nn, &native.N_wrp,
                        &native.N_wrn}) {
        *f = 100 + n++;
    }
    float x = 0.5f;
    for (float* f : {&native.R_N_FC, &native.R_pn, &native.R_near, &native.R_p, &native.R_n,
                     &native.R_psr, &native.R_spr, &native.PLR, &native.AvgAbsSize,
                     &native.AvgIntervalLen, &native.AvgNearPeakDistance, &native.AvgSizeRatio}) {
        *f = x;
        x += 1.0f;
    }
    native.N_NearPos = 201;
    native.N_NearNeg = 202;
    native.N_NearPosCats = 203;
    native.N_NearNegCats = 204;
    native.AvgPiGPos = 2.25f;
    native.AvgPiGNeg = -2.25f;

    FeatureVector_c3p v;
    v.Set(native);
    EXPECT_EQ(v.idMeasurement, 4);
    EXPECT_EQ(v.phase, 2);
    EXPECT_EQ(v.annotation, 1);
    n = 1;
    for (const auto field : kCounts) {
        EXPECT_EQ(v.*field, 100 + n++);
    }
    x = 0.5f;
    for (const auto field : kFloats) {
        EXPECT_EQ(v.*field, x);
        x += 1.0f;
    }
    EXPECT_EQ(v.N_NearPos, 201u);
    EXPECT_EQ(v.N_NearNeg, 202u);
    EXPECT_EQ(v.N_NearPosCats, 203u);
    EXPECT_EQ(v.N_NearNegCats, 204u);
    EXPECT_EQ(v.AvgPiGPos, 2.25f);
    EXPECT_EQ(v.AvgPiGNeg, -2.25f);
}

// Running minimum, maximum and sum over two vectors, every feature field at
// once, in both the base and the three-phase fields.
TEST(FeatureVectorTest, FoldsOverEveryField)
{
    FeatureVector_c3p a;
    FeatureVector_c3p b;
    for (const auto field : kCounts) {
        a.*field = 3;
        b.*field = 5;
    }
    for (const auto field : kFloats) {
        a.*field = 1.5f;
        b.*field = 0.25f;
    }
    a.N_NearPos = a.N_NearNeg = a.N_NearPosCats = a.N_NearNegCats = 3;
    b.N_NearPos = b.N_NearNeg = b.N_NearPosCats = b.N_NearNegCats = 5;
    a.AvgPiGPos = a.AvgPiGNeg = 1.5f;
    b.AvgPiGPos = b.AvgPiGNeg = 0.25f;
    a.idMeasurement = b.idMeasurement = 42;

    FeatureVector_c3p lo;
    lo.SetMax();
    lo.SetMin(a);
    lo.SetMin(b);
    FeatureVector_c3p hi;
    hi.SetMin();
    hi.SetMax(a);
    hi.SetMax(b);
    FeatureVector_c3p sum;
    sum.SetSum(a);
    sum.SetSum(b);

    for (const auto field : kCounts) {
        EXPECT_EQ(lo.*field, 3u);
        EXPECT_EQ(hi.*field, 5u);
        EXPECT_EQ(sum.*field, 8u);
    }
    for (const auto field : kFloats) {
        EXPECT_EQ(lo.*field, 0.25f);
        EXPECT_EQ(hi.*field, 1.5f);
        EXPECT_EQ(sum.*field, 1.75f);
    }
    for (const FeatureVector_c3p* v : {&lo, &hi, &sum}) {
        EXPECT_EQ(v->idMeasurement, -1);  // folds leave the identity fields alone
    }
    EXPECT_EQ(lo.N_NearNegCats, 3u);
    EXPECT_EQ(hi.N_NearPos, 5u);
    EXPECT_EQ(sum.N_NearPosCats, 8u);
    EXPECT_EQ(lo.AvgPiGNeg, 0.25f);
    EXPECT_EQ(hi.AvgPiGPos, 1.5f);
    EXPECT_EQ(sum.AvgPiGNeg, 1.75f);

    // A running maximum never drops below the starting floats.
    FeatureVector_c3p tiny;
    for (const auto field : kFloats) {
        tiny.*field = 0.0f;
    }
    hi.SetMin();
    hi.SetMax(tiny);
    ExpectUniform(hi, 0, kFloatMin);
}

TEST(FeatureVectorTest, FoldEdgeValues)
{
    FeatureVector_c3p v;
    FeatureVector_c3p fv;
    v.N_C = kCountMax;
    fv.N_C = 2;
    v.N_NearNeg = kCountMax;
    fv.N_NearNeg = 3;
    v.SetSum(fv);
    EXPECT_EQ(v.N_C, 1u);  // modulo 2^32
    EXPECT_EQ(v.N_NearNeg, 2u);

    // Counts compare unsigned: 4294967295 is the largest, not -1.
    v.N_p = kCountMax;
    fv.N_p = 1;
    v.SetMax(fv);
    EXPECT_EQ(v.N_p, kCountMax);

    // NaN is never taken and never replaced.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    v.R_pn = 2.0f;
    fv.R_pn = nan;
    v.AvgPiGPos = 2.0f;
    fv.AvgPiGPos = nan;
    v.SetMin(fv);
    v.SetMax(fv);
    EXPECT_EQ(v.R_pn, 2.0f);
    EXPECT_EQ(v.AvgPiGPos, 2.0f);
    v.R_pn = nan;
    fv.R_pn = -5.0f;
    v.SetMin(fv);
    v.SetMax(fv);
    EXPECT_TRUE(std::isnan(v.R_pn));
}

// The three-phase operations hide the base ones; through a base reference only
// the base fields change.
TEST(FeatureVectorTest, BaseReferenceRunsBaseOperationOnly)
{
    FeatureVector_c3p v;
    v.N_NearPos = 9;
    v.AvgPiGNeg = 4.0f;
    v.N_C = 9;
    OrvFeatureVector& base = v;
    base.Clear();
    EXPECT_EQ(v.N_C, 0u);
    EXPECT_EQ(v.N_NearPos, 9u);
    EXPECT_EQ(v.AvgPiGNeg, 4.0f);
    base.SetMax();
    EXPECT_EQ(v.N_C, kCountMax);
    EXPECT_EQ(v.N_NearPos, 9u);

    FeatureVector_c3p other;
    other.N_NearPos = 1;
    base.SetSum(other);
    EXPECT_EQ(v.N_NearPos, 9u);
}
