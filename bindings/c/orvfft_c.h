/* orvfft_c.h: the C interface of the OrvFFT spectral band-stop filter.
 *
 * C99, fixed-width types only. Link with -lOrvFFT. Every function returns a
 * status code; a failing call writes nothing and orvfft_last_error() then
 * describes the failure. No C++ exception leaves the library. The buffers
 * stay owned by the caller. Calls on different threads may run at once.
 *
 * Example: remove bin 2 (and its mirror 6) from eight samples.
 *
 *     const int8_t in[8] = {3, 1, 4, 1, 5, 9, 2, 6};
 *     int8_t out[8];
 *     if (orvfft_filter_frequencies(8, in, out, 2, 2) != ORVFFT_OK) {
 *         fprintf(stderr, "%s\n", orvfft_last_error());
 *     }
 *     // out: 2 0 4 1 4 8 2 6
 */
#ifndef ORVFFT_C_H
#define ORVFFT_C_H

#include <stdint.h>

#if defined(ORVFFT_BUILDING)
#  define ORVFFT_C_API __attribute__((visibility("default")))
#else
#  define ORVFFT_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t orvfft_status;

enum {
    ORVFFT_OK = 0,
    ORVFFT_INVALID_ARGUMENT = 1, /* null buffer, length not a power of two, bad band */
    ORVFFT_OUT_OF_RANGE = 2,     /* reserved: no current call returns it */
    ORVFFT_NO_MEMORY = 3,        /* an allocation failed; also lengths above 0x0FFFFFFF */
    ORVFFT_INTERNAL_ERROR = 4    /* any other failure inside the library */
};

/* The library version, "major.minor.patch". Static storage. */
ORVFFT_C_API const char* orvfft_version(void);

/* The message of the calling thread's last failed call, "" after a call that
 * succeeded. Valid until the thread's next OrvFFT call. */
ORVFFT_C_API const char* orvfft_last_error(void);

/* Band-stop filter of `size` samples (0 or a power of two): transforms
 * `input`, zeroes bins from..to and their mirrors size-from..size-to,
 * transforms back and writes the real parts, truncated toward zero and wrapped
 * to 8 bits, to `output`. from > to zeroes nothing; from <= to must lie within
 * 1..size-1. `input` and `output` may be the same buffer. */
ORVFFT_C_API orvfft_status orvfft_filter_frequencies(uint32_t size, const int8_t* input,
                                                     int8_t* output, int32_t from, int32_t to);

/* Writes to `signal` (`size` samples, 0 or a power of two) the centred real
 * spectrum of ten sine cycles, scaled to a largest magnitude of 100. */
ORVFFT_C_API orvfft_status orvfft_test(uint32_t size, int8_t* signal);

#ifdef __cplusplus
}
#endif

#endif /* ORVFFT_C_H */
