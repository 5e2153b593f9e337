/* A C host built against the installed libraries. */
#include <stdio.h>

#include <Korvane/korvane_c.h>
#include <OrvFFT/orvfft_c.h>

int main(void)
{
    int8_t phase[100] = {0};
    const int8_t* phases[3] = {phase, phase, phase};
    korvane_feature_vector_c3p fv[3];
    korvane_signal_stat st[3];
    float result = 0.0f;
    if (korvane_classify_signal_3phases(phases, 3, 100, fv, 3, st, 3, NULL, 0, NULL, &result) != KORVANE_OK ||
        korvane_print_result(result) != KORVANE_OK) {
        fprintf(stderr, "%s\n", korvane_last_error());
        return 1;
    }
    int8_t spectrum[12];
    if (orvfft_test(12, spectrum) == ORVFFT_INVALID_ARGUMENT) {
        printf("error: %s\n", orvfft_last_error());
    }
    printf("c host ok\n");
    return 0;
}
