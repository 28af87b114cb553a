#include "driver/patch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/pack.h"
#include "archive/unpack.h"
#include "driver/argument_vector.h"
#include "driver/patch_folders.h"
#include "driver/tree_ops.h"
#include "platform/platform.h"
#include "stream/native_stream.h"

namespace {

constexpr uint32_t REGISTRY_VALUE_SIZE = 80;  // terminating zero included
constexpr const char* PAYLOAD_FOLDER = "__qvrt_uk_patch1.exe\\";

struct MergeTarget {
    const char* archive;           // the game's archive, in the game folder
    const char* payload_folder;    // its files replace or join the archive's entries
    const char* destination;       // appended to the game folder: where the archive was unpacked
    const char* pack_folder;       // what the builder packs
    const char* work_folder;       // removed at the end
    bool reports_listing_failure;  // error 1301 and a key wait, or a silent end
};

constexpr MergeTarget MENU_MERGE = {
    "menu_common.kwv",       "__qvrt_uk_patch1.exe\\_menu_common.kwv\\",
    "\\__menu_common.kwv\\", "__menu_common.kwv/",
    "__menu_common.kwv\\",   false};
constexpr MergeTarget GAME_MERGE = {
    "game_common.kwv",       "__qvrt_uk_patch1.exe\\_game_common.kwv\\",
    "\\__game_common.kwv\\", "__game_common.kwv/",
    "__game_common.kwv\\",   true};

// Calls a tool entry point with an argument vector built from these strings; what the run printed
// so far is out before the tool prints.
template <typename Entry>
void call_tool(Entry entry, std::initializer_list<std::string> arguments) {
    ArgumentVector vector(arguments);
    std::fflush(stdout);
    entry(vector.argc(), vector.argv());
    std::fflush(stdout);
}

// The registry's "target folder" followed by "\Run"; false, with the warnings printed, when the
// key or the value cannot be read or the value is no string of fewer than 80 bytes.
bool game_folder_from_registry(std::string& game_folder) {
    bool found = true;
    os::RegistryKey key;
    if (!key.open(PATCH_REGISTRY_KEY)) {
        std::printf("Warning 1304 \n");
        found = false;
    }
    char value[REGISTRY_VALUE_SIZE];
    uint32_t size = sizeof value;
    // A value that fills the buffer without a terminating zero is no usable string.
    if (!key.query(PATCH_REGISTRY_VALUE, value, size) || size > sizeof value || size == 0 ||
        std::memchr(value, '\0', size) == nullptr) {
        std::printf("Warning 1303 \n");
        found = false;
    }
    key.close();
    if (found) game_folder = std::string(value) + "\\Run";
    return found;
}

// Unpacks the game's archive, copies the payload folder's top-level files over its entries and
// packs it again. False when the run ends here, unpatched (the payload folder cannot be listed).
bool merge_archive(const MergeTarget& target) {
    const char* game = g_patch_folders.game.c_str();
    os::set_current_directory(game);
    call_tool([](int argc, char** argv) { return unpack_main(argc, 0, argv); },
              {target.archive, target.archive});
    if (os::set_current_directory(target.payload_folder)) {
        os::FolderSearch search;
        if (search.first("*.*") != os::FolderSearch::Start::found) {
            if (target.reports_listing_failure) ask_for_key("Error 1301. Press any key \n");
            return false;
        }
        do {
            if (search.is_dot_entry() || is_tree_folder(search.attributes())) continue;
            copy_one_file_to(search.name(), {game, target.destination, search.name()});
        } while (search.next());
    }
    os::set_current_directory(game);
    call_tool(pack_main, {"", "-n", target.archive, target.pack_folder});
    return true;
}

}  // namespace

int patch_main(int, char**, char**) {
    std::string game_folder;
    const bool found = game_folder_from_registry(game_folder);
    if (found) std::printf("Game in %s \n", game_folder.c_str());

    char start[PATCH_PATH_MAX + 1] = {};
    if (os::get_current_directory(start, sizeof start) == 0) {
        // Without its start folder the run would work relative to nowhere it knows.
        ask_for_key(
            "Can not read the start folder (its path must be 259 characters at most). "
            "Press any key \n");
        return 1;
    }
    std::printf("Patch starting in %s \n", start);
    g_patch_folders.start = start;
    g_patch_folders.game = found ? game_folder : g_patch_folders.start;
    const char* game = g_patch_folders.game.c_str();

    os::set_current_directory(game);
    NativeFileStream language_file;
    if (!language_file.Open("lng.kwv", STREAM_MODE_READ)) {
        ask_for_key("Can not find file. Press any key \n");
        return 1;
    }
    language_file.Close();

    // Past the path limit the extractor's own failure to write there ends the run.
    const std::string payload = std::string(game) + "\\" + PAYLOAD_FOLDER;
    os::set_current_directory(start);
    call_tool([](int argc, char** argv) { return unpack_main(argc, PAYLOAD_OFFSET, argv); },
              {PATCH_PROGRAM_NAME, PATCH_PROGRAM_NAME, payload});

    os::set_current_directory(game);
    std::string editor;
    if (compose_path(editor, {game, "\\Editor\\"})) {
        os::create_directory(editor.c_str());
        if (compose_path(editor, {game, "\\Editor\\", "maps.src\\"}))
            os::create_directory(editor.c_str());
    }
    copy_tree(PAYLOAD_FOLDER, "\\");

    if (!merge_archive(MENU_MERGE) || !merge_archive(GAME_MERGE)) return 1;

    remove_tree(PAYLOAD_FOLDER);
    remove_tree(MENU_MERGE.work_folder);
    remove_tree(GAME_MERGE.work_folder);
    ask_for_key("Patch finished. Press any key... \n");
    return 0;
}
