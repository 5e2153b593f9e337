// Fuzz target: the report operations and folds of the host-side feature
// vectors and peak records, on arbitrary field values and counts.
//
// Input layout: two feature vectors (every field drawn from raw bits, small
// numbers or special floats), a count, and a peak record.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "Korvane.h"
#include "feature_fields.h"
#include "fuzz_support.h"

using namespace Korvane;
using korvane_fuzz::Role;
using korvane_fuzz::SameFloat;

namespace {

korvane_fuzz::StdoutCapture* gCapture = nullptr;

uint32_t ConsumeCount(FuzzedDataProvider& in)
{
    const uint32_t v = in.ConsumeIntegral<uint32_t>();
    switch (v & 3) {
    case 0: return in.ConsumeIntegral<uint32_t>();
    case 1: return (v >> 2) & 0xFF;
    case 2: return 0xFFFFFFFFu - ((v >> 2) & 3);
    default: return 16777216u + ((v >> 2) & 3);
    }
}

float ConsumeFloat(FuzzedDataProvider& in)
{
    static const float kSpecial[] = {0.0f,
                                     -0.0f,
                                     FLT_MIN,
                                     FLT_MAX,
                                     -FLT_MAX,
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min(),
                                     0.5f,
                                     0.005f,
                                     16777217.0f};
    const uint32_t v = in.ConsumeIntegral<uint32_t>();
    switch (v & 3) {
    case 0: return korvane_fuzz::BitsToFloat(in.ConsumeIntegral<uint32_t>());
    case 1: return static_cast<float>(static_cast<int8_t>(v >> 8)) / 4.0f;
    case 2: return kSpecial[(v >> 8) % (sizeof kSpecial / sizeof kSpecial[0])];
    default: return static_cast<float>(v >> 2);
    }
}

FeatureVector_c3p ConsumeVector(FuzzedDataProvider& in)
{
    FeatureVector_c3p fv;
    korvane_fuzz::ForEachVectorField(
        [&](Role role, bool, auto& field) {
            using T = std::remove_reference_t<decltype(field)>;
            if (role == Role::Host) {
                return;  // drawn last
            }
            if constexpr (std::is_floating_point_v<T>) {
                field = ConsumeFloat(in);
            } else {
                field = static_cast<T>(ConsumeCount(in));
            }
        },
        fv);
    fv.N_med = ConsumeCount(in);
    return fv;
}

enum class Fold { Min, Max, Sum };

uint32_t FoldUint(Fold op, uint32_t mine, uint32_t theirs)
{
    switch (op) {
    case Fold::Min: return mine > theirs ? theirs : mine;
    case Fold::Max: return mine < theirs ? theirs : mine;
    default: return mine + theirs;
    }
}

float FoldFloat(Fold op, float mine, float theirs)
{
    switch (op) {
    case Fold::Min: return mine > theirs ? theirs : mine;
    case Fold::Max: return mine < theirs ? theirs : mine;
    default: return static_cast<float>(static_cast<double>(theirs) + static_cast<double>(mine));
    }
}

bool FoldedFloat(Fold op, float mine, float theirs, float got)
{
    const float expected = FoldFloat(op, mine, theirs);
    return std::isnan(expected) ? std::isnan(got) : SameFloat(expected, got);
}

/// After `got = a; got.Fold(b)`: the feature fields folded, the identity
/// fields and N_med as in `a`; the six three-phase fields folded too, or, for
/// the base operation, as in `a`.
void CheckFold(Fold op, bool base, const FeatureVector_c3p& a, const FeatureVector_c3p& b,
               const FeatureVector_c3p& got)
{
    korvane_fuzz::ForEachVectorField(
        [&](Role role, bool threePhase, const auto& mine, const auto& theirs, const auto& result) {
            using T = std::remove_cvref_t<decltype(mine)>;
            if (role != Role::Feature || (base && threePhase)) {
                FUZZ_CHECK(korvane_fuzz::Same(result, mine));
            } else if constexpr (std::is_floating_point_v<T>) {
                FUZZ_CHECK(FoldedFloat(op, mine, theirs, result));
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                FUZZ_CHECK(result == FoldUint(op, mine, theirs));
            } else {
                FUZZ_CHECK(false);  // feature fields are counts or floats
            }
        },
        a, b, got);
}

void CheckFolds(const FeatureVector_c3p& a, const FeatureVector_c3p& b)
{
    for (const bool base : {false, true}) {
        FeatureVector_c3p lo = a, hi = a, sum = a;
        if (base) {
            static_cast<OrvFeatureVector&>(lo).SetMin(static_cast<const OrvFeatureVector&>(b));
            static_cast<OrvFeatureVector&>(hi).SetMax(static_cast<const OrvFeatureVector&>(b));
            static_cast<OrvFeatureVector&>(sum).SetSum(static_cast<const OrvFeatureVector&>(b));
        } else {
            lo.SetMin(b);
            hi.SetMax(b);
            sum.SetSum(b);
        }
        CheckFold(Fold::Min, base, a, b, lo);
        CheckFold(Fold::Max, base, a, b, hi);
        CheckFold(Fold::Sum, base, a, b, sum);
    }
}

/// Clear(), SetMin() and SetMax(): the identity fields -1, every feature field
/// the starting value, N_med untouched; the base operation leaves the six
/// three-phase fields alone.
void CheckResets(const FeatureVector_c3p& a)
{
    struct Start {
        uint32_t count;
        float real;
    };
    const Start starts[3] = {{0u, 0.0f}, {0u, FLT_MIN}, {0xFFFFFFFFu, FLT_MAX}};
    for (int which = 0; which < 3; ++which) {
        for (const bool base : {false, true}) {
            FeatureVector_c3p v = a;
            OrvFeatureVector& b = v;
            switch (which) {
            case 0: base ? b.Clear() : v.Clear(); break;
            case 1: base ? b.SetMin() : v.SetMin(); break;
            default: base ? b.SetMax() : v.SetMax(); break;
            }
            const Start s = starts[which];
            korvane_fuzz::ForEachVectorField(
                [&](Role role, bool threePhase, const auto& before, const auto& after) {
                    using T = std::remove_cvref_t<decltype(before)>;
                    if (role == Role::Identity) {
                        FUZZ_CHECK(after == static_cast<T>(-1));
                    } else if (role == Role::Host || (base && threePhase)) {
                        FUZZ_CHECK(korvane_fuzz::Same(after, before));
                    } else if constexpr (std::is_floating_point_v<T>) {
                        FUZZ_CHECK(SameFloat(after, s.real));
                    } else {
                        FUZZ_CHECK(after == static_cast<T>(s.count));
                    }
                },
                a, v);
        }
    }
}

template <typename F>
std::string Printed(F&& print)
{
    gCapture->Begin();
    print();
    return gCapture->End();
}

size_t Count(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

/// A row: `columns` semicolon-terminated columns and no line end.
bool IsRow(const std::string& s, size_t columns)
{
    return Count(s, ';') == columns && Count(s, '\n') == 0 && !s.empty() && s.back() == ';';
}

void CheckPrinting(const FeatureVector_c3p& a, const FeatureVector_c3p& b,
                   const FeatureVector_c3p& c, int32_t count)
{
    const OrvFeatureVector& base = a;
    FUZZ_CHECK(IsRow(Printed([] { OrvFeatureVector::PrintHeader(); }), 7));
    FUZZ_CHECK(IsRow(Printed([] { FeatureVector_c3p::PrintHeader(); }), 13));
    FUZZ_CHECK(IsRow(Printed([&] { base.Print(); }), 7));
    FUZZ_CHECK(IsRow(Printed([&] { a.Print(); }), 13));
    FUZZ_CHECK(IsRow(Printed([&] { base.Print(count); }), 7));
    FUZZ_CHECK(IsRow(Printed([&] { a.Print(count); }), 13));

    const std::string summary = Printed([&] { OrvFeatureVector::Print(a, b, c, count); });
    FUZZ_CHECK(Count(summary, '\n') == 7 && summary.back() == '\n');
    FUZZ_CHECK(summary.rfind("#Peak: ", 0) == 0);
    // The three-phase summary is the base summary; the six fields do not appear.
    FUZZ_CHECK(Printed([&] { FeatureVector_c3p::Print(a, b, c, count); }) == summary);
}

void CheckPeakLine(FuzzedDataProvider& in)
{
    const int32_t order = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>();
    PeakRecord r(in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>(),
                 in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int8_t>(), order,
                 in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>());
    r.SetIntervalLength(in.ConsumeIntegral<int16_t>());
    const std::string line = Printed([&] { r.Print(); });
    FUZZ_CHECK(Count(line, '\n') == 1 && line.size() >= 2 && line.substr(line.size() - 2) == " \n");
    FUZZ_CHECK((line.rfind("Order: ", 0) == 0) == (order != -1));
    FUZZ_CHECK(Count(line, '\t') == (order != -1 ? 3u : 2u));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static korvane_fuzz::StdoutCapture capture;
    gCapture = &capture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const FeatureVector_c3p a = ConsumeVector(in);
    const FeatureVector_c3p b = ConsumeVector(in);
    const FeatureVector_c3p c = ConsumeVector(in);
    const int32_t count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 8)
                                           : in.ConsumeIntegral<int32_t>();
    CheckFolds(a, b);
    CheckResets(a);
    CheckPrinting(a, b, c, count);
    CheckPeakLine(in);
    return 0;
}
