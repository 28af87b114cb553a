#include "run/journal_records.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/windows_name_case.h"
#include "patchfile/game_layout.h"
#include "platform/path_text.h"
#include "vfs/vfs.h"

namespace {

constexpr const char* NO_RECORD = "is no journal record";

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The fields of a U record after its kind, in their order; the path last.
enum ArchiveField : size_t { OLD_LENGTH, OLD_HEADER, VOLUME, INDEX, ARCHIVE_PATH, FIELD_COUNT };

// The header as a run writes it: each byte as two upper-case hexadecimal digits.
std::string header_text(const ArchiveBefore& before) {
    std::string text;
    for (uint8_t byte : before.header) {
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0xF];
    }
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool all_digits(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `text` is the field `field` of a U record as a run writes it (with `whole` false: the
// start of one, cut short). Numbers are decimal, without a sign; the header is the magic's digits
// first.
bool is_archive_field(size_t field, const std::string& text, bool whole) {
    if (whole && text.empty()) return false;
    switch (field) {
        case OLD_LENGTH:  // an archive's length: a 32-bit offset
            return text.size() <= 10 && all_digits(text);
        case VOLUME:
        case INDEX:
            return text.size() <= 20 && all_digits(text);
        case OLD_HEADER: {
            if (text.size() > 2 * ARCHIVE_HEADER_SIZE ||
                (whole && text.size() != 2 * ARCHIVE_HEADER_SIZE))
                return false;
            for (char c : text)
                if (hex_value(c) < 0) return false;
            return true;
        }
        case ARCHIVE_PATH:
            if (whole) return true;  // what it names is checked apart
            for (const char* archive : MERGED_ARCHIVES) {
                const std::string begun = std::string(archive).substr(0, text.size());
                if (os::same_name_ignoring_case(begun.c_str(), text.c_str())) return true;
            }
            return false;
        default:
            return false;
    }
}

// The blank-separated fields of `text`, at most `count` of them (the last takes the rest).
std::vector<std::string> split_fields(const std::string& text, size_t count) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t blank;
         fields.size() + 1 < count && (blank = text.find(' ', start)) != std::string::npos;
         start = blank + 1)
        fields.push_back(text.substr(start, blank - start));
    fields.push_back(text.substr(start));
    return fields;
}

bool read_number(const std::string& text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The old length and the header of the fields of a U record, each known to be one; false when
// the length passes 64 bits.
bool read_length_and_header(const std::vector<std::string>& fields, ArchiveBefore& before) {
    for (size_t i = 0; i < before.header.size(); ++i)
        before.header[i] = static_cast<uint8_t>(hex_value(fields[OLD_HEADER][2 * i]) << 4 |
                                                hex_value(fields[OLD_HEADER][2 * i + 1]));
    return read_number(fields[OLD_LENGTH], before.length);
}

// Reads the fields of a U record (its text after "U "); what is wrong with it, or null.
const char* read_archive_record(const std::string& text, JournalRecord& record) {
    const std::vector<std::string> fields = split_fields(text, FIELD_COUNT);
    if (fields.size() != FIELD_COUNT) return NO_RECORD;
    for (size_t field = 0; field < FIELD_COUNT; ++field)
        if (!is_archive_field(field, fields[field], true)) return NO_RECORD;
    ArchiveBefore& before = record.archive;
    if (!read_length_and_header(fields, before) ||
        !read_number(fields[VOLUME], before.identity.volume) ||
        !read_number(fields[INDEX], before.identity.index))
        return NO_RECORD;
    record.path = fields[ARCHIVE_PATH];
    return archive_record_problem(record.path, before);
}

// Whether the text of a torn U record (after "U ") is the start of one a run writes: its fields
// so far, the last of them begun, and what the ones complete tell.
bool begins_archive_record(const std::string& text) {
    const std::vector<std::string> fields = split_fields(text, FIELD_COUNT);
    for (size_t field = 0; field < fields.size(); ++field)
        if (!is_archive_field(field, fields[field], field + 1 < fields.size())) return false;
    if (fields.size() <= OLD_HEADER) return true;  // a length: any digits may still come
    // The header begins with the magic's bytes, as they lie in the file.
    ArchiveBefore before;
    for (size_t i = 0; i < 4; ++i)
        before.header[i] = static_cast<uint8_t>(ARCHIVE_MAGIC >> (8 * i));
    const std::string magic = header_text(before).substr(0, 8);
    const std::string& header = fields[OLD_HEADER];
    for (size_t i = 0; i < header.size() && i < magic.size(); ++i)
        if (hex_value(header[i]) != hex_value(magic[i])) return false;
    if (fields.size() == OLD_HEADER + 1) {
        return read_number(fields[OLD_LENGTH], before.length) &&
               before.length >= SMALLEST_ARCHIVE_LENGTH && before.length <= UINT32_MAX;
    }
    return read_length_and_header(fields, before) &&
           archive_record_problem(MERGED_ARCHIVES[0], before) == nullptr;
}

bool is_work_folder(const std::string& name) {
    if (name == BACKUP_FOLDER_NAME) return true;
    for (const char* folder : PATCH_WORK_FOLDERS)
        if (name == folder) return true;
    return false;
}

// Reads one line as a record; what is wrong with it, or null when it is a record a run writes.
const char* read_record(const std::string& line, JournalRecord& record) {
    record = JournalRecord{};
    if (line == "C") return nullptr;
    if (line.size() < 3 || line[1] != ' ' || line[0] == '\0' ||
        std::strchr("WDAMUP", line[0]) == nullptr)
        return NO_RECORD;
    record.kind = line[0];
    record.path = line.substr(2);
    if (record.kind == 'U') return read_archive_record(record.path, record);
    if (record.kind == 'M') {
        const size_t blank = record.path.find(' ');
        const std::string number = record.path.substr(0, blank);
        if (blank == std::string::npos || number.empty() || number.size() > 9 ||
            !all_digits(number))
            return NO_RECORD;
        record.backup = std::atoi(number.c_str());
        if (record.backup >= JOURNAL_MAX_BACKUPS) return "names a backup no patch run makes";
        record.path = record.path.substr(blank + 1);
    }
    switch (record.kind) {
        case 'W':
            return is_work_folder(record.path) ? nullptr : "names a folder no patch run works in";
        case 'P':
            return record.path == BUILDER_TEMPORARY_PATTERN ? nullptr
                                                            : "names files no patch run makes";
        default:
            return vfs_entry_name_is_safe(record.path.c_str()) &&
                           !os::holds_character_windows_forbids(record.path)
                       ? nullptr
                       : "names no path inside the game folder";
    }
}

// Whether a torn last line (no line feed, no carriage return) is the start of a record a run
// writes, cut short.
bool begins_record(const std::string& line) {
    JournalRecord record;
    if (line.size() < 2)
        return line.empty() || (line[0] != '\0' && std::strchr("WDAMUPC", line[0]) != nullptr);
    // Complete as it is, or with the rest of its last name still to come.
    if (read_record(line, record) == nullptr || read_record(line + "x", record) == nullptr)
        return true;
    if (line[1] != ' ') return false;
    const std::string rest = line.substr(2);
    const auto begins = [&rest](const char* name) { return std::string(name).rfind(rest, 0) == 0; };
    switch (line[0]) {
        case 'W':
            if (begins(BACKUP_FOLDER_NAME)) return true;
            for (const char* folder : PATCH_WORK_FOLDERS)
                if (begins(folder)) return true;
            return false;
        case 'P':
            return begins(BUILDER_TEMPORARY_PATTERN);
        case 'M':  // the backup's number, or its blank, still to come
            return rest.size() <= 9 && all_digits(rest);
        case 'U':
            return begins_archive_record(rest);
        default:
            return false;
    }
}

}  // namespace

const char* archive_record_problem(const std::string& path, const ArchiveBefore& before) {
    bool merged = false;
    for (const char* archive : MERGED_ARCHIVES)
        merged |= windows_name_key(path) == windows_name_key(archive);
    if (!merged) return "names no archive a patch run updates in place";
    if (before.length < SMALLEST_ARCHIVE_LENGTH || before.length > UINT32_MAX)
        return "holds a length no archive has";
    uint32_t magic = 0, data_length = 0;
    for (int i = 3; i >= 0; --i) {
        magic = magic << 8 | before.header[static_cast<size_t>(i)];
        data_length = data_length << 8 | before.header[static_cast<size_t>(i) + 4];
    }
    // The old tables begin at 8 + data_length, and take at least what the shortest archive's do.
    if (magic != ARCHIVE_MAGIC || uint64_t{data_length} + SMALLEST_ARCHIVE_LENGTH > before.length)
        return "holds a header that begins no archive of its length";
    return nullptr;
}

std::string journal_line(const JournalRecord& record) {
    std::string line(1, record.kind);
    if (record.kind == 'M') line += " " + std::to_string(record.backup);
    if (record.kind == 'U') {
        const ArchiveBefore& before = record.archive;
        line += " " + std::to_string(before.length) + " " + header_text(before) + " " +
                std::to_string(before.identity.volume) + " " +
                std::to_string(before.identity.index);
    }
    if (record.kind != 'C') line += " " + record.path;
    return line + "\n";
}

ParsedJournal parse_journal_text(const std::string& text) {
    ParsedJournal parsed;
    size_t start = 0;
    int number = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++number;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        JournalRecord record;
        if (const char* reason = read_record(line, record)) {
            parsed.records.clear();
            parsed.bad_line = number;
            parsed.bad_text = line;
            parsed.reason = reason;
            return parsed;
        }
        parsed.records.push_back(record);
    }
    std::string torn = text.substr(start);
    // A file cut short by a power cut can end in zeros where its last write had not yet landed.
    if (torn.find_first_not_of('\0') == std::string::npos) torn.clear();
    if (!torn.empty() && torn.back() == '\r') torn.pop_back();
    if (!begins_record(torn)) {
        parsed.records.clear();
        parsed.bad_line = number + 1;
        parsed.bad_text = torn;
        parsed.reason = "is no start of a journal record";
    }
    return parsed;
}
