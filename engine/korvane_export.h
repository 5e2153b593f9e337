// Symbol visibility for the Korvane shared library. Everything is hidden by
// default; only declarations marked KORVANE_API are exported.
#pragma once

#if defined(KORVANE_BUILDING)
#  define KORVANE_API __attribute__((visibility("default")))
#else
#  define KORVANE_API
#endif
