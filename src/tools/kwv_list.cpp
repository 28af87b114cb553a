// kwv list: the entry table in archive order, as text or as JSON; for a patch program also its
// manifest, summed up in the text and in full in the JSON.
#include <cstdio>
#include <string>

#include "format/archive_format.h"
#include "kwv_archive.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/patch_program.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"
#include "signing/signature_check.h"

namespace {

// The text and the JSON output share these words. A kind not known here is shown by number, for
// example "kind 9", so that the rest of the archive can still be listed.
std::string kind_name(uint32_t kind) {
    switch (kind) {
        case ENTRY_KIND_BLOCKS:
            return "blocks";
        case ENTRY_KIND_STORED:
            return "stored";
        case ENTRY_KIND_DISK_FILE:
            return "disk";
        default:
            return "kind " + std::to_string(kind);
    }
}

// A disk file's content lies outside the archive: it has no size there.
bool has_size(const VfsCatalogEntry& entry) {
    return entry.kind != ENTRY_KIND_DISK_FILE;
}

// Sums in 64 bits, so that many entries can add up past 4 GiB without wrapping.
struct Totals {
    uint64_t size = 0;
    uint64_t stored = 0;
};

// A disk file adds its stored bytes but no size. An entry of size 1000 stored in 400 bytes and a
// disk entry stored in 20 give size 1000 and stored 420, a total ratio of 42.0%. Shadowed entries
// count too, since they take up room in the archive.
Totals totals_of(const std::vector<VfsCatalogEntry>& entries) {
    Totals totals;
    for (const VfsCatalogEntry& entry : entries) {
        if (has_size(entry)) totals.size += entry.size;
        totals.stored += entry.stored_size;
    }
    return totals;
}

std::string percent(uint64_t part, uint64_t whole) {
    // An empty entry has no ratio. Otherwise 50 of 200 gives "25.0%", and a stored size above the
    // real one gives more than 100%.
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / whole);
    return text;
}

// A patch program's manifest: `none` for a plain archive too.
struct Manifest {
    // Has three states: a failed load, a load that found no manifest (the starting value) and a
    // load that holds one. Code that reads it must test `load` before `*load`.
    LoadedManifest load = std::optional<PatchManifest>();
    // A copy of the loaded manifest, or an empty one, so that signature_problem can be given a
    // manifest in all three states.
    PatchManifest manifest;
};

// A patch program's signature as its headers name it, not verified: listing needs no signing tool
// and no network, and stays as fast as reading the headers. mkpatch --check verifies. What can be
// told wrong without verifying (a signature the manifest names but the program lacks, bytes after
// it) is said.
std::string signature_text(const ProgramSignature& signature, const std::string& problem) {
    std::string text;
    // The first two kinds fall through to the end, where `problem` is appended. An unreadable
    // signature returns early with its own problem, so `problem` is not added there. print_text
    // does not ask about a file that is no Windows program.
    switch (signature.kind) {
        case ProgramSignature::Kind::not_signed:
            text = "not signed";
            break;
        case ProgramSignature::Kind::signed_program:
            text =
                "signed by " + signature.signer + " (not verified here; mkpatch --check verifies)";
            break;
        case ProgramSignature::Kind::unreadable:
            return "signed, but " + signature.problem;
        case ProgramSignature::Kind::not_windows_program:
            return "";
    }
    return problem.empty() ? text : text + "; but " + problem;
}

// The old content a rebuilt item's delta draws on: "a.txt (CRC-32 1a2b3c4d), ...".
std::string applies_to(const PatchManifest& manifest, const DeltaStream::Target& target) {
    std::string text;
    for (uint32_t source : target.draws_on) {
        // Two steps of indexes: draws_on points into deltas.sources, which in turn points into
        // items. With sources {4, 7}, a draws_on of {1} means items[7].
        const ManifestItem& item = manifest.items[manifest.deltas.sources[source]];
        char crc[16];
        // Relies on each delta source having an old_release. Eight padded hex digits and the
        // terminator take 9 of the 16 bytes.
        std::snprintf(crc, sizeof crc, "%08x", item.old_release->crc32);
        text += (text.empty() ? "" : ", ") + item_path(item) + " (CRC-32 " + crc + ")";
    }
    return text;
}

// A line per item the delta stream rebuilds: the stream's bytes for it, and what it applies to.
void print_deltas(const std::string& path, const PatchManifest& manifest) {
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        // Unlike draws_on, target.item is a direct index into items. The item's new_release must
        // be set, as its size is printed below.
        const ManifestItem& item = manifest.items[target.item];
        // A target that draws on no old file is rebuilt from the stream's bytes alone, so it has
        // no "applies to" part.
        const bool whole = target.draws_on.empty();
        std::printf("%s: %-5s %s: %u bytes for %u%s\n", path.c_str(), whole ? "whole" : "delta",
                    item_path(item).c_str(), target.delta_size, item.new_release->size,
                    whole ? "" : (", applies to " + applies_to(manifest, target)).c_str());
    }
}

void print_text(const ArchiveReader& reader, const std::string& path,
                const ProgramSignature& signature, const Manifest& found) {
    // An archive at the start of its file is the plain case and gets no line.
    if (reader.base_offset() != 0)
        std::printf("%s: the archive begins at byte %d\n", path.c_str(), reader.base_offset());
    if (signature.kind != ProgramSignature::Kind::not_windows_program)
        std::printf(
            "%s: %s\n", path.c_str(),
            signature_text(signature, signature_problem(signature, found.manifest)).c_str());
    // The first test rules out a failed load, the second a missing manifest; swapping them would
    // dereference a failed result. A failed load is skipped here and reported by kwv_list
    // afterwards.
    if (found.load && *found.load) {
        std::printf("%s: manifest %s\n", path.c_str(), manifest_summary(found.manifest).c_str());
        print_deltas(path, found.manifest);
    }
    std::printf("%10s %10s %6s  %-7s %6s  %s\n", "size", "stored", "ratio", "kind", "block",
                "name");
    // Shadowed entries are listed as well, with a mark, although cat and extract pass over them.
    for (const VfsCatalogEntry& entry : reader.entries()) {
        const std::string size = has_size(entry) ? std::to_string(entry.size) : "-";
        const std::string block =
            entry.kind == ENTRY_KIND_BLOCKS ? std::to_string(entry.block_size) : "-";
        const std::string ratio = has_size(entry) ? percent(entry.stored_size, entry.size) : "-";
        // The name comes last because its length is open; ahead of the other columns it would push
        // them out of line.
        std::printf("%10s %10u %6s  %-7s %6s  %s%s\n", size.c_str(), entry.stored_size,
                    ratio.c_str(), kind_name(entry.kind).c_str(), block.c_str(), entry.name.c_str(),
                    entry.shadowed ? "  (shadowed by an earlier entry of this name)" : "");
    }
    const Totals totals = totals_of(reader.entries());
    std::printf("%10llu %10llu %6s  total of %zu entries\n",
                static_cast<unsigned long long>(totals.size),
                static_cast<unsigned long long>(totals.stored),
                percent(totals.stored, totals.size).c_str(), reader.entries().size());
}

// JSON text is UTF-8; names are text in the system's code page.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    // The conversion has to come before the escaping. In some double-byte code pages the second
    // byte of a character can equal "\", and escaping it there would split the character. In UTF-8
    // each byte of a multi-byte character is 0x80 or above, so the tests below leave such
    // characters whole.
    for (char c : os::ansi_to_utf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A plain fraction where the text output has a percentage: 50 of 200 gives 0.2500. A zero `whole`
// gives null, since JSON has no way to write infinity or NaN.
std::string json_ratio(uint64_t part, uint64_t whole) {
    if (whole == 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(part) / whole);
    return text;
}

std::string json_strings(const std::vector<std::string>& texts) {
    std::string json = "[";
    // Empty before the first element and a comma after that, so no comma trails and an empty list
    // gives "[]".
    const char* separator = "";
    for (const std::string& text : texts) {
        json += separator + json_string(text);
        separator = ", ";
    }
    return json + "]";
}

std::string json_numbers(const std::vector<uint32_t>& numbers) {
    std::string json = "[";
    for (size_t i = 0; i < numbers.size(); ++i)
        json += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    return json + "]";
}

// Null when the item has no fingerprint on that side. The CRC is written in decimal, as JSON has
// no hex numbers: what the text output shows as 1a2b3c4d is 439041101 here.
std::string json_fingerprint(const std::optional<Fingerprint>& fingerprint) {
    if (!fingerprint) return "null";
    return "{\"size\": " + std::to_string(fingerprint->size) +
           ", \"crc32\": " + std::to_string(fingerprint->crc32) + "}";
}

// The manifest's every record; null for a patch program without one (or with one that cannot be
// read, which the command reports). Its label is null when it describes no release.
std::string json_manifest(const Manifest& found) {
    if (!found.load || !*found.load) return "null";
    const PatchManifest& manifest = found.manifest;
    std::string json =
        "{\"label\": " + (manifest.describes_release ? json_string(manifest.label) : "null") +
        ", \"items\": [";
    const char* separator = "\n";
    for (const ManifestItem& item : manifest.items) {
        json += separator;
        json += "  {\"path\": " + json_string(item.path) +
                ", \"entry\": " + (item.entry.empty() ? "null" : json_string(item.entry)) +
                ", \"old\": " + json_fingerprint(item.old_release) +
                ", \"new\": " + json_fingerprint(item.new_release) +
                (item.source_only ? ", \"source_only\": true}" : "}");
        separator = ",\n";
    }
    json += "\n], \"added_folders\": " + json_strings(manifest.added_folders) +
            ", \"kept_removals\": " + json_strings(manifest.kept_removals) +
            ", \"kept_folders\": " + json_strings(manifest.kept_folders) +
            ", \"deltas\": {\"size\": " + std::to_string(manifest.deltas.size) +
            ", \"sources\": " + json_numbers(manifest.deltas.sources) + ", \"targets\": [";
    separator = "";
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        json += separator;
        json += "{\"item\": " + std::to_string(target.item) +
                ", \"delta_size\": " + std::to_string(target.delta_size) +
                ", \"draws_on\": " + json_numbers(target.draws_on) + "}";
        separator = ", ";
    }
    return json +
           "]}, \"signer\": " + (manifest.signer.empty() ? "null" : json_string(manifest.signer)) +
           "}";
}

// "signed" is null for a file that is no Windows program; "signer" is null unless it is signed;
// "signature_problem" says what is wrong with the signature, read without verifying it, or is
// null.
void print_json(const ArchiveReader& reader, const std::string& path,
                const ProgramSignature& signature, const Manifest& found) {
    using Kind = ProgramSignature::Kind;
    // An unreadable signature counts as signed: "signed" is then true while "signer" is null.
    const char* is_signed = signature.kind == Kind::not_windows_program ? "null"
                            : signature.kind == Kind::not_signed        ? "false"
                                                                        : "true";
    const std::string signer = signature.kind == Kind::signed_program
                                   ? json_string(signature.signer)
                                   : std::string("null");
    const std::string problem = signature_problem(signature, found.manifest);
    // From here to the end the pieces form one JSON object, so returning between two of these
    // calls would leave it cut off.
    std::printf(
        "{\"archive\": %s, \"offset\": %d, \"signed\": %s, \"signer\": %s, "
        "\"signature_problem\": %s, ",
        json_string(path).c_str(), reader.base_offset(), is_signed, signer.c_str(),
        problem.empty() ? "null" : json_string(problem).c_str());
    // The key is left out altogether for an archive at another offset. At PAYLOAD_OFFSET it is
    // present, and null when no manifest could be had.
    if (reader.base_offset() == PAYLOAD_OFFSET)
        std::printf("\"manifest\": %s, ", json_manifest(found).c_str());
    std::printf("\"entries\": [");
    const char* separator = "\n";
    for (const VfsCatalogEntry& entry : reader.entries()) {
        const std::string size = has_size(entry) ? std::to_string(entry.size) : "null";
        const std::string block =
            entry.kind == ENTRY_KIND_BLOCKS ? std::to_string(entry.block_size) : "null";
        const std::string ratio =
            has_size(entry) ? json_ratio(entry.stored_size, entry.size) : "null";
        // The strings made inside the argument list live until the call ends, so their c_str()
        // pointers hold while printf reads them.
        std::printf(
            "%s  {\"name\": %s, \"size\": %s, \"stored\": %u, \"ratio\": %s, \"kind\": %s, "
            "\"block_size\": %s, \"shadowed\": %s}",
            separator, json_string(entry.name).c_str(), size.c_str(), entry.stored_size,
            ratio.c_str(), json_string(kind_name(entry.kind)).c_str(), block.c_str(),
            entry.shadowed ? "true" : "false");
        separator = ",\n";
    }
    const Totals totals = totals_of(reader.entries());
    std::printf(
        "\n], \"total\": {\"entries\": %zu, \"size\": %llu, \"stored\": %llu, \"ratio\": %s}}\n",
        reader.entries().size(), static_cast<unsigned long long>(totals.size),
        static_cast<unsigned long long>(totals.stored),
        json_ratio(totals.stored, totals.size).c_str());
}

}  // namespace

int kwv_list(const KwvArguments& arguments) {
    const std::string& path = arguments.operands[0];
    ArchiveReader reader;
    if (Status opened = open_archive(reader, arguments, path); !opened)
        return report_failure(opened);
    const Expected<ProgramSignature> read = read_program_signature(path.c_str());
    // A failed read is not reported: the listing goes on with a default ProgramSignature.
    const ProgramSignature signature = read ? *read : ProgramSignature{};
    Manifest found;
    // Looked for only where the archive begins at the payload offset, whether found there or given
    // with --offset; otherwise `load` keeps its starting value, which means no manifest.
    if (reader.base_offset() == PAYLOAD_OFFSET) found.load = load_manifest(path.c_str());
    if (found.load && *found.load) found.manifest = **found.load;
    if (arguments.json)
        print_json(reader, path, signature, found);
    else
        print_text(reader, path, signature, found);
    // Comes after the printing on purpose: an unreadable manifest still leaves a full entry table,
    // or a complete JSON object, on standard output, and the error and exit status 1 follow it.
    if (!found.load)
        return report_failure(
            found.load.status().context("the manifest of " + path + " cannot be read"));
    return KWV_SUCCESS;
}
