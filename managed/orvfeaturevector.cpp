#include "orvfeaturevector.h"

#include <limits>
#include <string>

#include "report_detail.h"
#include "text_output.h"

namespace Korvane {

namespace {

using V = OrvFeatureVector;
using N = cOrvFeatureVector;

// The feature fields in declaration order, paired with their native fields.
template <typename T>
struct FieldPair {
    T V::*managed;
    T N::*native;
};

constexpr FieldPair<uint32_t> kCounts[] = {
    {&V::N_C, &N::N_C},     {&V::N_F, &N::N_F},     {&V::N_p, &N::N_p},
    {&V::N_n, &N::N_n},     {&V::N_near, &N::N_near}, {&V::N_pp, &N::N_pp},
    {&V::N_pn, &N::N_pn},   {&V::N_np, &N::N_np},   {&V::N_nn, &N::N_nn},
    {&V::N_wrp, &N::N_wrp}, {&V::N_wrn, &N::N_wrn},
};

constexpr FieldPair<float> kFloats[] = {
    {&V::R_N_FC, &N::R_N_FC},
    {&V::R_pn, &N::R_pn},
    {&V::R_near, &N::R_near},
    {&V::R_p, &N::R_p},
    {&V::R_n, &N::R_n},
    {&V::R_psr, &N::R_psr},
    {&V::R_spr, &N::R_spr},
    {&V::PLR, &N::PLR},
    {&V::AvgAbsSize, &N::AvgAbsSize},
    {&V::AvgIntervalLen, &N::AvgIntervalLen},
    {&V::AvgNearPeakDistance, &N::AvgNearPeakDistance},
    {&V::AvgSizeRatio, &N::AvgSizeRatio},
};

// The seven report columns.
constexpr uint32_t V::*kReportCounts[] = {&V::N_C,  &V::N_p,  &V::N_n, &V::N_pp,
                                          &V::N_pn, &V::N_np, &V::N_nn};

void Fill(V& v, uint32_t count, float value)
{
    v.idMeasurement = -1;
    v.phase = -1;
    v.annotation = -1;
    for (const auto& f : kCounts) {
        v.*f.managed = count;
    }
    for (const auto& f : kFloats) {
        v.*f.managed = value;
    }
}

}  // namespace

OrvFeatureVector::OrvFeatureVector() : N_med(0)
{
    Clear();
}

void OrvFeatureVector::Set(const cOrvFeatureVector& featureVector)
{
    idMeasurement = featureVector.idMeasurement;
    phase = featureVector.phase;
    annotation = featureVector.annotation;
    for (const auto& f : kCounts) {
        this->*f.managed = featureVector.*f.native;
    }
    for (const auto& f : kFloats) {
        this->*f.managed = featureVector.*f.native;
    }
}

void OrvFeatureVector::Clear()
{
    Fill(*this, 0, 0.0f);
}

void OrvFeatureVector::SetMin()
{
    Fill(*this, 0, std::numeric_limits<float>::min());
}

void OrvFeatureVector::SetMax()
{
    Fill(*this, std::numeric_limits<uint32_t>::max(), std::numeric_limits<float>::max());
}

void OrvFeatureVector::SetMin(const OrvFeatureVector& fv)
{
    for (const auto& f : kCounts) {
        if (this->*f.managed > fv.*f.managed) {
            this->*f.managed = fv.*f.managed;
        }
    }
    for (const auto& f : kFloats) {
        if (this->*f.managed > fv.*f.managed) {
            this->*f.managed = fv.*f.managed;
        }
    }
}

void OrvFeatureVector::SetMax(const OrvFeatureVector& fv)
{
    for (const auto& f : kCounts) {
        if (this->*f.managed < fv.*f.managed) {
            this->*f.managed = fv.*f.managed;
        }
    }
    for (const auto& f : kFloats) {
        if (this->*f.managed < fv.*f.managed) {
            this->*f.managed = fv.*f.managed;
        }
    }
}

void OrvFeatureVector::SetSum(const OrvFeatureVector& fv)
{
    for (const auto& f : kCounts) {
        this->*f.managed += fv.*f.managed;
    }
    for (const auto& f : kFloats) {
        this->*f.managed = static_cast<float>(static_cast<double>(fv.*f.managed) +
                                              static_cast<double>(this->*f.managed));
    }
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
