// SignalStat: the host's copy of one phase's signal statistics.
#pragma once

#include <cstdint>

#include "csignalstat.h"
#include "korvane_export.h"
#include "record_fields.h"

namespace Korvane {

/// Signal statistics of one phase, mirroring cSignalStat field by field. The
/// classification leaves the native record at its defaults, so a filled
/// SignalStat holds those (65535 in the three 16-bit unsigned fields).
class KORVANE_API SignalStat {
public:
    /// Every field 0 (unlike cSignalStat, whose defaults Set copies in).
    SignalStat() = default;
    /// Copies all nineteen fields of `st`.
    void Set(const cSignalStat& st);

    // The fields of KORVANE_SIGNAL_STAT_FIELDS (record_fields.h), in that
    // order, each of the native field's width.
#define KORVANE_DECLARE(nativeDefault, type, name, meaning) type name = 0;
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
