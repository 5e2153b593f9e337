// The C interface of libKorvane: every function runs the C++ API inside one
// guard that turns exceptions into status codes, and copies results into the
// caller's structs only once the whole call has succeeded.
#include "korvane_c.h"

#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Korvane.h"
#include "korvane_c_internal.h"
#include "record_fields.h"

#ifndef KORVANE_VERSION_STRING
#  error "KORVANE_VERSION_STRING must be defined by the build"
#endif

// The layouts the header promises, as C hosts and the .NET binding rely on them.
static_assert(std::is_standard_layout_v<korvane_peak_record> && sizeof(korvane_peak_record) == 28);
static_assert(offsetof(korvane_peak_record, mHalfWave) == 8 &&
              offsetof(korvane_peak_record, mOrder) == 12 &&
              offsetof(korvane_peak_record, mMaxAvgFrameValue) == 24);
static_assert(sizeof(korvane_signal_stat) == 64 &&
              offsetof(korvane_signal_stat, maxPeakSizeAbsThreshold) == 12 &&
              offsetof(korvane_signal_stat, highPeakCount) == 16 &&
              offsetof(korvane_signal_stat, N_spr_23) == 60);
static_assert(sizeof(korvane_orv_feature_vector) == 108 &&
              offsetof(korvane_orv_feature_vector, N_med) == 84 &&
              offsetof(korvane_orv_feature_vector, AvgSizeRatio) == 104);
static_assert(sizeof(korvane_feature_vector_c3p) == 132 &&
              offsetof(korvane_feature_vector_c3p, N_NearPos) == 108 &&
              offsetof(korvane_feature_vector_c3p, AvgPiGNeg) == 128);
static_assert(sizeof(korvane_peak_dist_histogram) == 60 &&
              offsetof(korvane_peak_dist_histogram, nearPeakRatio) == 56);
static_assert(KORVANE_CAPACITY == Korvane::cArray<int32_t>::kCapacity);

// Each C struct holds the fields of its list in record_fields.h, in order and
// of the same types: the layouts a struct generated from the list would have.
namespace korvane_c_layout {

#define KORVANE_C_MEMBER_4(a, type, name, meaning) type name;
#define KORVANE_C_MEMBER_5(type, name, getter, setter, meaning) type name;
struct OrvFeatureVector {
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_C_MEMBER_4)
};
struct FeatureVector_c3p {
    OrvFeatureVector base;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_C_MEMBER_4)
};
struct SignalStat {
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_C_MEMBER_4)
};
struct PeakRecord {
    KORVANE_PEAK_RECORD_FIELDS(KORVANE_C_MEMBER_5)
};
#undef KORVANE_C_MEMBER_4
#undef KORVANE_C_MEMBER_5

#define KORVANE_C_SAME(c, layout, type, name)                            \
    static_assert(std::is_same_v<decltype(c::name), type> &&             \
                      offsetof(c, name) == offsetof(layout, name),       \
                  #c "." #name " does not match its field list");
#define KORVANE_C_SAME_ORV(a, type, name, meaning) \
    KORVANE_C_SAME(korvane_orv_feature_vector, OrvFeatureVector, type, name)
#define KORVANE_C_SAME_C3P(a, type, name, meaning) \
    KORVANE_C_SAME(korvane_feature_vector_c3p, FeatureVector_c3p, type, name)
#define KORVANE_C_SAME_STAT(a, type, name, meaning) \
    KORVANE_C_SAME(korvane_signal_stat, SignalStat, type, name)
#define KORVANE_C_SAME_PEAK(type, name, getter, setter, meaning) \
    KORVANE_C_SAME(korvane_peak_record, PeakRecord, type, name)
KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_C_SAME_ORV)
KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_C_SAME_C3P)
KORVANE_SIGNAL_STAT_FIELDS(KORVANE_C_SAME_STAT)
KORVANE_PEAK_RECORD_FIELDS(KORVANE_C_SAME_PEAK)
#undef KORVANE_C_SAME
#undef KORVANE_C_SAME_ORV
#undef KORVANE_C_SAME_C3P
#undef KORVANE_C_SAME_STAT
#undef KORVANE_C_SAME_PEAK
static_assert(sizeof(korvane_orv_feature_vector) == sizeof(OrvFeatureVector) &&
              sizeof(korvane_feature_vector_c3p) == sizeof(FeatureVector_c3p) &&
              sizeof(korvane_signal_stat) == sizeof(SignalStat) &&
              sizeof(korvane_peak_record) == sizeof(PeakRecord));

}  // namespace korvane_c_layout

std::string& Korvane::detail::CLastError()
{
    thread_local std::string message;
    return message;
}

namespace {

using namespace Korvane;

thread_local std::string& tLastError = detail::CLastError();

// An invalid argument found by the interface itself, before any work.
struct ArgumentError {
    korvane_status status;
    const char* message;
};

void Require(bool condition, korvane_status status, const char* message)
{
    if (!condition) {
        throw ArgumentError{status, message};
    }
}

// Runs `body`, maps every exception to a status code with its message, and
// flushes standard output when the text of the call went there.
template <typename Body>
korvane_status Guard(const char* function, Body&& body) noexcept
{
    tLastError.clear();
    korvane_status status = KORVANE_OK;
    try {
        body();
    } catch (const ArgumentError& e) {
        status = e.status;
        tLastError = std::string(function) + ": " + e.message;
    } catch (const std::bad_alloc&) {
        status = KORVANE_NO_MEMORY;
        tLastError = std::string(function) + ": out of memory";
    } catch (const std::invalid_argument& e) {
        status = KORVANE_INVALID_ARGUMENT;
        tLastError = e.what();
    } catch (const std::out_of_range& e) {
        status = KORVANE_OUT_OF_RANGE;
        tLastError = e.what();
    } catch (const std::exception& e) {
        status = KORVANE_INTERNAL_ERROR;
        tLastError = std::string(function) + ": " + e.what();
    } catch (...) {
        status = KORVANE_INTERNAL_ERROR;
        tLastError = std::string(function) + ": unknown failure";
    }
    if (CurrentTextSink() == nullptr) {
        std::fflush(stdout);
    }
    return status;
}

// The C sink of one thread, as a TextSink.
class CallbackSink final : public TextSink {
public:
    korvane_text_sink callback = nullptr;
    void* context = nullptr;
    void Write(std::string_view line) override { callback(line.data(), line.size(), context); }
};

thread_local CallbackSink tCallbackSink;

// The conversions, field by field as the lists in record_fields.h name them.
#define KORVANE_C_COPY_4(a, type, name, meaning) to.name = from.name;

void ToCpp(const korvane_orv_feature_vector& from, OrvFeatureVector& to)
{
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_C_COPY_4)
}
void ToC(const OrvFeatureVector& from, korvane_orv_feature_vector& to)
{
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_C_COPY_4)
}
void ToCpp(const korvane_feature_vector_c3p& from, FeatureVector_c3p& to)
{
    ToCpp(from.base, to);
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_C_COPY_4)
}
void ToC(const FeatureVector_c3p& from, korvane_feature_vector_c3p& to)
{
    ToC(from, to.base);
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_C_COPY_4)
}
void ToC(const SignalStat& from, korvane_signal_stat& to)
{
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_C_COPY_4)
}

#undef KORVANE_C_COPY_4

PeakRecord ToCpp(const korvane_peak_record& from)
{
    PeakRecord to;
#define KORVANE_C_SET(type, name, getter, setter, meaning) to.setter(from.name);
    KORVANE_PEAK_RECORD_FIELDS(KORVANE_C_SET)
#undef KORVANE_C_SET
    return to;
}

korvane_peak_record ToC(const PeakRecord& from)
{
    korvane_peak_record to{};
#define KORVANE_C_GET(type, name, getter, setter, meaning) to.name = from.getter();
    KORVANE_PEAK_RECORD_FIELDS(KORVANE_C_GET)
#undef KORVANE_C_GET
    return to;
}

constexpr uint32_t kMaxSignals = 1024;

// One feature-vector operation on a C struct: copy in, run, copy back.
template <typename C, typename Cpp, typename Op>
korvane_status VectorOp(const char* function, C* fv, Op op)
{
    return Guard(function, [&] {
        Require(fv != nullptr, KORVANE_INVALID_ARGUMENT, "null feature vector");
        Cpp v;
        ToCpp(*fv, v);
        op(v);
        ToC(v, *fv);
    });
}

template <typename C, typename Cpp, typename Op>
korvane_status FoldOp(const char* function, C* fv, const C* other, Op op)
{
    return Guard(function, [&] {
        Require(fv != nullptr && other != nullptr, KORVANE_INVALID_ARGUMENT,
                "null feature vector");
        Cpp v;
        Cpp o;
        ToCpp(*fv, v);
        ToCpp(*other, o);
        op(v, o);
        ToC(v, *fv);
    });
}

template <typename C, typename Cpp, typename Op>
korvane_status PrintOp(const char* function, const C* fv, Op op)
{
    return Guard(function, [&] {
        Require(fv != nullptr, KORVANE_INVALID_ARGUMENT, "null feature vector");
        Cpp v;
        ToCpp(*fv, v);
        op(v);
    });
}

template <typename C, typename Cpp>
korvane_status SummaryOp(const char* function, const C* fvMin, const C* fvMax, const C* fvSum,
                         int32_t count)
{
    return Guard(function, [&] {
        Require(fvMin != nullptr && fvMax != nullptr && fvSum != nullptr,
                KORVANE_INVALID_ARGUMENT, "null feature vector");
        Cpp lo;
        Cpp hi;
        Cpp sum;
        ToCpp(*fvMin, lo);
        ToCpp(*fvMax, hi);
        ToCpp(*fvSum, sum);
        Cpp::Print(lo, hi, sum, count);
    });
}

}  // namespace

extern "C" {

const char* korvane_version(void)
{
    return KORVANE_VERSION_STRING;
}

const char* korvane_last_error(void)
{
    return tLastError.c_str();
}

korvane_status korvane_set_text_sink(korvane_text_sink sink, void* context)
{
    tLastError.clear();
    tCallbackSink.callback = sink;
    tCallbackSink.context = context;
    SetThreadTextSink(sink != nullptr ? &tCallbackSink : nullptr);
    return KORVANE_OK;
}

korvane_status korvane_classify_signal_3phases(
    const int8_t* const* data, uint32_t signalCount, uint32_t dataLength,
    korvane_feature_vector_c3p* fvArray, uint32_t fvCount, korvane_signal_stat* sigStatArray,
    uint32_t sigStatCount, int32_t* const* positions, uint32_t positionCapacity,
    int32_t* positionCounts, float* result)
{
    return Guard("korvane_classify_signal_3phases", [&] {
        Require(data != nullptr && fvArray != nullptr && sigStatArray != nullptr &&
                    result != nullptr,
                KORVANE_INVALID_ARGUMENT, "null sample table, output array or result");
        Require(signalCount >= 1 && signalCount <= kMaxSignals, KORVANE_OUT_OF_RANGE,
                "signal count not within 1..1024");
        Require(fvCount >= signalCount && sigStatCount >= signalCount, KORVANE_OUT_OF_RANGE,
                "fewer feature vectors or signal statistics than signals");
        for (uint32_t p = 0; p < signalCount; ++p) {
            Require(dataLength == 0 || data[p] != nullptr, KORVANE_INVALID_ARGUMENT,
                    "null sample buffer");
        }
        if (positions != nullptr) {
            Require(positionCounts != nullptr, KORVANE_INVALID_ARGUMENT,
                    "positions without positionCounts");
            Require(positionCapacity >= KORVANE_CAPACITY, KORVANE_OUT_OF_RANGE,
                    "position arrays shorter than KORVANE_CAPACITY");
            for (uint32_t p = 0; p < signalCount; ++p) {
                Require(positions[p] != nullptr, KORVANE_INVALID_ARGUMENT,
                        "null position array");
            }
        }

        // The managed overload's road: default native records, the engine,
        // then the host-side Set, which keeps N_med.
        std::vector<cFeatureVector_c3p> nativeFv(signalCount);
        std::vector<cSignalStat> nativeStat(signalCount);
        std::unique_ptr<cArray<int32_t>[]> arrays;
        std::vector<cArray<int32_t>*> table;
        if (positions != nullptr) {
            arrays = std::make_unique<cArray<int32_t>[]>(signalCount);
            table.resize(signalCount);
            for (uint32_t p = 0; p < signalCount; ++p) {
                table[p] = &arrays[p];
            }
        }
        std::vector<FeatureVector_c3p> fv(signalCount);
        std::vector<SignalStat> stat(signalCount);
        for (uint32_t p = 0; p < signalCount; ++p) {
            ToCpp(fvArray[p], fv[p]);
        }

        const float r = PeakClassifier::ClassifySignal_3Phases(
            data, dataLength, signalCount, nativeFv.data(), nativeStat.data(),
            positions != nullptr ? table.data() : nullptr);

        // Nothing below can fail.
        for (uint32_t p = 0; p < signalCount; ++p) {
            fv[p].Set(nativeFv[p]);
            stat[p].Set(nativeStat[p]);
            ToC(fv[p], fvArray[p]);
            ToC(stat[p], sigStatArray[p]);
        }
        if (positions != nullptr) {
            for (uint32_t p = 0; p < signalCount; ++p) {
                const cArray<int32_t>& a = arrays[p];
                for (int32_t i = 0; i < a.mCount; ++i) {
                    positions[p][i] = a[i];
                }
                positionCounts[p] = a.mCount;
            }
        }
        *result = r;
    });
}

korvane_status korvane_print_result(float result)
{
    return Guard("korvane_print_result", [&] {
        PeakClassifier::PrintResult(result);
    });
}

korvane_status korvane_classify_signal_pl(const int8_t* data, int32_t dataLength,
                                          korvane_peak_record* peaks, uint32_t peakCapacity,
                                          int32_t* peakCount, int32_t* fault)
{
    return Guard("korvane_classify_signal_pl", [&] {
        Require(peaks != nullptr && peakCount != nullptr && fault != nullptr,
                KORVANE_INVALID_ARGUMENT, "null output");
        Require(dataLength <= 0 || data != nullptr, KORVANE_INVALID_ARGUMENT,
                "null sample buffer");
        Require(peakCapacity >= KORVANE_CAPACITY, KORVANE_OUT_OF_RANGE,
                "peak array shorter than KORVANE_CAPACITY");
        std::vector<PeakRecord> list;
        list.reserve(KORVANE_CAPACITY);
        const bool isFault = PeakClassifier::ClassifySignalPl(data, dataLength, list);
        for (size_t i = 0; i < list.size(); ++i) {
            peaks[i] = ToC(list[i]);
        }
        *peakCount = static_cast<int32_t>(list.size());
        *fault = isFault ? 1 : 0;
    });
}

korvane_status korvane_build_peak_dist_histogram(const korvane_peak_record* peaks,
                                                 uint32_t peakCount,
                                                 korvane_peak_dist_histogram* histogram)
{
    return Guard("korvane_build_peak_dist_histogram", [&] {
        Require(histogram != nullptr, KORVANE_INVALID_ARGUMENT, "null histogram");
        Require(peakCount == 0 || peaks != nullptr, KORVANE_INVALID_ARGUMENT, "null peak array");
        // Only the first 5000 reach the engine: converting more is wasted.
        const uint32_t used = peakCount < KORVANE_CAPACITY ? peakCount : KORVANE_CAPACITY;
        std::vector<PeakRecord> list;
        list.reserve(used);
        for (uint32_t i = 0; i < used; ++i) {
            list.push_back(ToCpp(peaks[i]));
        }
        const PeakDistHistogram h = PeakClassifier::BuildPeakDistHistogram(list);
        for (size_t j = 0; j < 10; ++j) {
            histogram->bins[j] = h.bins[j];
        }
        histogram->nMidRangeDist = h.nMidRangeDist;
        histogram->nFarDist = h.nFarDist;
        histogram->avgAbsSize = h.avgAbsSize;
        histogram->nearPeaks = h.nearPeaks;
        histogram->nearPeakRatio = h.nearPeakRatio;
    });
}

korvane_status korvane_peak_record_print(const korvane_peak_record* record)
{
    return Guard("korvane_peak_record_print", [&] {
        Require(record != nullptr, KORVANE_INVALID_ARGUMENT, "null peak record");
        ToCpp(*record).Print();
    });
}

// The eleven operations of a feature vector type: `prefix`_init ... _print_summary
// on the C struct `C`, each running the operation of the same name on the C++
// class `Cpp`.
#define KORVANE_C_VECTOR_FUNCTIONS(prefix, C, Cpp)                                             \
    korvane_status prefix##_init(C* fv)                                                        \
    {                                                                                          \
        return Guard(#prefix "_init", [&] {                                                    \
            Require(fv != nullptr, KORVANE_INVALID_ARGUMENT, "null feature vector");           \
            ToC(Cpp(), *fv);                                                                   \
        });                                                                                    \
    }                                                                                          \
    korvane_status prefix##_clear(C* fv)                                                       \
    {                                                                                          \
        return VectorOp<C, Cpp>(#prefix "_clear", fv, [](Cpp& v) { v.Clear(); });             \
    }                                                                                          \
    korvane_status prefix##_set_min(C* fv)                                                     \
    {                                                                                          \
        return VectorOp<C, Cpp>(#prefix "_set_min", fv, [](Cpp& v) { v.SetMin(); });          \
    }                                                                                          \
    korvane_status prefix##_set_max(C* fv)                                                     \
    {                                                                                          \
        return VectorOp<C, Cpp>(#prefix "_set_max", fv, [](Cpp& v) { v.SetMax(); });          \
    }                                                                                          \
    korvane_status prefix##_fold_min(C* fv, const C* other)                                    \
    {                                                                                          \
        return FoldOp<C, Cpp>(#prefix "_fold_min", fv, other,                                  \
                              [](Cpp& v, const Cpp& o) { v.SetMin(o); });                      \
    }                                                                                          \
    korvane_status prefix##_fold_max(C* fv, const C* other)                                    \
    {                                                                                          \
        return FoldOp<C, Cpp>(#prefix "_fold_max", fv, other,                                  \
                              [](Cpp& v, const Cpp& o) { v.SetMax(o); });                      \
    }                                                                                          \
    korvane_status prefix##_fold_sum(C* fv, const C* other)                                    \
    {                                                                                          \
        return FoldOp<C, Cpp>(#prefix "_fold_sum", fv, other,                                  \
                              [](Cpp& v, const Cpp& o) { v.SetSum(o); });                      \
    }                                                                                          \
    korvane_status prefix##_print_header(void)                                                 \
    {                                                                                          \
        return Guard(#prefix "_print_header", [] { Cpp::PrintHeader(); });                    \
    }                                                                                          \
    korvane_status prefix##_print(const C* fv)                                                 \
    {                                                                                          \
        return PrintOp<C, Cpp>(#prefix "_print", fv, [](const Cpp& v) { v.Print(); });        \
    }                                                                                          \
    korvane_status prefix##_print_average(const C* fv, int32_t count)                          \
    {                                                                                          \
        return PrintOp<C, Cpp>(#prefix "_print_average", fv,                                   \
                               [count](const Cpp& v) { v.Print(count); });                     \
    }                                                                                          \
    korvane_status prefix##_print_summary(const C* fvMin, const C* fvMax, const C* fvSum,      \
                                          int32_t count)                                       \
    {                                                                                          \
        return SummaryOp<C, Cpp>(#prefix "_print_summary", fvMin, fvMax, fvSum, count);        \
    }

KORVANE_C_VECTOR_FUNCTIONS(korvane_orv_feature_vector, korvane_orv_feature_vector,
                           OrvFeatureVector)
KORVANE_C_VECTOR_FUNCTIONS(korvane_feature_vector_c3p, korvane_feature_vector_c3p,
                           FeatureVector_c3p)

#undef KORVANE_C_VECTOR_FUNCTIONS

}  // extern "C"
