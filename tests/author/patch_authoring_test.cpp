// mkpatch --from/--to in-process: the plan, the payload's layout (its delta stream rebuilt here as
// the run rebuilds it), every refusal, and the scratch folders it works in. (--check runs the real
// patch program: tests/e2e/mkpatch_program.sh.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/pack.h"
#include "archive_image.h"
#include "author/mkpatch.h"
#include "delta/vcdiff_encoder.h"
#include "files/folder_tree.h"
#include "patchfile/game_layout.h"
#include "patchfile/patch_manifest.h"
#include "run/delta_rebuild.h"
#include "run/patch_run.h"
#include "test_files.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

// Relative path -> content; a path ending in "/" is an empty folder.
using Files = std::map<std::string, std::string>;

// An installed game: loose files and the entries of its three archives.
struct Game {
    // Loose files below the game folder, with forward slashes. write_game adds the archives beside
    // them, so they are not listed here.
    Files files;
    // Becomes lng.kwv. Both sample games keep this default, so it is no part of the expected
    // plans.
    Files language = {{"lng.txt", "english"}};
    Files menu;
    Files game;
    // When false, write_game leaves game_common.kwv out altogether, which is different from an
    // archive without entries.
    bool has_game_archive = true;
};

// Two items large enough that a delta from their old content is far smaller than their new one.
Game old_game() {
    Game g;
    g.files = {{"version.txt", "1.0"},
               {"maps/campaign.txt", "campaign"},
               {"data/terrain.dat", test_files::sample_bytes(6000, 3)}};
    g.menu = {{"layout.txt", "menu v1"}, {"ui/button.txt", "button"}};
    g.game = {{"units.txt", "units v1"},
              {"maps/start.map", "start"},
              {"maps/deep/log.txt", test_files::sample_bytes(9000, 4)}};
    return g;
}

Game new_game() {
    // Starts from the old game, so whatever is not touched below is the same in both and must not
    // appear in a plan. The six changes hold 6,032 bytes of new content: 6,000 + 7 + 3 + 7 + 7 +
    // 8.
    Game g = old_game();
    g.files["version.txt"] = "1.1";
    // Replaces five bytes by five, so the size stays 6,000 and the rest of the file can be copied
    // from the old one.
    g.files["data/terrain.dat"].replace(3000, 5, "XXXXX");  // a few bytes of a large file
    g.files["maps/campaign/act2.txt"] = "act two";
    g.menu["layout.txt"] = "menu v2";
    g.menu["credits.txt"] = "credits";
    g.game["units.txt"] = "units v2";
    return g;
}

void write_archive(const std::string& archive, const Files& entries, int level) {
    // The folder is shared by all archives written here. Entries left from the previous one would
    // be packed into this one too. It is made again even for no entries, so that the builder has
    // an input folder.
    fs::remove_all("content");
    fs::create_directory("content");
    for (const auto& [name, content] : entries) write("content/" + name, content);
    const PackResult packed = pack_archive(
        {.archive_path = archive, .inputs = {"content/"}, .quiet = true, .level = level});
    ASSERT_TRUE(packed.status.ok()) << packed.status.message();
}

// The new game's merged archives are packed with other switches: entries compare by content.
void write_game(const std::string& folder, const Game& game, int level) {
    fs::create_directories(folder);
    for (const auto& [path, content] : game.files) {
        // A path ending in "/" is made as a folder; writing it as a file would need a name after
        // the slash.
        if (path.back() == '/')
            fs::create_directories(folder + "/" + path);
        else
            write(folder + "/" + path, content);
    }
    // Level 9 for both games, unlike the two merged archives, so that the language archive is
    // packed alike in both.
    write_archive(folder + "/lng.kwv", game.language, 9);
    write_archive(folder + "/menu_common.kwv", game.menu, level);
    if (game.has_game_archive) write_archive(folder + "/game_common.kwv", game.game, level);
    fs::remove_all("content");
}

// The scratch folders mkpatch makes in the temporary folder: the delta stream's and the payload's.
size_t scratch_folders() {
    // Counts in the system's temporary folder, which may already hold such folders. Tests
    // therefore compare the count before and after a run and do not expect zero.
    size_t count = 0;
    for (const auto& item : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = item.path().filename().string();
        if (name.rfind("kwv-payload-", 0) == 0 || name.rfind("kwv-deltas-", 0) == 0) ++count;
    }
    return count;
}

// 12345 as "12,345".
std::string grouped(uint64_t number) {
    std::string text = std::to_string(number);
    // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
    // 1234,567 and then 1,234,567. The loop ends once three digits or fewer are left, so no comma
    // comes first.
    for (size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, ",");
    return text;
}

// `plan` with each "{}" filled in, in order, with the stream's bytes for each item it rebuilds and
// then with the whole stream's: the figures only the encoder knows.
std::string with_stream_sizes(std::string plan, const PatchManifest& manifest) {
    // The figures in the order a plan prints them: one for each target in stream order, then the
    // total for the payload line.
    std::vector<uint32_t> sizes;
    for (const DeltaStream::Target& target : manifest.deltas.targets)
        sizes.push_back(target.delta_size);
    sizes.push_back(manifest.deltas.size);
    for (uint32_t size : sizes) {
        const size_t at = plan.find("{}");
        // Stops when the plan has fewer marks than there are figures. The plan then keeps too few
        // item lines, and the caller's comparison with the printed text fails.
        if (at == std::string::npos) break;
        plan.replace(at, 2, grouped(size));
    }
    // A mark still left means the plan expects more items than the manifest lists.
    EXPECT_EQ(plan.find("{}"), std::string::npos) << "more figures than the stream has";
    return plan;
}

// Computed here with zlib directly, so that the manifest's checksums are tested against a value
// that does not come from the tool.
uint32_t crc(const std::string& text) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

Fingerprint fingerprint(const std::string& text) {
    return Fingerprint{static_cast<uint32_t>(text.size()), crc(text)};
}

// The manifest of the patch program at `path`; none (and a test failure) when it has none.
PatchManifest manifest_of(const std::string& path) {
    const LoadedManifest loaded = load_manifest(path.c_str());
    // There are two levels to test: the outer value is missing when loading failed, the inner one
    // when the file was read but has no manifest. On either, the test is marked failed and an
    // empty manifest returned, so that the caller can go on.
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no manifest" : loaded.status().message());
    return loaded && *loaded ? **loaded : PatchManifest{};
}

// The payload of the patch program at `path`: entry name -> content.
Files payload_of(const std::string& path) {
    const Expected<PatchParts> parts = locate_patch_parts(path.c_str());
    EXPECT_TRUE(parts) << parts.status().message();
    if (!parts) return {};
    write("payload.kwv", read(path).substr(PAYLOAD_OFFSET, parts->payload_end - PAYLOAD_OFFSET));
    Files entries;
    for (const ArchiveImage::Entry& entry : load_archive("payload.kwv").entries)
        entries[entry.name] = entry.content;
    return entries;
}

// What the patch run makes of the payload's delta stream in the game folder `game`: each item it
// rebuilds, by the path the run gives it in the payload folder. The stream must be gone after.
Files rebuilt_items(const PatchManifest& manifest, const Files& payload, const std::string& game) {
    // Clears what an earlier call left; an old file could otherwise pass for one rebuilt now.
    fs::remove_all("rebuilt");
    const auto stream = payload.find(DELTA_STREAM_NAME);
    EXPECT_NE(stream, payload.end());
    // EXPECT_NE does not end the function, so this return keeps the lines below from reading
    // through the end iterator.
    if (stream == payload.end()) return {};
    // The run looks for the stream in the folder it rebuilds into, so it is placed there under its
    // own name first.
    write(std::string("rebuilt/") + DELTA_STREAM_NAME, stream->second);
    const Status rebuilt = rebuild_from_deltas(manifest, game, "rebuilt");
    EXPECT_TRUE(rebuilt) << rebuilt.message();
    // The stream and the collected old content are working files. Left behind, they would lie
    // among the files that the run goes on to copy into the game.
    EXPECT_FALSE(fs::exists(std::string("rebuilt/") + DELTA_STREAM_NAME));
    EXPECT_FALSE(fs::exists(std::string("rebuilt/") + DELTA_SOURCE_NAME));
    Files items;
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        // The path comes with backslashes and, for an entry of a merged archive, starts with that
        // archive's underscore folder: layout.txt becomes _menu_common.kwv/layout.txt.
        std::string path = rebuilt_path(manifest.items[target.item]);
        std::replace(path.begin(), path.end(), '\\', '/');
        // A text of its own for a missing file, so that it cannot be taken for one rebuilt empty.
        items[path] = fs::exists("rebuilt/" + path) ? read("rebuilt/" + path) : "(not made)";
    }
    return items;
}

// Writes an old and a new game as folders, runs mkpatch on them within the process, and offers the
// finished patch to the helpers above, which read its manifest and payload back. The reset of the
// builder's options around each test and after each run keeps one packing from changing the next.
class PatchAuthoringTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        pack_reset_options();
        // The patch goes to a folder of its own, so that "nothing written" can be checked as an
        // empty folder or an untouched file.
        fs::create_directory("out");
    }
    void TearDown() override {
        pack_reset_options();
        ScratchTest::TearDown();
    }
    static ToolRun mkpatch(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "mkpatch");
        ToolRun run = run_tool(mkpatch_run, arguments);
        pack_reset_options();  // the builder's switches persist within the process
        return run;
    }
    void write_games(const Game& older, const Game& newer) {
        // Both folders are removed first, so a test may write a second pair of games without files
        // of the first showing up as changes.
        fs::remove_all("old");
        fs::remove_all("new");
        // The levels differ on purpose: comparing whole archives would find every merged archive
        // changed, whereas the plan has to list just the entries whose content changed.
        write_game("old", older, 9);
        write_game("new", newer, 0);
    }
};

// Every item the stream rebuilds, in its order (files, then the entries of each merged archive):
// the large file from a delta, the small items whole. "{}": the stream's bytes (with_stream_sizes).
const char* const PLAN_ITEMS =
    "delta   data\\terrain.dat ({} bytes for 6,000)\n"
    "whole   maps\\campaign\\act2.txt ({} bytes for 7)\n"
    "whole   version.txt ({} bytes for 3)\n"
    "whole   menu_common.kwv\\credits.txt ({} bytes for 7)\n"
    "whole   menu_common.kwv\\layout.txt ({} bytes for 7)\n"
    "whole   game_common.kwv\\units.txt ({} bytes for 8)\n";
// Kept apart from the item lines because some tests expect further lines between the two or more
// words after this text.
const char* const PLAN_STREAM = "1 item from deltas and 5 whole (a stream of {} bytes for 6,032)";
const std::string PLAN = std::string(PLAN_ITEMS) + "payload: " + PLAN_STREAM + "\n";

// The dry run prints the plan the build prints, with the same figures, and writes nothing.
TEST_F(PatchAuthoringTest, DryRunPrintsThePlanAndWritesNothing) {
    write_games(old_game(), new_game());
    // Taken after the games are written and before mkpatch runs, so the later comparison covers
    // mkpatch alone.
    const size_t scratch_before = scratch_folders();
    ToolRun dry = mkpatch({"--dry-run", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_TRUE(fs::is_empty("out"));
    EXPECT_EQ(scratch_folders(), scratch_before);

    write("program.bin", "program");
    // The dry run leaves no manifest to take the stream sizes from. A real build from the same
    // games supplies them, and the dry run's text must match those figures exactly.
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dry.out, with_stream_sizes(PLAN, manifest_of("out/qvrt_uk_patch1.exe")));
}

TEST_F(PatchAuthoringTest, ThePayloadIsOneDeltaStreamThatRebuildsWhatTheReleaseChanges) {
    const Game older = old_game();
    const Game newer = new_game();
    write_games(older, newer);
    const std::string program(1000, 'X');
    write("program.bin", program);
    const size_t scratch_before = scratch_folders();
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(scratch_folders(), scratch_before) << "the scratch folders are gone";

    const std::string patch = read("out/qvrt_uk_patch1.exe");
    ASSERT_GT(patch.size(), static_cast<size_t>(PAYLOAD_OFFSET));
    EXPECT_EQ(patch.substr(0, 1000), program);
    // Zeros up to the payload; the manifest follows it and ends the file, on a multiple of 8.
    EXPECT_EQ(patch.find_first_not_of('\0', 1000), static_cast<size_t>(PAYLOAD_OFFSET));
    const Expected<PatchParts> parts = locate_patch_parts("out/qvrt_uk_patch1.exe");
    ASSERT_TRUE(parts) << parts.status().message();
    EXPECT_EQ(parts->manifest_end, patch.size());
    EXPECT_EQ(patch.size() % MANIFEST_ALIGNMENT, 0u);
    const std::string after = patch.substr(parts->payload_end);
    const LoadedManifest loaded = parse_manifest_after_payload(
        reinterpret_cast<const unsigned char*>(after.data()), after.size(), parts->payload_end);
    ASSERT_TRUE(loaded && *loaded) << loaded.status().message();
    const PatchManifest& manifest = **loaded;
    EXPECT_EQ(run.out.substr(0, run.out.find("manifest:")), with_stream_sizes(PLAN, manifest));

    // What the patch replaces, in both releases, and what it adds, in the new one.
    EXPECT_EQ(manifest.label, "old to new");
    const std::string& terrain = older.files.at("data/terrain.dat");
    const std::string& new_terrain = newer.files.at("data/terrain.dat");
    EXPECT_EQ(
        manifest.items,
        (std::vector<ManifestItem>{
            {"data\\terrain.dat", "", fingerprint(terrain), fingerprint(new_terrain)},
            {"game_common.kwv", "units.txt", fingerprint("units v1"), fingerprint("units v2")},
            {"maps\\campaign\\act2.txt", "", std::nullopt, fingerprint("act two")},
            {"menu_common.kwv", "credits.txt", std::nullopt, fingerprint("credits")},
            {"menu_common.kwv", "layout.txt", fingerprint("menu v1"), fingerprint("menu v2")},
            {"version.txt", "", fingerprint("1.0"), fingerprint("1.1")}}));
    // The stream draws only on the old content a delta copies from; the small items go whole.
    EXPECT_EQ(manifest.deltas.sources, std::vector<uint32_t>{0});
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> targets;
    uint64_t windows = 0;
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        targets.push_back({target.item, target.draws_on});
        windows += target.delta_size;
    }
    EXPECT_EQ(targets, (std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
                           {0, {0}}, {2, {}}, {5, {}}, {3, {}}, {4, {}}, {1, {}}}));
    ASSERT_FALSE(manifest.deltas.targets.empty());
    EXPECT_LT(manifest.deltas.targets[0].delta_size, 100u) << "five bytes of 6,000 changed";
    EXPECT_EQ(windows + DeltaEncoder::header().size(), manifest.deltas.size);

    const Files payload = payload_of("out/qvrt_uk_patch1.exe");
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(payload.begin()->first, DELTA_STREAM_NAME);
    EXPECT_EQ(payload.begin()->second.size(), manifest.deltas.size);
    EXPECT_EQ(rebuilt_items(manifest, payload, "old"),
              (Files{{"data/terrain.dat", new_terrain},
                     {"maps/campaign/act2.txt", "act two"},
                     {"version.txt", "1.1"},
                     {"_menu_common.kwv/credits.txt", "credits"},
                     {"_menu_common.kwv/layout.txt", "menu v2"},
                     {"_game_common.kwv/units.txt", "units v2"}}));
}

// The program may take all the room before the payload but the place where a patch made before
// ended its manifest, whatever the manifest's size.
TEST_F(PatchAuthoringTest, TheManifestCarriesItsLabelAndTheProgramLeavesThePlaceOfBefore) {
    write_games(old_game(), new_game());
    std::string program = std::string(PATCH_PROGRAM_SIZE_LIMIT, 'X');
    write("large.bin", program);
    ToolRun run = mkpatch({"--program", "large.bin", "--label", "Kellmarsh Front 1.1", "--from",
                           "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(manifest_of("out/qvrt_uk_patch1.exe").label, "Kellmarsh Front 1.1");

    // One byte more: refused with the figures, nothing written.
    write("large.bin", program + "X");
    fs::remove("out/qvrt_uk_patch1.exe");
    run = mkpatch({"--program", "large.bin", "--label", "Kellmarsh Front 1.1", "--from", "old",
                   "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: large.bin is 1114093 bytes: it must end 20 bytes before the payload offset "
              "1114112, where a patch made before ended its manifest\n");
    EXPECT_FALSE(fs::exists("out/qvrt_uk_patch1.exe"));
    write("program.bin", "program");

    // A label the patch could not carry is refused, by the dry run too.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"--program", "program.bin"},
          std::vector<std::string>{"--dry-run"}}) {
        std::vector<std::string> arguments = how;
        for (const char* more :
             {"--label", "two\nlines", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"})
            arguments.push_back(more);
        run = mkpatch(arguments);
        EXPECT_EQ(run.status, 1) << how[0];
        EXPECT_NE(run.err.find("is no line of at most 200 characters"), std::string::npos)
            << run.err;
    }
}

TEST_F(PatchAuthoringTest, EmptyFoldersNewToTheGameAreCarried) {
    Game newer = new_game();
    // The slash at the end makes write_game create a folder. Two of the three lead to a line in
    // the plan; maps/campaign does not, since act2.txt already brings it along.
    newer.files["saves/"] = "";
    newer.files["maps/empty/deeper/"] = "";  // the deepest stands for the folders above it
    newer.files["maps/campaign/"] = "";      // holds a file already
    write_games(old_game(), newer);
    write("program.bin", "program");
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Cuts the output where it first names a path in out/, and so compares the plan and the whole
    // manifest line.
    EXPECT_EQ(run.out.substr(0, run.out.find("out/")),
              with_stream_sizes(std::string(PLAN_ITEMS) +
                                    "copy   new      maps\\empty\\deeper (empty folder)\n"
                                    "copy   new      saves (empty folder)\n"
                                    "payload: " +
                                    PLAN_STREAM +
                                    " and 2 empty folders\n"
                                    "manifest: \"old to new\": 2 files and 2 entries replaced, 1 "
                                    "file and 1 entry added, 0 entries removed, 0 removed files "
                                    "kept, 2 empty folders added, 1 item rebuilt from deltas\n",
                                manifest_of("out/qvrt_uk_patch1.exe")));
    // The map holds the payload's entries by name: the stream, and a folder entry ending in a
    // backslash for each empty folder. No entry names maps\empty, the folder above the deepest
    // one.
    std::vector<std::string> names;
    for (const auto& entry : payload_of("out/qvrt_uk_patch1.exe")) names.push_back(entry.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{DELTA_STREAM_NAME, "maps\\empty\\deeper\\", "saves\\"}));
}

// One case of the refusal test: a change to the two sample games and the complete list of lines
// mkpatch must then print.
struct Refusal {
    // Becomes the end of the test's name, for which GoogleTest accepts letters, digits and
    // underscores, so it cannot hold blanks.
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. It may
    // change both games, because some cases need a file or folder that the old game had.
    void (*change)(Game& older, Game& newer);
    // In the order of the output and without the two blanks before each line, which the test adds.
    std::vector<const char*> reasons;
    // Names the Windows test program under wine cannot make: the second of two that differ only
    // in case (wine opens the first by its name), a device's name (wine opens the device).
    bool needs_linux_names = false;
};

class PatchRefusalTest : public PatchAuthoringTest,
                         public ::testing::WithParamInterface<Refusal> {};

TEST_P(PatchRefusalTest, EveryDifferenceThePatchRunCannotExpressIsListedAndNothingWritten) {
    if (GetParam().needs_linux_names && test_files::runs_under_wine())
        GTEST_SKIP() << "the Windows program cannot make names that differ only in case, nor "
                        "files with a device's name";
    Game older = old_game();
    Game newer = new_game();
    // Applied before the games are written, so a case describes its change in terms of content and
    // needs no file handling.
    GetParam().change(older, newer);
    write_games(older, newer);
    write("out/qvrt_uk_patch1.exe", "the previous patch");
    write("program.bin", "program");
    // Neither mode may get as far as building: the same refusal is due from the dry run and from
    // the run that would go on to try the patch.
    for (const char* mode : {"--dry-run", "--check"}) {
        SCOPED_TRACE(mode);
        ToolRun run = mkpatch({"--program", "program.bin", mode, "--from", "old", "--to", "new",
                               "out/qvrt_uk_patch1.exe"});
        EXPECT_EQ(run.status, 1);
        // Compared as a whole, so a reason too many fails the test just as a missing one does. For
        // the same reason a change may not cause a second difference by accident.
        std::string expected = "ERROR: the patch run cannot turn old into new; nothing written:\n";
        for (const char* reason : GetParam().reasons) expected += std::string("  ") + reason + "\n";
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch");
    }
}

// Each case starts from the two sample games, whose own differences can all be expressed, so the
// listed reasons come from the case's change alone. Where several are expected, folders come
// before files and each group is sorted by path.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PatchRefusalTest,
    ::testing::Values(
        Refusal{"DeletedFile",
                [](Game&, Game& n) { n.files.erase("maps/campaign.txt"); },
                {"deleted file maps\\campaign.txt: the patch run deletes nothing"}},
        Refusal{"FileInAMergeFolderName",
                [](Game&, Game& n) { n.files["data/_game_common.kwv/x.txt"] = "x"; },
                {"new file data\\_game_common.kwv\\x.txt: the patch run's copy passes over "
                 "folders named _menu_common.kwv and _game_common.kwv"}},
        Refusal{"DeletedEmptyFolder",
                [](Game& o, Game&) { o.files["saves/"] = ""; },
                {"deleted folder saves: the patch run deletes nothing"}},
        Refusal{"EmptyFolderInAMergeFolderName",
                [](Game&, Game& n) { n.files["data/_game_common.kwv/"] = ""; },
                {"new folder data\\_game_common.kwv: the patch run's copy passes over folders "
                 "named _menu_common.kwv and _game_common.kwv"}},
        Refusal{"OldGameWithoutAnArchive",
                [](Game& o, Game& n) { o.has_game_archive = n.has_game_archive = false; },
                {"old has no game_common.kwv: the patch run merges into it"}},
        Refusal{"TwinFilesInTheNewGame",
                [](Game& o, Game& n) {
                    // readme.txt goes into both games with the same content, so it is no change
                    // itself; README.txt, added to the new game, makes the pair.
                    o.files["readme.txt"] = n.files["readme.txt"] = "read me";
                    n.files["README.txt"] = "READ ME";
                },
                {"new holds README.txt and readme.txt, names that differ only in case: Windows "
                 "cannot hold both in one folder"},
                true},
        Refusal{"TwinFoldersDeepInTheOldGame",
                [](Game& o, Game& n) {
                    // The old game has the folder in two spellings and the new one in a single
                    // spelling, so the old game alone is named in the refusal.
                    o.files["data/Maps/a.txt"] = n.files["data/maps/a.txt"] = "a";
                    o.files["data/maps/b.txt"] = n.files["data/maps/b.txt"] = "b";
                },
                {"old holds data\\Maps and data\\maps, names that differ only in case: Windows "
                 "cannot hold both in one folder"},
                true},
        Refusal{"TwinEntriesOfAMergedArchive",
                [](Game&, Game& n) { n.menu["Credits.txt"] = "other credits"; },
                {"menu_common.kwv of new holds entries Credits.txt and credits.txt, one name to "
                 "the archive's readers: the patch run keeps only the first"},
                true},
        // Windows folds every letter of the code page, not only ASCII's (Windows-1252 here).
        Refusal{"TwinsBeyondASCII",
                [](Game&, Game& n) {
                    // These names are UTF-8 on disk, while the message gives them as code page
                    // bytes, \xc9 for the capital letter and \xe9 for the small one.
                    n.files["\u00c9t\u00e9.txt"] = "upper";
                    n.files["\u00e9t\u00e9.txt"] = "lower";
                    // The wording differs from the case of Credits.txt above: two entries that
                    // differ in a letter beyond ASCII are one name in a Windows folder, but the
                    // message does not call them one name to the archive's readers.
                    n.menu["\u00c4rger.txt"] = "upper";
                    n.menu["\u00e4rger.txt"] = "lower";
                },
                {"new holds \xc9t\xe9.txt and \xe9t\xe9.txt, names that differ only in case: "
                 "Windows cannot hold both in one folder",
                 "menu_common.kwv of new holds entries \xc4rger.txt and \xe4rger.txt, one name in "
                 "a Windows folder: the patch run keeps only the first"},
                true},
        Refusal{"NamesTheRunKeepsForItself",
                [](Game&, Game& n) {
                    // The run needs the first name for itself and the second as a folder, so
                    // neither may arrive as a file of the game.
                    n.files["__qvrt_uk_patch1.old"] = "x";
                    n.files["Editor"] = "x";
                },
                {"new file __qvrt_uk_patch1.old falls on __qvrt_uk_patch1.old, which the patch "
                 "run keeps for itself",
                 "new file Editor is a file where the patch run makes the folder Editor"}},
        Refusal{"NamesWindowsCannotHold",
                [](Game&, Game& n) {
                    // An extension does not free a device's name, and a folder may not have one
                    // either. The folder maps/com1 is listed first although it is added second,
                    // because folders come before files.
                    n.files["nul.txt"] = "x";
                    n.files["maps/com1/"] = "";
                    n.files["notes.txt."] = "x";
                    n.files["what?.txt"] = "x";
                },
                {"new folder maps\\com1 is no name Windows can hold (it names a device, a drive "
                 "or a folder above)",
                 "new file notes.txt. is no name Windows can hold (a name that ends in a dot or a "
                 "blank stands for the name without it)",
                 "new file nul.txt is no name Windows can hold (it names a device, a drive or a "
                 "folder above)",
                 "new file what?.txt is no name Windows can hold (it holds one of <>:\"|?* or a "
                 "control character; a character outside the code page lists as ?)"},
                true},
        Refusal{"AllAtOnce",
                [](Game& o, Game& n) {
                    // Mixes changes that cannot be expressed with ones that can. The two deletions
                    // must both be listed, and the removed and the changed menu entry must add no
                    // line.
                    o.files["saves/"] = "";
                    n.files.erase("version.txt");
                    n.menu.erase("layout.txt");  // the run removes entries: no refusal
                    n.menu["ui/button.txt"] = "button v2";
                },
                {"deleted folder saves: the patch run deletes nothing",
                 "deleted file version.txt: the patch run deletes nothing"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A file an archive entry cannot hold is refused by its listed size, before anything is read or
// staged: a sparse file of 5 GiB, whose size a 32-bit listing would give as 1 GiB.
TEST_F(PatchAuthoringTest, AFilePastTheLargestEntryIsRefusedByItsSize) {
    write_games(old_game(), new_game());
    // Written after write_games, which clears the folder. The size is 5368709120, above the
    // 4294967295 an entry can hold; being sparse, the file needs hardly any disk space.
    test_files::write_sparse("new/big.dat", 5ull << 30);
    write("out/qvrt_uk_patch1.exe", "the previous patch");
    write("program.bin", "program");
    const size_t scratch_before = scratch_folders();
    for (const char* mode : {"--dry-run", ""}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> arguments = {
            "--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"};
        // The empty string stands for a normal build and adds no argument, since an empty one
        // would be read as a file name. The mode goes in after "--program program.bin", so the
        // pair stays together.
        if (*mode != '\0') arguments.insert(arguments.begin() + 2, mode);
        ToolRun run = mkpatch(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "ERROR: the patch run cannot turn old into new; nothing written:\n"
                  "  new file big.dat is too large: 5368709120 bytes, and an archive entry holds "
                  "at most 4294967295\n");
        EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch");
    }
    // No scratch folder remains from either run, which fits a refusal that comes before any
    // staging.
    EXPECT_EQ(scratch_folders(), scratch_before);
}

// Entries at any depth are rebuilt and removed, in either archive: an entry in a folder changed,
// one removed, one moved into the other archive (rebuilt by a delta from the removed one's old
// content, the only old content the stream draws on). The plan names an archive as the manifest
// does (as the new release spells it where the system's listing keeps its case).
TEST_F(PatchAuthoringTest, EntriesAtAnyDepthAreRebuiltOrRemoved) {
    const Game older = old_game();
    Game newer = old_game();
    newer.menu.erase("layout.txt");
    newer.menu["ui/button.txt"] = "button v2";
    // The same 9,000 bytes leave one archive and appear in the other under a new path. They must
    // be found as old content, even though the item they come from is being removed.
    newer.menu["logs/log.txt"] = older.game.at("maps/deep/log.txt");
    newer.game.erase("maps/deep/log.txt");
    write_games(older, newer);
    // Changes nothing but the case of the archive's name. mkpatch must still match it with the old
    // menu_common.kwv and not treat it as one archive deleted and another added.
    fs::rename("new/menu_common.kwv", "new/Menu_Common.kwv");
    write("program.bin", "program");
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    // Which spelling the manifest uses depends on the system's listing, so it is taken from the
    // removed layout.txt item. The line after the loop limits it to the two possible spellings.
    std::string menu = "Menu_Common.kwv";
    for (const ManifestItem& item : manifest.items)
        if (item.entry == "layout.txt") menu = item.path;
    EXPECT_TRUE(menu == "Menu_Common.kwv" || menu == "menu_common.kwv") << menu;
    EXPECT_EQ(run.out.substr(0, run.out.find("out/")),
              with_stream_sizes("delta   " + menu + "\\logs\\log.txt ({} bytes for 9,000)\n"
                                "whole   " + menu + "\\ui\\button.txt ({} bytes for 9)\n"
                                "remove  game_common.kwv\\maps\\deep\\log.txt\n"
                                "remove  " + menu + "\\layout.txt\n"
                                "payload: 1 item from deltas and 1 whole (a stream of {} bytes for "
                                "9,009) and 2 entries removed\n"
                                "manifest: \"old to new\": 0 files and 1 entry replaced, 0 files "
                                "and 1 entry added, 2 entries removed, 0 removed files kept, 1 "
                                "item rebuilt from deltas\n",
                                manifest));
    ASSERT_EQ(manifest.deltas.targets.size(), 2u);
    // Carried whole, the item would take about 9,000 bytes. A size below 100 shows that the delta
    // copies nearly all of it from the removed entry.
    EXPECT_LT(manifest.deltas.targets[0].delta_size, 100u) << "9,000 bytes moved whole";
    ASSERT_EQ(manifest.deltas.sources.size(), 1u);
    // A source is a position in the manifest's items, not a path. Here it leads to an item with an
    // old fingerprint and no new one, which is how a removal is recorded, so the run must read
    // that entry before it removes it.
    const ManifestItem& source = manifest.items[manifest.deltas.sources[0]];
    EXPECT_EQ(source,
              (ManifestItem{"game_common.kwv", "maps\\deep\\log.txt",
                            fingerprint(older.game.at("maps/deep/log.txt")), std::nullopt}));
    const Files payload = payload_of("out/qvrt_uk_patch1.exe");
    EXPECT_EQ(payload.size(), 1u) << "the stream alone";
    // The folder for the menu entries is _menu_common.kwv in lower case, whatever spelling the
    // manifest uses for the archive itself.
    EXPECT_EQ(rebuilt_items(manifest, payload, "old"),
              (Files{{"_menu_common.kwv/logs/log.txt", newer.menu.at("logs/log.txt")},
                     {"_menu_common.kwv/ui/button.txt", "button v2"}}));
}

// Files and empty folders the new game removed are refused by default (PatchRefusalTest); kept,
// each listed and named by the manifest, when asked.
TEST_F(PatchAuthoringTest, KeepRemovedListsWhatStays) {
    Game older = old_game();
    // Given to the old game alone, so the empty folder counts as removed, as does the file erased
    // below.
    older.files["saves/"] = "";
    Game newer = new_game();
    newer.files.erase("maps/campaign.txt");
    write_games(older, newer);
    write("program.bin", "program");
    ToolRun run = mkpatch({"--program", "program.bin", "--keep-removed", "--from", "old", "--to",
                           "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    EXPECT_EQ(run.out.substr(0, run.out.find("manifest:")),
              with_stream_sizes(std::string(PLAN_ITEMS) +
                                    "keep   removed  maps\\campaign.txt (8 bytes): the patch run "
                                    "deletes nothing\n"
                                    "keep   removed  saves (empty folder): the patch run deletes "
                                    "nothing\n"
                                    "payload: " +
                                    PLAN_STREAM + "\n",
                                manifest));
    // Files and folders are kept in separate lists, so saves needs no mark here to tell it from a
    // file.
    EXPECT_EQ(manifest.kept_removals, std::vector<std::string>{"maps\\campaign.txt"});
    EXPECT_EQ(manifest.kept_folders, std::vector<std::string>{"saves"});
}

// The sum of what the stream says each target takes, with the stream's header: its size.
uint64_t stream_bytes_listed(const PatchManifest& manifest) {
    uint64_t bytes = DeltaEncoder::header().size();
    for (const DeltaStream::Target& target : manifest.deltas.targets) bytes += target.delta_size;
    return bytes;
}

// Old content the patch leaves as it stands becomes a source where a new item copies enough of
// it: a file the new release renamed (kept under its old name), an untouched entry a new one is
// a copy of. What shares only a little with a new item by chance does not. Either way every item
// is rebuilt exactly, the source read from the old game as the run reads it.
struct LeftSource {
    const char* name;
    void (*change)(Game& older, Game& newer);
    const char* added;                 // the new item, as a rebuilt path
    std::vector<ManifestItem> sources;  // the source-only items expected
};

class LeftSourceTest : public PatchAuthoringTest,
                       public ::testing::WithParamInterface<LeftSource> {};

const std::string THEME = test_files::sample_bytes(20000, 9);
const std::string LOG = old_game().game.at("maps/deep/log.txt");

ManifestItem left_as_it_stands(const std::string& path, const std::string& entry,
                               const std::string& content) {
    ManifestItem item{path, entry, fingerprint(content), fingerprint(content)};
    item.source_only = true;
    return item;
}

TEST_P(LeftSourceTest, WhatTheStreamDrawsOnIsASourceAndEveryItemIsRebuilt) {
    Game older = old_game();
    Game newer = new_game();
    GetParam().change(older, newer);
    write_games(older, newer);
    write("program.bin", "program");
    ToolRun run = mkpatch({"--program", "program.bin", "--keep-removed", "--from", "old", "--to",
                           "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    std::vector<ManifestItem> left;
    for (const ManifestItem& item : manifest.items)
        if (item.source_only) left.push_back(item);
    EXPECT_EQ(left, GetParam().sources);
    for (const ManifestItem& source : GetParam().sources)
        EXPECT_NE(run.out.find("source  " + item_path(source) + " ("), std::string::npos) << run.out;
    EXPECT_EQ(stream_bytes_listed(manifest), manifest.deltas.size);

    Files expected;
    const auto add = [&](const std::string& prefix, const Files& files, const Files& before) {
        for (const auto& [path, content] : files) {
            const auto old = before.find(path);
            if (path.back() != '/' && (old == before.end() || old->second != content))
                expected[prefix + path] = content;
        }
    };
    add("", newer.files, older.files);
    add("_menu_common.kwv/", newer.menu, older.menu);
    add("_game_common.kwv/", newer.game, older.game);
    EXPECT_EQ(rebuilt_items(manifest, payload_of("out/qvrt_uk_patch1.exe"), "old"), expected);
    // The new item drawn on its source, not carried whole.
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        std::string path = rebuilt_path(manifest.items[target.item]);
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path != GetParam().added) continue;
        if (GetParam().sources.empty())
            EXPECT_GT(target.delta_size, 2000u) << "carried whole";
        else
            EXPECT_LT(target.delta_size, 200u) << "drawn on its source";
    }
}

INSTANTIATE_TEST_SUITE_P(
    LeftSources, LeftSourceTest,
    ::testing::Values(
        LeftSource{"RenamedKeptFile",
                   [](Game& o, Game& n) {
                       o.files["music/theme.ogg"] = THEME;
                       n.files["music/tracks/theme.ogg"] = THEME;
                   },
                   "music/tracks/theme.ogg",
                   {left_as_it_stands("music\\theme.ogg", "", THEME)}},
        LeftSource{"UntouchedEntryCopiedIntoANewOne",
                   [](Game&, Game& n) {
                       n.game["maps/deep/log_copy.txt"] = LOG;
                       n.game["maps/deep/log_copy.txt"].replace(4000, 3, "new");
                   },
                   "_game_common.kwv/maps/deep/log_copy.txt",
                   {left_as_it_stands("game_common.kwv", "maps\\deep\\log.txt", LOG)}},
        // 2,000 bytes in common: less than the stream must copy from what the patch leaves.
        LeftSource{"AChanceMatchMakesNoSource",
                   [](Game&, Game& n) {
                       n.game["maps/deep/notes.txt"] =
                           LOG.substr(0, 2000) + test_files::sample_bytes(3000, 11);
                   },
                   "_game_common.kwv/maps/deep/notes.txt",
                   {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Sixty entries changed by a few bytes each, their old content joined in their order: they share
// windows, whose copies run on from one item into the next, at a few bytes an item where a window
// each costs some twenty; and each is rebuilt exactly.
TEST_F(PatchAuthoringTest, ManyTinyItemsShareWindowsAndRebuildExactly) {
    Game older = old_game();
    for (int i = 0; i < 60; ++i)
        older.game["records/r" + std::to_string(100 + i) + ".dat"] =
            test_files::sample_bytes(3000, 200 + i);
    Game newer = older;
    Files expected;
    for (auto& [name, content] : newer.game)
        if (name.rfind("records/", 0) == 0) {
            content.replace(1000 + content.size() % 997, 3, "abc");
            expected["_game_common.kwv/" + name] = content;
        }
    write_games(older, newer);
    write("program.bin", "program");
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    ASSERT_EQ(manifest.deltas.targets.size(), 60u);
    EXPECT_EQ(stream_bytes_listed(manifest), manifest.deltas.size);
    EXPECT_LT(manifest.deltas.size, 60u * 10) << "a window per item";
    for (const DeltaStream::Target& target : manifest.deltas.targets)
        EXPECT_FALSE(target.draws_on.empty()) << manifest.items[target.item].entry;
    EXPECT_EQ(rebuilt_items(manifest, payload_of("out/qvrt_uk_patch1.exe"), "old"), expected);
}

// The builder packs two files named on its command line under their own names: an archive with
// entries that differ only in case, made where the file system holds only one of them.
TEST_F(PatchAuthoringTest, TwinEntriesOfEitherGamesArchivesAreRefused) {
    write_games(old_game(), new_game());
    write("one/units.txt", "units");
    write("two/UNITS.txt", "other units");
    write("one/credits.txt", "credits");
    write("two/CREDITS.txt", "other credits");
    // Packing replaces each archive whole with one that holds just the two twins. One pair goes
    // into the old game and one into the new, so a single run has to report both.
    for (const auto& [archive, first, second] :
         {std::tuple{"old/game_common.kwv", "one/units.txt", "two/UNITS.txt"},
          std::tuple{"new/menu_common.kwv", "one/credits.txt", "two/CREDITS.txt"}}) {
        const PackResult packed =
            pack_archive({.archive_path = archive, .inputs = {first, second}, .quiet = true});
        ASSERT_TRUE(packed.status.ok()) << packed.status.message();
    }
    ToolRun run = mkpatch({"--dry-run", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    const std::string err = run.err;
    // Looks for the line wherever it stands in the list; the line break and blanks in front make
    // sure that a reason begins there. The entry packed first is named first, and it is the one
    // the run would keep.
    EXPECT_NE(err.find("\n  game_common.kwv of old holds entries units.txt and UNITS.txt, one "
                       "name to the archive's readers: the patch run keeps only the first\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n  menu_common.kwv of new holds entries credits.txt and CREDITS.txt, one "
                       "name to the archive's readers: the patch run keeps only the first\n"),
              std::string::npos)
        << err;
}

// Two entries of one name to the readers that are stored alike are one item, in either release:
// the patch is made, and replaces the entry the readers serve.
TEST_F(PatchAuthoringTest, TwinEntriesStoredAlikeAreOneItem) {
    write_games(old_game(), new_game());
    for (const auto& [archive, content] :
         {std::tuple{"old/menu_common.kwv", "shadow"}, std::tuple{"new/menu_common.kwv", "shadow v2"}}) {
        write("one/Shadow-small.png", content);
        write("two/shadow-small.png", content);
        const PackResult packed = pack_archive({.archive_path = archive,
                                                .inputs = {"one/Shadow-small.png", "two/shadow-small.png"},
                                                .quiet = true});
        ASSERT_TRUE(packed.status.ok()) << packed.status.message();
    }
    write("program.bin", "program");
    ToolRun run = mkpatch(
        {"--program", "program.bin", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("menu_common.kwv\\Shadow-small.png ("), std::string::npos) << run.out;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    EXPECT_NE(std::find(manifest.items.begin(), manifest.items.end(),
                        ManifestItem{"menu_common.kwv", "Shadow-small.png", fingerprint("shadow"),
                                     fingerprint("shadow v2")}),
              manifest.items.end());
}

// A name that changed only in case is one file or entry: replaced where its content changed, and
// rebuilt under the new release's spelling, which the run then installs; beyond ASCII too, as
// Windows folds the code page's letters (on Linux: the Windows test program spells its file names
// in UTF-8, which its code page is not; mkpatch_program.sh has that case under wine).
TEST_F(PatchAuthoringTest, ACaseOnlyRenameIsAReplacementUnderTheNewSpelling) {
    const bool beyond_ascii = !test_files::runs_under_wine();
    Game older = old_game();
    if (beyond_ascii) older.files["\u00c9t\u00e9.txt"] = "summer";
    Game newer = older;
    if (beyond_ascii) {
        newer.files.erase("\u00c9t\u00e9.txt");
        newer.files["\u00e9t\u00e9.txt"] = "summer v2";
    }
    newer.files.erase("version.txt");
    newer.files["Version.txt"] = "1.1";
    newer.menu.erase("layout.txt");
    newer.menu["Layout.txt"] = "menu v2";
    write_games(older, newer);
    write("program.bin", "program");
    ToolRun run = mkpatch({"--program", "program.bin", "--keep-removed", "--from", "old", "--to",
                           "new", "out/qvrt_uk_patch1.exe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PatchManifest manifest = manifest_of("out/qvrt_uk_patch1.exe");
    std::vector<ManifestItem> items = {
        {"menu_common.kwv", "Layout.txt", fingerprint("menu v1"), fingerprint("menu v2")},
        {"Version.txt", "", fingerprint("1.0"), fingerprint("1.1")}};
    std::vector<std::string> rebuilt_paths = {"Version.txt", "_menu_common.kwv\\Layout.txt"};
    if (beyond_ascii) {
        items.push_back({"\xe9t\xe9.txt", "", fingerprint("summer"), fingerprint("summer v2")});
        rebuilt_paths.insert(rebuilt_paths.begin() + 1, "\xe9t\xe9.txt");
    }
    EXPECT_EQ(manifest.items, items);
    EXPECT_TRUE(manifest.kept_removals.empty());
    std::vector<std::string> rebuilt;
    for (const DeltaStream::Target& target : manifest.deltas.targets)
        rebuilt.push_back(rebuilt_path(manifest.items[target.item]));
    EXPECT_EQ(rebuilt, rebuilt_paths);
}

TEST_F(PatchAuthoringTest, LanguageArchiveMustStay) {
    write_games(old_game(), new_game());
    // Here the old game still has the archive, so its absence counts as a deletion. Once it is
    // gone from the old folder as well, nothing was deleted, and the complaint turns to the old
    // game.
    fs::remove("new/lng.kwv");
    ToolRun run = mkpatch({"--dry-run", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: the patch run cannot turn old into new; nothing written:\n"
              "  deleted file lng.kwv: the patch run needs it\n");
    fs::remove("old/lng.kwv");
    run = mkpatch({"--dry-run", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.err,
              "ERROR: the patch run cannot turn old into new; nothing written:\n"
              "  old has no lng.kwv: the patch run needs it\n");
}

TEST_F(PatchAuthoringTest, NothingToPatchAndUsageErrors) {
    // The two games have equal content but merged archives packed at different levels. This must
    // still count as nothing to patch, since entries are compared and not archive bytes.
    write_games(old_game(), old_game());
    ToolRun run = mkpatch({"--dry-run", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: old and new hold the same files and entries: nothing to patch\n");

    // In order: no arguments; --from without --to; no output name; both modes at once; --check and
    // --dry-run without the two games; an unknown switch; --to without its value; and
    // --keep-removed in the form that takes a finished payload.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"--from", "old", "out/qvrt_uk_patch1.exe"},
        {"--from", "old", "--to", "new"},
        {"--dry-run", "--check", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"},
        {"--check", "old", "new"},
        {"--dry-run", "program", "payload", "out/qvrt_uk_patch1.exe"},
        {"--from", "old", "--to", "new", "--verbose", "out/qvrt_uk_patch1.exe"},
        {"--from", "old", "--to"},
        {"--keep-removed", "program", "payload", "out/qvrt_uk_patch1.exe"},
    };
    for (const auto& arguments : usage_errors) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        run = mkpatch(arguments);
        EXPECT_EQ(run.status, 1);
        // The first 16 characters are exactly "Syntax: mkpatch ". mkpatch prints its usage to
        // standard error, while the extractor prints its own to standard output.
        EXPECT_EQ(run.err.substr(0, 16), "Syntax: mkpatch ");
    }
    // The arguments have a valid form here, so the answer is a message about the file name and not
    // the usage text.
    run = mkpatch({"--from", "old", "--to", "new", "out/other.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("must be named qvrt_uk_patch1.exe"), std::string::npos);
}

// A signing that cannot start is named once, by the signing checks, before anything is read at
// length: no plan, no stream, no payload.
TEST_F(PatchAuthoringTest, ASigningThatCannotStartEndsTheWorkBeforeTheStreamIsBuilt) {
    write_games(old_game(), new_game());
    // Text in place of a Windows program is enough to stop the signing. The empty standard output
    // below shows that the plan was not printed first, which places the check before the work on
    // the stream.
    write("program.bin", "no Windows program");
    write("cert.pem", "certificate");
    const size_t scratch_before = scratch_folders();
    ToolRun run = mkpatch({"--program", "program.bin", "--sign-cert", "cert.pem", "--sign-key",
                           "cert.pem", "--from", "old", "--to", "new", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "ERROR: cannot sign out/qvrt_uk_patch1.exe: the patch program program.bin is no "
              "Windows program (PE image), and only a Windows program carries a signature; "
              "nothing written\n");
    EXPECT_TRUE(fs::is_empty("out"));
    EXPECT_EQ(scratch_folders(), scratch_before);
}

TEST_F(PatchAuthoringTest, ScratchFolderGoesWithItsReadOnlyFiles) {
    std::string path;
    {
        // Lives in a block of its own because its destructor does the removal under test. The path
        // is copied out beforehand, as the object is gone when the check after the block runs.
        ScratchFolder scratch;
        ASSERT_TRUE(scratch.create("kwv-test"));
        path = fs::path(scratch.path()).generic_string();
        std::replace(path.begin(), path.end(), '\\', '/');
        write(path + "/a/b/locked.txt", "locked");
        // Windows refuses to delete a read-only file, so the cleanup has to lift the attribute
        // first. A plain recursive delete would leave the folder behind there.
        test_files::set_read_only(path + "/a/b/locked.txt", true);
        const Status copied = copy_folder_tree(path + "/a", path + "/copy");
        ASSERT_TRUE(copied) << copied.message();
        EXPECT_EQ(read(path + "/copy/b/locked.txt"), "locked");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PatchAuthoringTest, ScratchFolderLeavesWhatALinkInItLeadsTo) {
    write("outside/kept.txt", "kept");
    std::string path;
    {
        ScratchFolder scratch;
        ASSERT_TRUE(scratch.create("kwv-test"));
        path = fs::path(scratch.path()).generic_string();
        std::replace(path.begin(), path.end(), '\\', '/');
        std::error_code error;
        // The target is absolute because a relative one would be looked up from the link's own
        // folder. Where links cannot be made, the test is skipped, and leaving the block still
        // removes the scratch folder.
        fs::create_directory_symlink(fs::absolute("outside"), path + "/link", error);
        if (error) GTEST_SKIP() << "no links to folders here: " << error.message();
    }
    EXPECT_FALSE(fs::exists(path));
    // Deleting the scratch folder must remove the link itself. Following it would empty a folder
    // that mkpatch does not own.
    EXPECT_EQ(read("outside/kept.txt"), "kept");
}

}  // namespace

namespace {

TEST_F(PatchAuthoringTest, FolderTreeFailuresNameWhatFailed) {
    write("a/same.txt", "same");
    write("a/b/other.txt", "other");
    write("copy-of-same.txt", "same");
    // Full paths, because the messages below must repeat the path exactly as it was passed in.
    const std::string here = fs::current_path().string();
    const auto at = [&](const std::string& relative) { return here + "/" + relative; };

    const Expected<std::vector<TreeEntry>> listed = list_tree(at("a"));
    ASSERT_TRUE(listed) << listed.status().message();
    // The file same.txt, the folder b and the file b/other.txt: folders are listed as entries too,
    // and the top folder is not.
    EXPECT_EQ(listed->size(), 3u);
    const Expected<std::vector<TreeEntry>> missing = list_tree(at("missing"));
    ASSERT_FALSE(missing);
    // A prefix test, since what follows the path may be the system's own wording of the error.
    EXPECT_EQ(missing.status().message().rfind("could not list the folder " + at("missing"), 0), 0u)
        << missing.status().message();

    // A missing source is named by its own path. When the folder above the target is missing, the
    // target is named, because the source could be read.
    const struct {
        const char* from;
        const char* to;
        const char* failed;  // the path the failure names; empty for a copy that succeeds
    } copies[] = {
        {"a", "copy", ""},
        {"missing", "copy-of-missing", "missing"},
        {"a", "no-parent/copy", "no-parent/copy"},
    };
    for (const auto& c : copies) {
        const Status copied = copy_folder_tree(at(c.from), at(c.to));
        // The empty string marks the one copy that should succeed. It must be handled before the
        // ASSERT_FALSE below, which would end the test on a success.
        if (*c.failed == '\0') {
            EXPECT_TRUE(copied) << c.from << ": " << copied.message();
            continue;
        }
        ASSERT_FALSE(copied) << c.from << " to " << c.to;
        EXPECT_EQ(copied.message().rfind("could not copy " + at(c.failed), 0), 0u)
            << copied.message();
    }
    EXPECT_EQ(read("copy/b/other.txt"), "other");

    // The result has two levels: the outer one tells whether both files could be read, the inner
    // one whether they are equal. Testing `same` alone would take "read, but different" for equal.
    const Expected<bool> same = same_files(at("a/same.txt"), at("copy-of-same.txt"));
    ASSERT_TRUE(same) << same.status().message();
    EXPECT_TRUE(*same);
    const Expected<bool> different = same_files(at("a/same.txt"), at("a/b/other.txt"));
    ASSERT_TRUE(different) << different.status().message();
    EXPECT_FALSE(*different);
    const Expected<bool> unreadable = same_files(at("a/same.txt"), at("gone.txt"));
    ASSERT_FALSE(unreadable);
    // The message names both files, in the order given, and does not say which of them could not
    // be read.
    EXPECT_EQ(unreadable.status().message(),
              "could not read " + at("a/same.txt") + " or " + at("gone.txt"));
}

}  // namespace
