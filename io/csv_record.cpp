#include "csv_record.h"

#include <string>

#include "error.h"

namespace Korvane::io {

std::string CsvField(const std::string& field)
{
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                           field.back() == ' ' || field.back() == '\t'));
    if (!quote) {
        return field;
    }
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::vector<CsvRecord> ParseCsvRecords(std::string_view text)
{
    std::vector<CsvRecord> records;
    size_t pos = 0;
    size_t line = 1;
    while (pos < text.size()) {
        CsvRecord record;
        record.line = line;
        record.begin = pos;
        std::string field;
        bool quoted = false;  // the current field was quoted
        bool inQuotes = false;
        bool done = false;
        const auto endField = [&] {
            if (!quoted) {
                const size_t first = field.find_first_not_of(" \t\r");
                const size_t last = field.find_last_not_of(" \t\r");
                field = first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
            }
            record.fields.push_back(std::move(field));
            field.clear();
            quoted = false;
        };
        while (pos < text.size() && !done) {
            const char c = text[pos++];
            if (inQuotes) {
                if (c == '"') {
                    if (pos < text.size() && text[pos] == '"') {
                        field += '"';
                        ++pos;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    if (c == '\n') {
                        ++line;
                    }
                    field += c;
                }
                continue;
            }
            if (c == '"' && !quoted && field.find_first_not_of(" \t") == std::string::npos) {
                field.clear();
                quoted = true;
                inQuotes = true;
            } else if (c == ',') {
                endField();
            } else if (c == '\n') {
                ++line;
                endField();
                done = true;
            } else if (quoted) {
                if (c != ' ' && c != '\t' && c != '\r') {
                    throw FormatError("line " + std::to_string(line) + ": text after a closing quote");
                }
            } else {
                field += c;
            }
        }
        if (!done) {
            endField();
        }
        record.complete = done;
        record.end = pos;
        records.push_back(std::move(record));
    }
    return records;
}

bool IsBlankRecord(const CsvRecord& record)
{
    return record.fields.size() == 1 && record.fields[0].empty();
}

}  // namespace Korvane::io
