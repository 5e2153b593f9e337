// cPeakRecord: one detected peak, as the engine's producers fill it.
#pragma once

#include <cstdint>

#include "carray.h"
#include "record_fields.h"

namespace Korvane {

/// One detected peak: the fields of KORVANE_NATIVE_PEAK_RECORD_FIELDS
/// (record_fields.h), in that order. A new record has every field 0; each
/// producer sets only the fields it defines. Positions and lengths are in
/// samples.
struct cPeakRecord {
#define KORVANE_DECLARE(type, name, meaning) type name = 0;
    KORVANE_NATIVE_PEAK_RECORD_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

// Every field of a new record is 0, so zeroed storage holds new records.
template <>
inline constexpr bool kZeroBytesAreDefault<cPeakRecord> = true;

}  // namespace Korvane
