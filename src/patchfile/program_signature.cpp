// The PE side of a signature: from the DOS header to the optional header's data directories, and
// from the certificate table's directory entry to the first PKCS #7 certificate in it.
#include "patchfile/program_signature.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr long DOS_HEADER_SIZE = 64;
constexpr long NEW_HEADER_POINTER = 0x3C;      // e_lfanew: where "PE\0\0" begins
constexpr size_t COFF_HEADER_SIZE = 20;        // after the 4-byte signature
constexpr size_t OPTIONAL_HEADER_MAX = 240;    // PE32+ with all 16 data directories
constexpr uint16_t PE32_MAGIC = 0x10B;         // the i686 program
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;    // the x86_64 program
constexpr uint32_t SECURITY_DIRECTORY = 4;     // its address is a file offset, not an RVA
constexpr uint16_t PKCS_SIGNED_DATA_TYPE = 2;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr size_t WIN_CERTIFICATE_HEADER = 8;   // dwLength, wRevision, wCertificateType

uint16_t u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct BufferedFile {
    std::FILE* file;
    ~BufferedFile() {
        if (file != nullptr) std::fclose(file);
    }
    bool read_at(uint64_t offset, unsigned char* buffer, size_t length) {
        return offset <= 0x7FFFFFFF && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(buffer, 1, length, file) == length;
    }
};

// A program's bytes in memory, read as BufferedFile reads a file.
struct ImageBytes {
    const std::vector<unsigned char>& bytes;
    bool read_at(uint64_t offset, unsigned char* buffer, size_t length) const {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, buffer);
        return true;
    }
};

// The certificate table's directory entry: where it lies in the file and what it says.
struct CertificateEntry {
    uint64_t position = 0;  // of the entry itself, in the file
    uint32_t offset = 0;    // of the table: a file offset, not an RVA
    uint32_t size = 0;
};

// Where the certificate table lies; false when the file is no PE image (`pe` false) or has no
// table (`pe` true).
template <class Source>
bool find_table_entry(Source& in, uint64_t file_size, bool& pe, CertificateEntry& table) {
    pe = false;
    unsigned char dos[DOS_HEADER_SIZE];
    if (file_size < sizeof dos || !in.read_at(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const uint32_t header = u32(dos + NEW_HEADER_POINTER);
    unsigned char coff[4 + COFF_HEADER_SIZE];
    if (header > file_size || file_size - header < sizeof coff ||
        !in.read_at(header, coff, sizeof coff) || u32(coff) != 0x00004550)  // "PE\0\0"
        return false;
    pe = true;
    const size_t optional_size = std::min<size_t>(u16(coff + 4 + 16), OPTIONAL_HEADER_MAX);
    unsigned char optional[OPTIONAL_HEADER_MAX] = {};
    const uint64_t optional_at = header + sizeof coff;
    if (optional_size < 2 || optional_at + optional_size > file_size ||
        !in.read_at(optional_at, optional, optional_size))
        return false;
    const uint16_t magic = u16(optional);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) return false;
    const size_t count_at = magic == PE32_MAGIC ? 92 : 108;
    const size_t directories_at = count_at + 4;
    const size_t entry_at = directories_at + SECURITY_DIRECTORY * 8;
    if (entry_at + 8 > optional_size || u32(optional + count_at) <= SECURITY_DIRECTORY)
        return false;
    table.position = optional_at + entry_at;
    table.offset = u32(optional + entry_at);
    table.size = u32(optional + entry_at + 4);
    return table.size != 0;
}

}  // namespace

Expected<CertificateTablePlace> find_certificate_table(const char* path) {
    BufferedFile in{os::open_buffered(path, "rb")};
    uint64_t file_size = 0;
    if (in.file == nullptr || !os::buffered_file_size(in.file, file_size))
        return failure_f("could not read %s", path);
    bool pe = false;
    CertificateEntry entry;
    if (!find_table_entry(in, file_size, pe, entry)) return CertificateTablePlace{};
    return CertificateTablePlace{entry.offset, entry.size};
}

Expected<ProgramSignature> read_program_signature(const char* path) {
    const auto unreadable = [&] { return failure_f("could not read %s", path); };
    ProgramSignature signature;
    BufferedFile in{os::open_buffered(path, "rb")};
    uint64_t file_size = 0;
    if (in.file == nullptr || !os::buffered_file_size(in.file, file_size)) return unreadable();
    bool pe = false;
    CertificateEntry entry;
    if (!find_table_entry(in, file_size, pe, entry)) {
        signature.kind =
            pe ? ProgramSignature::Kind::not_signed : ProgramSignature::Kind::not_windows_program;
        return signature;
    }
    signature.kind = ProgramSignature::Kind::unreadable;
    const uint32_t offset = entry.offset, size = entry.size;
    if (offset > file_size || size > file_size - offset || size > CERTIFICATE_TABLE_LIMIT) {
        signature.problem = "the certificate table lies outside the file";
        return signature;
    }
    signature.bytes_after_table = file_size - offset - size;
    std::vector<unsigned char> table(size);
    if (!in.read_at(offset, table.data(), table.size())) return unreadable();
    // Entries are 8-byte aligned; the first signed-data entry is the signature Windows shows.
    for (size_t at = 0; at + WIN_CERTIFICATE_HEADER <= table.size();) {
        const uint32_t length = u32(table.data() + at);
        if (length < WIN_CERTIFICATE_HEADER || length > table.size() - at) break;
        if (u16(table.data() + at + 6) == PKCS_SIGNED_DATA_TYPE) {
            read_signature_blob(table.data() + at + WIN_CERTIFICATE_HEADER,
                                length - WIN_CERTIFICATE_HEADER, signature);
            return signature;
        }
        at += (length + 7u) & ~size_t{7};
    }
    signature.problem = "the certificate table holds no signature";
    return signature;
}

bool remove_certificate_table(std::vector<unsigned char>& image) {
    ImageBytes in{image};
    bool pe = false;
    CertificateEntry entry;
    if (!find_table_entry(in, image.size(), pe, entry)) return false;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(entry.position), 8, 0);
    // The table is the file's last part where a signing tool put it, and goes with it. One that
    // lies elsewhere may share its bytes with the program's own: only its entry goes, and what is
    // left of it is bytes no reader looks for.
    if (uint64_t{entry.offset} + entry.size == image.size() && entry.offset >= entry.position + 8)
        image.resize(entry.offset);
    return true;
}
