// The INPUTs of the commands that read many measurements (batch, prpd,
// convert), expanded as the io library does, with the tool's usage errors.
#pragma once

#include <string>
#include <vector>

#include "inputs.h"
#include "measurement_formats.h"
#include "usage_error.h"

namespace korvane_cli {

/// The usage error of an INPUT that is no measurement:
/// "each INPUT must be KINDS, not INPUT".
UsageError NotAMeasurementInput(const std::string& input);

/// The measurements of a command's INPUTs, as Korvane::io::ExpandInputs
/// gives them. Throws NotAMeasurementInput for an INPUT that is no
/// measurement, InputError for a file at fault.
std::vector<Korvane::io::BatchItem> ExpandCommandInputs(const std::vector<std::string>& inputs, bool recursive,
                                                        const Korvane::io::OpenOptions& open,
                                                        const Korvane::io::MeasurementFormat* fileFormat);

}  // namespace korvane_cli
