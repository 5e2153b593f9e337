#include "peak_rows.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "csv_record.h"
#include "error.h"
#include "jsonl_lines.h"
#include "result_rows.h"

namespace Korvane::io {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

InputError Unreadable(const std::string& path, size_t line)
{
    return InputError(path, "line " + std::to_string(line) + ": not a peak row of korvane batch, so it cannot be resumed");
}

InputError TooFew(const std::string& path, uint64_t found, uint64_t rows)
{
    return InputError(path, "holds " + std::to_string(found) + " peak rows, fewer than the " + std::to_string(rows) +
                                " of the measurements already in the results, so it cannot be resumed");
}

}  // namespace

std::string PeakCsvHeader()
{
    return "measurement,phase,position,angle,size,frame,frame_level,frame_scattering,window_level\n";
}

std::string PeakCsvRows(const std::string& name, const std::vector<Korvane::PhaseResolvedPeak>& peaks)
{
    const std::string field = CsvField(name);
    std::string out;
    out.reserve(peaks.size() * (field.size() + 48));
    char angle[32];
    for (const Korvane::PhaseResolvedPeak& k : peaks) {
        char* end = std::to_chars(angle, angle + sizeof angle, k.angle).ptr;
        out += field;
        out += ',';
        out += std::to_string(k.phase);
        out += ',';
        out += std::to_string(k.position);
        out += ',';
        out.append(angle, static_cast<size_t>(end - angle));
        out += ',';
        out += std::to_string(k.size);
        out += ',';
        out += std::to_string(k.frame);
        out += ',';
        out += std::to_string(k.frameLevel);
        out += ',';
        out += std::to_string(k.frameScattering);
        out += ',';
        out += std::to_string(k.windowLevel);
        out += '\n';
    }
    return out;
}

std::string PeakJsonlRows(const std::string& name, const std::vector<Korvane::PhaseResolvedPeak>& peaks)
{
    // The name is the same on every row: encode it once.
    const std::string prefix = "{\"measurement\":" + JsonText(Json(name)) + ",\"phase\":";
    std::string out;
    out.reserve(peaks.size() * (prefix.size() + 140));
    char angle[32];
    for (const Korvane::PhaseResolvedPeak& k : peaks) {
        char* end = std::to_chars(angle, angle + sizeof angle, k.angle).ptr;
        out += prefix;
        out += std::to_string(k.phase);
        out += ",\"position\":";
        out += std::to_string(k.position);
        out += ",\"angle\":";
        out.append(angle, static_cast<size_t>(end - angle));
        out += ",\"size\":";
        out += std::to_string(k.size);
        out += ",\"frame\":";
        out += std::to_string(k.frame);
        out += ",\"frame_level\":";
        out += std::to_string(k.frameLevel);
        out += ",\"frame_scattering\":";
        out += std::to_string(k.frameScattering);
        out += ",\"window_level\":";
        out += std::to_string(k.windowLevel);
        out += "}\n";
    }
    return out;
}

ExistingPeaks ReadPeakRows(const std::string& path, std::string_view text, ResultsFormat format, uint64_t rows,
                           const std::function<void(uint32_t phase, double angle, int32_t size)>& each)
{
    ExistingPeaks existing;
    uint64_t found = 0;
    if (format == ResultsFormat::Csv) {
        std::vector<CsvRecord> records;
        try {
            records = ParseCsvRecords(text);
        } catch (const FormatError& e) {
            throw InputError(path, e.what());
        }
        if (records.empty() || !records[0].complete) {
            if (rows != 0) {
                throw TooFew(path, 0, rows);
            }
            return existing;  // nothing, or a torn header: start again
        }
        if (records[0].fields != ParseCsvRecords(PeakCsvHeader())[0].fields) {
            throw InputError(path, "its columns are not those of a peak table, so it cannot be resumed");
        }
        existing.hasHeader = true;
        existing.keepBytes = records[0].end;
        for (size_t r = 1; r < records.size() && records[r].complete && found < rows; ++r) {
            const CsvRecord& record = records[r];
            if (IsBlankRecord(record)) {
                existing.keepBytes = record.end;
                continue;
            }
            uint32_t phase = 0;
            double angle = 0.0;
            int32_t size = 0;
            if (record.fields.size() != 9 || !ParseNumber(record.fields[1], phase) ||
                !ParseNumber(record.fields[3], angle) || !ParseNumber(record.fields[4], size)) {
                throw Unreadable(path, record.line);
            }
            each(phase, angle, size);
            ++found;
            existing.keepBytes = record.end;
        }
    } else {
        JsonlLines lines(text);
        std::string_view row;
        while (found < rows && lines.Next(row)) {
            if (JsonlLines::IsBlank(row)) {
                existing.keepBytes = lines.End();
                continue;
            }
            const Json doc = Json::parse(row, nullptr, false);
            if (!doc.is_object() || !doc.contains("phase") || !doc["phase"].is_number_unsigned() ||
                !doc.contains("angle") || !doc["angle"].is_number() || !doc.contains("size") ||
                !doc["size"].is_number_integer()) {
                throw Unreadable(path, lines.Line());
            }
            each(doc["phase"].get<uint32_t>(), doc["angle"].get<double>(), doc["size"].get<int32_t>());
            ++found;
            existing.keepBytes = lines.End();
        }
    }
    if (found < rows) {
        throw TooFew(path, found, rows);
    }
    return existing;
}

}  // namespace Korvane::io
