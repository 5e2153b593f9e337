#include "peakclassifier.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "analysis_rules.h"
#include "cpeakclassifier.h"
#include "cpeakextractor.h"
#include "cpeaklist.h"
#include "float_text.h"
#include "peakextractor.h"
#include "scratch_array.h"
#include "text_output.h"

// The public header states the number of bins on its own.
static_assert(std::tuple_size_v<decltype(Korvane::PeakDistHistogram::bins)> ==
              Korvane::rules::kDistRangeCount);

namespace Korvane {

bool PeakClassifier::ClassifySignalPl(const int8_t* pData, int32_t dataLength,
                                      std::vector<PeakRecord>& pPeakList)
{
    if (pData == nullptr && dataLength > 0) {
        throw std::invalid_argument("ClassifySignalPl: null sample buffer");
    }
    cPeakExtractor extractor;
    detail::ScratchArray<cPeakList> list;
    extractor.ExtractPeaksPL(pData, dataLength, &list, true);
    const bool fault = list.mCount >= rules::kFaultPulseCount;
    PeakExtractor::ConvertPeakLists(pPeakList, list);
    detail::EmitTextFlushed(
        detail::FormatText("Fault: %d; #Peaks: %d\n", fault ? 1 : 0, list.mCount));
    return fault;
}

float PeakClassifier::ClassifySignal_3Phases(const int8_t* pData1, const int8_t* pData2,
                                             const int8_t* pData3, uint32_t dataLength,
                                             std::span<FeatureVector_c3p> fvArray_dnet,
                                             std::span<SignalStat> sigStatArray_dnet,
                                             std::vector<int32_t>& p1PeakList,
                                             std::vector<int32_t>& p2PeakList,
                                             std::vector<int32_t>& p3PeakList,
                                             bool resultPeakListGenerate)
{
    if (fvArray_dnet.size() < 3 || sigStatArray_dnet.size() < 3) {
        throw std::out_of_range(
            "ClassifySignal_3Phases: fewer than three feature vectors or signal statistics");
    }
    const int8_t* const samples[3] = {pData1, pData2, pData3};
    if (dataLength > 0 && std::find(samples, samples + 3, nullptr) != samples + 3) {
        throw std::invalid_argument("ClassifySignal_3Phases: null sample buffer");
    }

    cFeatureVector_c3p fvArray[3];
    cSignalStat sigStatArray[3];
    std::string text;
    std::unique_ptr<cArray<int32_t>[]> positions;
    cArray<int32_t>* peakLists[3] = {nullptr, nullptr, nullptr};
    if (resultPeakListGenerate) {
        positions = std::make_unique<cArray<int32_t>[]>(3);
        for (size_t i = 0; i < 3; ++i) {
            peakLists[i] = &positions[i];
        }
    }

    const float result = cPeakClassifier::ClassifySignal_3P(
        samples, dataLength, 3, fvArray, sigStatArray,
        resultPeakListGenerate ? peakLists : nullptr, text);

    for (size_t i = 0; i < 3; ++i) {
        fvArray_dnet[i].Set(fvArray[i]);
        sigStatArray_dnet[i].Set(sigStatArray[i]);
    }
    if (resultPeakListGenerate) {
        PeakExtractor::ConvertPeakLists(peakLists, p1PeakList, p2PeakList, p3PeakList);
    }
    detail::EmitText(text);
    PrintResult(result);
    return result;
}

void PeakClassifier::PrintResult(float result)
{
    detail::EmitTextFlushed("Result: " +
                            detail::FormatFloat(result, detail::UserDecimalSeparator()) + "\n");
}

float PeakClassifier::ClassifySignal_3Phases(const int8_t* const* pData, uint32_t dataLength,
                                             uint32_t signalCount, cFeatureVector_c3p* fvArray,
                                             cSignalStat* sigStatArray,
                                             cArray<int32_t>** resultPeakList)
{
    std::string text;
    return cPeakClassifier::ClassifySignal_3P(pData, dataLength, signalCount, fvArray,
                                              sigStatArray, resultPeakList, text);
}

void PeakClassifier::BuildPeakDistHistogram(const std::vector<PeakRecord>& pPeakList,
                                            int32_t* histogram)
{
    const PeakDistHistogram result = BuildPeakDistHistogram(pPeakList);
    if (histogram != nullptr) {
        std::copy(result.bins.begin(), result.bins.end(), histogram);
    }
}

PeakDistHistogram PeakClassifier::BuildPeakDistHistogram(const std::vector<PeakRecord>& pPeakList)
{
    cPeakClassifier classifier;
    detail::ScratchArray<cPeakList> list;
    PeakExtractor::ConvertPeakLists(list, pPeakList);

    PeakDistHistogram result;
    classifier.BuildPeakDistHistogram(&list, result.nMidRangeDist, result.nFarDist,
                                      result.avgAbsSize, result.nearPeaks, result.nearPeakRatio,
                                      false);
    for (int32_t j = 0; j < rules::kDistRangeCount; ++j) {
        result.bins[static_cast<size_t>(j)] = classifier.GetBin(j);
    }
    return result;
}

}  // namespace Korvane
