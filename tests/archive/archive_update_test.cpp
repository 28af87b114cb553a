// The update of an archive where it lies, and its compaction: every result read entry by entry
// with the project's reader and checked as `kwv test` checks it, the old bytes left as they were,
// and a stop at every write leaving the old archive or the new one.
#include "archive/archive_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "archive/archive_reader.h"
#include "archive/unpack.h"
#include "archive_bytes.h"
#include "platform/platform.h"
#include "test_files.h"
#include "tool_run.h"

using test_files::read;
using test_files::write;

namespace {

// The standard fixes the output of mt19937 for a seed, so the same seed gives the same bytes on
// every run, and tests can compare contents made from it. Each 32-bit number is cut to its low
// byte. Bytes like these do not compress, so an entry made of them takes about its full length in
// the archive.
std::string random_bytes(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Each record as the readers see it, in archive order: name as written, kind, and content (what
// the reader serves; "<shadowed>" for a record no reader serves, "<disk>" for a disk file).
using Listing = std::vector<std::pair<std::string, std::string>>;

// Uses EXPECT and not ASSERT because a function that returns a value cannot hold ASSERT, which
// returns without one. A failure is therefore recorded and the loop goes on; the listing then
// differs as well, and the caller's comparison shows where.
Listing listing_of(const std::string& path) {
    Listing listing;
    ArchiveReader reader;
    EXPECT_EQ(reader.open(path.c_str(), {0}), ArchiveReader::Open::opened) << path;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const VfsCatalogEntry& entry = reader.entries()[i];
        std::string content;
        // Shadowed is asked before the kind, so a shadowed record is listed as such whatever it
        // holds, and its content is never read here.
        if (entry.shadowed) {
            content = "<shadowed>";
        } else if (entry.kind == ENTRY_KIND_DISK_FILE) {
            content = "<disk>";
        } else {
            const ArchiveReader::Read result =
                reader.read(i, [&](const unsigned char* piece, int length) {
                    // The content may come in several pieces (Keep.bin's 70000 bytes lie in five
                    // blocks of up to 16384), so each is appended rather than assigned.
                    content.append(reinterpret_cast<const char*>(piece), length);
                    return true;
                });
            EXPECT_EQ(result.result, ArchiveReader::Read::complete) << entry.name;
        }
        listing.emplace_back(entry.name, content);
    }
    return listing;
}

// Complements listing_of, which leaves out the content of shadowed records and disk files: this
// one leaves the judgement to the project's own checker and prints the entry it names when the
// archive is not sound.
void expect_sound(const std::string& path) {
    ArchiveListing contents;
    std::string bad_entry;
    EXPECT_EQ(check_archive(path.c_str(), 0, true, contents, bad_entry), ArchiveCheck::sound)
        << bad_entry;
}

// Must stay defined above OLD_LISTING, which copies it: globals of one source file are built in
// the order they are defined. Its size also steers the tests. A plan has to compact once its
// unused bytes pass a quarter of the archive; with 70000 bytes here that is more than 17500, which
// the few bytes of the other entries cannot reach and Keep.bin's old blocks pass at once.
const std::string KEPT = random_bytes(70000, 1);  // most of the archive: updates stay in place

// The game's archive before the patch: block entries, a stored one, a disk file, two records of one
// name, and last an entry of size 0.
std::string old_archive() {
    // The order of these calls is the order of the records, and OLD_LISTING repeats it entry by
    // entry. A change here needs the same change there, and in the tests that pick entries by
    // index.
    ArchiveBytes archive;
    archive.add_blocks("Keep.bin", KEPT, 16384);
    archive.add_stored("maps\\Stored.txt", "stored as it is");
    archive.add_disk_file("Disk.dat");
    archive.add_blocks("Units\\Stats.txt", "hp=10\n", 16384);
    archive.add_blocks("old.txt", "going", 16384);
    archive.add_blocks("DUP.txt", "first", 16384);
    archive.add_blocks("dup.txt", "second", 16384);
    archive.add_blocks("Empty.dat", "", 16384);
    return archive.build();
}

// The tests build their expected results from these places: 3 is the stats file, 4 is old.txt, 5
// and 6 are the two records of one name. Names are matched without regard to case, so DUP.txt,
// which comes first, is served and dup.txt is shadowed.
const Listing OLD_LISTING = {
    {"Keep.bin", KEPT},        {"maps\\Stored.txt", "stored as it is"},
    {"Disk.dat", "<disk>"},    {"Units\\Stats.txt", "hp=10\n"},
    {"old.txt", "going"},      {"DUP.txt", "first"},
    {"dup.txt", "<shadowed>"}, {"Empty.dat", ""},
};

// Gives each test a fresh game.kwv and the payload folder in the scratch folder. Paths are
// relative throughout, and they show up as written in the printed lines and messages the tests
// compare.
class ArchiveUpdateTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        write("game.kwv", old_archive());
        // The disk-file entry: the mount path (the archive's) followed by its name.
        write("game.kwvDisk.dat", "beside the archive");
        for (const auto& [name, content] : payload_files) write("payload/" + name, content);
    }
    // The seam is set through a free function and so outlives the fixture. It is turned off before
    // the base class tears down, so that neither that step nor the next test meets failing disk
    // calls, however the test body ended.
    void TearDown() override {
        os::set_fault_seam(os::FaultMode::off);
        ScratchTest::TearDown();
    }

    // A member with its own initializer, so it is filled before SetUp() writes it out. Tests take
    // expected contents from it or repeat them literally, so both places must agree.
    const std::map<std::string, std::string> payload_files = {
        {"stats.txt", "hp=12\n"},
        {"added.txt", "new entry"},
        {"dup.txt", "one for both"},
        {"empty.dat", ""},
        {"full.bin", random_bytes(16384, 2)},  // a multiple of the block size: a trailing block
        {"keep.bin", "small now"},
    };

    // `name` is the entry's name in the archive, spelled as the new record will spell it; `file`
    // is the key in payload_files.
    static ArchiveChanges::Replacement from_payload(const std::string& name,
                                                    const std::string& file) {
        return {name, "payload/" + file};
    }
};

// A handle on game.kwv as the run opens it: for reading and writing.
struct OpenArchive {
    // A failed open leaves the invalid handle in place, and the destructor then closes nothing. A
    // test that closes the handle by hand must set it back to the invalid value for the same
    // reason, or it would be closed twice.
    explicit OpenArchive(const char* path, uint32_t access = os::ACCESS_READ | os::ACCESS_WRITE)
        : handle(os::open_file(path, access, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION)) {}
    ~OpenArchive() {
        if (handle != os::INVALID_FILE_HANDLE) os::close_file(handle);
    }
    os::FileHandle handle;
};

// What a call printed on standard output.
std::function<int()> g_call;
// The lambda given to run_tool captures nothing, so it can serve as a plain function pointer; the
// real call reaches it through g_call. Only the output comes back and the status is dropped, so a
// check on the call's result belongs inside the call.
std::string printed(std::function<int()> call) {
    g_call = std::move(call);
    return run_tool([](int, char**) { return g_call(); }, {"update"}).out;
}

// `expected` is the whole listing after the update, in archive order. `printed` is null where the
// output is not compared.
struct InPlaceCase {
    const char* what;
    ArchiveChanges changes;
    Listing expected;
    const char* printed;
};

TEST_F(ArchiveUpdateTest, UpdatesInPlaceEntryByEntry) {
    const std::string old_bytes = read("game.kwv");
    const std::string full = payload_files.at("full.bin");
    const InPlaceCase cases[] = {
        {"replaced, under the payload's spelling",
         {{from_payload("units/stats.TXT", "stats.txt")}, {}},
         {OLD_LISTING[0],
          OLD_LISTING[1],
          OLD_LISTING[2],
          {"units/stats.TXT", "hp=12\n"},
          OLD_LISTING[4],
          OLD_LISTING[5],
          OLD_LISTING[6],
          OLD_LISTING[7]},
         "Compressing to game.kwv\n\npayload/stats.txt->units/stats.TXT 6->14\n\n"
         "Total files:                             1\n"},
        {"added after the others",
         {{from_payload("new\\Added.txt", "added.txt")}, {}},
         {OLD_LISTING[0],
          OLD_LISTING[1],
          OLD_LISTING[2],
          OLD_LISTING[3],
          OLD_LISTING[4],
          OLD_LISTING[5],
          OLD_LISTING[6],
          OLD_LISTING[7],
          {"new\\Added.txt", "new entry"}},
         nullptr},
        {"removed, by the readers' rule for names",
         {{}, {"OLD.TXT", "not\\there.txt"}},
         {OLD_LISTING[0], OLD_LISTING[1], OLD_LISTING[2], OLD_LISTING[3], OLD_LISTING[5],
          OLD_LISTING[6], OLD_LISTING[7]},
         nullptr},
        {"both records of one name replaced",
         {{from_payload("Dup.txt", "dup.txt")}, {}},
         {OLD_LISTING[0],
          OLD_LISTING[1],
          OLD_LISTING[2],
          OLD_LISTING[3],
          OLD_LISTING[4],
          {"Dup.txt", "one for both"},
          {"Dup.txt", "<shadowed>"},
          OLD_LISTING[7]},
         nullptr},
        {"size 0 and a multiple of the block size, the last entries",
         {{from_payload("Empty.dat", "empty.dat"), from_payload("Full.bin", "full.bin")},
          {"units\\stats.txt"}},
         {OLD_LISTING[0],
          OLD_LISTING[1],
          OLD_LISTING[2],
          OLD_LISTING[4],
          OLD_LISTING[5],
          OLD_LISTING[6],
          {"Empty.dat", ""},
          {"Full.bin", full}},
         nullptr},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same old bytes, since the case before has changed the file.
        write("game.kwv", old_bytes);
        std::string out;
        {
            // The inner scope closes the handle before the file is opened again by name for the
            // checks below.
            OpenArchive archive("game.kwv");
            Expected<ArchiveUpdatePlan> plan =
                plan_archive_update(archive.handle, "game.kwv", c.changes);
            ASSERT_TRUE(plan) << plan.status().message();
            EXPECT_EQ(plan->old_length, old_bytes.size());
            EXPECT_EQ(plan->old_header.magic, ARCHIVE_MAGIC);
            EXPECT_FALSE(plan->unchanged);
            // Stops here if the plan must compact, because write_in_place refuses such a plan and
            // the checks after it would mean nothing.
            ASSERT_FALSE(plan->must_compact);
            out = printed([&] {
                const Status written = write_in_place(archive.handle, *plan, c.changes, {});
                EXPECT_TRUE(written) << written.message();
                return 0;
            });
        }
        if (c.printed != nullptr) {
            EXPECT_EQ(out, c.printed);
        }
        EXPECT_EQ(listing_of("game.kwv"), c.expected);
        expect_sound("game.kwv");
        // Below the old end only data_length changed: the kept entries were never rewritten.
        std::string now = read("game.kwv");
        // The new blocks and tables go after the old end, so the file must have grown; this also
        // makes sure the comparison below covers all the old bytes.
        ASSERT_GT(now.size(), old_bytes.size());
        // Bytes 4 to 7 are the header's data_length, after the 4 bytes of magic. Putting the old
        // value back lets the rest of the old range be compared in one go.
        now.replace(4, 4, old_bytes, 4, 4);
        EXPECT_EQ(now.substr(0, old_bytes.size()), old_bytes);
    }
}

TEST_F(ArchiveUpdateTest, SharedBlocksAndHolesShowInTheCatalog) {
    // One replacement matches both DUP.txt and dup.txt, and old.txt goes, so eight records become
    // seven and the pair moves from places 5 and 6 to 4 and 5.
    const ArchiveChanges changes{{from_payload("dup.txt", "dup.txt")}, {"old.txt"}};
    uint64_t unused_after = 0;
    {
        OpenArchive archive("game.kwv");
        Expected<ArchiveUpdatePlan> plan = plan_archive_update(archive.handle, "game.kwv", changes);
        ASSERT_TRUE(plan);
        // The archive comes fresh from its builder, so it has no holes yet, and all the unused
        // bytes found later come from this one update.
        EXPECT_EQ(plan->unused_now, 0u);
        unused_after = plan->unused_after;
        ASSERT_TRUE(write_in_place(archive.handle, *plan, changes, {.quiet = true}));
    }
    ArchiveReader reader;
    ASSERT_EQ(reader.open("game.kwv", {0}), ArchiveReader::Open::opened);
    const std::vector<VfsCatalogEntry>& entries = reader.entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[4].block_offsets, entries[5].block_offsets) << "one set of blocks";
    // The holes: the old blocks of the two records and of old.txt, and the old tables.
    EXPECT_EQ(reader.space().unused, unused_after);
    EXPECT_GT(unused_after, 0u);
    EXPECT_EQ(reader.space().after_tables, 0u);
    reader.close();

    // And it extracts as any archive: the first record of each name, lower-cased.
    const ToolRun unpacked =
        run_tool([](int argc, char** argv) { return unpack_run(argc, 0, argv); },
                 {"kwvunpack", "game.kwv", "out"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    // A folder shows as "/". The shadowed second record gives no file of its own, and Disk.dat's
    // content comes from the file beside the archive.
    EXPECT_EQ(test_files::folder_contents("out"),
              (std::map<std::string, std::string>{{"keep.bin", KEPT},
                                                  {"maps", "/"},
                                                  {"maps/stored.txt", "stored as it is"},
                                                  {"disk.dat", "beside the archive"},
                                                  {"units", "/"},
                                                  {"units/stats.txt", "hp=10\n"},
                                                  {"dup.txt", "one for both"},
                                                  {"empty.dat", ""}}));
}

TEST_F(ArchiveUpdateTest, UnchangedArchiveIsNotWritten) {
    const std::string old_bytes = read("game.kwv");
    // Removing a name the archive does not hold is no error; with nothing else to do, the plan is
    // marked unchanged.
    const ArchiveChanges changes{{}, {"missing.txt"}};
    OpenArchive archive("game.kwv");
    Expected<ArchiveUpdatePlan> plan = plan_archive_update(archive.handle, "game.kwv", changes);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->unchanged);
    // From the first call on, each one that changes the disk would fail and be counted. Comparing
    // the file's bytes alone would not show a rewrite with the same content; the count of 0 does.
    os::set_fault_seam(os::FaultMode::fail_from, 1);
    EXPECT_EQ(printed([&] { return write_in_place(archive.handle, *plan, changes, {}) ? 0 : 1; }),
              "");
    EXPECT_EQ(os::fault_seam_calls(), 0u) << "not one call that changes the disk";
    os::set_fault_seam(os::FaultMode::off);
    EXPECT_EQ(read("game.kwv"), old_bytes);
}

TEST_F(ArchiveUpdateTest, PassingTheQuarterCompactsCopyingKeptBlocksAsTheyLie) {
    const std::string old_bytes = read("game.kwv");
    // Keep.bin holds most of the archive: replacing it leaves its old blocks unused.
    const ArchiveChanges changes{{from_payload("Keep.bin", "keep.bin")}, {"old.txt"}};
    // Declared outside the scope because the plan must outlive the handle it was made from; the
    // failure is only a starting value until the real plan is assigned.
    Expected<ArchiveUpdatePlan> plan = Status::failure("not planned");
    {
        // Read access is enough, both for planning and for the refusal, which has to come before
        // any write.
        OpenArchive archive("game.kwv", os::ACCESS_READ);
        plan = plan_archive_update(archive.handle, "game.kwv", changes);
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->must_compact);
        // The quarter rule without a division: unused * 4 > length. Keep.bin's old blocks alone
        // give about 280000 on the left against an archive of little more than 70000 bytes.
        EXPECT_GT(plan->unused_after * 4, plan->old_length);
        EXPECT_FALSE(write_in_place(archive.handle, *plan, changes, {}));
        EXPECT_EQ(read("game.kwv"), old_bytes) << "refused before any write";
    }
    // As the run does: the old archive aside, the new one in its place.
    write("aside.kwv", old_bytes);
    std::string out;
    {
        OpenArchive old("aside.kwv", os::ACCESS_READ);
        out = printed([&] {
            // The plan was made on game.kwv but is used with a handle on aside.kwv. That works
            // because both hold the same bytes, so the offsets in the plan fit either one.
            const Expected<CompactResult> compacted =
                write_compact(old.handle, *plan, changes, "game.kwv", {});
            EXPECT_TRUE(compacted) << compacted.status().message();
            if (compacted) {
                EXPECT_EQ(compacted->given_back, plan->unused_after);
            }
            return 0;
        });
    }
    // The total counts the entries compressed from the payload, here one, and not the kept entries
    // that were copied.
    EXPECT_EQ(out,
              "Compressing to game.kwv\n\npayload/keep.bin->Keep.bin 9->17\n\n"
              "Total files:                             1\n"
              "Unused bytes given back:                 " +
                  std::to_string(plan->unused_after) + "\n");
    EXPECT_EQ(listing_of("game.kwv"), (Listing{{"Keep.bin", "small now"},
                                               OLD_LISTING[1],
                                               OLD_LISTING[2],
                                               OLD_LISTING[3],
                                               OLD_LISTING[5],
                                               OLD_LISTING[6],
                                               OLD_LISTING[7]}));
    expect_sound("game.kwv");

    // Kept entries' compressed bytes are the old ones, byte for byte; nothing is unused.
    ArchiveReader before, after;
    ASSERT_EQ(before.open("aside.kwv", {0}), ArchiveReader::Open::opened);
    const std::string new_bytes = read("game.kwv");
    ASSERT_EQ(after.open("game.kwv", {0}), ArchiveReader::Open::opened);
    EXPECT_EQ(after.space().unused, 0u);
    // Keyed by the name as written, so DUP.txt and dup.txt stay two separate entries.
    std::map<std::string, std::string> old_stored;
    for (const VfsCatalogEntry& entry : before.entries())
        old_stored[entry.name] += old_bytes.substr(entry.data_offset, entry.stored_size);
    for (const VfsCatalogEntry& entry : after.entries()) {
        // Keep.bin has new content, and a disk file has no content in the archive to compare. The
        // shadowed dup.txt is compared too, though listing_of never reads it.
        if (entry.name == "Keep.bin" || entry.kind == ENTRY_KIND_DISK_FILE) continue;
        // Offsets may differ between the two files, so each side is cut out at its own offset.
        // Equal stored bytes show that the blocks were copied and not unpacked and compressed
        // again.
        EXPECT_EQ(new_bytes.substr(entry.data_offset, entry.stored_size), old_stored[entry.name])
            << entry.name;
    }
    EXPECT_EQ(
        test_files::folder_contents("."),
        (std::map<std::string, std::string>{{"aside.kwv", old_bytes},
                                            {"game.kwvDisk.dat", "beside the archive"},
                                            {"game.kwv", new_bytes},
                                            {"payload", "/"},
                                            {"payload/added.txt", "new entry"},
                                            {"payload/dup.txt", "one for both"},
                                            {"payload/empty.dat", ""},
                                            {"payload/full.bin", payload_files.at("full.bin")},
                                            {"payload/keep.bin", "small now"},
                                            {"payload/stats.txt", "hp=12\n"}}))
        << "no temporary file left";
}

// A stop at every call that changes the disk: until the header is written the archive reads as
// the old one, from then on as the new one; putting the old header back and cutting the file to
// the old length gives the old bytes back.
TEST_F(ArchiveUpdateTest, StopAtEveryWriteLeavesTheOldArchiveOrTheNew) {
    const std::string old_bytes = read("game.kwv");
    const ArchiveChanges changes{
        {from_payload("Units\\Stats.txt", "stats.txt"), from_payload("added.txt", "added.txt")},
        {"old.txt"}};
    const Listing new_listing = {
        OLD_LISTING[0], OLD_LISTING[1], OLD_LISTING[2], {"Units\\Stats.txt", "hp=12\n"},
        OLD_LISTING[5], OLD_LISTING[6], OLD_LISTING[7], {"added.txt", "new entry"}};
    bool completed = false;
    uint32_t stops = 0;
    // Run n lets n - 1 disk calls succeed and fails all from the n-th on. With an update of five
    // calls, runs 1 to 5 stop and run 6 completes, which leaves stops at 5. The bound of 100 ends
    // the loop if the update never gets through.
    for (uint32_t n = 1; !completed && n < 100; ++n) {
        SCOPED_TRACE("stopped at call " + std::to_string(n));
        write("game.kwv", old_bytes);
        // Kept outside the scope because the undo needs it after the plan is gone.
        ArchiveHeader old_header{};
        {
            OpenArchive archive("game.kwv");
            Expected<ArchiveUpdatePlan> plan =
                plan_archive_update(archive.handle, "game.kwv", changes);
            ASSERT_TRUE(plan);
            old_header = plan->old_header;
            os::set_fault_seam(os::FaultMode::fail_from, n);
            // One thread is asked for so that the disk calls keep one order and n means the same
            // call from run to run.
            const Status written =
                write_in_place(archive.handle, *plan, changes, {.quiet = true, .threads = 1});
            // Fewer calls than n means the failing one was never reached. The count is taken
            // before the seam is set again.
            completed = os::fault_seam_calls() < n;
            os::set_fault_seam(os::FaultMode::off);
            // The update must report success exactly when no call failed. A stop at the last flush
            // is still a failure, although the new header is already in the file.
            EXPECT_EQ(written.ok(), completed) << written.message();
        }
        const std::string now = read("game.kwv");
        // Judged by data_length alone: the update lengthens the archive, so this field differs
        // from the old one as soon as the new header is in place.
        const bool header_written = now.compare(4, 4, old_bytes, 4, 4) != 0;
        EXPECT_EQ(listing_of("game.kwv"), header_written ? new_listing : OLD_LISTING);
        expect_sound("game.kwv");
        // The completed run is neither counted as a stop nor undone.
        if (completed) break;
        ++stops;
        // The undo: the header first, then the length.
        OpenArchive archive("game.kwv");
        // The order matters. Once the old header is back, the file reads as the old archive, whose
        // bytes below the old end were never touched, and the rest is only surplus. Cut first, the
        // file would for a moment be shorter than its header says. The 8 is the whole header
        // written.
        ASSERT_EQ(os::write_file_at(archive.handle, 0, &old_header, sizeof old_header), 8);
        ASSERT_TRUE(os::set_file_length(archive.handle, old_bytes.size()));
        // Closed by hand so that the file is compared with no handle left on it; the next line
        // keeps the destructor from closing it again.
        os::close_file(archive.handle);
        archive.handle = os::INVALID_FILE_HANDLE;
        EXPECT_EQ(read("game.kwv"), old_bytes);
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(stops, 4u) << "the blocks and tables, a flush, the header, its flush";
}

TEST_F(ArchiveUpdateTest, RefusesWhatItCannotWrite) {
    // The magic is accepted, but the length after it reads as 0xffffffff, far beyond the file's 64
    // bytes.
    write("bad.kwv", "KRBX" + std::string(60, '\xff'));
    const struct {
        const char* what;
        const char* archive;
        ArchiveChanges changes;
        const char* message;
    } cases[] = {
        {"no sound tables",
         "bad.kwv",
         {{}, {"a"}},
         "the archive in bad.kwv is damaged: its tables do not hold together"},
        {"a name twice",
         "game.kwv",
         {{from_payload("a.txt", "added.txt"), from_payload("A.TXT", "added.txt")}, {}},
         "entry A.TXT of game.kwv is replaced twice"},
        {"a name no extractor writes",
         "game.kwv",
         {{from_payload("..\\x.txt", "added.txt")}, {}},
         "entry ..\\x.txt of game.kwv is no name an archive's readers can write out"},
        {"missing content",
         "game.kwv",
         {{{"a.txt", "payload/missing.txt"}}, {}},
         "the update of game.kwv: could not open payload/missing.txt"},
    };
    // Each refusal comes from the plan, before any call that writes to the archive. That includes
    // missing content: the payload file is already looked for while planning. Of two names that
    // differ only in case, the message gives the later one as it was spelled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenArchive archive(c.archive);
        const Expected<ArchiveUpdatePlan> plan =
            plan_archive_update(archive.handle, c.archive, c.changes);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.status().message(), c.message);
    }
}

}  // namespace
