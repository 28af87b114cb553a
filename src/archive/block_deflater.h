// compress2 without its per-call set-up, for the builder's blocks and tables: one deflate stream,
// reset between blocks, gives the same bytes as a fresh compress2 for each block, without
// allocating and clearing zlib's tables each time. Inline, since it runs once per block inside the
// workers' loop.
#pragma once

#include <zlib.h>

#include <climits>

namespace packing {

// One per worker, and one for the tables; never moved, since zlib's state points back at its
// stream.
class BlockDeflater {
  public:
    BlockDeflater() = default;
    ~BlockDeflater() {
        if (level_ != NO_LEVEL) deflateEnd(&stream_);
    }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // compress2's contract: Z_OK with `dest_length` set to the bytes written, Z_BUF_ERROR when
    // `dest` is too small, a zlib error otherwise.
    int compress(unsigned char* dest, unsigned long* dest_length, const unsigned char* source,
                 unsigned long source_length, int level) {
        if (level_ != level) {
            if (level_ != NO_LEVEL) deflateEnd(&stream_);
            stream_ = z_stream{};
            level_ = NO_LEVEL;
            const int result = deflateInit(&stream_, level);
            if (result != Z_OK) return result;
            level_ = level;
        } else if (deflateReset(&stream_) != Z_OK) {
            return Z_STREAM_ERROR;
        }
        stream_.next_in = const_cast<unsigned char*>(source);
        stream_.avail_in = static_cast<uInt>(source_length);
        stream_.next_out = dest;
        stream_.avail_out = static_cast<uInt>(*dest_length);
        const int result = deflate(&stream_, Z_FINISH);
        *dest_length = stream_.total_out;
        return result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
    }

  private:
    static constexpr int NO_LEVEL = INT_MIN;  // no stream yet (-1 is zlib's default level)
    z_stream stream_{};
    int level_ = NO_LEVEL;
};

}  // namespace packing
