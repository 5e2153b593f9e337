/* korvane_c.h: the C interface of the Korvane peak-analysis library.
 *
 * For hosts that call shared libraries through C (C itself, LabVIEW, MATLAB,
 * Julia, R, Python's ctypes, .NET P/Invoke). C99; only fixed-width types and
 * plain structs whose layout is fixed (natural alignment, checked by the
 * library at build time). Link with -lKorvane.
 *
 * Conventions of every function:
 * - The return value is a status code (KORVANE_OK or one of the errors below).
 *   A failing call writes nothing through its pointers and prints nothing;
 *   korvane_last_error() then describes the failure. No C++ exception ever
 *   leaves the library.
 * - Every pointer stays owned by the caller and is used only during the call.
 *   The library keeps no pointer after it returns, except the text sink and
 *   its context (korvane_set_text_sink).
 * - The library's text (weighting, position, pulse, fault, histogram, report
 *   and result lines) goes, one whole line per write, to the calling thread's
 *   text sink: standard output unless korvane_set_text_sink chose another.
 *   Standard output is flushed at the end of every call that wrote to it.
 * - Calls on different threads may run at once; everything runs on the
 *   caller's thread.
 *
 * Example: classify three phases and print the result line.
 *
 *     korvane_feature_vector_c3p fv[3];
 *     korvane_signal_stat st[3];
 *     const int8_t* phases[3] = {phase1, phase2, phase3};
 *     float result;
 *     if (korvane_classify_signal_3phases(phases, 3, length, fv, 3, st, 3,
 *                                         NULL, 0, NULL, &result) != KORVANE_OK) {
 *         fprintf(stderr, "%s\n", korvane_last_error());
 *         return 1;
 *     }
 *     korvane_print_result(result);    // "Result: 0.8666666"
 */
#ifndef KORVANE_C_H
#define KORVANE_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(KORVANE_BUILDING)
#  define KORVANE_C_API __attribute__((visibility("default")))
#else
#  define KORVANE_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes -------------------------------------------------------- */

typedef int32_t korvane_status;

enum {
    KORVANE_OK = 0,
    KORVANE_INVALID_ARGUMENT = 1, /* a null pointer where an object is needed */
    KORVANE_OUT_OF_RANGE = 2,     /* an array too short, a count too large */
    KORVANE_NO_MEMORY = 3,        /* an allocation failed */
    KORVANE_INTERNAL_ERROR = 4    /* any other failure inside the library */
};

/* Room, in elements, that the library's arrays have and that every output
 * array of positions or peak records must provide. */
#define KORVANE_CAPACITY 5000

/* ---- Records ------------------------------------------------------------- */

/* Each struct holds the fields that <Korvane/record_fields.h> lists for its
 * record (with their meanings), in the same order and of the same types; the
 * library checks this at build time. */

/* One detected peak, as the host sees it. Positions and lengths in samples,
 * sizes and frame values in sample steps. 28 bytes. */
typedef struct korvane_peak_record {
    int16_t mMinSize;          /* extreme of opposite polarity */
    int16_t mMaxSize;          /* primary extreme, signed */
    int32_t mDistance;         /* to the previous peak of the list */
    int8_t mHalfWave;          /* half-wave marker */
    int32_t mOrder;            /* sample position; -1 selects the short print line */
    int16_t mAvgFrameValue;    /* average frame value where the peak starts */
    int16_t mAvgDiffValueAbs;  /* host-only; 0 in records the library returns */
    int16_t mIntervalLength;   /* window length, read as signed 16-bit */
    int16_t mMinAvgFrameValue;
    int16_t mMaxAvgFrameValue;
} korvane_peak_record;

/* Signal statistics of one phase. No operation computes them: the
 * classification hands back their defaults (65535 in scatteringValue and the
 * two thresholds, 0 elsewhere). 64 bytes. */
typedef struct korvane_signal_stat {
    uint16_t scatteringValue;
    int16_t maxAvgFrameValue;
    int16_t minAvgFrameValue;
    int16_t signalValuePi4;
    int16_t signalValue54Pi;
    uint16_t minPeakSizeAbsThreshold;
    uint16_t maxPeakSizeAbsThreshold;
    uint32_t highPeakCount;
    uint32_t longIntervalCount;
    uint32_t symmetricPeakCount;
    uint32_t needlePeakCount;
    uint32_t faultPeakCount;
    uint32_t candidatePeakCount;
    uint32_t peakWithReactionCount_P;
    uint32_t peakWithReactionCount_N;
    uint32_t N_psr_01;
    uint32_t N_psr_12;
    uint32_t N_spr_12;
    uint32_t N_spr_23;
} korvane_signal_stat;

/* Features of one phase. Identity fields: idMeasurement, phase, annotation.
 * Feature fields: N_C to AvgSizeRatio without N_med. N_med belongs to the
 * host: no operation reads or writes it. 108 bytes. */
typedef struct korvane_orv_feature_vector {
    int32_t idMeasurement;
    int32_t phase;
    int32_t annotation;
    uint32_t N_C;   /* number of peaks */
    uint32_t N_F;   /* same as N_C */
    float R_N_FC;
    uint32_t N_p;   /* peaks in frames of average 0 or more */
    uint32_t N_n;   /* peaks in frames of negative average */
    float R_pn;
    uint32_t N_near;
    float R_near;
    uint32_t N_pp;  /* non-negative frame, non-negative peak */
    uint32_t N_pn;  /* non-negative frame, negative peak */
    float R_p;
    uint32_t N_np;  /* negative frame, non-negative peak */
    uint32_t N_nn;  /* negative frame, negative peak */
    float R_n;
    float R_psr;
    float R_spr;
    uint32_t N_wrp;
    uint32_t N_wrn;
    uint32_t N_med;
    float PLR;
    float AvgAbsSize;  /* mean |peak size|, a whole number */
    float AvgIntervalLen;
    float AvgNearPeakDistance;
    float AvgSizeRatio;
} korvane_orv_feature_vector;

/* A phase feature vector with six three-phase fields. 132 bytes. */
typedef struct korvane_feature_vector_c3p {
    korvane_orv_feature_vector base;
    uint32_t N_NearPos;
    uint32_t N_NearNeg;
    uint32_t N_NearPosCats;
    uint32_t N_NearNegCats;
    float AvgPiGPos;
    float AvgPiGNeg;
} korvane_feature_vector_c3p;

/* The peak distance histogram of a peak list. 60 bytes. */
typedef struct korvane_peak_dist_histogram {
    /* Distances per range, in samples: 1-30, 31-100, 101-200, 201-999, then
     * steps of 1000 up to 5999, and 6000-400000. */
    int32_t bins[10];
    int32_t nMidRangeDist;  /* distances in ranges 1 to 8 */
    int32_t nFarDist;       /* distances in ranges 2 to 9 */
    float avgAbsSize;       /* sum of |size| but the first peak's, over the count */
    uint32_t nearPeaks;     /* distances in ranges 0 to 8 */
    float nearPeakRatio;    /* nearPeaks over the number of peaks */
} korvane_peak_dist_histogram;

/* ---- Library ------------------------------------------------------------- */

/* The library version, "major.minor.patch". Static storage. */
KORVANE_C_API const char* korvane_version(void);

/* The message of the calling thread's last failed call, "" after a call that
 * succeeded. Valid until the thread's next Korvane call. */
KORVANE_C_API const char* korvane_last_error(void);

/* Receives the library's text: `length` bytes at `text` (not NUL-terminated),
 * one whole line per call, on the thread of the Korvane call, from inside it.
 * It must return normally. */
typedef void (*korvane_text_sink)(const char* text, size_t length, void* context);

/* Makes `sink` (called with `context`) the calling thread's text sink until
 * the next call of this function on the thread; a null `sink` means standard
 * output again. `sink` and `context` must stay valid while they are set. */
KORVANE_C_API korvane_status korvane_set_text_sink(korvane_text_sink sink, void* context);

/* ---- Analysis ------------------------------------------------------------ */

/* Classifies `signalCount` phases (3 for a three-phase measurement) of
 * `dataLength` samples each; data[p] is phase p.
 * - fvArray (fvCount elements) and sigStatArray (sigStatCount elements), both
 *   at least signalCount: element p receives the features and the (default)
 *   signal statistics of phase p, as the managed Set operations copy them
 *   (N_med keeps its value).
 * - positions: null, or a table of signalCount arrays of positionCapacity
 *   (at least KORVANE_CAPACITY) elements each; then positionCounts (signalCount
 *   elements) receives how many peak positions of phase p were written to
 *   positions[p], and the engine prints them.
 * - result: -1.0 when the measurement cannot be analysed (fewer than three
 *   distinct frame levels in a phase), else 0.0 or the mean phase weight.
 * Prints one weighting line per phase but no result line (see
 * korvane_print_result).
 * Errors: INVALID_ARGUMENT for a null table, output or (with dataLength > 0)
 * sample pointer; OUT_OF_RANGE for a signalCount of 0 or above 1024, a count
 * below signalCount or a positionCapacity below KORVANE_CAPACITY; NO_MEMORY. */
KORVANE_C_API korvane_status korvane_classify_signal_3phases(
    const int8_t* const* data, uint32_t signalCount, uint32_t dataLength,
    korvane_feature_vector_c3p* fvArray, uint32_t fvCount, korvane_signal_stat* sigStatArray,
    uint32_t sigStatCount, int32_t* const* positions, uint32_t positionCapacity,
    int32_t* positionCounts, float* result);

/* Prints the result line "Result: R\n": R with at most seven significant
 * digits, fixed-point for decimal exponents -4 to 6 (0.0001f prints
 * "Result: 0.0001", 0.00001f "Result: 1E-05"), else d.ddddddE+dd, with the
 * decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG). */
KORVANE_C_API korvane_status korvane_print_result(float result);

/* Scans `dataLength` samples of `data` for narrow rising pulses, printing one
 * "#Peak" line per pulse and then "Fault: F; #Peaks: N\n". Writes up to
 * KORVANE_CAPACITY found peaks to `peaks` (room for `peakCapacity`, at least
 * KORVANE_CAPACITY), their number to *peakCount and 1 (fault: 29 peaks or more)
 * or 0 to *fault. Errors: INVALID_ARGUMENT for a null output or (with
 * dataLength > 0) a null `data`; OUT_OF_RANGE for peakCapacity below
 * KORVANE_CAPACITY; NO_MEMORY. */
KORVANE_C_API korvane_status korvane_classify_signal_pl(const int8_t* data, int32_t dataLength,
                                                        korvane_peak_record* peaks,
                                                        uint32_t peakCapacity, int32_t* peakCount,
                                                        int32_t* fault);

/* Bins the distances between successive peaks of the first KORVANE_CAPACITY
 * of the `peakCount` records at `peaks` into *histogram. Only order, sizes,
 * distance, half wave and average frame value of each record are used.
 * `peaks` may be null when peakCount is 0. Prints nothing. */
KORVANE_C_API korvane_status korvane_build_peak_dist_histogram(
    const korvane_peak_record* peaks, uint32_t peakCount, korvane_peak_dist_histogram* histogram);

/* ---- Records: initial states, folds, report ------------------------------ */

/* Prints the record's line: "Order: %d \t Value/Size/AvgDValueA: %d/%d/%d \t
 * Dist: %d \t HalfWave: %d \n", without the order part when mOrder is -1. */
KORVANE_C_API korvane_status korvane_peak_record_print(const korvane_peak_record* record);

/* The state of a new vector: identity fields -1, everything else 0 (N_med too). */
KORVANE_C_API korvane_status korvane_orv_feature_vector_init(korvane_orv_feature_vector* fv);
/* Identity fields -1, feature fields 0. */
KORVANE_C_API korvane_status korvane_orv_feature_vector_clear(korvane_orv_feature_vector* fv);
/* Start of a running maximum: identity -1, counts 0, floats 1.17549435e-38. */
KORVANE_C_API korvane_status korvane_orv_feature_vector_set_min(korvane_orv_feature_vector* fv);
/* Start of a running minimum: identity -1, counts 4294967295, floats 3.40282347e+38. */
KORVANE_C_API korvane_status korvane_orv_feature_vector_set_max(korvane_orv_feature_vector* fv);
/* Folds `other` into `fv` field by field: the smaller value (NaN never taken
 * or replaced), the larger value, or the sum (counts modulo 2^32, floats added
 * in double precision). Identity fields and N_med stay. */
KORVANE_C_API korvane_status korvane_orv_feature_vector_fold_min(
    korvane_orv_feature_vector* fv, const korvane_orv_feature_vector* other);
KORVANE_C_API korvane_status korvane_orv_feature_vector_fold_max(
    korvane_orv_feature_vector* fv, const korvane_orv_feature_vector* other);
KORVANE_C_API korvane_status korvane_orv_feature_vector_fold_sum(
    korvane_orv_feature_vector* fv, const korvane_orv_feature_vector* other);
/* Report: the seven column labels; the seven counts as "%d;"; the seven counts
 * divided by `count` as "%.2f;" (this selects the user's numeric locale for
 * the library's later floating-point fields); the seven-line summary. Rows
 * carry no line end. */
KORVANE_C_API korvane_status korvane_orv_feature_vector_print_header(void);
KORVANE_C_API korvane_status korvane_orv_feature_vector_print(const korvane_orv_feature_vector* fv);
KORVANE_C_API korvane_status korvane_orv_feature_vector_print_average(
    const korvane_orv_feature_vector* fv, int32_t count);
KORVANE_C_API korvane_status korvane_orv_feature_vector_print_summary(
    const korvane_orv_feature_vector* fvMin, const korvane_orv_feature_vector* fvMax,
    const korvane_orv_feature_vector* fvSum, int32_t count);

/* The same for the three-phase vector: each runs the base operation on `base`
 * first and then treats the six three-phase fields by the same rule; its rows
 * have thirteen columns (print selects the user's numeric locale too), its
 * summary is the base summary. */
KORVANE_C_API korvane_status korvane_feature_vector_c3p_init(korvane_feature_vector_c3p* fv);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_clear(korvane_feature_vector_c3p* fv);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_set_min(korvane_feature_vector_c3p* fv);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_set_max(korvane_feature_vector_c3p* fv);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_fold_min(
    korvane_feature_vector_c3p* fv, const korvane_feature_vector_c3p* other);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_fold_max(
    korvane_feature_vector_c3p* fv, const korvane_feature_vector_c3p* other);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_fold_sum(
    korvane_feature_vector_c3p* fv, const korvane_feature_vector_c3p* other);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_print_header(void);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_print(const korvane_feature_vector_c3p* fv);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_print_average(
    const korvane_feature_vector_c3p* fv, int32_t count);
KORVANE_C_API korvane_status korvane_feature_vector_c3p_print_summary(
    const korvane_feature_vector_c3p* minFv, const korvane_feature_vector_c3p* maxFv,
    const korvane_feature_vector_c3p* sumFv, int32_t count);

/* ==== Phase-resolved analysis: peak table, frame table, phase references ====
 *
 * The three-phase classification of korvane_classify_signal_3phases, and from
 * the same peak extraction the angle in the power cycle of every peak, one row
 * per peak and one row per frame. Same conventions as above.
 *
 * Example: the peak table of a recording of one second of 50 Hz.
 *
 *     const int8_t* phases[3] = {phase1, phase2, phase3};
 *     static korvane_peak_row peaks[KORVANE_PEAK_ROWS_MAX];
 *     uint32_t peakCount;
 *     float result;
 *     if (korvane_classify_phase_resolved(phases, length, 50, 0, NULL, 0, NULL, 0,
 *                                         peaks, KORVANE_PEAK_ROWS_MAX, &peakCount,
 *                                         NULL, 0, NULL, &result) != KORVANE_OK) {
 *         fprintf(stderr, "%s\n", korvane_last_error());
 *         return 1;
 *     }
 *     for (uint32_t i = 0; i < peakCount; ++i) {
 *         printf("P%d %d %.3f %d\n", peaks[i].phase, peaks[i].position,
 *                peaks[i].angle, peaks[i].size);
 *     }
 */

/* The fundamental of one phase of N samples spanning K power cycles, from
 * X = sum_n x[n] exp(-2 pi i K n / N). 24 bytes. */
typedef struct korvane_phase_reference {
    double phi;        /* atan2(Im X, Re X) + 90 in degrees, [0, 360): the angle of
                        * sample 0 from the phase's upward zero crossing */
    double amplitude;  /* 2 |X| / N, in steps */
    int32_t reliable;  /* 1 when the amplitude is 1 step or more, else 0 */
    int32_t reserved;  /* 0 */
} korvane_phase_reference;

/* One coincident peak of the classification. 32 bytes. */
typedef struct korvane_peak_row {
    double angle;             /* degrees in [0, 360): (360 K position / N + phi) mod 360 */
    int32_t phase;            /* 1..3 */
    int32_t position;         /* sample index */
    uint32_t frame;           /* frame of the position: position / 20000 */
    int16_t size;             /* sample minus its frame's level, signed steps: the size
                               * the classification's statistics use */
    int16_t frameLevel;       /* level (average frame value) of that frame */
    int16_t frameScattering;  /* scattering value of that frame */
    int16_t windowLevel;      /* level of the frame the peak's window starts in, whose
                               * sign counts the peak in N_p or N_n */
    int32_t reserved;         /* 0 */
} korvane_peak_row;

/* One frame of 20000 samples of one phase. 16 bytes. */
typedef struct korvane_frame_row {
    int32_t phase;       /* 1..3 */
    uint32_t frame;      /* 0-based */
    int16_t level;       /* average frame value: sample sum / 20000, toward zero */
    int16_t scattering;  /* scattering value: mean |x - level|, rounded */
    int32_t used;        /* 1: peak windows may start in it; 0: its level lies beyond
                          * 85 % of the phase's highest (lowest) level */
} korvane_frame_row;

/* Rows of the peak table of three phases that always suffice. */
#define KORVANE_PEAK_ROWS_MAX (3 * KORVANE_CAPACITY)

/* Bits of textFlags. */
enum {
    KORVANE_TEXT_LINES = 1,     /* the weighting lines and the result line */
    KORVANE_TEXT_POSITIONS = 2  /* with KORVANE_TEXT_LINES: the position lines too */
};

/* Writes to *rows the number of frame rows of three phases of `dataLength`
 * samples each: 3 times the whole frames of 20000 samples.
 * Errors: INVALID_ARGUMENT for a null `rows`. */
KORVANE_C_API korvane_status korvane_frame_row_count(uint32_t dataLength, uint32_t* rows);

/* Classifies the three phases data[0..2] of `dataLength` samples each as
 * korvane_classify_signal_3phases does (same result and features) for a
 * recording spanning `cycles` power cycles (at least 1), and fills:
 * - fvArray (fvCount, at least 3; or null): the features of phase p in
 *   element p; N_med keeps its value.
 * - references (referenceCount, at least 3; or null): the phase reference of
 *   phase p in element p.
 * - peaks (peakCapacity, at least KORVANE_PEAK_ROWS_MAX; or null): one row per
 *   peak, phase 1 first, each phase in position order; *peakCount receives
 *   their number (0 when *result is -1.0).
 * - frames (frameCapacity, at least korvane_frame_row_count; or null): one row
 *   per phase and frame, phase 1 first; *frameCount receives their number.
 *   Also filled when *result is -1.0.
 * - result: as korvane_classify_signal_3phases.
 * Prints nothing unless textFlags asks for it; then exactly the lines of the
 * C++ PeakClassifier::ClassifySignal_3Phases, the result line included.
 * Errors: INVALID_ARGUMENT for a null `data`, `result`, count for a given
 * table or (with dataLength > 0) sample pointer, cycles 0 or an unknown text
 * flag; OUT_OF_RANGE for a count or capacity below the minimum; NO_MEMORY. */
KORVANE_C_API korvane_status korvane_classify_phase_resolved(
    const int8_t* const* data, uint32_t dataLength, uint32_t cycles, uint32_t textFlags,
    korvane_feature_vector_c3p* fvArray, uint32_t fvCount, korvane_phase_reference* references,
    uint32_t referenceCount, korvane_peak_row* peaks, uint32_t peakCapacity, uint32_t* peakCount,
    korvane_frame_row* frames, uint32_t frameCapacity, uint32_t* frameCount, float* result);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_C_H */
