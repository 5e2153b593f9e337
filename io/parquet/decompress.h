// Page decompression through the system's codec libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_metadata.h"

namespace Korvane::io::parquet {

/// Decompresses `size` bytes at `src` into exactly `outSize` bytes at `dst`.
/// Throws FormatError when the data is malformed or decompresses to more or
/// fewer bytes than announced; never writes past dst + outSize.
void Decompress(Codec codec, const uint8_t* src, size_t size, uint8_t* dst, size_t outSize);

}  // namespace Korvane::io::parquet
