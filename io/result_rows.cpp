#include "result_rows.h"

#include <charconv>
#include <cmath>

#include "csv_record.h"
#include "phase_fields.h"

namespace Korvane::io {

using Json = nlohmann::ordered_json;

double ShortestFloat(float value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double shortest = 0.0;
    const auto [ptr, ec2] = std::from_chars(buffer, end, shortest);
    if (ec != std::errc() || ec2 != std::errc()) {
        return static_cast<double>(value);  // NaN and infinities
    }
    return shortest;
}

std::string FloatText(float value)
{
    return Json(ShortestFloat(value)).dump();
}

std::string ResultText(float value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0.0f ? "-Infinity" : "Infinity";
    }
    if (value == 0.0f) {
        return "0";  // and negative zero
    }
    // The general form of seven digits switches to an exponent where the
    // result line does (below 1E-04, from 1E+07).
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7).ptr;
    std::string text(buffer, end);
    if (const size_t e = text.find('e'); e != std::string::npos) {
        text[e] = 'E';
    }
    return text;
}

std::string JsonText(const Json& value)
{
    // Names and messages are file paths, which need not be UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json PhasesJson(const std::array<Korvane::FeatureVector_c3p, 3>& features,
                const std::array<std::vector<int32_t>, 3>& positions, bool withPositions)
{
    Json phases = Json::array();
    for (size_t p = 0; p < 3; ++p) {
        const Korvane::FeatureVector_c3p& fv = features[p];
        Json phase;
        phase["phase"] = p + 1;
        for (const PhaseField& field : kPhaseFields) {
            const std::string key(field.name);
            if (field.IsCount()) {
                phase[key] = fv.*field.count;
            } else {
                phase[key] = ShortestFloat(fv.*field.value);
            }
        }
        if (withPositions) {
            phase["positions"] = positions[p];
        }
        phases.push_back(std::move(phase));
    }
    return phases;
}

namespace {

// A double as the rows write it: the shortest decimal that reads back exactly.
std::string DoubleText(double value)
{
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

void AddReferenceJson(Json& phases, const std::array<Korvane::PhaseReference, 3>& reference)
{
    for (size_t p = 0; p < 3 && p < phases.size(); ++p) {
        phases[p]["phi"] = reference[p].phi;
        phases[p]["amplitude"] = reference[p].amplitude;
    }
}

std::string JsonlRow(const std::string& name, const Classified& c, bool positions,
                     const std::optional<MeasurementLabels>& labels, const MeasurementSources& sources)
{
    Json row;
    row["measurement"] = name;
    if (c.ok) {
        row["result"] = ShortestFloat(c.result);
        row["phases"] = PhasesJson(c.features, c.positions, positions);
        if (c.reference) {
            AddReferenceJson(row["phases"], *c.reference);
        }
    } else {
        row["result"] = nullptr;
        row["error"] = c.error;
    }
    if (labels) {
        row["label"] = labels->label;
        row["P1_target"] = labels->targets[0];
        row["P2_target"] = labels->targets[1];
        row["P3_target"] = labels->targets[2];
    }
    if (!sources.files.empty()) {
        row["sources"] = sources.files;
        if (sources.index != 0) {
            row["source_index"] = sources.index;
        }
    }
    return JsonText(row) + "\n";
}

std::string CsvHeader(bool positions, bool labelColumns, bool reference)
{
    std::string header = "measurement,result";
    for (int p = 1; p <= 3; ++p) {
        const std::string prefix = ",P" + std::to_string(p) + "_";
        for (const PhaseField& field : kPhaseFields) {
            header += prefix;
            header += field.name;
        }
    }
    if (reference) {
        header += ",P1_phi,P2_phi,P3_phi,P1_amplitude,P2_amplitude,P3_amplitude";
    }
    if (positions) {
        for (int p = 1; p <= 3; ++p) {
            header += ",P" + std::to_string(p) + "_positions";
        }
    }
    if (labelColumns) {
        header += ",label,P1_target,P2_target,P3_target";
    }
    return header + ",error\n";
}

std::string CsvRow(const std::string& name, const Classified& c, bool positions, bool labelColumns,
                   const std::optional<MeasurementLabels>& labels, bool reference)
{
    std::string labelFields;
    if (labelColumns && labels) {
        for (int v : {labels->label, labels->targets[0], labels->targets[1], labels->targets[2]}) {
            labelFields += ',';
            labelFields += std::to_string(v);
        }
    } else if (labelColumns) {
        labelFields = ",,,,";
    }
    std::string row = CsvField(name);
    if (c.ok) {
        row += ',';
        row += FloatText(c.result);
        for (const Korvane::FeatureVector_c3p& fv : c.features) {
            for (const PhaseField& field : kPhaseFields) {
                row += ',';
                row += field.IsCount() ? std::to_string(fv.*field.count) : FloatText(fv.*field.value);
            }
        }
        if (reference) {
            for (size_t p = 0; p < 3; ++p) {
                row += ',';
                row += c.reference ? DoubleText((*c.reference)[p].phi) : std::string();
            }
            for (size_t p = 0; p < 3; ++p) {
                row += ',';
                row += c.reference ? DoubleText((*c.reference)[p].amplitude) : std::string();
            }
        }
        if (positions) {
            for (const std::vector<int32_t>& list : c.positions) {
                row += ',';
                for (size_t k = 0; k < list.size(); ++k) {
                    if (k != 0) {
                        row += ' ';
                    }
                    row += std::to_string(list[k]);
                }
            }
        }
        row += labelFields;
        row += ",";
    } else {
        // Empty fields for the result, the features, the references and the
        // positions, the labels, then the error.
        row.append(1 + 3 * kPhaseFields.size() + (reference ? 6 : 0) + (positions ? 3 : 0), ',');
        row += labelFields;
        row += ',';
        row += CsvField(c.error);
    }
    return row + "\n";
}

}  // namespace Korvane::io
