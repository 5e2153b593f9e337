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
#include "float_text.h"
#include "korvane_c_internal.h"
#include "text_output.h"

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

// Field lists shared by both directions of the conversions below.
#define KORVANE_C_ORV_FIELDS(X)                                                         \
    X(idMeasurement) X(phase) X(annotation) X(N_C) X(N_F) X(R_N_FC) X(N_p) X(N_n)      \
    X(R_pn) X(N_near) X(R_near) X(N_pp) X(N_pn) X(R_p) X(N_np) X(N_nn) X(R_n) X(R_psr) \
    X(R_spr) X(N_wrp) X(N_wrn) X(N_med) X(PLR) X(AvgAbsSize) X(AvgIntervalLen)         \
    X(AvgNearPeakDistance) X(AvgSizeRatio)
#define KORVANE_C_C3P_FIELDS(X) \
    X(N_NearPos) X(N_NearNeg) X(N_NearPosCats) X(N_NearNegCats) X(AvgPiGPos) X(AvgPiGNeg)
#define KORVANE_C_STAT_FIELDS(X)                                                         \
    X(scatteringValue) X(maxAvgFrameValue) X(minAvgFrameValue) X(signalValuePi4)        \
    X(signalValue54Pi) X(minPeakSizeAbsThreshold) X(maxPeakSizeAbsThreshold)            \
    X(highPeakCount) X(longIntervalCount) X(symmetricPeakCount) X(needlePeakCount)      \
    X(faultPeakCount) X(candidatePeakCount) X(peakWithReactionCount_P)                  \
    X(peakWithReactionCount_N) X(N_psr_01) X(N_psr_12) X(N_spr_12) X(N_spr_23)

#define KORVANE_C_COPY(field) to.field = from.field;

void ToCpp(const korvane_orv_feature_vector& from, OrvFeatureVector& to)
{
    KORVANE_C_ORV_FIELDS(KORVANE_C_COPY)
}
void ToC(const OrvFeatureVector& from, korvane_orv_feature_vector& to)
{
    KORVANE_C_ORV_FIELDS(KORVANE_C_COPY)
}
void ToCpp(const korvane_feature_vector_c3p& from, FeatureVector_c3p& to)
{
    ToCpp(from.base, to);
    KORVANE_C_C3P_FIELDS(KORVANE_C_COPY)
}
void ToC(const FeatureVector_c3p& from, korvane_feature_vector_c3p& to)
{
    ToC(from, to.base);
    KORVANE_C_C3P_FIELDS(KORVANE_C_COPY)
}
void ToC(const SignalStat& from, korvane_signal_stat& to)
{
    KORVANE_C_STAT_FIELDS(KORVANE_C_COPY)
}

#undef KORVANE_C_COPY

PeakRecord ToCpp(const korvane_peak_record& r)
{
    PeakRecord record(r.mMinSize, r.mMaxSize, r.mDistance, r.mHalfWave, r.mOrder,
                      r.mAvgFrameValue, r.mAvgDiffValueAbs);
    record.SetIntervalLength(r.mIntervalLength);
    record.SetMinAvgFrameValue(r.mMinAvgFrameValue);
    record.SetMaxAvgFrameValue(r.mMaxAvgFrameValue);
    return record;
}

korvane_peak_record ToC(const PeakRecord& r)
{
    korvane_peak_record record{};
    record.mMinSize = r.GetMinSize();
    record.mMaxSize = r.GetMaxSize();
    record.mDistance = r.GetDistance();
    record.mHalfWave = r.GetHalfWave();
    record.mOrder = r.GetOrder();
    record.mAvgFrameValue = r.GetAvgValue();
    record.mAvgDiffValueAbs = r.GetAvgDiffValueAbs();
    record.mIntervalLength = r.GetIntervalLength();
    record.mMinAvgFrameValue = r.GetMinAvgFrameValue();
    record.mMaxAvgFrameValue = r.GetMaxAvgFrameValue();
    return record;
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
    detail::SetThreadTextSink(sink != nullptr ? &tCallbackSink : nullptr);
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
        detail::EmitText("Result: " + detail::FormatFloat(result, detail::UserDecimalSeparator()) +
                         "\n");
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

// ---- OrvFeatureVector ----

korvane_status korvane_orv_feature_vector_init(korvane_orv_feature_vector* fv)
{
    return Guard("korvane_orv_feature_vector_init", [&] {
        Require(fv != nullptr, KORVANE_INVALID_ARGUMENT, "null feature vector");
        ToC(OrvFeatureVector(), *fv);
    });
}

korvane_status korvane_orv_feature_vector_clear(korvane_orv_feature_vector* fv)
{
    return VectorOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_clear", fv, [](OrvFeatureVector& v) { v.Clear(); });
}

korvane_status korvane_orv_feature_vector_set_min(korvane_orv_feature_vector* fv)
{
    return VectorOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_set_min", fv, [](OrvFeatureVector& v) { v.SetMin(); });
}

korvane_status korvane_orv_feature_vector_set_max(korvane_orv_feature_vector* fv)
{
    return VectorOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_set_max", fv, [](OrvFeatureVector& v) { v.SetMax(); });
}

korvane_status korvane_orv_feature_vector_fold_min(korvane_orv_feature_vector* fv,
                                                   const korvane_orv_feature_vector* other)
{
    return FoldOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_fold_min", fv, other,
        [](OrvFeatureVector& v, const OrvFeatureVector& o) { v.SetMin(o); });
}

korvane_status korvane_orv_feature_vector_fold_max(korvane_orv_feature_vector* fv,
                                                   const korvane_orv_feature_vector* other)
{
    return FoldOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_fold_max", fv, other,
        [](OrvFeatureVector& v, const OrvFeatureVector& o) { v.SetMax(o); });
}

korvane_status korvane_orv_feature_vector_fold_sum(korvane_orv_feature_vector* fv,
                                                   const korvane_orv_feature_vector* other)
{
    return FoldOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_fold_sum", fv, other,
        [](OrvFeatureVector& v, const OrvFeatureVector& o) { v.SetSum(o); });
}

korvane_status korvane_orv_feature_vector_print_header(void)
{
    return Guard("korvane_orv_feature_vector_print_header", [] { OrvFeatureVector::PrintHeader(); });
}

korvane_status korvane_orv_feature_vector_print(const korvane_orv_feature_vector* fv)
{
    return PrintOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_print", fv, [](const OrvFeatureVector& v) { v.Print(); });
}

korvane_status korvane_orv_feature_vector_print_average(const korvane_orv_feature_vector* fv,
                                                        int32_t count)
{
    return PrintOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_print_average", fv,
        [count](const OrvFeatureVector& v) { v.Print(count); });
}

korvane_status korvane_orv_feature_vector_print_summary(const korvane_orv_feature_vector* fvMin,
                                                        const korvane_orv_feature_vector* fvMax,
                                                        const korvane_orv_feature_vector* fvSum,
                                                        int32_t count)
{
    return SummaryOp<korvane_orv_feature_vector, OrvFeatureVector>(
        "korvane_orv_feature_vector_print_summary", fvMin, fvMax, fvSum, count);
}

// ---- FeatureVector_c3p ----

korvane_status korvane_feature_vector_c3p_init(korvane_feature_vector_c3p* fv)
{
    return Guard("korvane_feature_vector_c3p_init", [&] {
        Require(fv != nullptr, KORVANE_INVALID_ARGUMENT, "null feature vector");
        ToC(FeatureVector_c3p(), *fv);
    });
}

korvane_status korvane_feature_vector_c3p_clear(korvane_feature_vector_c3p* fv)
{
    return VectorOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_clear", fv, [](FeatureVector_c3p& v) { v.Clear(); });
}

korvane_status korvane_feature_vector_c3p_set_min(korvane_feature_vector_c3p* fv)
{
    return VectorOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_set_min", fv, [](FeatureVector_c3p& v) { v.SetMin(); });
}

korvane_status korvane_feature_vector_c3p_set_max(korvane_feature_vector_c3p* fv)
{
    return VectorOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_set_max", fv, [](FeatureVector_c3p& v) { v.SetMax(); });
}

korvane_status korvane_feature_vector_c3p_fold_min(korvane_feature_vector_c3p* fv,
                                                   const korvane_feature_vector_c3p* other)
{
    return FoldOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_fold_min", fv, other,
        [](FeatureVector_c3p& v, const FeatureVector_c3p& o) { v.SetMin(o); });
}

korvane_status korvane_feature_vector_c3p_fold_max(korvane_feature_vector_c3p* fv,
                                                   const korvane_feature_vector_c3p* other)
{
    return FoldOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_fold_max", fv, other,
        [](FeatureVector_c3p& v, const FeatureVector_c3p& o) { v.SetMax(o); });
}

korvane_status korvane_feature_vector_c3p_fold_sum(korvane_feature_vector_c3p* fv,
                                                   const korvane_feature_vector_c3p* other)
{
    return FoldOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_fold_sum", fv, other,
        [](FeatureVector_c3p& v, const FeatureVector_c3p& o) { v.SetSum(o); });
}

korvane_status korvane_feature_vector_c3p_print_header(void)
{
    return Guard("korvane_feature_vector_c3p_print_header",
                 [] { FeatureVector_c3p::PrintHeader(); });
}

korvane_status korvane_feature_vector_c3p_print(const korvane_feature_vector_c3p* fv)
{
    return PrintOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_print", fv, [](const FeatureVector_c3p& v) { v.Print(); });
}

korvane_status korvane_feature_vector_c3p_print_average(const korvane_feature_vector_c3p* fv,
                                                        int32_t count)
{
    return PrintOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_print_average", fv,
        [count](const FeatureVector_c3p& v) { v.Print(count); });
}

korvane_status korvane_feature_vector_c3p_print_summary(const korvane_feature_vector_c3p* minFv,
                                                        const korvane_feature_vector_c3p* maxFv,
                                                        const korvane_feature_vector_c3p* sumFv,
                                                        int32_t count)
{
    return SummaryOp<korvane_feature_vector_c3p, FeatureVector_c3p>(
        "korvane_feature_vector_c3p_print_summary", minFv, maxFv, sumFv, count);
}

}  // extern "C"
