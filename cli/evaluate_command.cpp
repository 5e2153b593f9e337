#include "evaluate_command.h"

#include "error.h"
#include "evaluate.h"
#include "standard_streams.h"

namespace korvane_cli {

int RunEvaluate(const EvaluateOptions& options)
{
    using namespace Korvane::io;
    const LabelTable labels = ReadEvaluationLabels(options.labels);
    const std::vector<ResultRow> rows = ReadResults(options.results);
    const Evaluation e = Evaluate(rows, labels, options.threshold);
    if (e.matched == 0) {
        throw InputError(options.results, "no row names a measurement of " + options.labels +
                                              " (PATH:ID for an id_measurement ID, or the measurement itself)");
    }
    WriteStandardOutput(options.json ? EvaluationJson(e) + "\n" : EvaluationText(e));
    return 0;
}

}  // namespace korvane_cli
