/* The phase-resolved C interface called from C11: the tables against the
 * C++ classification of the same measurement, and every error path. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Korvane/korvane_c.h>

#include "c_api_reference.h"

static int failures = 0;

#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

#define FRAME 20000u
#define FRAMES 30u
#define LENGTH (FRAMES * FRAME + 555u)

typedef struct {
    char* text;
    size_t length;
} collector;

static void collect(const char* text, size_t length, void* context)
{
    collector* c = (collector*)context;
    c->text = realloc(c->text, c->length + length + 1);
    memcpy(c->text + c->length, text, length);
    c->length += length;
    c->text[c->length] = '\0';
}

static korvane_peak_row peaks[KORVANE_PEAK_ROWS_MAX];
static korvane_frame_row frames[3 * FRAMES];

static void check_tables_against_classification(const int8_t* phases[3])
{
    korvane_feature_vector_c3p want[3];
    int32_t counts[3];
    static int32_t positionStore[3][KORVANE_CAPACITY];
    int32_t* positions[3] = {positionStore[0], positionStore[1], positionStore[2]};
    char* wantText = NULL;
    const float wantResult = ref_classify(phases, LENGTH, want, counts, positions, &wantText);

    korvane_feature_vector_c3p fv[3];
    korvane_phase_reference refs[3];
    uint32_t peakCount = 0, frameCount = 0, rows = 0;
    float result = 0.0f;
    for (int p = 0; p < 3; ++p) {
        korvane_feature_vector_c3p_init(&fv[p]);
    }
    collector text = {NULL, 0};
    korvane_set_text_sink(collect, &text);
    const korvane_status status = korvane_classify_phase_resolved(
        phases, LENGTH, 1, KORVANE_TEXT_LINES | KORVANE_TEXT_POSITIONS, fv, 3, refs, 3, peaks,
        KORVANE_PEAK_ROWS_MAX, &peakCount, frames, 3 * FRAMES, &frameCount, &result);
    korvane_set_text_sink(NULL, NULL);
    CHECK(status == KORVANE_OK);
    CHECK(text.text != NULL && strcmp(text.text, wantText) == 0);
    CHECK(result == wantResult && result > 0.0f);
    CHECK(memcmp(fv, want, sizeof fv) == 0);
    CHECK(korvane_frame_row_count(LENGTH, &rows) == KORVANE_OK && rows == 3 * FRAMES);
    CHECK(frameCount == 3 * FRAMES);
    CHECK(peakCount == (uint32_t)(counts[0] + counts[1] + counts[2]));

    uint32_t row = 0;
    for (int p = 0; p < 3; ++p) {
        uint32_t absSum = 0, pp = 0, pn = 0, np = 0, nn = 0;
        CHECK(refs[p].reliable == 1 && refs[p].phi >= 0.0 && refs[p].phi < 360.0);
        for (int32_t i = 0; i < counts[p]; ++i, ++row) {
            const korvane_peak_row* k = &peaks[row];
            CHECK(k->phase == p + 1 && k->position == positions[p][i] && k->reserved == 0);
            CHECK(k->frame == (uint32_t)k->position / FRAME);
            CHECK(k->frameLevel == frames[p * FRAMES + k->frame].level);
            CHECK(k->frameScattering == frames[p * FRAMES + k->frame].scattering);
            CHECK(k->size == phases[p][k->position] - k->frameLevel);
            const double angle =
                fmod(360.0 * (double)k->position / (double)LENGTH + refs[p].phi, 360.0);
            CHECK(fabs(angle - k->angle) < 1e-9 && k->angle >= 0.0 && k->angle < 360.0);
            absSum += (uint32_t)abs(k->size);
            if (k->windowLevel >= 0) {
                ++*(k->size >= 0 ? &pp : &pn);
            } else {
                ++*(k->size >= 0 ? &np : &nn);
            }
        }
        CHECK(want[p].base.N_C > 0 && (float)(absSum / want[p].base.N_C) == want[p].base.AvgAbsSize);
        CHECK(pp == want[p].base.N_pp && pn == want[p].base.N_pn);
        CHECK(np == want[p].base.N_np && nn == want[p].base.N_nn);
        for (uint32_t f = 0; f < FRAMES; ++f) {
            const korvane_frame_row* r = &frames[p * FRAMES + f];
            CHECK(r->phase == p + 1 && r->frame == f && (r->used == 0 || r->used == 1));
        }
    }
    free(text.text);
    free(wantText);

    /* Only the peak table, and no text. */
    text.text = NULL;
    text.length = 0;
    korvane_set_text_sink(collect, &text);
    uint32_t alone = 0;
    CHECK(korvane_classify_phase_resolved(phases, LENGTH, 1, 0, NULL, 0, NULL, 0, peaks,
                                          KORVANE_PEAK_ROWS_MAX, &alone, NULL, 0, NULL,
                                          &result) == KORVANE_OK);
    korvane_set_text_sink(NULL, NULL);
    CHECK(alone == peakCount && text.length == 0 && result == wantResult);
    free(text.text);
}

static void check_errors(const int8_t* phases[3])
{
    const int8_t* withNull[3] = {phases[0], NULL, phases[2]};
    struct {
        const char* what;
        const int8_t* const* data;
        uint32_t cycles, flags, fvCount, refCount, peakCapacity, frameCapacity;
        int nullResult, nullPeakCount;
        korvane_status expected;
    } cases[] = {
        {"null table", NULL, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_INVALID_ARGUMENT},
        {"null phase", withNull, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_INVALID_ARGUMENT},
        {"null result", phases, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 1, 0, KORVANE_INVALID_ARGUMENT},
        {"cycles 0", phases, 0, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_INVALID_ARGUMENT},
        {"unknown flag", phases, 1, 4, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_INVALID_ARGUMENT},
        {"peaks without count", phases, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 1, KORVANE_INVALID_ARGUMENT},
        {"two feature vectors", phases, 1, 0, 2, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_OUT_OF_RANGE},
        {"two references", phases, 1, 0, 3, 2, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES, 0, 0, KORVANE_OUT_OF_RANGE},
        {"short peak table", phases, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX - 1, 3 * FRAMES, 0, 0, KORVANE_OUT_OF_RANGE},
        {"short frame table", phases, 1, 0, 3, 3, KORVANE_PEAK_ROWS_MAX, 3 * FRAMES - 1, 0, 0, KORVANE_OUT_OF_RANGE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        korvane_feature_vector_c3p fv[3];
        korvane_phase_reference refs[3];
        uint32_t peakCount = 0xABABABABu, frameCount = 0xABABABABu;
        float result = 42.0f;
        memset(fv, 0xAB, sizeof fv);
        memset(refs, 0xAB, sizeof refs);
        memset(peaks, 0xAB, sizeof(korvane_peak_row) * 4);
        memset(frames, 0xAB, sizeof(korvane_frame_row) * 4);
        collector text = {NULL, 0};
        korvane_set_text_sink(collect, &text);
        const korvane_status status = korvane_classify_phase_resolved(
            cases[i].data, LENGTH, cases[i].cycles, cases[i].flags | KORVANE_TEXT_LINES, fv,
            cases[i].fvCount, refs, cases[i].refCount, peaks, cases[i].peakCapacity,
            cases[i].nullPeakCount ? NULL : &peakCount, frames, cases[i].frameCapacity,
            &frameCount, cases[i].nullResult ? NULL : &result);
        const size_t messageLength = strlen(korvane_last_error());
        korvane_set_text_sink(NULL, NULL);
        if (status != cases[i].expected) {
            fprintf(stderr, "%s: status %d, expected %d\n", cases[i].what, (int)status,
                    (int)cases[i].expected);
            ++failures;
        }
        CHECK(messageLength > 0);
        CHECK(text.length == 0);
        CHECK(peakCount == 0xABABABABu && frameCount == 0xABABABABu && result == 42.0f);
        const unsigned char* b = (const unsigned char*)peaks;
        for (size_t j = 0; j < sizeof(korvane_peak_row) * 4; ++j) {
            CHECK(b[j] == 0xAB);
        }
        b = (const unsigned char*)fv;
        for (size_t j = 0; j < sizeof fv; ++j) {
            CHECK(b[j] == 0xAB);
        }
        free(text.text);
    }
    CHECK(korvane_frame_row_count(LENGTH, NULL) == KORVANE_INVALID_ARGUMENT);
}

static void check_short_measurement(const int8_t* phases[3])
{
    uint32_t peakCount = 7, frameCount = 7;
    float result = 0.0f;
    korvane_phase_reference refs[3];
    CHECK(korvane_classify_phase_resolved(phases, FRAME - 1, 1, 0, NULL, 0, refs, 3, peaks,
                                          KORVANE_PEAK_ROWS_MAX, &peakCount, frames, 0,
                                          &frameCount, &result) == KORVANE_OK);
    CHECK(result == -1.0f && peakCount == 0 && frameCount == 0);
    CHECK(strcmp(korvane_last_error(), "") == 0);
}

int main(void)
{
    const int8_t* phases[3];
    ref_demo_measurement(LENGTH, phases);
    check_tables_against_classification(phases);
    check_errors(phases);
    check_short_measurement(phases);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
