// The stream layer's interfaces: Stream (one open file-like object), DirectoryFinder (a wildcard
// walk of one folder) and FileSystem (each back-end's factory and folder maker, one static object
// per back-end). No operation throws or prints; results are plain integers.
//
// Closed-state values of every Stream: Read, ReadWithBase, Write and Close give 0; Flush, Seek,
// Tell and Size give -1. Counts, offsets, positions and sizes are signed 32-bit.
#pragma once

#include <cstdint>
#include <string>

// Open modes: the low 16 bits select one of four; STREAM_MODE_MAKE_FOLDER may be added to
// STREAM_MODE_CREATE. Modes 4 and above are refused by every back-end.
inline constexpr uint32_t STREAM_MODE_READ = 0;        // existing file, reading
inline constexpr uint32_t STREAM_MODE_READ_WRITE = 1;  // existing file, reading and writing
inline constexpr uint32_t STREAM_MODE_CREATE = 2;      // created or truncated, writing
inline constexpr uint32_t STREAM_MODE_WRITE = 3;       // writing (back-ends differ: see each)
inline constexpr uint32_t STREAM_MODE_MAKE_FOLDER = 0x10000;
inline constexpr uint32_t STREAM_MODE_MASK = 0xFFFF;

inline constexpr int SEEK_ORIGIN_START = 0;
inline constexpr int SEEK_ORIGIN_CURRENT = 1;
inline constexpr int SEEK_ORIGIN_END = 2;

class FileSystem;

class Stream {
  public:
    virtual ~Stream() = default;
    // 1 while a file is open.
    virtual int IsOpen() = 0;
    // Closes any open file, then opens `name`; 1 when open afterwards. A failed create with
    // STREAM_MODE_MAKE_FOLDER makes the file's folder (one level) and tries once more.
    virtual int Open(const char* name, uint32_t mode) = 0;
    virtual int Close() = 0;
    // Read, for archives that begin at `base` inside their file (only archive entries use it).
    virtual int ReadWithBase(void* buffer, int length, int base) = 0;
    // Bytes read: fewer near the end, 0 at the end, on failure and when closed.
    virtual int Read(void* buffer, int length) = 0;
    virtual int Write(const void* buffer, int length) = 0;
    virtual int Flush() = 0;
    // The result while open differs by back-end; ask Tell for the position.
    virtual int Seek(int offset, int origin) = 0;
    virtual int Tell() = 0;
    virtual int Size() = 0;
    // One text line into `buffer` (at most length - 1 bytes, NUL-terminated), its line end (CR LF,
    // LF CR, CR or LF) consumed but not stored. The line's length; -1 when nothing is left. A line
    // longer than the buffer comes in pieces.
    virtual int ReadLine(char* buffer, int length);
    // Writes formatted text, never cut; the formatted length, whatever Write managed.
    virtual int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual FileSystem* GetFileSystem() = 0;

  protected:
    // The make-folder retry shared by every back-end that creates files: after a failed first
    // `attempt`, for STREAM_MODE_CREATE with STREAM_MODE_MAKE_FOLDER and a name holding a "\",
    // hands the text before the last "\" to `make_folder` and attempts once more.
    template <typename Attempt, typename MakeFolder>
    static bool open_with_folder_retry(const char* name, uint32_t mode, Attempt attempt,
                                       MakeFolder make_folder);
    // The part of `name` before its last "\"; false when there is none.
    static bool parent_folder(const char* name, std::string& folder);
};

class DirectoryFinder {
  public:
    // Releases the object only: an open search is ended by Close, which the owner calls first.
    virtual ~DirectoryFinder() = default;
    // Ends an open search and starts one on `pattern` ("folder\*.txt"); true when something
    // matches. The match becomes current but is reported by the first FindNext.
    virtual bool FindFirst(const char* pattern) = 0;
    virtual void Close() {}
    // True with the next entry current; false at the end, after Close and after a failed FindFirst.
    virtual bool FindNext() = 0;
    virtual const char* FileName() = 0;
    virtual uint32_t FileAttributes() = 0;  // 0x10: a folder
    virtual uint32_t FileSize() = 0;        // low 32 bits
};

class FileSystem {
  public:
    // A new closed stream, owned by the caller; null when memory runs out.
    virtual Stream* CreateStream() = 0;
    // A new finder with no search open, owned by the caller; null for back-ends without one.
    virtual DirectoryFinder* CreateFinder() = 0;
    // Creates the one folder `path`; nonzero on success, 0 on failure (also when it exists).
    virtual int MakeDirectory(const char* path) = 0;

  protected:
    ~FileSystem() = default;  // the static objects are never destroyed through the interface
};

// UTF-8 text to the system's ANSI code page. `source_length` < 0: NUL-terminated (the terminator
// is converted too); 0: nothing to convert. Bytes written, with `destination_size` 0 the bytes
// needed; 0 on failure (a negative `destination_size` included). At most `destination_size` units
// are converted, so a longer source comes out cut and without terminator. Never reads past the
// source: a sequence cut short by its end ends the text there.
int utf8_to_ansi(char* destination, int destination_size, const char* source, int source_length);
// The code point of the UTF-8 sequence at `text`, taking the low 6 bits of each following byte
// untested; 0 for a stray continuation byte or 0xF8-0xFF. Reads at most `available` bytes (a
// sequence cut short decodes to 0).
uint32_t decode_utf8_char(const unsigned char* text, int available);
// Bytes the sequence led by `lead` takes: 1, 2, 3 or 4 (1 for a stray byte).
int next_utf8_char(unsigned char lead);

template <typename Attempt, typename MakeFolder>
bool Stream::open_with_folder_retry(const char* name, uint32_t mode, Attempt attempt,
                                    MakeFolder make_folder) {
    if (attempt()) return true;
    if ((mode & STREAM_MODE_MASK) != STREAM_MODE_CREATE || (mode & STREAM_MODE_MAKE_FOLDER) == 0)
        return false;
    std::string folder;
    if (!parent_folder(name, folder)) return false;
    make_folder(folder.c_str());
    return attempt();
}
