// The update of an archive where it lies, and its compacting twin: the plan from the raw tables,
// then the builder's own pack with the kept entries taken over as they are.
#include "archive/archive_update.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/pack_limits.h"
#include "archive/pack_session.h"
#include "archive/pack_state.h"
#include "archive/pack_tables.h"
#include "archive/pack_walk.h"
#include "vfs/vfs.h"

namespace {

using packing::g_pack;
using Step = ArchiveUpdatePlan::Step;

// An update in place leaves at most this share of its file unused: 1 in 4.
constexpr uint64_t UNUSED_SHARE_DIVISOR = 4;

Status plan_failure(const std::string& label, TablesRead read) {
    const ArchiveReader::Open open =
        read == TablesRead::no_archive ? ArchiveReader::Open::no_archive
        : read == TablesRead::damaged  ? ArchiveReader::Open::damaged
                                       : ArchiveReader::Open::cannot_open;
    return Status::failure(describe_open_failure(open, label.c_str(), {0}));
}

// The most a plain input of `size` bytes takes in the builder's default blocks: every block
// compressed at its worst, and the one past the last full block (the trailing empty block where
// the size is a multiple of the block size).
uint64_t largest_blocks(uint64_t size, uint32_t& blocks) {
    const uint64_t full = size / PACK_DEFAULT_BLOCK_SIZE;
    blocks = static_cast<uint32_t>(full + 1);
    return full * compressBound(PACK_DEFAULT_BLOCK_SIZE) +
           compressBound(static_cast<uLong>(size % PACK_DEFAULT_BLOCK_SIZE));
}

uint64_t largest_table(uint64_t raw_size) {
    return ARCHIVE_TABLE_HEADER_SIZE + compressBound(static_cast<uLong>(raw_size));
}

// The content file's length; a failure naming it when it cannot be opened or is too large.
Expected<uint64_t> content_size(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::open_buffered(path.c_str(), "rb"),
                                                         std::fclose);
    uint64_t size = 0;
    if (file == nullptr || !os::buffered_file_size(file.get(), size))
        return Status::failure("could not open " + path);
    if (size > ARCHIVE_MAX_ENTRY_SIZE)
        return Status::failure(path + " is too large: " + std::to_string(size) +
                               " bytes, and an archive entry holds at most " +
                               std::to_string(ARCHIVE_MAX_ENTRY_SIZE));
    return size;
}

// Copies bytes [begin, end) of the old archive to the end of the new one, as they lie.
bool copy_as_they_lie(os::FileHandle from, uint32_t begin, uint32_t end, const char* name) {
    for (uint32_t at = begin; at < end;) {
        const uint32_t part = std::min<uint32_t>(end - at, PACK_READ_BUFFER_SIZE);
        if (os::read_file_at(from, at, g_pack.read_buffer.data(), static_cast<int32_t>(part)) !=
            static_cast<int32_t>(part))
            return packing::fail_now("ERROR: could not read entry %s of %s\n", name,
                                     g_pack.archive_label);
        if (!g_pack.output.write(g_pack.read_buffer.data(), part)) return packing::fail_write();
        at += part;
    }
    return true;
}

// The new archive's entries handed to the builder in order. In place (`old` invalid) a kept
// entry's offsets are copied as they are; compacting, its bytes are copied from `old` and its
// offsets moved with them, bytes that two kept entries share copied once (`copied`: old span to
// its new position).
class StepWriter {
  public:
    StepWriter(const ArchiveUpdatePlan& plan, const ArchiveChanges& changes, os::FileHandle old)
        : plan_(plan),
          changes_(changes),
          old_(old),
          first_record_(changes.replacements.size(), NO_RECORD),
          run_length_(changes.replacements.size(), 0) {}

    bool add_all() {
        for (const Step& step : plan_.steps)
            if (!(step.kind == Step::Kind::keep ? keep(step.old_index) : replace(step.replacement)))
                return false;
        return true;
    }

  private:
    static constexpr uint32_t NO_RECORD = UINT32_MAX;

    bool compacting() const { return old_ != os::INVALID_FILE_HANDLE; }

    // Where the old span lies in the new archive: copied now, or where an earlier copy put it.
    bool place(ArchiveSpan span, const char* name, uint32_t& placed) {
        const auto [found, fresh] = copied_.try_emplace({span.begin, span.end}, 0);
        if (fresh) {
            found->second = g_pack.output.position();
            if (!copy_as_they_lie(old_, span.begin, span.end, name)) return false;
        }
        placed = found->second;
        return true;
    }

    bool keep(uint32_t index) {
        const ArchiveTables& tables = plan_.tables;
        ArchiveEntryRecord record = tables.records()[index];
        const char* name = tables.name_bytes() + record.name_offset;
        const ArchiveSpan span = archive_entry_span(tables, index);
        if (record.kind == ENTRY_KIND_BLOCKS) {
            const uint32_t* run = tables.offset_values() + record.start;
            const uint32_t length = archive_block_run_end(tables, index) - record.start + 1;
            record.start = g_pack.planned_block_count;
            g_pack.planned_block_count += length;
            if (!packing::take_record(record, name)) return false;
            return g_pack.work->add(nullptr, [this, run, length, span, name] {
                uint32_t placed = span.begin;
                if (compacting() && !place(span, name, placed)) return false;
                for (uint32_t k = 0; k < length; ++k)
                    if (!packing::store_block_offset(name, run[k] - span.begin + placed))
                        return false;
                return true;
            });
        }
        if (!packing::take_record(record, name)) return false;
        if (record.kind != ENTRY_KIND_STORED || !compacting()) return true;
        const uint32_t taken = g_pack.entry_count - 1;
        return g_pack.work->add(nullptr, [this, taken, span, name] {
            return place(span, name, g_pack.entries[taken].start);
        });
    }

    bool replace(uint32_t r) {
        const ArchiveChanges::Replacement& change = changes_.replacements[r];
        if (first_record_[r] == NO_RECORD) {
            const uint32_t start = g_pack.planned_block_count;
            const uint32_t taken = g_pack.entry_count;
            if (!packing::pack_add_file(change.content_path.c_str(), change.name.c_str(),
                                        PACK_DEFAULT_BLOCK_SIZE))
                return false;
            if (g_pack.entry_count == taken) return true;  // reported; nothing is put in place
            first_record_[r] = taken;
            run_length_[r] = g_pack.planned_block_count - start;
            return true;
        }
        // A second record of the name: the blocks the first one got, in a run of its own.
        ArchiveEntryRecord record = g_pack.entries[first_record_[r]];
        const uint32_t first_start = record.start;
        const uint32_t length = run_length_[r];
        record.start = g_pack.planned_block_count;
        g_pack.planned_block_count += length;
        if (!packing::take_record(record, change.name.c_str())) return false;
        const char* name = change.name.c_str();
        return g_pack.work->add(nullptr, [first_start, length, name] {
            for (uint32_t k = 0; k < length; ++k)
                if (!packing::store_block_offset(name, g_pack.block_offsets[first_start + k]))
                    return false;
            return true;
        });
    }

    const ArchiveUpdatePlan& plan_;
    const ArchiveChanges& changes_;
    const os::FileHandle old_;
    std::vector<uint32_t> first_record_;  // by replacement: the record that got its blocks
    std::vector<uint32_t> run_length_;    // by replacement: its run's offsets, end offset included
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> copied_;
};

// The builder's defaults, as the run's merge packed before: level 9, 16384-byte blocks, plain
// input.
PackOptions update_options(const std::string& archive_path, const std::string& label,
                           const ArchiveUpdateOptions& options) {
    PackOptions pack;
    pack.archive_path = archive_path;
    pack.archive_label = label;
    pack.quiet = options.quiet;
    pack.level = PACK_DEFAULT_LEVEL;
    pack.plain_input = true;
    pack.block_size = PACK_DEFAULT_BLOCK_SIZE;
    pack.threads = options.threads;
    return pack;
}

}  // namespace

Expected<ArchiveUpdatePlan> plan_archive_update(os::FileHandle handle, const std::string& label,
                                                const ArchiveChanges& changes) {
    ArchiveUpdatePlan plan;
    plan.label = label;
    const int32_t length = os::file_size(handle);
    if (length < 0) return Status::failure("could not read " + label);
    plan.old_length = static_cast<uint32_t>(length);
    if (const TablesRead read = read_archive_tables(handle, plan.tables); read != TablesRead::read)
        return plan_failure(label, read);
    const ArchiveTables& tables = plan.tables;
    plan.old_header = tables.header;

    std::unordered_map<std::string, uint32_t> replaced;  // entry_key to replacement
    for (uint32_t r = 0; r < changes.replacements.size(); ++r) {
        const std::string& name = changes.replacements[r].name;
        if (!vfs_entry_name_is_safe(name.c_str()) || name.size() >= PACK_PATH_SIZE)
            return Status::failure("entry " + name + " of " + label +
                                   " is no name an archive's readers can write out");
        if (!replaced.emplace(entry_key(name), r).second)
            return Status::failure("entry " + name + " of " + label + " is replaced twice");
    }
    std::unordered_set<std::string> removed;
    for (const std::string& name : changes.removals) removed.insert(entry_key(name));

    std::vector<bool> matched(changes.replacements.size(), false);
    bool removes = false;
    std::vector<ArchiveSpan> kept;
    for (uint32_t i = 0; i < tables.entry_count; ++i) {
        const std::string key = entry_key(tables.name_bytes() + tables.records()[i].name_offset);
        if (const auto found = replaced.find(key); found != replaced.end()) {
            plan.steps.push_back({Step::Kind::replace, i, found->second});
            matched[found->second] = true;
        } else if (removed.count(key) != 0) {
            removes = true;
        } else {
            plan.steps.push_back({Step::Kind::keep, i, 0});
            kept.push_back(archive_entry_span(tables, i));
        }
    }
    for (uint32_t r = 0; r < changes.replacements.size(); ++r)
        if (!matched[r]) plan.steps.push_back({Step::Kind::replace, 0, r});
    plan.entries_written = static_cast<uint32_t>(changes.replacements.size());

    const ArchiveSpace space = archive_space(tables, plan.old_length);
    plan.unused_now = space.unused + space.after_tables;
    plan.unused_after = plan.old_length - ARCHIVE_HEADER_SIZE - covered_bytes(std::move(kept));
    plan.unchanged = changes.replacements.empty() && !removes;
    if (plan.unchanged) return plan;

    // The largest the appended bytes can come to: the new blocks, then the tables.
    uint64_t names = 0;
    uint64_t offsets = 0;
    std::vector<uint32_t> run_blocks(changes.replacements.size(), 0);
    for (const Step& step : plan.steps) {
        if (step.kind == Step::Kind::keep) {
            const ArchiveEntryRecord& record = tables.records()[step.old_index];
            names += std::strlen(tables.name_bytes() + record.name_offset) + 1;
            if (record.kind == ENTRY_KIND_BLOCKS)
                offsets += archive_block_run_end(tables, step.old_index) - record.start + 1;
            continue;
        }
        // Two records of one name share the blocks: they are counted once.
        const ArchiveChanges::Replacement& change = changes.replacements[step.replacement];
        uint32_t& blocks = run_blocks[step.replacement];
        if (blocks == 0) {
            const Expected<uint64_t> size =
                change.size ? Expected<uint64_t>(*change.size) : content_size(change.content_path);
            if (!size) return size.status().context("the update of " + label);
            plan.growth_bound += largest_blocks(*size, blocks);
        }
        names += change.name.size() + 1;
        offsets += blocks + 1;
    }
    plan.growth_bound += largest_table(uint64_t{plan.steps.size()} * ARCHIVE_ENTRY_RECORD_SIZE) +
                         largest_table(names) + largest_table(offsets * ARCHIVE_BLOCK_OFFSET_SIZE);
    plan.must_compact = plan.unused_after * UNUSED_SHARE_DIVISOR > plan.old_length ||
                        plan.old_length + plan.growth_bound > ARCHIVE_OUTPUT_SIZE_LIMIT;
    return plan;
}

Status write_in_place(os::FileHandle handle, const ArchiveUpdatePlan& plan,
                      const ArchiveChanges& changes, const ArchiveUpdateOptions& options) {
    if (plan.unchanged) return Status();
    if (plan.must_compact)
        return Status::failure(plan.label +
                               " is not updated in place: it would be left more than a quarter "
                               "unused or reach 2 GiB; it is to be compacted");
    if (os::file_size(handle) != static_cast<int32_t>(plan.old_length))
        return Status::failure(plan.label + " has changed since its update was planned");
    StepWriter writer(plan, changes, os::INVALID_FILE_HANDLE);
    return packing::run_pack(
               update_options(plan.label, plan.label, options),
               [&](const char* label) {
                   return packing::pack_begin_in_place(handle, plan.old_length, label) &&
                          writer.add_all();
               },
               [&] { return packing::pack_finish(plan.entries_written); })
        .status;
}

Expected<CompactResult> write_compact(os::FileHandle old_handle, const ArchiveUpdatePlan& plan,
                                      const ArchiveChanges& changes, const char* archive_path,
                                      const ArchiveUpdateOptions& options) {
    StepWriter writer(plan, changes, old_handle);
    const PackResult packed = packing::run_pack(
        update_options(archive_path, plan.label, options),
        [&](const char* label) {
            return packing::pack_begin(archive_path, label) && writer.add_all();
        },
        [&] {
            if (!packing::pack_finish(plan.entries_written)) return false;
            packing::progress_now("Unused bytes given back:                 %llu\n",
                                  static_cast<unsigned long long>(plan.unused_after));
            return true;
        });
    if (!packed.status) return packed.status;
    return CompactResult{plan.unused_after};
}
