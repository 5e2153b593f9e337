// Internal: pieces shared by the report rows of both feature vector classes.
#pragma once

#include <clocale>
#include <cstdint>

namespace Korvane::detail {

/// Selects the user's default numeric locale for the whole process; a locale
/// that is not installed leaves the current one. The result is not needed.
inline void SetReportNumericLocale()
{
    std::setlocale(LC_NUMERIC, "");
}

/// A report average: the field through single precision, divided in double
/// precision by `count`, which went through single precision too.
inline double ReportAverage(uint32_t field, float count)
{
    return static_cast<double>(static_cast<float>(field)) / static_cast<double>(count);
}

inline double ReportAverage(float field, float count)
{
    return static_cast<double>(field) / static_cast<double>(count);
}

}  // namespace Korvane::detail
