// The content hash that makes every re-ingest of the same bytes idempotent.
#pragma once

#include <string>
#include <string_view>

namespace Korvane::service {

/// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits (OpenSSL's
/// libcrypto). Throws std::runtime_error if the library fails.
///
///     Sha256Hex("abc");   // "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
std::string Sha256Hex(std::string_view bytes);

}  // namespace Korvane::service
