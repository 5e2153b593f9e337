// The C interface of the phase-resolved analysis: PhaseResolved::Classify
// behind a guard that turns exceptions into status codes; the caller's
// buffers are written only once the whole call has succeeded.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Korvane.h"
#include "analysis_rules.h"
#include "korvane_c.h"
#include "korvane_c_internal.h"
#include "record_fields.h"

static_assert(std::is_standard_layout_v<korvane_phase_reference> &&
              sizeof(korvane_phase_reference) == 24 &&
              offsetof(korvane_phase_reference, reliable) == 16);
static_assert(std::is_standard_layout_v<korvane_peak_row> && sizeof(korvane_peak_row) == 32 &&
              offsetof(korvane_peak_row, phase) == 8 && offsetof(korvane_peak_row, size) == 20 &&
              offsetof(korvane_peak_row, windowLevel) == 26);
static_assert(std::is_standard_layout_v<korvane_frame_row> && sizeof(korvane_frame_row) == 16 &&
              offsetof(korvane_frame_row, level) == 8 && offsetof(korvane_frame_row, used) == 12);
static_assert(KORVANE_PEAK_ROWS_MAX == 3 * Korvane::rules::kCapacity);

namespace {

using namespace Korvane;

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

template <typename Body>
korvane_status Guard(const char* function, Body&& body) noexcept
{
    std::string& lastError = detail::CLastError();
    lastError.clear();
    korvane_status status = KORVANE_OK;
    try {
        body();
    } catch (const ArgumentError& e) {
        status = e.status;
        lastError = std::string(function) + ": " + e.message;
    } catch (const std::bad_alloc&) {
        status = KORVANE_NO_MEMORY;
        lastError = std::string(function) + ": out of memory";
    } catch (const std::invalid_argument& e) {
        status = KORVANE_INVALID_ARGUMENT;
        lastError = e.what();
    } catch (const std::out_of_range& e) {
        status = KORVANE_OUT_OF_RANGE;
        lastError = e.what();
    } catch (const std::exception& e) {
        status = KORVANE_INTERNAL_ERROR;
        lastError = std::string(function) + ": " + e.what();
    } catch (...) {
        status = KORVANE_INTERNAL_ERROR;
        lastError = std::string(function) + ": unknown failure";
    }
    if (CurrentTextSink() == nullptr) {
        std::fflush(stdout);
    }
    return status;
}

/// Every field, N_med as the caller's struct held it.
void CopyFeatures(const FeatureVector_c3p& features, korvane_feature_vector_c3p& to)
{
    FeatureVector_c3p from = features;
    from.N_med = to.base.N_med;
#define KORVANE_C_TABLES_COPY(a, type, name, meaning) to.base.name = from.name;
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_C_TABLES_COPY)
#undef KORVANE_C_TABLES_COPY
#define KORVANE_C_TABLES_COPY(a, type, name, meaning) to.name = from.name;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_C_TABLES_COPY)
#undef KORVANE_C_TABLES_COPY
}

constexpr uint32_t kPhases = 3;

uint32_t FrameRows(uint32_t dataLength)
{
    return kPhases * rules::FrameCount(dataLength);
}

}  // namespace

extern "C" {

korvane_status korvane_frame_row_count(uint32_t dataLength, uint32_t* rows)
{
    return Guard("korvane_frame_row_count", [&] {
        Require(rows != nullptr, KORVANE_INVALID_ARGUMENT, "null rows");
        *rows = FrameRows(dataLength);
    });
}

korvane_status korvane_classify_phase_resolved(
    const int8_t* const* data, uint32_t dataLength, uint32_t cycles, uint32_t textFlags,
    korvane_feature_vector_c3p* fvArray, uint32_t fvCount, korvane_phase_reference* references,
    uint32_t referenceCount, korvane_peak_row* peaks, uint32_t peakCapacity, uint32_t* peakCount,
    korvane_frame_row* frames, uint32_t frameCapacity, uint32_t* frameCount, float* result)
{
    return Guard("korvane_classify_phase_resolved", [&] {
        Require(data != nullptr && result != nullptr, KORVANE_INVALID_ARGUMENT,
                "null sample table or result");
        for (uint32_t p = 0; p < kPhases; ++p) {
            Require(dataLength == 0 || data[p] != nullptr, KORVANE_INVALID_ARGUMENT,
                    "null sample buffer");
        }
        Require(cycles >= 1, KORVANE_INVALID_ARGUMENT, "cycles must be at least 1");
        Require((textFlags & ~uint32_t{KORVANE_TEXT_LINES | KORVANE_TEXT_POSITIONS}) == 0,
                KORVANE_INVALID_ARGUMENT, "unknown text flag");
        Require(fvArray == nullptr || fvCount >= kPhases, KORVANE_OUT_OF_RANGE,
                "fewer than three feature vectors");
        Require(references == nullptr || referenceCount >= kPhases, KORVANE_OUT_OF_RANGE,
                "fewer than three phase references");
        if (peaks != nullptr) {
            Require(peakCount != nullptr, KORVANE_INVALID_ARGUMENT, "peaks without peakCount");
            Require(peakCapacity >= KORVANE_PEAK_ROWS_MAX, KORVANE_OUT_OF_RANGE,
                    "peak table shorter than KORVANE_PEAK_ROWS_MAX");
        }
        if (frames != nullptr) {
            Require(frameCount != nullptr, KORVANE_INVALID_ARGUMENT, "frames without frameCount");
            Require(frameCapacity >= FrameRows(dataLength), KORVANE_OUT_OF_RANGE,
                    "frame table shorter than korvane_frame_row_count");
        }

        PhaseResolvedOptions options;
        options.cycles = cycles;
        options.writeText = (textFlags & KORVANE_TEXT_LINES) != 0;
        options.positionLines = (textFlags & KORVANE_TEXT_POSITIONS) != 0;
        const PhaseResolvedResult r =
            PhaseResolved::Classify(data[0], data[1], data[2], dataLength, options);

        // Nothing below can fail.
        for (uint32_t p = 0; p < kPhases; ++p) {
            if (fvArray != nullptr) {
                CopyFeatures(r.features[p], fvArray[p]);
            }
            if (references != nullptr) {
                references[p] = {r.reference[p].phi, r.reference[p].amplitude,
                                 r.reference[p].reliable ? 1 : 0, 0};
            }
        }
        if (peaks != nullptr) {
            for (size_t i = 0; i < r.peaks.size(); ++i) {
                const PhaseResolvedPeak& k = r.peaks[i];
                peaks[i] = {k.angle,      k.phase,           k.position,    k.frame, k.size,
                            k.frameLevel, k.frameScattering, k.windowLevel, 0};
            }
            *peakCount = static_cast<uint32_t>(r.peaks.size());
        }
        if (frames != nullptr) {
            for (size_t i = 0; i < r.frames.size(); ++i) {
                const PhaseResolvedFrame& f = r.frames[i];
                frames[i] = {f.phase, f.frame, f.level, f.scattering, f.used ? 1 : 0};
            }
            *frameCount = static_cast<uint32_t>(r.frames.size());
        }
        *result = r.result;
    });
}

}  // extern "C"
