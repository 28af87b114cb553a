// The names of the game's layout that a patch run finds and makes in the game folder, and that
// authoring, the payload's checks and the tools share: the game's archives, the payload folders
// merged into them, the editor's folders, and the run's own work folders, backups, journal, claim
// and probe. Each is spelled here and nowhere else. Names are relative to the game folder.
#pragma once

#include <cstddef>

// The longest path a run composes in the game folder: MAX_PATH less its terminator.
inline constexpr size_t PATCH_PATH_MAX = 259;

// The two archives a patch merges into; the run reads them at the game folder's top.
inline constexpr const char* MENU_ARCHIVE = "menu_common.kwv";
inline constexpr const char* GAME_ARCHIVE = "game_common.kwv";
inline constexpr const char* MERGED_ARCHIVES[] = {MENU_ARCHIVE, GAME_ARCHIVE};
// The language archive every run opens first: a game folder without it is no game.
inline constexpr const char* LANGUAGE_ARCHIVE = "lng.kwv";

// The payload folders whose top-level files replace or join the entries of the archive of the
// same name without its leading "_", in MERGED_ARCHIVES' order. The copy passes over them at any
// depth.
inline constexpr const char* MENU_MERGE_FOLDER = "_menu_common.kwv";
inline constexpr const char* GAME_MERGE_FOLDER = "_game_common.kwv";
inline constexpr const char* MERGE_FOLDERS[] = {MENU_MERGE_FOLDER, GAME_MERGE_FOLDER};

// The folders of the game's editor, which every run makes.
inline constexpr const char* EDITOR_FOLDERS[] = {"Editor", "Editor\\maps.src"};

// The folders a run works in: the payload unpacked, then each merged archive unpacked. Each is
// deleted whole at the end of a run, and before one begins.
inline constexpr const char* PAYLOAD_WORK_FOLDER = "__qvrt_uk_patch1.exe";
inline constexpr const char* MENU_WORK_FOLDER = "__menu_common.kwv";
inline constexpr const char* GAME_WORK_FOLDER = "__game_common.kwv";
inline constexpr const char* PATCH_WORK_FOLDERS[] = {PAYLOAD_WORK_FOLDER, MENU_WORK_FOLDER,
                                                     GAME_WORK_FOLDER};

// The run's journal and the folder of what it moved aside.
inline constexpr const char* JOURNAL_FILE_NAME = "__qvrt_uk_patch1.jnl";
inline constexpr const char* BACKUP_FOLDER_NAME = "__qvrt_uk_patch1.old";
// Held by the run that works in a game folder, from before its recovery to its end.
inline constexpr const char* RUN_CLAIM_FILE_NAME = "__qvrt_uk_patch1.lck";
// Written and deleted by the space check, which learns from it the room a file really takes on the
// game's disk; one left by a killed run is deleted by the next.
inline constexpr const char* ALLOCATION_PROBE_FILE_NAME = "__qvrt_uk_patch1.tmp";
// The payload's delta stream, at its top, which the run reads and never copies into the game; and
// the old content the stream draws on, which the run joins into one file beside it in the payload
// folder.
inline constexpr const char* DELTA_STREAM_NAME = "__qvrt_uk_patch1.dlt";
inline constexpr const char* DELTA_SOURCE_NAME = "__qvrt_uk_patch1.src";
// The archive builder's temporary files, as a pattern.
inline constexpr const char* BUILDER_TEMPORARY_PATTERN = "~kwv*.tmp";
