// Internal: pieces shared by the report rows of both feature vector classes.
#pragma once

#include <cstdint>
#include <string>

#include "orvfeaturevector.h"

namespace Korvane::detail {

/// The report row texts of the base class, which the derived class extends.
std::string OrvHeaderText();
std::string OrvRowText(const OrvFeatureVector& fv);
std::string OrvAverageText(const OrvFeatureVector& fv, int32_t count);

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
