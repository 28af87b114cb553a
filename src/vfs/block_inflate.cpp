// Inflating a whole zlib stream of known length, as uncompress does, without its per-call set-up:
// every table of every mount and every block read would otherwise allocate and free an inflate
// state (and often its 32 KiB window). Each thread keeps one state, reset for each stream.
#include <zlib.h>

#include "vfs/vfs.h"

namespace {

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
        if (!ready_) {
            stream_ = z_stream{};
            if (inflateInit(&stream_) != Z_OK) return false;
            ready_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
            return false;
        }
        // An empty destination still takes one byte, so that a stream making any output is told
        // apart from one making none.
        unsigned char spare = 0;
        stream_.next_in = static_cast<Bytef*>(const_cast<void*>(compressed));
        stream_.avail_in = compressed_length;
        stream_.next_out = length != 0 ? static_cast<Bytef*>(destination) : &spare;
        stream_.avail_out = length != 0 ? length : 1;
        // Bytes after the end of the stream are ignored, as uncompress ignores them.
        return inflate(&stream_, Z_FINISH) == Z_STREAM_END && stream_.total_out == length;
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

bool vfs_inflate_block(const void* compressed, uint32_t compressed_length, void* destination,
                       uint32_t length) {
    thread_local ReusedInflater inflater;
    return inflater.inflate_exactly(compressed, compressed_length, destination, length);
}
