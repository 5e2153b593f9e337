#include "command_inputs.h"

namespace korvane_cli {

UsageError NotAMeasurementInput(const std::string& input)
{
    return UsageError(std::string("each INPUT must be ") + Korvane::io::NotAnInput::Kinds() + ", not " + input);
}

std::vector<Korvane::io::BatchItem> ExpandCommandInputs(const std::vector<std::string>& inputs, bool recursive,
                                                        const Korvane::io::OpenOptions& open,
                                                        const Korvane::io::MeasurementFormat* fileFormat)
{
    try {
        return Korvane::io::ExpandInputs(inputs, recursive, open, fileFormat);
    } catch (const Korvane::io::NotAnInput& e) {
        throw NotAMeasurementInput(e.Input());
    }
}

}  // namespace korvane_cli
