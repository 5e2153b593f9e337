#include "orvfeaturevector.h"

#include <limits>
#include <string>

#include "field_ops.h"
#include "report_detail.h"
#include "text_output.h"

namespace Korvane {

namespace {

using V = OrvFeatureVector;

// The seven report columns.
constexpr uint32_t V::*kReportCounts[] = {&V::N_C,  &V::N_p,  &V::N_n, &V::N_pp,
                                          &V::N_pn, &V::N_np, &V::N_nn};

void Start(V& v, uint32_t count, float real)
{
#define KORVANE_RESET(role, type, name, meaning) KORVANE_FIELD_ROLE(role, v.name = -1;, , )
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_RESET)
#undef KORVANE_RESET
    detail::VisitOrvFeatures(v, v, detail::StartValues{count, real});
}

}  // namespace

OrvFeatureVector::OrvFeatureVector()
{
    Clear();
}

void OrvFeatureVector::Set(const cOrvFeatureVector& featureVector)
{
#define KORVANE_COPY(role, type, name, meaning) \
    KORVANE_FIELD_ROLE(role, name = featureVector.name;, name = featureVector.name;, )
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_COPY)
#undef KORVANE_COPY
}

void OrvFeatureVector::Clear()
{
    Start(*this, 0, 0.0f);
}

void OrvFeatureVector::SetMin()
{
    Start(*this, 0, std::numeric_limits<float>::min());
}

void OrvFeatureVector::SetMax()
{
    Start(*this, std::numeric_limits<uint32_t>::max(), std::numeric_limits<float>::max());
}

void OrvFeatureVector::SetMin(const OrvFeatureVector& fv)
{
    detail::VisitOrvFeatures(*this, fv, detail::FoldMin{});
}

void OrvFeatureVector::SetMax(const OrvFeatureVector& fv)
{
    detail::VisitOrvFeatures(*this, fv, detail::FoldMax{});
}

void OrvFeatureVector::SetSum(const OrvFeatureVector& fv)
{
    detail::VisitOrvFeatures(*this, fv, detail::FoldSum{});
}

namespace detail {

std::string OrvHeaderText()
{
    return "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;";
}

std::string OrvRowText(const OrvFeatureVector& fv)
{
    std::string text;
    for (const auto field : kReportCounts) {
        AppendText(text, "%d;", static_cast<int32_t>(fv.*field));
    }
    return text;
}

std::string OrvAverageText(const OrvFeatureVector& fv, int32_t count)
{
    const float fc = static_cast<float>(count);
    std::string text;
    for (const auto field : kReportCounts) {
        AppendText(text, "%.2f;", ReportAverage(fv.*field, fc));
    }
    return text;
}

}  // namespace detail

void OrvFeatureVector::PrintHeader()
{
    detail::EmitText(detail::OrvHeaderText());
}

void OrvFeatureVector::Print() const
{
    detail::EmitText(detail::OrvRowText(*this));
}

void OrvFeatureVector::Print(int32_t count) const
{
    detail::SelectUserNumericLocale();
    detail::EmitText(detail::OrvAverageText(*this, count));
}

void OrvFeatureVector::Print(const OrvFeatureVector& fvMin, const OrvFeatureVector& fvMax,
                             const OrvFeatureVector& fvSum, int32_t count)
{
    static constexpr const char* kFormats[] = {
        "#Peak: %d-%d: %.2f\n",          "#Peak Pos: %d-%d: %.2f\n",
        "#Peak Neg: %d-%d: %.2f\n",      "#Peak Pos: Pos %d-%d: %.2f\n",
        "#Peak Pos: Neg %d-%d: %.2f\n",  "#Peak Neg: Pos %d-%d: %.2f\n",
        "#Peak Neg: Neg %d-%d: %.2f\n",
    };
    const float fc = static_cast<float>(count);
    for (size_t i = 0; i < 7; ++i) {
        const auto field = kReportCounts[i];
        detail::EmitText(detail::FormatText(kFormats[i], static_cast<int32_t>(fvMin.*field),
                                            static_cast<int32_t>(fvMax.*field),
                                            detail::ReportAverage(fvSum.*field, fc)));
    }
}

}  // namespace Korvane
