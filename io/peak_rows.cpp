#include "peak_rows.h"

#include <charconv>

#include "csv_record.h"

namespace Korvane::io {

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

}  // namespace Korvane::io
