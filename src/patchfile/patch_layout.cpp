#include "patchfile/patch_layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/archive_format.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"

namespace {

// The version lives in the magic: a reader meets a newer format as "not a manifest it knows". The
// current format follows the payload; those before it lay in the padding, and are still read there
// (and only there).
constexpr unsigned char MAGIC[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '5'};
// The first format after the payload, in the patches made before source-only items.
constexpr unsigned char MAGIC_V4[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '4'};
constexpr unsigned char MAGIC_V3[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '3'};
constexpr unsigned char MAGIC_V2[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '2'};
constexpr unsigned char MAGIC_V1[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '1'};
// Every magic is "KWVMNF" and two digits of the version.
constexpr size_t VERSION_AT = 6;

uint32_t crc_of(const unsigned char* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(size)));
}

void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

uint32_t get_u32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool all_zero(const unsigned char* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// The footer's fields, as written.
struct Footer {
    ManifestFormat format;
    uint32_t stream_size;
    uint32_t body_size;
    uint32_t crc;
};

Footer footer_fields(const unsigned char* footer, ManifestFormat format) {
    return {format, get_u32(footer + 8), get_u32(footer + 12), get_u32(footer + 16)};
}

Status check_body_size(const Footer& footer) {
    if (footer.body_size <= MANIFEST_BODY_LIMIT) return Status();
    return Status::failure("it states " + std::to_string(footer.body_size) +
                           " bytes, more than the " + std::to_string(MANIFEST_BODY_LIMIT) +
                           " a manifest may hold");
}

// The manifest in the `footer.stream_size` bytes at `stream`, its footer sound in its place.
LoadedManifest decode(const Footer& footer, const unsigned char* stream) {
    if (crc_of(stream, footer.stream_size) != footer.crc)
        return Status::failure("its checksum does not match");
    std::vector<unsigned char> body(footer.body_size);
    uLongf inflated = footer.body_size;
    uLong consumed = footer.stream_size;
    // A zero-length buffer still needs a valid pointer for zlib.
    unsigned char none = 0;
    // The stream takes all of its stated bytes: none left over that the CRC would cover unread.
    if (uncompress2(footer.body_size != 0 ? body.data() : &none, &inflated, stream, &consumed) !=
            Z_OK ||
        inflated != footer.body_size || consumed != footer.stream_size)
        return Status::failure("it does not inflate to its stated size");
    PatchManifest manifest;
    if (Status read = read_manifest_body(body.data(), body.size(), footer.format, manifest); !read)
        return read;
    return std::optional<PatchManifest>(std::move(manifest));
}

// `body`'s stream and the footer under `magic`; after the payload (MAGIC), for a manifest that
// begins `start` bytes into the file, with the zero bytes between them that align the footer's end.
std::vector<unsigned char> frame(const std::vector<unsigned char>& body, const unsigned char* magic,
                                 uint64_t start) {
    uLongf stream_size = compressBound(static_cast<uLong>(body.size()));
    std::vector<unsigned char> framed(stream_size);
    // A zero-length body still needs a valid pointer for zlib.
    const unsigned char none = 0;
    compress2(framed.data(), &stream_size, body.empty() ? &none : body.data(),
              static_cast<uLong>(body.size()), Z_BEST_COMPRESSION);
    framed.resize(stream_size);
    const uint32_t crc = crc_of(framed.data(), stream_size);
    if (magic == MAGIC || magic == MAGIC_V4) {
        const uint64_t end = start + stream_size + MANIFEST_FOOTER_SIZE;
        framed.resize(framed.size() +
                      (MANIFEST_ALIGNMENT - end % MANIFEST_ALIGNMENT) % MANIFEST_ALIGNMENT);
    }
    framed.insert(framed.end(), magic, magic + sizeof MAGIC);
    put_u32(framed, static_cast<uint32_t>(stream_size));
    put_u32(framed, static_cast<uint32_t>(body.size()));
    put_u32(framed, crc);
    return framed;
}

// The patch program's file, its size known, read by position.
struct ProgramFile {
    os::PositionedFile file;
    uint64_t size = 0;

    // Reads `length` bytes at `offset`, all of them.
    bool read_at(uint64_t offset, unsigned char* buffer, size_t length) const {
        return length == 0 || (offset <= size && length <= size - offset &&
                               file.read_at(offset, buffer, static_cast<int32_t>(length)) ==
                                   static_cast<int32_t>(length));
    }
};

Status open_program(const char* path, ProgramFile& program) {
    // Opened by position first, which refuses at once what is no file (a named pipe would wait).
    if (!program.file.open(path)) return failure_f("could not open %s", path);
    std::FILE* sized = os::open_buffered(path, "rb");
    const bool known = sized != nullptr && os::buffered_file_size(sized, program.size);
    if (sized != nullptr) std::fclose(sized);
    return known ? Status() : failure_f("could not read %s", path);
}

// Bytes in memory, read as ProgramFile reads a file.
struct MemoryBytes {
    const unsigned char* bytes;
    uint64_t size;
    bool read_at(uint64_t offset, unsigned char* buffer, size_t length) const {
        if (offset > size || length > size - offset) return false;
        std::memcpy(buffer, bytes + offset, length);
        return true;
    }
};

// How an archive's extent is not known.
enum class NoEnd { no_archive, past_the_end, unreadable };

// Where the archive that begins `base` bytes into `in` ends: the end of its third table, as its
// header's data_length and its tables' compressed sizes say (the extractor reads no further).
template <class Source>
bool find_archive_end(const Source& in, uint64_t base, uint64_t& end, NoEnd& why) {
    unsigned char header[ARCHIVE_HEADER_SIZE];
    why = NoEnd::no_archive;
    if (base + sizeof header > in.size || !in.read_at(base, header, sizeof header) ||
        get_u32(header) != ARCHIVE_MAGIC)
        return false;
    end = base + ARCHIVE_HEADER_SIZE + get_u32(header + 4);
    for (int table = 0; table < 3; ++table) {
        unsigned char table_header[ARCHIVE_TABLE_HEADER_SIZE];
        why = end + sizeof table_header > in.size ? NoEnd::past_the_end : NoEnd::unreadable;
        if (!in.read_at(end, table_header, sizeof table_header)) return false;
        end += sizeof table_header + get_u32(table_header);
    }
    why = NoEnd::past_the_end;
    return end <= in.size;
}

Expected<PatchParts> locate(const ProgramFile& program, const char* path) {
    PatchParts parts;
    parts.file_size = program.size;
    if (program.size > PATCH_FILE_LIMIT)
        return Status::failure("it cannot be found in a file of 2 GiB or more");
    uint64_t payload_end = 0;
    NoEnd why;
    if (!find_archive_end(program, PAYLOAD_OFFSET, payload_end, why)) {
        if (why == NoEnd::unreadable) return failure_f("could not read %s", path);
        return Status::failure(why == NoEnd::no_archive
                                   ? "it cannot be found: no payload begins at byte " +
                                         std::to_string(PAYLOAD_OFFSET)
                                   : "it cannot be found: the payload runs past the end of the "
                                     "file");
    }
    parts.payload_end = static_cast<uint32_t>(payload_end);
    const Expected<CertificateTablePlace> table = find_certificate_table(path);
    if (!table) return table.status();
    // The headers' directory is no part of what a signature covers: a table is believed only
    // where a signing tool puts one, aligned after the payload and ending the file. Anything else
    // would hide a manifest, or pass a signature cut short or bytes added after it.
    parts.certificate_table = table->size != 0;
    const uint64_t table_end = uint64_t{table->offset} + table->size;
    if (parts.certificate_table && table->offset >= parts.payload_end &&
        table->offset % MANIFEST_ALIGNMENT == 0 && table_end < program.size)
        return Status::failure(std::to_string(program.size - table_end) +
                               " bytes follow its signature, which covers none of them");
    if (parts.certificate_table &&
        (table->offset < parts.payload_end || table->offset % MANIFEST_ALIGNMENT != 0 ||
         table_end != program.size))
        return Status::failure("the program's headers name a certificate table of " +
                               std::to_string(table->size) + " bytes at byte " +
                               std::to_string(table->offset) +
                               ", which does not end the file after the payload");
    parts.manifest_end =
        parts.certificate_table ? table->offset : static_cast<uint32_t>(program.size);
    return parts;
}

}  // namespace

uint64_t archive_extent(const unsigned char* bytes, size_t size) {
    uint64_t end = 0;
    NoEnd why;
    return find_archive_end(MemoryBytes{bytes, size}, 0, end, why) ? end : 0;
}

Expected<PatchParts> locate_patch_parts(const char* path) {
    ProgramFile program;
    if (Status opened = open_program(path, program); !opened) return opened;
    return locate(program, path);
}

LoadedManifest load_manifest(const char* path) {
    ProgramFile program;
    if (Status opened = open_program(path, program); !opened) return opened;
    const Expected<PatchParts> located = locate(program, path);
    if (!located) return located.status();
    const PatchParts& parts = *located;
    const auto unreadable = [&] { return failure_f("could not read %s", path); };

    const uint64_t after_payload = parts.manifest_end - parts.payload_end;
    if (after_payload > MANIFEST_SIZE_LIMIT)
        return Status::failure(std::to_string(after_payload) +
                               " bytes follow the payload, more than any manifest takes");
    std::vector<unsigned char> bytes(static_cast<size_t>(after_payload));
    if (!program.read_at(parts.payload_end, bytes.data(), bytes.size())) return unreadable();
    // Fewer than 8 zero bytes are a signing tool's, which it puts before a certificate table it
    // aligns (a patch without a manifest, or made before, signed); they stay behind when the
    // signature is taken off.
    if (!bytes.empty() && bytes.size() < MANIFEST_ALIGNMENT &&
        all_zero(bytes.data(), bytes.size())) {
        if (!parts.certificate_table)
            return Status::failure("the payload is followed by " + std::to_string(bytes.size()) +
                                   " zero bytes and no certificate table, as a signature taken "
                                   "off leaves it");
        if (parts.manifest_end % MANIFEST_ALIGNMENT == 0) bytes.clear();
    }

    unsigned char footer_before[MANIFEST_FOOTER_SIZE];
    if (!program.read_at(PAYLOAD_OFFSET - MANIFEST_FOOTER_SIZE, footer_before,
                         sizeof footer_before))
        return unreadable();
    if (all_zero(footer_before, sizeof footer_before)) {
        if (bytes.empty()) return std::optional<PatchManifest>();
        return parse_manifest_after_payload(bytes.data(), bytes.size(), parts.payload_end);
    }
    // A patch made before: its manifest in the padding, and nothing after the payload.
    if (!bytes.empty())
        return Status::failure("it lies both in the padding before the payload and after it");
    std::vector<unsigned char> padding(static_cast<size_t>(PAYLOAD_OFFSET));
    if (!program.read_at(0, padding.data(), padding.size())) return unreadable();
    return parse_manifest_trailer(padding.data(), padding.size());
}

std::vector<unsigned char> manifest_after_payload(const PatchManifest& manifest, uint64_t start) {
    return wrap_manifest_body(manifest_body(manifest), start);
}

std::vector<unsigned char> wrap_manifest_body(const std::vector<unsigned char>& body,
                                              uint64_t start, ManifestFormat format) {
    return frame(body, format == ManifestFormat::third ? MAGIC_V4 : MAGIC, start);
}

std::vector<unsigned char> wrap_manifest_body_in_padding(const std::vector<unsigned char>& body) {
    return frame(body, MAGIC_V3, 0);
}

LoadedManifest parse_manifest_trailer(const unsigned char* tail, size_t size) {
    if (size < MANIFEST_FOOTER_SIZE) return Status::failure("it is cut short");
    const unsigned char* footer = tail + size - MANIFEST_FOOTER_SIZE;
    if (all_zero(footer, MANIFEST_FOOTER_SIZE)) return std::optional<PatchManifest>();
    ManifestFormat format;
    if (std::memcmp(footer, MAGIC_V3, sizeof MAGIC_V3) == 0)
        format = ManifestFormat::third;
    else if (std::memcmp(footer, MAGIC_V2, sizeof MAGIC_V2) == 0)
        format = ManifestFormat::second;
    else if (std::memcmp(footer, MAGIC_V1, sizeof MAGIC_V1) == 0)
        format = ManifestFormat::first;
    else
        return Status::failure("it is no manifest this program reads");
    const Footer fields = footer_fields(footer, format);
    if (Status sized = check_body_size(fields); !sized) return sized;
    if (fields.stream_size > size - MANIFEST_FOOTER_SIZE) return Status::failure("it is cut short");
    return decode(fields, footer - fields.stream_size);
}

LoadedManifest parse_manifest_after_payload(const unsigned char* bytes, size_t size,
                                            uint64_t start) {
    const size_t footer_at = size - std::min(size, MANIFEST_FOOTER_SIZE);
    const auto footer_is = [&](size_t at, const unsigned char* magic) {
        return std::memcmp(bytes + at, magic, sizeof MAGIC) == 0;
    };
    const auto is_footer = [&](size_t at) { return footer_is(at, MAGIC) || footer_is(at, MAGIC_V4); };
    // A footer of another version (a newer one, or one that belongs in the padding).
    if (size >= MANIFEST_FOOTER_SIZE && std::memcmp(bytes + footer_at, MAGIC, VERSION_AT) == 0 &&
        !is_footer(footer_at))
        return Status::failure("it is no manifest this program reads");
    if (size < MANIFEST_FOOTER_SIZE || !is_footer(footer_at)) {
        // A footer further in is one that bytes were added after.
        for (size_t at = footer_at; at-- > 0;)
            if (is_footer(at))
                return Status::failure(std::to_string(size - at - MANIFEST_FOOTER_SIZE) +
                                       " bytes follow its footer");
        return Status::failure("it is cut short, or bytes were added to the patch: the " +
                               std::to_string(size) + " bytes after the payload end in no footer");
    }
    const ManifestFormat format =
        footer_is(footer_at, MAGIC) ? ManifestFormat::fourth : ManifestFormat::third;
    const Footer fields = footer_fields(bytes + footer_at, format);
    if (Status sized = check_body_size(fields); !sized) return sized;
    if (fields.stream_size > footer_at) return Status::failure("it is cut short");
    // Between the stream and the footer, the zero bytes that align the footer's end and no more.
    const size_t padding = footer_at - fields.stream_size;
    if ((start + size) % MANIFEST_ALIGNMENT != 0 || padding >= MANIFEST_ALIGNMENT ||
        !all_zero(bytes + fields.stream_size, padding))
        return Status::failure(
            "its footer does not follow its stream as mkpatch writes it (by the zero bytes that "
            "end it on a multiple of 8 bytes)");
    return decode(fields, bytes);
}
