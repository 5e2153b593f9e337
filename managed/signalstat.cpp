#include "signalstat.h"

namespace Korvane {

void SignalStat::Set(const cSignalStat& st)
{
#define KORVANE_COPY(nativeDefault, type, name, meaning) name = st.name;
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_COPY)
#undef KORVANE_COPY
}

}  // namespace Korvane
