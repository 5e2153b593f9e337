// The C++ side of the C interface test: the same operations through the C++ API.
#include "c_api_reference.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Korvane/Korvane.h>
#include <OrvFFT/OrvFFT.h>

#include "demo_measurement.h"

namespace {

struct Collect : Korvane::TextSink {
    std::string text;
    void Write(std::string_view line) override { text += line; }
};

char* Dup(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The conversions, field by field as record_fields.h lists them.
korvane_peak_record ToC(const Korvane::PeakRecord& r)
{
    korvane_peak_record c{};
#define X(type, name, getter, setter, meaning) c.name = r.getter();
    KORVANE_PEAK_RECORD_FIELDS(X)
#undef X
    return c;
}

Korvane::PeakRecord ToCpp(const korvane_peak_record& c)
{
    Korvane::PeakRecord r;
#define X(type, name, getter, setter, meaning) r.setter(c.name);
    KORVANE_PEAK_RECORD_FIELDS(X)
#undef X
    return r;
}

void ToC(const Korvane::FeatureVector_c3p& v, korvane_feature_vector_c3p& c)
{
#define X(role, type, name, meaning) c.base.name = v.name;
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(X)
#undef X
#define X(role, type, name, meaning) c.name = v.name;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(X)
#undef X
}

void ToCpp(const korvane_feature_vector_c3p& c, Korvane::FeatureVector_c3p& v)
{
#define X(role, type, name, meaning) v.name = c.base.name;
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(X)
#undef X
#define X(role, type, name, meaning) v.name = c.name;
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(X)
#undef X
}

}  // namespace

extern "C" {

void ref_demo_measurement(uint32_t samplesPerPhase, const int8_t* phases[3])
{
    static std::vector<std::array<std::vector<int8_t>, 3>> kept;
    kept.push_back(Korvane::io::MakeDemoMeasurement(samplesPerPhase));
    for (int p = 0; p < 3; ++p) {
        phases[p] = kept.back()[p].data();
    }
}

float ref_classify(const int8_t* const phases[3], uint32_t length, korvane_feature_vector_c3p fv[3],
                   int32_t counts[3], int32_t* positions[3], char** text)
{
    Collect collect;
    Korvane::FeatureVector_c3p features[3];
    Korvane::SignalStat stats[3];
    std::vector<int32_t> lists[3];
    float result;
    {
        Korvane::ScopedTextSink guard(collect);
        result = Korvane::PeakClassifier::ClassifySignal_3Phases(
            phases[0], phases[1], phases[2], length, features, stats, lists[0], lists[1],
            lists[2], true);
    }
    for (int p = 0; p < 3; ++p) {
        ToC(features[p], fv[p]);
        counts[p] = static_cast<int32_t>(lists[p].size());
        std::copy(lists[p].begin(), lists[p].end(), positions[p]);
    }
    *text = Dup(collect.text);
    return result;
}

int32_t ref_classify_pl(const int8_t* data, int32_t length, korvane_peak_record* peaks,
                        int32_t* count, char** text)
{
    Collect collect;
    std::vector<Korvane::PeakRecord> list;
    bool fault;
    {
        Korvane::ScopedTextSink guard(collect);
        fault = Korvane::PeakClassifier::ClassifySignalPl(data, length, list);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        peaks[i] = ToC(list[i]);
    }
    *count = static_cast<int32_t>(list.size());
    *text = Dup(collect.text);
    return fault ? 1 : 0;
}

void ref_histogram(const korvane_peak_record* peaks, uint32_t count,
                   korvane_peak_dist_histogram* histogram)
{
    std::vector<Korvane::PeakRecord> list;
    for (uint32_t i = 0; i < count; ++i) {
        list.push_back(ToCpp(peaks[i]));
    }
    const Korvane::PeakDistHistogram h = Korvane::PeakClassifier::BuildPeakDistHistogram(list);
    for (size_t j = 0; j < 10; ++j) {
        histogram->bins[j] = h.bins[j];
    }
    histogram->nMidRangeDist = h.nMidRangeDist;
    histogram->nFarDist = h.nFarDist;
    histogram->avgAbsSize = h.avgAbsSize;
    histogram->nearPeaks = h.nearPeaks;
    histogram->nearPeakRatio = h.nearPeakRatio;
}

char* ref_report(const korvane_feature_vector_c3p* fv, int32_t count,
                 const korvane_peak_record* record)
{
    Collect collect;
    Korvane::FeatureVector_c3p v;
    ToCpp(*fv, v);
    {
        Korvane::ScopedTextSink guard(collect);
        Korvane::FeatureVector_c3p::PrintHeader();
        v.Print();
        v.Print(count);
        Korvane::FeatureVector_c3p::Print(v, v, v, count);
        ToCpp(*record).Print();
    }
    return Dup(collect.text);
}

void ref_test_spectrum(uint32_t size, int8_t* signal)
{
    OrvFFT::OrvFFT::Test(size, signal);
}

}  // extern "C"
