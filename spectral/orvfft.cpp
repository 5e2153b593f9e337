#include "OrvFFT.h"

#include "filter.h"

namespace OrvFFT {

void OrvFFT::FilterFrequencies(uint32_t size, const int8_t* input, int8_t* output, int32_t from,
                               int32_t to)
{
    filterFrequencies(size, input, output, from, to);
}

void OrvFFT::Test(uint32_t size, int8_t* signal) { test(size, signal); }

}  // namespace OrvFFT
