#include "decompress.h"

#include <climits>
#include <memory>
#include <string>

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "error.h"

namespace Korvane::io::parquet {

namespace {

[[noreturn]] void Fail(Codec codec, const std::string& why)
{
    throw FormatError(std::string(CodecName(codec)) + " page " + why);
}

void Gunzip(const uint8_t* src, size_t size, uint8_t* dst, size_t outSize)
{
    z_stream z{};
    // 15 + 32: a gzip or zlib stream, detected from its header.
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        Fail(Codec::Gzip, "cannot be decompressed (zlib failed to start)");
    }
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    size_t inLeft = size;
    size_t outLeft = outSize;
    const uint8_t* in = src;
    uint8_t* out = dst;
    for (;;) {
        const auto inChunk = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
        // One byte of room beyond the announced size (into a scratch byte)
        // would be needed to tell "more than announced"; instead a stream
        // that has not ended when the output is full is too long.
        const auto outChunk = static_cast<uInt>(std::min<size_t>(outLeft, UINT_MAX));
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = inChunk;
        z.next_out = out;
        z.avail_out = outChunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t usedIn = inChunk - z.avail_in;
        const size_t usedOut = outChunk - z.avail_out;
        in += usedIn;
        inLeft -= usedIn;
        out += usedOut;
        outLeft -= usedOut;
        if (rc == Z_STREAM_END) {
            // Concatenated gzip members continue the data.
            if (inLeft > 0 && outLeft > 0) {
                if (inflateReset(&z) != Z_OK) {
                    Fail(Codec::Gzip, "is malformed");
                }
                continue;
            }
            break;
        }
        if (rc == Z_BUF_ERROR && outLeft == 0) {
            Fail(Codec::Gzip, "decompresses to more than the " + std::to_string(outSize) + " bytes announced");
        }
        if (rc != Z_OK) {
            Fail(Codec::Gzip, "is malformed");
        }
        if (usedIn == 0 && usedOut == 0) {
            if (outLeft == 0) {
                Fail(Codec::Gzip, "decompresses to more than the " + std::to_string(outSize) + " bytes announced");
            }
            Fail(Codec::Gzip, "ends early");
        }
    }
    if (outLeft != 0) {
        Fail(Codec::Gzip, "decompresses to fewer than the " + std::to_string(outSize) + " bytes announced");
    }
}

}  // namespace

void Decompress(Codec codec, const uint8_t* src, size_t size, uint8_t* dst, size_t outSize)
{
    // The messages are built only on failure: a column decompresses dozens
    // of pages.
    const auto more = [outSize] {
        return "decompresses to more than the " + std::to_string(outSize) + " bytes announced";
    };
    const auto other = [outSize] {
        return "does not decompress to the " + std::to_string(outSize) + " bytes announced";
    };
    switch (codec) {
    case Codec::Uncompressed:
        if (size != outSize) {
            Fail(codec, "holds " + std::to_string(size) + " bytes, " + std::to_string(outSize) + " announced");
        }
        std::copy(src, src + size, dst);
        return;
    case Codec::Snappy: {
        size_t n = 0;
        const char* s = reinterpret_cast<const char*>(src);
        if (!snappy::GetUncompressedLength(s, size, &n)) {
            Fail(codec, "is malformed");
        }
        if (n > outSize) {
            Fail(codec, more());
        }
        if (n != outSize) {
            Fail(codec, other());
        }
        if (!snappy::RawUncompress(s, size, reinterpret_cast<char*>(dst))) {
            Fail(codec, "is malformed");
        }
        return;
    }
    case Codec::Gzip:
        Gunzip(src, size, dst, outSize);
        return;
    case Codec::Zstd: {
        // One decompression context per thread, kept between pages.
        struct FreeContext {
            void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
        };
        thread_local std::unique_ptr<ZSTD_DCtx, FreeContext> context(ZSTD_createDCtx());
        if (!context) {
            Fail(codec, "cannot be decompressed (no memory for its context)");
        }
        const size_t n = ZSTD_decompressDCtx(context.get(), dst, outSize, src, size);
        if (ZSTD_isError(n)) {
            if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall) {
                Fail(codec, more());
            }
            Fail(codec, std::string("is malformed (") + ZSTD_getErrorName(n) + ")");
        }
        if (n != outSize) {
            Fail(codec, other());
        }
        return;
    }
    case Codec::Lz4Raw: {
        if (size > INT_MAX || outSize > INT_MAX) {
            Fail(codec, "is too large");
        }
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                          static_cast<int>(size), static_cast<int>(outSize));
        if (n < 0) {
            Fail(codec, "is malformed or " + more());
        }
        if (static_cast<size_t>(n) != outSize) {
            Fail(codec, other());
        }
        return;
    }
    case Codec::Brotli: {
        size_t n = outSize;
        const BrotliDecoderResult rc = BrotliDecoderDecompress(size, src, &n, dst);
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            Fail(codec, more());
        }
        if (rc != BROTLI_DECODER_RESULT_SUCCESS) {
            Fail(codec, "is malformed");
        }
        if (n != outSize) {
            Fail(codec, other());
        }
        return;
    }
    case Codec::Lzo:
    case Codec::Lz4:
        break;
    }
    Fail(codec, "compression is not supported");
}

}  // namespace Korvane::io::parquet
