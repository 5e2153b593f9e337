// CSV records as the batch writes and reads them (result files, manifests):
// fields separated by commas, double-quoted when they hold a comma, a quote,
// a line end or surrounding blanks ("" is a quote inside).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::io {

/// `field` as a CSV field: as is, or double-quoted when it must be.
///
///     CsvField("a,b") == "\"a,b\""; CsvField("plain") == "plain"
std::string CsvField(const std::string& field);

/// One record of a CSV text.
struct CsvRecord {
    std::vector<std::string> fields;
    size_t line = 0;       // of its first character, from 1
    size_t begin = 0;      // byte offsets in the text
    size_t end = 0;        // after its line end
    bool complete = false; // ended by a line end
};

/// Splits `text` into records. Unquoted fields lose surrounding blanks; a CR
/// before a line end is dropped. The last record is incomplete when the text
/// does not end with a line end (outside quotes). Throws FormatError
/// ("line N: text after a closing quote").
std::vector<CsvRecord> ParseCsvRecords(std::string_view text);

/// A record of one empty field: a blank line.
bool IsBlankRecord(const CsvRecord& record);

}  // namespace Korvane::io
