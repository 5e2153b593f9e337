#include "cpeakextractor.h"

#include "pulse_reference.h"

namespace Korvane {

void cPeakExtractor::ExtractPeaksPL(const int8_t* pData, int32_t dataLength, cPeakList* list,
                                    bool print)
{
    detail::ExtractPeaksPLReference(pData, dataLength, list, print);
}

}  // namespace Korvane
