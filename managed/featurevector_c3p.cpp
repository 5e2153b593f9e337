#include "featurevector_c3p.h"

#include <limits>
#include <string>

#include "report_detail.h"
#include "text_output.h"

namespace Korvane {

namespace {

using V = FeatureVector_c3p;

constexpr uint32_t V::*kCounts[] = {&V::N_NearPos, &V::N_NearNeg, &V::N_NearPosCats,
                                    &V::N_NearNegCats};
constexpr float V::*kFloats[] = {&V::AvgPiGPos, &V::AvgPiGNeg};

void Fill(V& v, uint32_t count, float value)
{
    for (const auto field : kCounts) {
        v.*field = count;
    }
    for (const auto field : kFloats) {
        v.*field = value;
    }
}

}  // namespace

FeatureVector_c3p::FeatureVector_c3p()
{
    Clear();
}

void FeatureVector_c3p::Set(const cFeatureVector_c3p& fv)
{
    OrvFeatureVector::Set(fv);
    N_NearPos = fv.N_NearPos;
    N_NearNeg = fv.N_NearNeg;
    N_NearPosCats = fv.N_NearPosCats;
    N_NearNegCats = fv.N_NearNegCats;
    AvgPiGPos = fv.AvgPiGPos;
    AvgPiGNeg = fv.AvgPiGNeg;
}

void FeatureVector_c3p::Clear()
{
    OrvFeatureVector::Clear();
    Fill(*this, 0, 0.0f);
}

void FeatureVector_c3p::SetMin()
{
    OrvFeatureVector::SetMin();
    Fill(*this, 0, std::numeric_limits<float>::min());
}

void FeatureVector_c3p::SetMax()
{
    OrvFeatureVector::SetMax();
    Fill(*this, std::numeric_limits<uint32_t>::max(), std::numeric_limits<float>::max());
}

void FeatureVector_c3p::SetMin(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetMin(fv);
    for (const auto field : kCounts) {
        if (this->*field > fv.*field) {
            this->*field = fv.*field;
        }
    }
    for (const auto field : kFloats) {
        if (this->*field > fv.*field) {
            this->*field = fv.*field;
        }
    }
}

void FeatureVector_c3p::SetMax(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetMax(fv);
    for (const auto field : kCounts) {
        if (this->*field < fv.*field) {
            this->*field = fv.*field;
        }
    }
    for (const auto field : kFloats) {
        if (this->*field < fv.*field) {
            this->*field = fv.*field;
        }
    }
}

void FeatureVector_c3p::SetSum(const FeatureVector_c3p& fv)
{
    OrvFeatureVector::SetSum(fv);
    for (const auto field : kCounts) {
        this->*field += fv.*field;
    }
    for (const auto field : kFloats) {
        this->*field =
            static_cast<float>(static_cast<double>(fv.*field) + static_cast<double>(this->*field));
    }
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
