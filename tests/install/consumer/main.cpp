// A host program built against the installed libraries.
#include <Korvane/Korvane.h>
#include <OrvFFT/OrvFFT.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main()
{
    // Shorter than one frame: the measurement cannot be analysed.
    const std::vector<int8_t> phase(100, 1);
    Korvane::FeatureVector_c3p features[3];
    Korvane::SignalStat stats[3];
    std::vector<int32_t> p1, p2, p3;
    const float result = Korvane::PeakClassifier::ClassifySignal_3Phases(
        phase.data(), phase.data(), phase.data(), static_cast<uint32_t>(phase.size()), features,
        stats, p1, p2, p3, false);

    std::vector<Korvane::PeakRecord> pulses;
    const bool fault = Korvane::PeakClassifier::ClassifySignalPl(
        phase.data(), static_cast<int32_t>(phase.size()), pulses);

    const int8_t input[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    int8_t output[8] = {};
    OrvFFT::OrvFFT::FilterFrequencies(8, input, output, 2, 2);
    std::printf("filter:");
    for (const int8_t s : output) {
        std::printf(" %d", s);
    }
    std::printf("\n");

    if (result != -1.0f || fault || !pulses.empty()) {
        std::printf("unexpected result\n");
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
