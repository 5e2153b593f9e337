#include "featurevector_c3p.h"

#include <limits>
#include <string>

#include "field_ops.h"
#include "report_detail.h"
#include "text_output.h"

namespace Korvane {

namespace {

using V = FeatureVector_c3p;

void Start(V& v, uint32_t count, float real)
{
    detail::VisitC3pFeatures(v, v, detail::StartValues{count, real});
}

}  // namespace

FeatureVector_c3p::FeatureVector_c3p()
{
    Clear();
}

void FeatureVector_c3p::Set(const cFeatureVector_c3p& fv)
{
    OrvFeatureVector::Set(fv);
#define KORVANE_COPY(role, type, name, meaning) name = fv.name;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_COPY)
#undef KORVANE_COPY
}

void FeatureVector_c3p::Clear()
{
    OrvFeatureVector::Clear();
    Start(*this, 0, 0.0f);
}

void FeatureVector_c3p::SetMin()
{
    OrvFeatureVector::SetMin();
    Start(*this, 0, std::numeric_limits<float>::min());
}

void FeatureVector_c3p::SetMax()
{
    OrvFeatureVector::SetMax();
    Start(*this, std::numeric_limits<uint32_t>::max(), std::numeric_limits<float>::max());
}

void FeatureVector_c3p::SetMin(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetMin(fv);
    detail::VisitC3pFeatures(*this, fv, detail::FoldMin{});
}

void FeatureVector_c3p::SetMax(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetMax(fv);
    detail::VisitC3pFeatures(*this, fv, detail::FoldMax{});
}

void FeatureVector_c3p::SetSum(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetSum(fv);
    detail::VisitC3pFeatures(*this, fv, detail::FoldSum{});
}

void FeatureVector_c3p::PrintHeader()
{
    detail::EmitText(detail::OrvHeaderText() +
                     "#NearPeakPositive;#NearPeak Negative;#NearPeak Pos Cats;#NearPeak Neg. Cats;"
                     "#AvgPiGPos;#AvgPiGNeg;");
}

void FeatureVector_c3p::Print() const
{
    detail::SelectUserNumericLocale();
    std::string text = detail::OrvRowText(*this);
    detail::AppendText(text, "%d;%d;%d;%d;", static_cast<int32_t>(N_NearPos),
                       static_cast<int32_t>(N_NearNeg), static_cast<int32_t>(N_NearPosCats),
                       static_cast<int32_t>(N_NearNegCats));
    detail::AppendText(text, "%.2f;%.2f;", static_cast<double>(AvgPiGPos),
                       static_cast<double>(AvgPiGNeg));
    detail::EmitText(text);
}

void FeatureVector_c3p::Print(int32_t count) const
{
    detail::SelectUserNumericLocale();
    std::string text = detail::OrvAverageText(*this, count);
    const float fc = static_cast<float>(count);
    detail::AppendText(text, "%.2f;%.2f;%.2f;%.2f;", detail::ReportAverage(N_NearPos, fc),
                       detail::ReportAverage(N_NearNeg, fc),
                       detail::ReportAverage(N_NearPosCats, fc),
                       detail::ReportAverage(N_NearNegCats, fc));
    detail::AppendText(text, "%.2f;%.2f;", detail::ReportAverage(AvgPiGPos, fc),
                       detail::ReportAverage(AvgPiGNeg, fc));
    detail::EmitText(text);
}

void FeatureVector_c3p::Print(const FeatureVector_c3p& minFv, const FeatureVector_c3p& maxFv,
                              const FeatureVector_c3p& sumFv, int32_t count)
{
    OrvFeatureVector::Print(minFv, maxFv, sumFv, count);
}

}  // namespace Korvane
