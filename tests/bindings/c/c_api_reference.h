/* The C++ API's answers for the C interface test, computed by a C++ helper
 * linked into the C test program. Texts are malloc'd and NUL-terminated; the
 * caller frees them. */
#ifndef KORVANE_C_API_REFERENCE_H
#define KORVANE_C_API_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <Korvane/korvane_c.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The demo measurement of `samplesPerPhase` samples per phase; the buffers
 * live until the program ends. */
void ref_demo_measurement(uint32_t samplesPerPhase, const int8_t* phases[3]);

/* PeakClassifier::ClassifySignal_3Phases (the host overload, result line
 * included in *text) with positions; fv, counts and positions as the C++
 * objects came back. */
float ref_classify(const int8_t* const phases[3], uint32_t length, korvane_feature_vector_c3p fv[3],
                   int32_t counts[3], int32_t* positions[3], char** text);

/* PeakClassifier::ClassifySignalPl; records as korvane_peak_record. */
int32_t ref_classify_pl(const int8_t* data, int32_t length, korvane_peak_record* peaks,
                        int32_t* count, char** text);

/* PeakClassifier::BuildPeakDistHistogram of the records. */
void ref_histogram(const korvane_peak_record* peaks, uint32_t count,
                   korvane_peak_dist_histogram* histogram);

/* The text of the FeatureVector_c3p report on `fv`: header, row, average row
 * of `count` and summary with fv as minimum, maximum and sum, and the line of
 * `record`. */
char* ref_report(const korvane_feature_vector_c3p* fv, int32_t count,
                 const korvane_peak_record* record);

/* OrvFFT::OrvFFT::Test through the C++ API. */
void ref_test_spectrum(uint32_t size, int8_t* signal);

#ifdef __cplusplus
}
#endif

#endif
