// cPeakList: the fixed-capacity list of peak records one producer fills.
#pragma once

#include "carray.h"
#include "cpeakrecord.h"

namespace Korvane {

/// A cArray of peak records with room for 5000; no behaviour of its own.
class cPeakList : public cArray<cPeakRecord> {
public:
    cPeakList() = default;

protected:
    using cArray<cPeakRecord>::cArray;
};

}  // namespace Korvane
