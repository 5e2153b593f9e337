// The C interface of libOrvFFT: the OrvFFT class behind status codes.
#include "orvfft_c.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "OrvFFT.h"

#ifndef ORVFFT_VERSION_STRING
#  error "ORVFFT_VERSION_STRING must be defined by the build"
#endif

namespace {

// Being thread_local, it keeps a failure on one thread from overwriting the text another thread is
// still reading.
thread_local std::string tLastError;

// Runs body and turns whatever it throws into a status and a message. The handlers go from derived
// to base class: with std::exception first, the three specific ones would never be reached.
template <typename Body>
orvfft_status Guard(const char* function, Body&& body) noexcept
{
    // Clearing first leaves the message empty after a success. It also ends the life of a pointer
    // handed out earlier by orvfft_last_error().
    tLastError.clear();
    try {
        body();
        return ORVFFT_OK;
    } catch (const std::bad_alloc&) {
        tLastError = std::string(function) + ": out of memory";
        return ORVFFT_NO_MEMORY;
    } catch (const std::invalid_argument& e) {
        tLastError = e.what();
        return ORVFFT_INVALID_ARGUMENT;
    } catch (const std::out_of_range& e) {
        tLastError = e.what();
        return ORVFFT_OUT_OF_RANGE;
    } catch (const std::exception& e) {
        // Unlike the argument errors, whose text goes out unchanged, this text gets the name of
        // the called function in front.
        tLastError = std::string(function) + ": " + e.what();
        return ORVFFT_INTERNAL_ERROR;
    } catch (...) {
        tLastError = std::string(function) + ": unknown failure";
        return ORVFFT_INTERNAL_ERROR;
    }
}

}  // namespace

extern "C" {

const char* orvfft_version(void)
{
    return ORVFFT_VERSION_STRING;
}

const char* orvfft_last_error(void)
{
    return tLastError.c_str();
}

orvfft_status orvfft_filter_frequencies(uint32_t size, const int8_t* input, int8_t* output,
                                        int32_t from, int32_t to)
{
    return Guard("orvfft_filter_frequencies", [&] {
        // Null is accepted only with size 0. The check comes before the call because the raw
        // pointers are passed straight on.
        if (size > 0 && (input == nullptr || output == nullptr)) {
            throw std::invalid_argument("orvfft_filter_frequencies: null sample buffer");
        }
        OrvFFT::OrvFFT::FilterFrequencies(size, input, output, from, to);
    });
}

orvfft_status orvfft_test(uint32_t size, int8_t* signal)
{
    return Guard("orvfft_test", [&] {
        if (size > 0 && signal == nullptr) {
            throw std::invalid_argument("orvfft_test: null sample buffer");
        }
        OrvFFT::OrvFFT::Test(size, signal);
    });
}

}  // extern "C"
