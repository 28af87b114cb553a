#include "author/patch_assembly.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive/pack_output.h"
#include "files/windows_name_case.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/patch_program.h"
#include "patchfile/payload_names.h"
#include "patchfile/program_signature.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

bool read_whole_file(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* file = os::open_buffered(path, "rb");
    if (file == nullptr) return false;
    bytes.clear();
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + count);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

bool is_folder(const char* path) {
    os::FolderSearch search;
    return search.first((std::string(path) + "\\*").c_str()) == os::FolderSearch::Start::found;
}

// The size of the file at `path`, all of it; false when it cannot be read.
bool whole_file_size(const char* path, uint64_t& size) {
    std::FILE* file = os::open_buffered(path, "rb");
    if (file == nullptr) return false;
    const bool known = os::buffered_file_size(file, size);
    std::fclose(file);
    return known;
}

// The number of entries of the archive at `path`; -1 when it does not mount.
int count_entries(const char* path) {
    vfs_init();
    int entries = -1;
    if (vfs_mount_archive(path, 0, "", 0) != 0) {
        char name[8];
        entries = 0;
        for (int next = vfs_enumerate(0, name, sizeof name); next >= 0;
             next = vfs_enumerate(next, name, sizeof name))
            ++entries;
    }
    vfs_shutdown();
    return entries;
}

// Success when the patch run can carry every entry of the payload; otherwise a failure that says
// why for each one it could not: a name it refuses, or one that differs only in case from an
// earlier one (two entries the file table may tell apart, but one file in a Windows folder). Each
// is a line of its own, and every line after the first begins as mkpatch_run begins the first.
Status check_payload_names(const char* payload_path, const std::vector<VfsCatalogEntry>& catalog,
                           bool carries_deltas) {
    std::string problems;
    std::map<std::string, const std::string*> first_of;
    for (const VfsCatalogEntry& entry : catalog) {
        // The delta stream is the run's own, and the payload's only with a manifest that has one.
        if (carries_deltas && entry.name == DELTA_STREAM_NAME) continue;
        std::string problem =
            payload_name_problem(entry.name, entry_names_folder(entry.name.c_str()));
        const auto [found, is_first] = first_of.emplace(windows_name_key(entry.name), &entry.name);
        if (problem.empty() && !is_first)
            problem = "differs only in case from " + *found->second +
                      ": Windows cannot hold both in one folder";
        if (problem.empty()) continue;
        if (!problems.empty()) problems += "\nERROR: ";
        problems += "the payload " + std::string(payload_path) + " holds " + entry.name +
                    ", which " + problem + "; nothing written";
    }
    return problems.empty() ? Status() : Status::failure(problems);
}

// What may follow the payload (its manifest, a signature) and the room that leaves it.
struct PayloadRoom {
    uint64_t manifest = 0;   // the most its manifest takes
    bool signature = false;  // with a signature of up to CERTIFICATE_TABLE_LIMIT bytes
    // The patch program reads its own file with signed 32-bit positions, the payload's counted from
    // the file's start: the program image padded to PAYLOAD_OFFSET, the payload and what follows it
    // end below 2 GiB.
    uint64_t bytes() const {
        return PATCH_FILE_LIMIT - PAYLOAD_OFFSET - manifest -
               (signature ? CERTIFICATE_TABLE_LIMIT : 0);
    }
};

// Why the payload, whose size `how_large` tells ("is N bytes"), cannot follow the program.
Status payload_too_large(const char* payload_path, const std::string& how_large,
                         const PayloadRoom& room) {
    std::string following;
    if (room.manifest != 0)
        following = ", its manifest (" + std::to_string(room.manifest) + " bytes)";
    if (room.signature)
        following +=
            " and its signature (up to " + std::to_string(CERTIFICATE_TABLE_LIMIT) + " bytes)";
    return failure_f(
        "the payload %s %s, too large: the patch program's positions are signed 32-bit, so the "
        "payload offset %d plus the payload%s must stay below 2147483648 (2 GiB), which leaves %s "
        "bytes for the payload",
        payload_path, how_large.c_str(), PAYLOAD_OFFSET, following.c_str(),
        std::to_string(room.bytes()).c_str());
}

struct Payload {
    std::vector<unsigned char> bytes;
    int entries = 0;
};

// The payload archive: the folder packed as the patch run packs (messages about the archive name
// `output_path`, never the temporary file), or the archive read as it is. A failure names the
// input at fault when it cannot be had, is larger than `room` leaves, is no archive or has bytes
// after it (which would lie where its manifest begins), and every entry name the patch run could
// not carry.
Expected<Payload> load_payload(const char* payload_path, const char* output_path,
                               bool carries_deltas, const PayloadRoom& room) {
    TemporaryFile packed;
    const char* archive_path = payload_path;
    if (is_folder(payload_path)) {
        packed.path = claim_temporary_file(output_path);
        if (packed.path.empty()) return failure_f("could not create output file %s", output_path);
        // Empty folders go too: the patch run's copy of the payload makes them.
        PackOptions pack_options;
        pack_options.archive_path = packed.path;
        pack_options.inputs = {std::string(payload_path) + "\\"};
        // The largest blocks the builder makes: each block starts its compressor afresh, and a
        // payload is mostly one delta stream, read once from start to end.
        pack_options.block_size = static_cast<int>(PACK_READ_BUFFER_SIZE);
        pack_options.archive_label = output_path;
        pack_options.quiet = true;
        pack_options.plain_input = true;
        pack_options.empty_folder_entries = true;
        const PackResult pack_result = pack_archive(pack_options);
        if (!pack_result.status.ok()) {
            if (pack_result.reached_2_gib)
                return payload_too_large(payload_path, "packs into 2 GiB or more", room);
            return failure_f("could not pack the payload folder %s", payload_path);
        }
        archive_path = packed.path.c_str();
    }
    // Before it is read: a payload too large would otherwise take gigabytes of memory to fail.
    uint64_t size = 0;
    if (!whole_file_size(archive_path, size)) return failure_f("could not read %s", payload_path);
    if (size > room.bytes())
        return payload_too_large(payload_path,
                                 std::string(packed.path.empty() ? "is " : "packs into ") +
                                     std::to_string(size) + " bytes",
                                 room);
    Payload payload;
    payload.entries = count_entries(archive_path);
    std::vector<VfsCatalogEntry> catalog;
    if (payload.entries < 0 || vfs_read_catalog(archive_path, 0, catalog) != VFS_CATALOG_READ)
        return failure_f("the payload %s is no archive", payload_path);
    if (Status names = check_payload_names(payload_path, catalog, carries_deltas); !names)
        return names;
    if (!read_whole_file(archive_path, payload.bytes))
        return failure_f("could not read %s", payload_path);
    const uint64_t extent = archive_extent(payload.bytes.data(), payload.bytes.size());
    if (extent != payload.bytes.size())
        return failure_f(
            "the payload %s holds %s bytes after its archive's last table, where a patch program's "
            "manifest begins; nothing written",
            payload_path, std::to_string(payload.bytes.size() - extent).c_str());
    return payload;
}

// Success when the program image fits before the payload, off the place where a patch made before
// ended its manifest; otherwise a failure saying by how much it does not.
Status check_program_fits(const char* program_path, size_t program_size) {
    if (program_size > static_cast<size_t>(PAYLOAD_OFFSET))
        return failure_f("%s is %s bytes, larger than the payload offset %d", program_path,
                         std::to_string(program_size).c_str(), PAYLOAD_OFFSET);
    if (program_size <= PATCH_PROGRAM_SIZE_LIMIT) return Status();
    return failure_f(
        "%s is %s bytes: it must end %s bytes before the payload offset %d, where a patch made "
        "before ended its manifest",
        program_path, std::to_string(program_size).c_str(),
        std::to_string(MANIFEST_FOOTER_SIZE).c_str(), PAYLOAD_OFFSET);
}

// Success when `manifest` stays within what a manifest may hold; otherwise a failure with the
// figures.
Status check_manifest_size(const PatchManifest& manifest) {
    const size_t body = manifest_body(manifest).size();
    if (body <= MANIFEST_BODY_LIMIT) return Status();
    return failure_f("the patch's manifest takes %s bytes, more than the %s a manifest may hold",
                     std::to_string(body).c_str(), std::to_string(MANIFEST_BODY_LIMIT).c_str());
}

// `program` (the bytes of `program_path`) without a signature it carries: a signature covers the
// bytes it was made for, and a patch made from them would carry one that no longer matches, which
// Windows shows as damaged. Says so in one line on standard output; a failure when the file cannot
// be read again for its signer.
Status leave_out_signature(const char* program_path, std::vector<unsigned char>& program) {
    const Expected<ProgramSignature> signature = read_program_signature(program_path);
    if (!signature) return signature.status();
    if (!remove_certificate_table(program)) return Status();
    if (signature->kind == ProgramSignature::Kind::signed_program)
        std::printf("%s: its signature by %s is left out, as it would not match the patch\n",
                    program_path, signature->signer.c_str());
    else
        std::printf("%s: its certificate table is left out, as it would not match the patch (%s)\n",
                    program_path, signature->problem.c_str());
    return Status();
}

}  // namespace

Status check_output_name(const char* output_path) {
    if (os::equal_ignoring_ascii_case(os::path_file_name(output_path), PATCH_PROGRAM_NAME))
        return Status();
    return failure_f(
        "%s must be named %s: the patch program finds its payload only under that name",
        output_path, PATCH_PROGRAM_NAME);
}

Status assemble_patch_program(const char* program_path, const char* payload_path,
                              const char* output_path, const PatchManifest* manifest,
                              const SigningKey& signing) {
    if (Status name = check_output_name(output_path); !name) return name;
    std::string signing_tool;
    if (signing.wanted()) {
        const Expected<std::string> tool = signing_can_start(signing, program_path, output_path);
        if (!tool) return tool.status();
        signing_tool = *tool;
    }
    std::vector<unsigned char> program;
    if (!read_whole_file(program_path, program))
        return failure_f("could not read %s", program_path);
    if (Status left_out = leave_out_signature(program_path, program); !left_out) return left_out;
    if (Status fits = check_program_fits(program_path, program.size()); !fits) return fits;
    // The manifest names the signer inside what the signature covers. Whether it may be carried is
    // known before the signing tool runs (it may ask for a token), and again with the signer.
    PatchManifest carried = manifest != nullptr ? *manifest : PatchManifest{};
    carried.describes_release = manifest != nullptr;
    const bool has_manifest = manifest != nullptr || signing.wanted();
    if (has_manifest)
        if (Status fits = check_manifest_size(carried); !fits) return fits;
    if (signing.wanted()) {
        const Expected<std::string> signer =
            learn_signer(signing, signing_tool, program, output_path);
        if (!signer) return signer.status();
        carried.signer = *signer;
        if (!signer_is_acceptable(carried.signer))
            return failure_f(
                "cannot sign %s: the certificate's subject is longer than the %s bytes a patch's "
                "manifest takes for its signer; nothing written",
                output_path, std::to_string(MANIFEST_SIGNER_LIMIT).c_str());
        if (Status fits = check_manifest_size(carried); !fits) return fits;
    }
    PayloadRoom room;
    room.signature = signing.wanted();
    // Its zero bytes depend on where the payload ends: at most one fewer than the alignment.
    if (has_manifest)
        room.manifest = manifest_after_payload(carried, 0).size() + MANIFEST_ALIGNMENT - 1;

    // OUTPUT is replaced only by a complete, checked patch program; one to be signed is made in a
    // temporary file first, and only its signed copy replaces OUTPUT.
    TemporaryFile unsigned_program;
    const char* written_path = output_path;
    if (signing.wanted()) {
        unsigned_program.path = claim_temporary_file(output_path);
        if (unsigned_program.path.empty())
            return failure_f("could not create output file %s", output_path);
        written_path = unsigned_program.path.c_str();
    }
    ArchiveOutput output;
    if (!output.create(written_path))
        return failure_f("could not create output file %s", output_path);
    const Expected<Payload> payload = load_payload(
        payload_path, output_path, manifest != nullptr && !manifest->deltas.empty(), room);
    if (!payload) return payload.status();

    const size_t program_size = program.size();
    program.resize(static_cast<size_t>(PAYLOAD_OFFSET), 0);
    const std::vector<unsigned char> manifest_bytes =
        has_manifest ? manifest_after_payload(carried, PAYLOAD_OFFSET + payload->bytes.size())
                     : std::vector<unsigned char>{};
    if (!output.write(program.data(), static_cast<uint32_t>(program.size())) ||
        !output.write(payload->bytes.data(), static_cast<uint32_t>(payload->bytes.size())) ||
        !output.write(manifest_bytes.data(), static_cast<uint32_t>(manifest_bytes.size())) ||
        !output.commit())
        return failure_f("could not write %s", output_path);
    if (signing.wanted())
        if (Status signed_it = sign_patch_program(signing, signing_tool, written_path, output_path);
            !signed_it)
            return signed_it;
    // Runnable as it stands, where the file system keeps a run bit.
    if (!os::copy_permissions(program_path, output_path))
        return failure_f("could not make %s runnable", output_path);
    std::printf("%s: program %zu bytes, padded to %d, payload %zu bytes, %d entries%s\n",
                output_path, program_size, PAYLOAD_OFFSET, payload->bytes.size(), payload->entries,
                has_manifest
                    ? (", manifest " + std::to_string(manifest_bytes.size()) + " bytes").c_str()
                    : "");
    if (signing.wanted())
        if (const Expected<ProgramSignature> signature = read_program_signature(output_path))
            std::printf("%s: signed by %s\n", output_path, signature->signer.c_str());
    return Status();
}
