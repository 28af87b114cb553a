// Inflating a whole zlib stream of known length, as uncompress does, without its per-call set-up:
// every table of every mount and every block read would otherwise allocate and free an inflate
// state (and often its 32 KiB window). Each thread keeps one state, reset for each stream.
//
// With libdeflate (where the build has it) the stream is inflated by it whole: it checks the
// header and the Adler-32 as zlib does, in two thirds of the time. Without it the zlib wrapper is
// taken apart here: its header checked as inflate checks it, the deflate data inflated raw, and
// the Adler-32 of the output compared with the stream's by the vector unit's sum
// (adler32_sum.h), which takes a seventh of zlib's time. Either way bytes after the stream are
// ignored, as uncompress ignores them.
#include "vfs/vfs.h"

#ifdef KWV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>

#include "vfs/adler32_sum.h"
#endif

namespace {

#ifdef KWV_HAVE_LIBDEFLATE

class ReusedInflater {
  public:
    ReusedInflater() = default;
    ~ReusedInflater() {
        if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
    }
    ReusedInflater(const ReusedInflater&) = delete;
    ReusedInflater& operator=(const ReusedInflater&) = delete;

    bool inflate_exactly(const void* compressed, uint32_t compressed_length, void* destination,
                         uint32_t length) {
        if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
        if (decompressor_ == nullptr) return false;
        unsigned char spare = 0;  // somewhere to point for an empty destination
        size_t made = 0;
        return libdeflate_zlib_decompress(decompressor_, compressed, compressed_length,
                                          length != 0 ? destination : &spare, length,
                                          &made) == LIBDEFLATE_SUCCESS &&
               made == length;
    }

  private:
    libdeflate_decompressor* decompressor_ = nullptr;
};

#else

constexpr uint32_t ZLIB_HEADER_SIZE = 2;
constexpr uint32_t ZLIB_TRAILER_SIZE = 4;  // the Adler-32 of the content, most significant first
constexpr int DEFLATE_WINDOW_BITS = 15;

// What inflate accepts of a zlib header: method 8 (deflate), a window of at most 32 KiB, the check
// bits right, and no preset dictionary (uncompress fails on one: it has none to give).
bool is_zlib_header(const unsigned char* header) {
    const unsigned method = header[0] & 0x0F;
    const unsigned window_bits = (header[0] >> 4) + 8;
    const bool preset_dictionary = (header[1] & 0x20) != 0;
    return method == Z_DEFLATED && window_bits <= DEFLATE_WINDOW_BITS &&
           (header[0] * 256u + header[1]) % 31 == 0 && !preset_dictionary;
}

class ReusedInflater {
  public:
    ReusedInflater() = default;
    ~ReusedInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    ReusedInflater(const ReusedInflater&) = delete;
    ReusedInflater& operator=(const ReusedInflater&) = delete;

    bool inflate_exactly(const void* compressed, uint32_t compressed_length, void* destination,
                         uint32_t length) {
        const auto* bytes = static_cast<const unsigned char*>(compressed);
        if (compressed_length < ZLIB_HEADER_SIZE + ZLIB_TRAILER_SIZE || !is_zlib_header(bytes))
            return false;
        if (!ready_) {
            stream_ = z_stream{};
            if (inflateInit2(&stream_, -DEFLATE_WINDOW_BITS) != Z_OK) return false;
            ready_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
            return false;
        }
        // An empty destination still takes one byte, so that a stream making any output is told
        // apart from one making none.
        unsigned char spare = 0;
        stream_.next_in = const_cast<Bytef*>(bytes + ZLIB_HEADER_SIZE);
        stream_.avail_in = compressed_length - ZLIB_HEADER_SIZE;
        stream_.next_out = length != 0 ? static_cast<Bytef*>(destination) : &spare;
        stream_.avail_out = length != 0 ? length : 1;
        if (inflate(&stream_, Z_FINISH) != Z_STREAM_END || stream_.total_out != length ||
            stream_.avail_in < ZLIB_TRAILER_SIZE)
            return false;
        const unsigned char* trailer = stream_.next_in;
        const uint32_t stated = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 |
                                uint32_t{trailer[2]} << 8 | uint32_t{trailer[3]};
        return adler32_update(1, static_cast<const unsigned char*>(destination), length) == stated;
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

#endif

}  // namespace

bool vfs_inflate_block(const void* compressed, uint32_t compressed_length, void* destination,
                       uint32_t length) {
    thread_local ReusedInflater inflater;
    return inflater.inflate_exactly(compressed, compressed_length, destination, length);
}
