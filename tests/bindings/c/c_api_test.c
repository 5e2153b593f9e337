/* The C interfaces of libKorvane and libOrvFFT, called from C11: every entry
 * point on the demo measurement and small cases, compared with the C++ API
 * (c_api_reference.cpp), and every error path. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Korvane/korvane_c.h>
#include <OrvFFT/orvfft_c.h>

#include "c_api_reference.h"

static int failures = 0;

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

#define CHECK_STATUS(call, expected)                                                   \
    do {                                                                               \
        const int32_t status_ = (call);                                                \
        if (status_ != (expected)) {                                                   \
            fprintf(stderr, "%s:%d: %s returned %d, expected %d (%s)\n", __FILE__,     \
                    __LINE__, #call, (int)status_, (int)(expected), korvane_last_error()); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

/* ---- A text sink that collects everything ---- */

typedef struct {
    char* text;
    size_t length;
    int calls;
} collector;

static void collect(const char* text, size_t length, void* context)
{
    collector* c = (collector*)context;
    c->text = realloc(c->text, c->length + length + 1);
    memcpy(c->text + c->length, text, length);
    c->length += length;
    c->text[c->length] = '\0';
    ++c->calls;
}

static void collector_reset(collector* c)
{
    free(c->text);
    c->text = NULL;
    c->length = 0;
    c->calls = 0;
}

static const char* collected(const collector* c)
{
    return c->text != NULL ? c->text : "";
}

static int same_text(const char* actual, const char* expected, const char* what)
{
    if (strcmp(actual, expected) == 0) {
        return 1;
    }
    fprintf(stderr, "%s: text differs\n--- C interface:\n%s\n--- C++ API:\n%s\n", what, actual,
            expected);
    return 0;
}

static int is_filled(const void* p, size_t size, unsigned char byte)
{
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < size; ++i) {
        if (b[i] != byte) {
            return 0;
        }
    }
    return 1;
}

enum { kDemoLength = 800000 };

static int32_t positions_c[3][KORVANE_CAPACITY];
static int32_t positions_ref[3][KORVANE_CAPACITY];
static korvane_peak_record peaks_c[KORVANE_CAPACITY];
static korvane_peak_record peaks_ref[KORVANE_CAPACITY];

/* ---- Version and errors state ---- */

static void test_versions(void)
{
    CHECK(strcmp(korvane_version(), KORVANE_EXPECTED_VERSION) == 0);
    CHECK(strcmp(orvfft_version(), KORVANE_EXPECTED_VERSION) == 0);
    CHECK(strcmp(korvane_last_error(), "") == 0);
    CHECK(strcmp(orvfft_last_error(), "") == 0);
}

/* ---- Three-phase classification ---- */

static void test_classify_demo(collector* sink)
{
    const int8_t* phases[3];
    ref_demo_measurement(kDemoLength, phases);

    korvane_feature_vector_c3p fv_ref[3];
    int32_t counts_ref[3];
    int32_t* pos_ref[3] = {positions_ref[0], positions_ref[1], positions_ref[2]};
    char* text_ref = NULL;
    const float result_ref = ref_classify(phases, kDemoLength, fv_ref, counts_ref, pos_ref, &text_ref);

    korvane_feature_vector_c3p fv[3];
    korvane_signal_stat st[3];
    for (int p = 0; p < 3; ++p) {
        CHECK_STATUS(korvane_feature_vector_c3p_init(&fv[p]), KORVANE_OK);
    }
    fv[1].base.N_med = 7; /* the host's own field survives the call */
    int32_t counts[3] = {-1, -1, -1};
    int32_t* const pos[3] = {positions_c[0], positions_c[1], positions_c[2]};
    float result = 0.0f;
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_3phases(phases, 3, kDemoLength, fv, 3, st, 3, pos,
                                                 KORVANE_CAPACITY, counts, &result),
                 KORVANE_OK);
    CHECK(strcmp(korvane_last_error(), "") == 0);
    CHECK_STATUS(korvane_print_result(result), KORVANE_OK);

    CHECK(result == result_ref);
    CHECK(result > 0.0f); /* the demo measurement is weighted */
    CHECK(same_text(collected(sink), text_ref, "classification"));
    CHECK(fv[1].base.N_med == 7);
    fv[1].base.N_med = 0;
    CHECK(memcmp(fv, fv_ref, sizeof fv) == 0);
    for (int p = 0; p < 3; ++p) {
        CHECK(counts[p] == counts_ref[p] && counts[p] > 0);
        CHECK(memcmp(positions_c[p], positions_ref[p], (size_t)counts[p] * sizeof(int32_t)) == 0);
        CHECK(st[p].scatteringValue == 65535 && st[p].minPeakSizeAbsThreshold == 65535 &&
              st[p].maxPeakSizeAbsThreshold == 65535 && st[p].highPeakCount == 0);
    }

    /* Without positions: no position lines, the same features and result. */
    korvane_feature_vector_c3p fv2[3];
    for (int p = 0; p < 3; ++p) {
        CHECK_STATUS(korvane_feature_vector_c3p_init(&fv2[p]), KORVANE_OK);
    }
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_3phases(phases, 3, kDemoLength, fv2, 3, st, 3, NULL, 0,
                                                 NULL, &result),
                 KORVANE_OK);
    CHECK(result == result_ref);
    CHECK(strstr(collected(sink), "#P0: ") == NULL && strstr(collected(sink), "#P1: N_C: ") != NULL);
    CHECK(strstr(collected(sink), "Result:") == NULL);
    CHECK(memcmp(fv2, fv_ref, sizeof fv2) == 0);

    /* The report on the first phase's vector, against the C++ report. */
    korvane_peak_record record = {0};
    record.mOrder = -1;
    record.mMaxSize = -12;
    record.mAvgFrameValue = 3;
    record.mDistance = 40;
    record.mHalfWave = 1;
    char* report_ref = ref_report(&fv_ref[0], 4, &record);
    collector_reset(sink);
    CHECK_STATUS(korvane_feature_vector_c3p_print_header(), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_print(&fv_ref[0]), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_print_average(&fv_ref[0], 4), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_print_summary(&fv_ref[0], &fv_ref[0], &fv_ref[0], 4),
                 KORVANE_OK);
    CHECK_STATUS(korvane_peak_record_print(&record), KORVANE_OK);
    CHECK(same_text(collected(sink), report_ref, "report"));
    free(report_ref);
    free(text_ref);
}

static void test_classify_short(collector* sink)
{
    /* Shorter than a frame: cannot be analysed. */
    int8_t samples[100];
    memset(samples, 1, sizeof samples);
    const int8_t* phases[3] = {samples, samples, samples};
    korvane_feature_vector_c3p fv[3];
    korvane_signal_stat st[3];
    float result = 0.0f;
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_3phases(phases, 3, 100, fv, 3, st, 3, NULL, 0, NULL,
                                                 &result),
                 KORVANE_OK);
    CHECK(result == -1.0f);
    CHECK_STATUS(korvane_print_result(result), KORVANE_OK);
    CHECK(same_text(collected(sink), "Result: -1\n", "rejected measurement"));
}

/* ---- Pulse check and distance histogram ---- */

static void test_pulses_and_histogram(collector* sink)
{
    /* A narrow spike every 200 samples, three pulse centres each: a fault. */
    enum { n = 4000 };
    static int8_t signal[n];
    for (int i = 0; i < n; ++i) {
        signal[i] = (int8_t)(i % 200 == 100 ? 8 : 0);
    }
    int32_t count_ref = 0;
    char* text_ref = NULL;
    const int32_t fault_ref = ref_classify_pl(signal, n, peaks_ref, &count_ref, &text_ref);

    int32_t count = -1;
    int32_t fault = -1;
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_pl(signal, n, peaks_c, KORVANE_CAPACITY, &count, &fault),
                 KORVANE_OK);
    CHECK(fault == fault_ref && count == count_ref);
    CHECK(fault == 1 && count >= 29);
    CHECK(memcmp(peaks_c, peaks_ref, (size_t)count * sizeof peaks_c[0]) == 0);
    CHECK(same_text(collected(sink), text_ref, "pulse check"));
    free(text_ref);

    /* A flat signal has no pulses. */
    int8_t flat[200] = {0};
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_pl(flat, 200, peaks_c, KORVANE_CAPACITY, &count, &fault),
                 KORVANE_OK);
    CHECK(count == 0 && fault == 0);
    CHECK(same_text(collected(sink), "Fault: 0; #Peaks: 0\n", "flat pulse check"));

    /* Histogram of hand-made peaks with distances across the ranges, and of
     * more than 5000 records, of which the first 5000 count. */
    static korvane_peak_record many[6000];
    for (int i = 0; i < 6000; ++i) {
        korvane_peak_record r = {0};
        r.mOrder = i * 50;
        r.mDistance = (i % 7 == 0) ? 20 : (i % 7 == 1) ? 150 : (i % 7 == 2) ? 2500 : 7000;
        r.mMaxSize = (int16_t)(i % 2 ? 30 : -45);
        r.mIntervalLength = -3; /* not carried to the engine */
        many[i] = r;
    }
    const uint32_t sizes[] = {0, 1, 9, 6000};
    for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        korvane_peak_dist_histogram h;
        korvane_peak_dist_histogram h_ref;
        ref_histogram(many, sizes[k] < 5000 ? sizes[k] : 5000, &h_ref);
        collector_reset(sink);
        CHECK_STATUS(korvane_build_peak_dist_histogram(many, sizes[k], &h), KORVANE_OK);
        CHECK(memcmp(&h, &h_ref, sizeof h) == 0);
        CHECK(sink->calls == 0);
    }
    korvane_peak_dist_histogram empty;
    CHECK_STATUS(korvane_build_peak_dist_histogram(NULL, 0, &empty), KORVANE_OK);
}

/* ---- Feature vector folds ---- */

static void test_folds(collector* sink)
{
    korvane_feature_vector_c3p lo;
    korvane_feature_vector_c3p hi;
    korvane_feature_vector_c3p sum;
    korvane_feature_vector_c3p a;
    korvane_feature_vector_c3p b;
    CHECK_STATUS(korvane_feature_vector_c3p_set_max(&lo), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_set_min(&hi), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_init(&sum), KORVANE_OK);
    CHECK(hi.base.R_pn == 1.17549435e-38f && lo.base.R_pn == 3.40282347e+38f);
    CHECK(lo.base.N_C == 4294967295u && lo.N_NearPos == 4294967295u && hi.AvgPiGPos == 1.17549435e-38f);
    CHECK(sum.base.idMeasurement == -1 && sum.base.N_med == 0 && sum.AvgPiGNeg == 0.0f);
    CHECK_STATUS(korvane_feature_vector_c3p_init(&a), KORVANE_OK);
    CHECK_STATUS(korvane_feature_vector_c3p_init(&b), KORVANE_OK);
    a.base.N_C = 3;
    b.base.N_C = 5;
    a.N_NearNeg = 4294967295u;
    b.N_NearNeg = 2;
    b.base.R_pn = NAN;
    a.AvgPiGPos = 0.5f;
    sum.base.N_med = 7;
    const korvane_feature_vector_c3p* both[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        CHECK_STATUS(korvane_feature_vector_c3p_fold_min(&lo, both[i]), KORVANE_OK);
        CHECK_STATUS(korvane_feature_vector_c3p_fold_max(&hi, both[i]), KORVANE_OK);
        CHECK_STATUS(korvane_feature_vector_c3p_fold_sum(&sum, both[i]), KORVANE_OK);
    }
    CHECK(lo.base.N_C == 3 && hi.base.N_C == 5 && sum.base.N_C == 8);
    CHECK(sum.N_NearNeg == 1);                      /* modulo 2^32 */
    CHECK(lo.base.R_pn == 0.0f && hi.base.R_pn == 1.17549435e-38f); /* NaN never taken */
    CHECK(isnan(sum.base.R_pn));
    CHECK(sum.AvgPiGPos == 0.5f && sum.base.N_med == 7);

    /* The base class alone: seven columns, only its fields. */
    korvane_orv_feature_vector v;
    CHECK_STATUS(korvane_orv_feature_vector_init(&v), KORVANE_OK);
    v.N_C = 10;
    v.N_med = 3;
    korvane_orv_feature_vector w = v;
    v.N_p = 4;
    w.N_p = 9;
    CHECK_STATUS(korvane_orv_feature_vector_fold_min(&w, &v), KORVANE_OK);
    CHECK(w.N_p == 4);
    w.N_p = 1;
    CHECK_STATUS(korvane_orv_feature_vector_fold_max(&w, &v), KORVANE_OK);
    CHECK(w.N_p == 4);
    CHECK_STATUS(korvane_orv_feature_vector_fold_sum(&w, &v), KORVANE_OK);
    CHECK(w.N_C == 20 && w.N_p == 8 && w.N_med == 3);
    v.N_p = 0;
    CHECK_STATUS(korvane_orv_feature_vector_clear(&w), KORVANE_OK);
    CHECK(w.N_C == 0 && w.idMeasurement == -1 && w.N_med == 3);
    CHECK_STATUS(korvane_orv_feature_vector_set_min(&w), KORVANE_OK);
    CHECK(w.AvgSizeRatio == 1.17549435e-38f);
    CHECK_STATUS(korvane_orv_feature_vector_set_max(&w), KORVANE_OK);
    collector_reset(sink);
    CHECK_STATUS(korvane_orv_feature_vector_print_header(), KORVANE_OK);
    CHECK_STATUS(korvane_orv_feature_vector_print(&w), KORVANE_OK);
    CHECK_STATUS(korvane_orv_feature_vector_print_average(&v, 4), KORVANE_OK);
    CHECK_STATUS(korvane_orv_feature_vector_print_summary(&v, &v, &v, 1), KORVANE_OK);
    CHECK(same_text(collected(sink),
                    "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;"
                    "-1;-1;-1;-1;-1;-1;-1;"
                    "2.50;0.00;0.00;0.00;0.00;0.00;0.00;"
                    "#Peak: 10-10: 10.00\n#Peak Pos: 0-0: 0.00\n#Peak Neg: 0-0: 0.00\n"
                    "#Peak Pos: Pos 0-0: 0.00\n#Peak Pos: Neg 0-0: 0.00\n"
                    "#Peak Neg: Pos 0-0: 0.00\n#Peak Neg: Neg 0-0: 0.00\n",
                    "base report"));
}

/* ---- Text sink ---- */

static void test_text_sink(collector* sink)
{
    collector other = {0};
    CHECK_STATUS(korvane_set_text_sink(collect, &other), KORVANE_OK);
    CHECK_STATUS(korvane_print_result(0.6f), KORVANE_OK);
    CHECK(same_text(collected(&other), "Result: 0.6\n", "second sink"));
    CHECK(other.calls == 1);
    collector_reset(sink);
    CHECK_STATUS(korvane_set_text_sink(collect, sink), KORVANE_OK);
    CHECK_STATUS(korvane_print_result(1.0f), KORVANE_OK);
    CHECK(same_text(collected(sink), "Result: 1\n", "sink set again"));
    CHECK(other.calls == 1);
    collector_reset(&other);
}

/* ---- OrvFFT ---- */

static void test_orvfft(void)
{
    const int8_t input[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    const int8_t expected[8] = {2, 0, 4, 1, 4, 8, 2, 6};
    int8_t output[8] = {0};
    CHECK(orvfft_filter_frequencies(8, input, output, 2, 2) == ORVFFT_OK);
    CHECK(memcmp(output, expected, 8) == 0);
    int8_t inplace[8];
    memcpy(inplace, input, 8);
    CHECK(orvfft_filter_frequencies(8, inplace, inplace, 2, 2) == ORVFFT_OK);
    CHECK(memcmp(inplace, expected, 8) == 0);
    CHECK(orvfft_filter_frequencies(0, NULL, NULL, 1, 0) == ORVFFT_OK);

    int8_t spectrum[64];
    int8_t spectrum_ref[64];
    CHECK(orvfft_test(64, spectrum) == ORVFFT_OK);
    ref_test_spectrum(64, spectrum_ref);
    CHECK(memcmp(spectrum, spectrum_ref, 64) == 0);
    CHECK(spectrum[42] >= 99 && spectrum[22] >= 99);
    CHECK(orvfft_test(0, NULL) == ORVFFT_OK);
}

static void test_orvfft_errors(void)
{
    int8_t buffer[8];
    const struct {
        uint32_t size;
        int in_null;
        int out_null;
        int32_t from;
        int32_t to;
        orvfft_status expected;
    } cases[] = {
        {8, 1, 0, 1, 0, ORVFFT_INVALID_ARGUMENT},           /* null input */
        {8, 0, 1, 1, 0, ORVFFT_INVALID_ARGUMENT},           /* null output */
        {6, 0, 0, 1, 0, ORVFFT_INVALID_ARGUMENT},           /* not a power of two */
        {8, 0, 0, 0, 2, ORVFFT_INVALID_ARGUMENT},           /* band touches bin 0 */
        {8, 0, 0, 2, 8, ORVFFT_INVALID_ARGUMENT},           /* band past the end */
        {0x10000000u, 0, 0, 1, 0, ORVFFT_NO_MEMORY},        /* storage beyond 32 bits */
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        memset(buffer, 0x5A, sizeof buffer);
        const orvfft_status s = orvfft_filter_frequencies(
            cases[i].size, cases[i].in_null ? NULL : buffer, cases[i].out_null ? NULL : buffer,
            cases[i].from, cases[i].to);
        if (s != cases[i].expected) {
            fprintf(stderr, "orvfft case %zu: status %d, expected %d\n", i, (int)s,
                    (int)cases[i].expected);
            ++failures;
        }
        CHECK(strlen(orvfft_last_error()) > 0);
        CHECK(is_filled(buffer, sizeof buffer, 0x5A));
    }
    CHECK(orvfft_test(8, NULL) == ORVFFT_INVALID_ARGUMENT);
    CHECK(orvfft_test(12, buffer) == ORVFFT_INVALID_ARGUMENT);
    CHECK(orvfft_test(0x10000000u, buffer) == ORVFFT_NO_MEMORY);
    CHECK(is_filled(buffer, sizeof buffer, 0x5A));
    CHECK(orvfft_test(8, buffer) == ORVFFT_OK);
    CHECK(strcmp(orvfft_last_error(), "") == 0);
}

/* ---- Korvane error paths: nothing written, nothing printed ---- */

static void test_korvane_errors(collector* sink)
{
    int8_t samples[64] = {0};
    const int8_t* phases[3] = {samples, samples, samples};
    const int8_t* with_null[3] = {samples, NULL, samples};
    static korvane_feature_vector_c3p fv[3];
    static korvane_signal_stat st[3];
    static int32_t pos_storage[3][KORVANE_CAPACITY];
    int32_t* pos[3] = {pos_storage[0], pos_storage[1], pos_storage[2]};
    int32_t* pos_null[3] = {pos_storage[0], NULL, pos_storage[2]};
    int32_t counts[3];
    float result;

    const struct {
        const int8_t* const* data;
        uint32_t signals;
        uint32_t length;
        int fv_null, st_null, result_null;
        uint32_t fv_count, st_count;
        int32_t* const* positions;
        uint32_t capacity;
        int counts_null;
        korvane_status expected;
    } cases[] = {
        {NULL, 3, 64, 0, 0, 0, 3, 3, NULL, 0, 0, KORVANE_INVALID_ARGUMENT},
        {with_null, 3, 64, 0, 0, 0, 3, 3, NULL, 0, 0, KORVANE_INVALID_ARGUMENT},
        {phases, 3, 64, 1, 0, 0, 3, 3, NULL, 0, 0, KORVANE_INVALID_ARGUMENT},
        {phases, 3, 64, 0, 1, 0, 3, 3, NULL, 0, 0, KORVANE_INVALID_ARGUMENT},
        {phases, 3, 64, 0, 0, 1, 3, 3, NULL, 0, 0, KORVANE_INVALID_ARGUMENT},
        {phases, 3, 64, 0, 0, 0, 2, 3, NULL, 0, 0, KORVANE_OUT_OF_RANGE},
        {phases, 3, 64, 0, 0, 0, 3, 2, NULL, 0, 0, KORVANE_OUT_OF_RANGE},
        {phases, 0, 64, 0, 0, 0, 3, 3, NULL, 0, 0, KORVANE_OUT_OF_RANGE},
        {phases, 1025, 64, 0, 0, 0, 3, 3, NULL, 0, 0, KORVANE_OUT_OF_RANGE},
        {phases, 3, 64, 0, 0, 0, 3, 3, pos, KORVANE_CAPACITY - 1, 0, KORVANE_OUT_OF_RANGE},
        {phases, 3, 64, 0, 0, 0, 3, 3, pos, KORVANE_CAPACITY, 1, KORVANE_INVALID_ARGUMENT},
        {phases, 3, 64, 0, 0, 0, 3, 3, pos_null, KORVANE_CAPACITY, 0, KORVANE_INVALID_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        memset(fv, 0x5A, sizeof fv);
        memset(st, 0x5A, sizeof st);
        memset(counts, 0x5A, sizeof counts);
        memset(&result, 0x5A, sizeof result);
        collector_reset(sink);
        const korvane_status s = korvane_classify_signal_3phases(
            cases[i].data, cases[i].signals, cases[i].length, cases[i].fv_null ? NULL : fv,
            cases[i].fv_count, cases[i].st_null ? NULL : st, cases[i].st_count, cases[i].positions,
            cases[i].capacity, cases[i].counts_null ? NULL : counts,
            cases[i].result_null ? NULL : &result);
        if (s != cases[i].expected) {
            fprintf(stderr, "classify case %zu: status %d, expected %d\n", i, (int)s,
                    (int)cases[i].expected);
            ++failures;
        }
        CHECK(strncmp(korvane_last_error(), "korvane_classify_signal_3phases: ", 33) == 0);
        CHECK(is_filled(fv, sizeof fv, 0x5A) && is_filled(st, sizeof st, 0x5A));
        CHECK(is_filled(counts, sizeof counts, 0x5A) && is_filled(&result, sizeof result, 0x5A));
        CHECK(sink->calls == 0);
    }
    /* A null sample pointer is fine with no samples. */
    CHECK_STATUS(korvane_classify_signal_3phases(with_null, 3, 0, fv, 3, st, 3, NULL, 0, NULL,
                                                 &result),
                 KORVANE_OK);
    CHECK(result == -1.0f && strcmp(korvane_last_error(), "") == 0);

    int32_t count = 0x5A5A5A5A;
    int32_t fault = 0x5A5A5A5A;
    collector_reset(sink);
    CHECK_STATUS(korvane_classify_signal_pl(NULL, 10, peaks_c, KORVANE_CAPACITY, &count, &fault),
                 KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_classify_signal_pl(samples, 64, NULL, KORVANE_CAPACITY, &count, &fault),
                 KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_classify_signal_pl(samples, 64, peaks_c, KORVANE_CAPACITY, NULL, &fault),
                 KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_classify_signal_pl(samples, 64, peaks_c, KORVANE_CAPACITY, &count, NULL),
                 KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_classify_signal_pl(samples, 64, peaks_c, 100, &count, &fault),
                 KORVANE_OUT_OF_RANGE);
    CHECK(strlen(korvane_last_error()) > 0);
    CHECK(count == 0x5A5A5A5A && fault == 0x5A5A5A5A && sink->calls == 0);

    korvane_peak_dist_histogram h;
    memset(&h, 0x5A, sizeof h);
    CHECK_STATUS(korvane_build_peak_dist_histogram(NULL, 3, &h), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_build_peak_dist_histogram(peaks_c, 3, NULL), KORVANE_INVALID_ARGUMENT);
    CHECK(is_filled(&h, sizeof h, 0x5A));

    korvane_orv_feature_vector v;
    korvane_feature_vector_c3p c;
    korvane_orv_feature_vector_init(&v);
    korvane_feature_vector_c3p_init(&c);
    CHECK_STATUS(korvane_peak_record_print(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_init(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_clear(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_set_min(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_set_max(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_fold_min(&v, NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_fold_max(NULL, &v), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_fold_sum(&v, NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_print(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_print_average(NULL, 2), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_orv_feature_vector_print_summary(&v, NULL, &v, 2), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_init(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_clear(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_set_min(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_set_max(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_fold_min(NULL, &c), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_fold_max(&c, NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_fold_sum(NULL, &c), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_print(NULL), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_print_average(NULL, 2), KORVANE_INVALID_ARGUMENT);
    CHECK_STATUS(korvane_feature_vector_c3p_print_summary(&c, &c, NULL, 2), KORVANE_INVALID_ARGUMENT);
    CHECK(strcmp(korvane_last_error(), "korvane_feature_vector_c3p_print_summary: null feature vector") == 0);
    CHECK(sink->calls == 0);
    CHECK_STATUS(korvane_orv_feature_vector_clear(&v), KORVANE_OK);
    CHECK(strcmp(korvane_last_error(), "") == 0);
}

int main(void)
{
    collector sink = {0};
    test_versions();
    CHECK_STATUS(korvane_set_text_sink(collect, &sink), KORVANE_OK);
    test_classify_demo(&sink);
    test_classify_short(&sink);
    test_pulses_and_histogram(&sink);
    test_folds(&sink);
    test_text_sink(&sink);
    test_korvane_errors(&sink);
    test_orvfft();
    test_orvfft_errors();
    CHECK_STATUS(korvane_set_text_sink(NULL, NULL), KORVANE_OK);
    collector_reset(&sink);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C interface: all checks passed\n");
    return 0;
}
