// cSignalStat: per-phase signal statistics handed to the host.
#pragma once

#include <cstdint>

#include "record_fields.h"

namespace Korvane {

/// Per-phase signal statistics: the fields of KORVANE_SIGNAL_STAT_FIELDS
/// (record_fields.h) with their native defaults, 65535 in scatteringValue and
/// the two thresholds, 0 elsewhere. No operation computes them: the host
/// receives these defaults.
struct cSignalStat {
#define KORVANE_DECLARE(nativeDefault, type, name, meaning) type name = nativeDefault;
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
