// The one reader of whole archives, for the tools that look into them, for mkpatch and for the
// patch run's checks: an archive found in its file (at its start, or at the payload offset of a
// patch program), its entries in archive order or as the file table serves them, every entry read
// to its end with each block inflated and its length checked.
//
// A reader owns the process-wide archive file table while it is open: one reader at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vfs/archive_tables.h"
#include "vfs/vfs.h"

// How entry names are compared across archives: ASCII letters without regard to case (as the file
// table looks them up), "/" the same as "\" (as the extractor writes them).
std::string entry_key(const std::string& name);

class ArchiveReader {
  public:
    enum class Open { opened, cannot_open, no_archive, damaged, too_many_entries, path_too_long };

    ArchiveReader() = default;
    ~ArchiveReader() { close(); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Mounts the archive of `path` at the first of `offsets` where an archive begins. `no_archive`
    // when none of them holds one; the other failures are those of the first offset that does.
    Open open(const char* path, std::initializer_list<int32_t> offsets);
    // Unmounts; harmless when nothing is open.
    void close();

    int32_t base_offset() const { return base_offset_; }
    // Every entry of the archive, in archive order, shadowed ones and unknown kinds included.
    const std::vector<VfsCatalogEntry>& entries() const { return entries_; }
    // How its bytes are taken up: the data area's bytes no entry uses, the bytes past its tables.
    const ArchiveSpace& space() const { return space_; }

    // An entry as the file table serves it: in its slot, under the name the table holds (ASCII
    // letters lower-cased, the extractor's name for it), with the size the table states.
    struct ServedEntry {
        int slot;
        std::string name;
        int64_t size;
    };
    // The entries the extractor writes, in its order (the file table's slot order): free slots and
    // entries shadowed by an earlier one of the same name are not among them.
    std::vector<ServedEntry> served_entries() const;
    // The sizes of every entry the readers serve (shadowed and disk-file entries left out).
    int64_t served_size() const;

    struct Read {
        enum Result { complete, cannot_open, damaged, stopped } result;
        uint32_t position;  // bytes delivered before the end or the failure
    };
    // Reads entry `index` from its start to its end, handing every piece to `sink`; a sink that
    // returns false stops the read (`stopped`). `damaged` when a block cannot be read or does not
    // inflate to its length, or the content ends before its size; `cannot_open` for a shadowed
    // entry, an unknown kind or a missing disk file.
    Read read(size_t index, const std::function<bool(const unsigned char*, int)>& sink);
    // Reads the served entry in `slot` to its end as the extractor copies it, handing every piece
    // to `sink` as `read` does. `damaged` also when it delivers less than the table's size for it
    // (a gzip disk file inflates to more); `cannot_open` when the slot holds no entry a reader
    // opens.
    Read read_slot(int slot, const std::function<bool(const unsigned char*, int)>& sink);

  private:
    // Reads the entry open in `slot` from its start, `piece` bytes at a time; `damaged` when it
    // ends before `stated` bytes. Closes the entry.
    Read read_open_slot(int slot, int piece, int64_t stated,
                        const std::function<bool(const unsigned char*, int)>& sink);

    std::vector<VfsCatalogEntry> entries_;
    ArchiveSpace space_;
    int32_t base_offset_ = 0;
    bool mounted_ = false;
};

// Why `open` failed, as a sentence naming the file (no "ERROR: " in front).
std::string describe_open_failure(ArchiveReader::Open result, const char* path,
                                  std::initializer_list<int32_t> offsets);
// What happened to an entry whose read did not complete, naming the entry ("entry maps\a.dat is
// damaged at byte 16384 (block 1)").
std::string describe_read_failure(const VfsCatalogEntry& entry, const ArchiveReader::Read& read);
