// Decoding of one column chunk: its pages, levels and values, into int8
// samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_metadata.h"

namespace Korvane::io::parquet {

/// Buffers one decoding thread reuses from chunk to chunk.
struct ChunkScratch {
    std::vector<uint8_t> page;
    std::vector<uint32_t> levels;
    std::vector<int64_t> values;
    std::vector<int64_t> dictionary;
    std::vector<int8_t> dictionarySamples;  // the dictionary's values as samples
    std::vector<uint8_t> dictionaryOk;      // whether each value is a sample
    std::vector<int8_t> table;              // dictionary samples by index, 2^width entries
};

/// Decodes the `size` bytes of a column chunk (all its pages) into the
/// chunk's `rows` values at `out`. `firstRow` is the file row of the chunk's
/// first value, for messages. Throws FormatError ("row 12: 200 is outside
/// -128..127", "row 3 is null", "SNAPPY page is malformed", "encoding
/// BYTE_STREAM_SPLIT is not supported") on anything it cannot decode.
void DecodeColumnChunk(const Column& column, const ColumnChunk& chunk, const uint8_t* data, size_t size,
                       int64_t rows, int64_t firstRow, int8_t* out, ChunkScratch& scratch);

/// A page's announced uncompressed size may not exceed this many bytes for
/// each value it holds (plus a constant), so that a hostile header cannot
/// make the reader allocate more than the values need.
constexpr size_t kMaxPageBytesPerValue = 16;

}  // namespace Korvane::io::parquet
