#include "phaseresolved.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "analysis_rules.h"
#include "classify3p.h"
#include "cpeaklist.h"
#include "float_text.h"
#include "scratch_array.h"
#include "text_output.h"

namespace Korvane {

namespace {

/// Swallows the lines of a call that was asked for none.
class DiscardSink final : public TextSink {
public:
    void Write(std::string_view) override {}
};

}  // namespace

PhaseResolvedResult PhaseResolved::Classify(const int8_t* pData1, const int8_t* pData2,
                                            const int8_t* pData3, uint32_t dataLength,
                                            const PhaseResolvedOptions& options)
{
    const int8_t* const samples[3] = {pData1, pData2, pData3};
    if (dataLength > 0 && std::find(samples, samples + 3, nullptr) != samples + 3) {
        throw std::invalid_argument("PhaseResolved::Classify: null sample buffer");
    }
    if (options.cycles == 0) {
        throw std::invalid_argument("PhaseResolved::Classify: cycles must be at least 1");
    }

    PhaseResolvedResult out;
    ComputePhaseReferences(samples, 3, dataLength, options.cycles, out.reference.data());

    detail::ScratchArray<cPeakList> lists[3];
    cPeakList* const listTable[3] = {&lists[0], &lists[1], &lists[2]};
    PhaseFrames frames[3];
    cFeatureVector_c3p fvArray[3];
    std::unique_ptr<cArray<int32_t>[]> positionArrays;
    cArray<int32_t>* positionTable[3] = {nullptr, nullptr, nullptr};
    const bool positionLines = options.writeText && options.positionLines;
    if (positionLines) {
        positionArrays = std::make_unique<cArray<int32_t>[]>(3);
        for (size_t i = 0; i < 3; ++i) {
            positionTable[i] = &positionArrays[i];
        }
    }
    {
        DiscardSink discard;
        std::unique_ptr<ScopedTextSink> silence;
        if (!options.writeText) {
            silence = std::make_unique<ScopedTextSink>(discard);
        }
        out.result = detail::ClassifySignal_3P(samples, dataLength, 3, fvArray,
                                               positionLines ? positionTable : nullptr,
                                               listTable, frames);
    }

    const bool analysed = out.result != -1.0f;
    for (uint32_t p = 0; p < 3; ++p) {
        out.features[p].Set(fvArray[p]);
        const PhaseFrames& pf = frames[p];
        const uint8_t phase = static_cast<uint8_t>(p + 1);
        for (size_t f = 0; f < pf.level.size(); ++f) {
            out.frames.push_back({phase, static_cast<uint32_t>(f), pf.level[f], pf.scattering[f],
                                  pf.used[f] != 0});
        }
        if (!analysed) {
            continue;
        }
        const cPeakList& list = lists[p];
        out.positions[p].reserve(static_cast<size_t>(list.mCount));
        for (int32_t i = 0; i < list.mCount; ++i) {
            const cPeakRecord& r = list[i];
            const uint32_t frame = static_cast<uint32_t>(r.mOrder / rules::kFrameLength);
            PhaseResolvedPeak row;
            row.phase = phase;
            row.position = r.mOrder;
            row.angle = SampleAngle(static_cast<uint32_t>(r.mOrder), dataLength, options.cycles,
                                    out.reference[p].phi);
            row.size = r.mMaxSize;
            row.frame = frame;
            row.frameLevel = pf.level[frame];
            row.frameScattering = pf.scattering[frame];
            row.windowLevel = r.mAvgFrameValue;
            out.peaks.push_back(row);
            out.positions[p].push_back(r.mOrder);
        }
    }

    if (options.writeText) {
        detail::EmitTextFlushed("Result: " +
                                detail::FormatFloat(out.result, detail::UserDecimalSeparator()) +
                                "\n");
    }
    return out;
}

}  // namespace Korvane
