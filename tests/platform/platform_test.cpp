// The platform layer against the OS it runs on: the Windows rules it keeps on Linux (names without
// regard to case, links, entries that are no file) and the registry stand-in. Cases the OS under
// the test cannot give (links made by the test program, named pipes, two names differing only in
// case) run natively only; the rest also as the Windows program under wine.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "test_files.h"

namespace fs = std::filesystem;
using test_files::folder_contents;
using test_files::read;
using test_files::write;

namespace {

using Contents = std::map<std::string, std::string>;

// Makes the files and folders ("/") of `contents` below the current folder.
void make(const Contents& contents) {
    for (const auto& [name, bytes] : contents) {
        if (bytes == "/") {
            fs::create_directories(name);
        } else {
            write(name, bytes);
        }
    }
}

// The whole content of a file opened through the layer's handle, or "(not opened)".
std::string read_through_handle(const char* name) {
    os::FileHandle handle =
        os::open_file(name, os::ACCESS_READ, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    if (handle == os::INVALID_FILE_HANDLE) return "(not opened)";
    std::string bytes(4096, '\0');
    bytes.resize(static_cast<size_t>(os::read_file(handle, bytes.data(), 4096)));
    os::close_file(handle);
    return bytes;
}

bool write_through_handle(const char* name, uint32_t creation, const std::string& bytes) {
    os::FileHandle handle = os::open_file(name, os::ACCESS_WRITE, os::SHARE_READ, creation);
    if (handle == os::INVALID_FILE_HANDLE) return false;
    const int32_t length = static_cast<int32_t>(bytes.size());
    const bool written = os::write_file(handle, bytes.data(), length) == length;
    return os::close_file(handle) && written;
}

// One operation of the layer given names that exist in another case: Windows finds the entry
// whatever the case of its letters, and a name it makes keeps the case it was given.
struct NameCase {
    const char* name;
    Contents before;
    std::function<bool()> operation;
    bool succeeds;
    Contents after;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

const Contents VERSION_IN_DATA = {{"Data", "/"}, {"Data/Version.txt", "old"}};

const NameCase NAME_CASES[] = {
    {"OpenFileReads", VERSION_IN_DATA,
     [] { return read_through_handle("DATA\\VERSION.TXT") == "old"; }, true, VERSION_IN_DATA},
    {"OpenFileCreatesOverTheFile",
     VERSION_IN_DATA,
     [] { return write_through_handle("data\\version.txt", os::CREATE_ALWAYS_DISPOSITION, "new"); },
     true,
     {{"Data", "/"}, {"Data/Version.txt", "new"}}},
    {"OpenFileMakesAMissingNameAsGiven",
     VERSION_IN_DATA,
     [] { return write_through_handle("DATA/Extra.TXT", os::CREATE_NEW_DISPOSITION, "x"); },
     true,
     {{"Data", "/"}, {"Data/Version.txt", "old"}, {"Data/Extra.TXT", "x"}}},
    {"OpenBufferedWritesOverTheFile",
     VERSION_IN_DATA,
     [] {
         std::FILE* file = os::open_buffered("data/VERSION.txt", "wb");
         if (file == nullptr) return false;
         const bool written = std::fwrite("new", 1, 3, file) == 3;
         return std::fclose(file) == 0 && written;
     },
     true,
     {{"Data", "/"}, {"Data/Version.txt", "new"}}},
    {"OpenGzipReads",
     {{"Packed.gz", test_files::gzip("plain")}},
     [] {
         gzFile file = os::open_gzip("PACKED.GZ", "rb");
         if (file == nullptr) return false;
         char buffer[16] = {};
         const int count = gzread(file, buffer, sizeof buffer);
         gzclose(file);
         return std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0) == "plain";
     },
     true,
     {{"Packed.gz", test_files::gzip("plain")}}},
    {"CreateDirectoryFindsTheFolder",
     {{"Maps", "/"}},
     [] { return os::create_directory("maps"); },
     false,
     {{"Maps", "/"}}},
    {"CreateDirectoryInsideTheFolder",
     {{"Maps", "/"}},
     [] { return os::create_directory("MAPS\\Sub"); },
     true,
     {{"Maps", "/"}, {"Maps/Sub", "/"}}},
    {"RemoveDirectory", {{"Maps", "/"}}, [] { return os::remove_directory("MAPS"); }, true, {}},
    {"CopyFileFromAndOver",
     {{"source.txt", "new"}, {"Version.txt", "old"}},
     [] { return os::copy_file("SOURCE.TXT", "version.TXT"); },
     true,
     {{"source.txt", "new"}, {"Version.txt", "new"}}},
    {"DeleteFile",
     {{"Version.txt", "old"}, {"keep.txt", "k"}},
     [] { return os::delete_file("VERSION.TXT"); },
     true,
     {{"keep.txt", "k"}}},
    {"ReplaceFileFromAndOver",
     {{"archive.tmp", "new"}, {"Archive.kwv", "old"}},
     [] { return os::replace_file("ARCHIVE.TMP", "archive.KWV"); },
     true,
     {{"Archive.kwv", "new"}}},
    {"SetCurrentDirectory", VERSION_IN_DATA,
     [] {
         const fs::path saved = fs::current_path();
         const bool entered = os::set_current_directory("DATA\\") && fs::exists("Version.txt");
         fs::current_path(saved);
         return entered;
     },
     true, VERSION_IN_DATA},
    {"FolderSearchOfTheFolder", VERSION_IN_DATA,
     [] {
         os::FolderSearch search;
         return search.first("DATA\\*.txt") == os::FolderSearch::Start::found &&
                std::string(search.name()) == "Version.txt";
     },
     true, VERSION_IN_DATA},
    {"CopyPermissionsFromAndTo",
     {{"tool", "#!"}, {"Copy", "#!"}},
     [] {
         fs::permissions("tool", fs::perms::owner_all | fs::perms::group_read);
         fs::permissions("Copy", fs::perms::owner_read | fs::perms::owner_write);
         if (!os::copy_permissions("TOOL", "copy")) return false;
         // Windows has nothing to copy.
         return test_files::runs_under_wine() ||
                fs::status("Copy").permissions() == fs::status("tool").permissions();
     },
     true,
     {{"tool", "#!"}, {"Copy", "#!"}}},
};

class NameCaseTest : public test_files::ScratchTest,
                     public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameCaseTest, FindsTheEntryWhateverTheCaseOfItsLetters) {
    const NameCase& c = GetParam();
    make(c.before);
    EXPECT_EQ(c.operation(), c.succeeds);
    EXPECT_EQ(folder_contents("."), c.after);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, NameCaseTest, ::testing::ValuesIn(NAME_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class CopyOntoItselfTest : public test_files::ScratchTest,
                           public ::testing::WithParamInterface<const char*> {};

// CopyFileA cannot open its source for writing (the source's handle shares reading only): the
// file stays whole, whatever name reaches it.
TEST_P(CopyOntoItselfTest, FailsAndKeepsTheFile) {
    write("Data/Game.dat", "whole");
    fs::create_directory("Data/sub");
    EXPECT_FALSE(os::copy_file("Data\\Game.dat", GetParam()));
    EXPECT_EQ(os::last_error(), os::ERROR_CODE_SHARING_VIOLATION);
    EXPECT_EQ(read("Data/Game.dat"), "whole");
}

INSTANTIATE_TEST_SUITE_P(ByName, CopyOntoItselfTest,
                         ::testing::Values("Data\\Game.dat", "DATA/game.DAT",
                                           "Data\\sub\\..\\Game.dat"));

// One way the layer opens a file; true when it opened `name` (closed again at once).
struct OpenAttempt {
    const char* name;
    std::function<bool(const char*)> open;
};

void PrintTo(const OpenAttempt& attempt, std::ostream* out) {
    *out << attempt.name;
}

bool opened_handle(const char* name, uint32_t access, uint32_t creation) {
    os::FileHandle handle = os::open_file(name, access, os::SHARE_READ, creation);
    return handle != os::INVALID_FILE_HANDLE && os::close_file(handle);
}

bool opened_buffered(const char* name, const char* mode) {
    std::FILE* file = os::open_buffered(name, mode);
    return file != nullptr && std::fclose(file) == 0;
}

bool opened_gzip(const char* name, const char* mode) {
    gzFile file = os::open_gzip(name, mode);
    return file != nullptr && gzclose(file) == Z_OK;
}

const OpenAttempt OPEN_ATTEMPTS[] = {
    {"FileToRead",
     [](const char* n) {
         return opened_handle(n, os::ACCESS_READ, os::OPEN_EXISTING_DISPOSITION);
     }},
    {"FileToWrite",
     [](const char* n) {
         return opened_handle(n, os::ACCESS_WRITE, os::OPEN_EXISTING_DISPOSITION);
     }},
    {"FileToReadAndWrite",
     [](const char* n) {
         return opened_handle(n, os::ACCESS_READ | os::ACCESS_WRITE, os::OPEN_EXISTING_DISPOSITION);
     }},
    {"FileToCreate",
     [](const char* n) {
         return opened_handle(n, os::ACCESS_WRITE, os::CREATE_ALWAYS_DISPOSITION);
     }},
    {"BufferedToRead", [](const char* n) { return opened_buffered(n, "rb"); }},
    {"BufferedToWrite", [](const char* n) { return opened_buffered(n, "wb"); }},
    {"BufferedToAppend", [](const char* n) { return opened_buffered(n, "ab"); }},
    {"BufferedToUpdate", [](const char* n) { return opened_buffered(n, "r+b"); }},
    {"GzipToRead", [](const char* n) { return opened_gzip(n, "rb"); }},
    {"GzipToWrite", [](const char* n) { return opened_gzip(n, "wb"); }},
    {"CopyFrom", [](const char* n) { return os::copy_file(n, "copy.bin"); }},
    {"CopyOnto", [](const char* n) { return os::copy_file("plain.bin", n); }},
};

// A named pipe or a device in a folder is no file to Windows: no open takes it, and none waits for
// the other end of a pipe (a pipe being packed used to hang the packer in its open).
class NonFileTest : public test_files::ScratchTest,
                    public ::testing::WithParamInterface<std::tuple<OpenAttempt, const char*>> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!test_files::make_named_pipe("pipe")) GTEST_SKIP() << "no named pipes here";
        write("plain.bin", "plain");
    }
};

TEST_P(NonFileTest, IsRefusedAtOnce) {
    const auto& [attempt, name] = GetParam();
    EXPECT_FALSE(attempt.open(name));
    EXPECT_EQ(test_files::folder_contents("."),
              (Contents{{"pipe", "(no file)"}, {"plain.bin", "plain"}}));
}

INSTANTIATE_TEST_SUITE_P(EveryOpen, NonFileTest,
                         ::testing::Combine(::testing::ValuesIn(OPEN_ATTEMPTS),
                                            ::testing::Values("pipe", "/dev/null")),
                         [](const auto& param_info) {
                             const char* kind = std::string(std::get<1>(param_info.param)) == "pipe"
                                                    ? "Pipe"
                                                    : "Device";
                             return std::string(std::get<0>(param_info.param).name) + kind;
                         });

// A folder listing: attribute bits and size by name.
using Listing = std::map<std::string, std::pair<uint32_t, uint64_t>>;

Listing listing(const std::string& pattern) {
    Listing entries;
    os::FolderSearch search;
    if (search.first(pattern.c_str()) != os::FolderSearch::Start::found) return entries;
    do {
        entries[search.name()] = {search.attributes(), search.size()};
    } while (search.next());
    return entries;
}

class SpecialEntryTest : public test_files::ScratchTest {};

// As wine lists the same entries (Windows has no named pipes in a folder; wine stands for it): a
// link as what it leads to, a link to a folder also as a reparse point (0x400), a named pipe as an
// empty file. A dangling link lists as Windows lists it, an empty file that is a reparse point;
// wine leaves it out.
TEST_F(SpecialEntryTest, ListAsWineListsThem) {
    const fs::path listed = home() / "special" / "listed";
    ASSERT_TRUE(fs::is_directory(listed)) << "made by make_special_entries.sh, a CTest fixture";
    Listing expected = {
        {".", {0x10, 0}},        {"..", {0x10, 0}},           {"file_link", {0x20, 6}},
        {"folder", {0x10, 0}},   {"folder_link", {0x410, 0}}, {"pipe", {0x20, 0}},
        {"plain.txt", {0x20, 5}}};
    if (!test_files::runs_under_wine()) expected["dangling_link"] = {0x420, 0};
    EXPECT_EQ(listing((listed / "*").string()), expected);
}

// Entries outside the folder worked on, and links to them inside it: nothing outside may be
// deleted, or copied in, through a link.
const Contents OUTSIDE = {{"outside", "/"},
                          {"outside/file.txt", "outside"},
                          {"outside/folder", "/"},
                          {"outside/folder/in.txt", "in"},
                          {"tree", "/"}};

Contents with_links(bool file_link, bool folder_link) {
    Contents contents = OUTSIDE;
    if (file_link) contents["tree/file_link"] = "-> ../outside/file.txt";
    if (folder_link) contents["tree/folder_link"] = "-> ../outside/folder";
    return contents;
}

// OUTSIDE after the tree went.
Contents without_tree() {
    Contents contents = OUTSIDE;
    contents.erase("tree");
    return contents;
}

struct LinkCase {
    const char* name;
    std::function<bool()> operation;
    bool succeeds;
    Contents after;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

// An open below the trusted folder "tree" (or `folder`) through the TrustedFolder: true when it
// opened (the handle closed again). A refusal says it is for a link.
bool opens_below(const char* path, bool for_writing, const char* folder = "tree") {
    os::TrustedFolder trusted;
    if (!trusted.open(folder)) return false;
    bool created = false;
    const os::FileHandle handle =
        for_writing ? trusted.create_file(path, false, created) : trusted.open_file(path);
    if (handle == os::INVALID_FILE_HANDLE) {
        EXPECT_EQ(os::last_error(), os::ERROR_CODE_STOPPED_ON_LINK) << path;
        return false;
    }
    os::close_file(handle);
    return true;
}

bool makes_folder_below(const char* path) {
    os::TrustedFolder trusted;
    return trusted.open("tree") && trusted.make_folder(path) == os::TrustedFolder::Folder::made;
}

const LinkCase LINK_CASES[] = {
    // Below a trusted folder nothing is written, read or made through a link, in a file's place
    // or on its way; the folder as given may itself be one.
    {"TrustedFolderWritesNoFileLink", [] { return opens_below("tree\\file_link", true); }, false,
     with_links(true, true)},
    {"TrustedFolderReadsNoFileLink", [] { return opens_below("tree\\file_link", false); }, false,
     with_links(true, true)},
    {"TrustedFolderCreatesNothingThroughAFolderLink",
     [] { return opens_below("tree\\folder_link\\new.txt", true); }, false, with_links(true, true)},
    {"TrustedFolderWritesNothingThroughAFolderLink",
     [] { return opens_below("tree/folder_link/in.txt", true); }, false, with_links(true, true)},
    {"TrustedFolderMakesNoFolderThroughAFolderLink",
     [] { return makes_folder_below("tree\\folder_link\\sub"); }, false, with_links(true, true)},
    {"TrustedFolderTakesNoFolderLinkForAFolder",
     [] {
         os::TrustedFolder trusted;
         return trusted.open("tree") &&
                trusted.make_folder("tree\\folder_link") == os::TrustedFolder::Folder::refused;
     },
     true, with_links(true, true)},
    {"TrustedFolderGivenAsALinkIsTrusted",
     [] { return opens_below("tree\\folder_link\\in.txt", true, "tree\\folder_link"); }, true,
     [] {
         Contents contents = with_links(true, true);
         contents["outside/folder/in.txt"] = "";
         return contents;
     }()},
    {"TrustedFolderCreatesNothingWhereADanglingLinkLeads",
     [] {
         const bool made =
             test_files::make_symbolic_link("../outside/made.txt", "tree/dangling", false);
         const bool opened = made && opens_below("tree\\dangling", true);
         fs::remove("tree/dangling");
         return opened;
     },
     false, with_links(true, true)},
    {"TrustedFolderWritesAFileOfItsOwn", [] { return opens_below("tree\\new.txt", true); }, true,
     [] {
         Contents contents = with_links(true, true);
         contents["tree/new.txt"] = "";
         return contents;
     }()},
    {"TrustedFolderWritesNoSecondNameOfAFile",
     [] {
         std::error_code error;
         fs::create_hard_link("outside/file.txt", "tree/hard.txt", error);
         const bool opened = opens_below("tree\\hard.txt", true);
         fs::remove("tree/hard.txt");
         return opened;
     },
     false, with_links(true, true)},
    {"DeleteFileRemovesAFileLinkNotItsFile", [] { return os::delete_file("tree\\file_link"); },
     true, with_links(false, true)},
    // DeleteFileA refuses a link to a folder as it refuses a folder.
    {"DeleteFileRefusesAFolderLink", [] { return os::delete_file("tree\\folder_link"); }, false,
     with_links(true, true)},
    {"CopyFileRefusesALinkAsSource",
     [] { return os::copy_file("TREE\\file_link", "tree\\copy.txt"); }, false,
     with_links(true, true)},
    // RemoveDirectoryA removes a link to a folder itself, never the folder it leads to.
    {"RemoveDirectoryRemovesAFolderLinkNotItsFolder",
     [] { return os::remove_directory("tree\\folder_link"); }, true, with_links(true, false)},
    {"RemoveDirectoryRemovesAFolderLinkGivenAsAFolder",
     [] { return os::remove_directory("tree\\folder_link\\"); }, true, with_links(true, false)},
    {"RemoveDirectoryRefusesAFileLink", [] { return os::remove_directory("tree\\file_link"); },
     false, with_links(true, true)},
    {"CopyOntoItselfThroughAFolderLinkFails",
     [] { return os::copy_file("outside\\folder\\in.txt", "tree\\folder_link\\IN.TXT"); }, false,
     with_links(true, true)},
    {"EraseFolderTreeRemovesTheLinksNotWhatTheyLeadTo",
     [] {
         std::string failed;
         return os::erase_folder_tree("TREE", false, failed);
     },
     true, without_tree()},
};

class LinkTest : public test_files::ScratchTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        make(OUTSIDE);
        if (!test_files::make_symbolic_link("../outside/file.txt", "tree/file_link", false) ||
            !test_files::make_symbolic_link("../outside/folder", "tree/folder_link", true))
            GTEST_SKIP() << "the test program cannot make symbolic links here";
    }
};

TEST_P(LinkTest, ReachesNothingThroughTheLink) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(c.operation(), c.succeeds);
    EXPECT_EQ(folder_contents("."), c.after);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, LinkTest, ::testing::ValuesIn(LINK_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Names a listing cannot show (none of their characters is in the code page, or their bytes are
// no UTF-8: "?" stands for each), which no call but the erase of a tree reaches. Bytes that are no
// UTF-8 only where the test can make them: on Linux, not under wine.
class FolderEraseTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        write("kept.txt", "kept");
        write(fs::path(u8"tree/\u65e5\u672c.txt"), "cjk");
        write(fs::path(u8"tree/\u65e5\u672c/inner.txt"), "in a cjk folder");
        write(fs::path(u8"tree/\u03a9/\u03a9\u03a9.txt"), "omegas");
        fs::create_directories(fs::path(u8"tree/\u65e5/empty"));
        if (!test_files::runs_under_wine()) write("tree/bad\xFF/bad\xFE.txt", "no UTF-8");
    }
};

TEST_F(FolderEraseTest, ReachesNamesNoListingShows) {
    std::string failed;
    EXPECT_TRUE(os::erase_folder_tree("tree", false, failed)) << failed;
    EXPECT_EQ(folder_contents("."), (Contents{{"kept.txt", "kept"}}));
    EXPECT_TRUE(os::erase_folder_tree("tree", false, failed)) << "nothing there: nothing left";
}

// A read-only file stays, with the folders above it, and is named as a listing shows it; the
// caller of its own folder may clear the attribute.
TEST_F(FolderEraseTest, AReadOnlyFileStaysAndIsNamed) {
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    const fs::path locked = fs::path(u8"tree/\u65e5/locked.txt");
    write(locked, "locked");
    test_files::set_read_only(locked, true);
    std::string failed;
    EXPECT_FALSE(os::erase_folder_tree("tree", false, failed));
    EXPECT_EQ(os::last_error(), os::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(failed, "tree\\?\\locked.txt");
    EXPECT_EQ(read(locked), "locked");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator("tree"), {}), 2) << "all else gone";
    EXPECT_TRUE(os::erase_folder_tree("tree", true, failed)) << failed;
    EXPECT_FALSE(fs::exists("tree"));
}

// The registry stand-in (Linux only; the Windows program reads the registry itself): a value of
// any type comes back as RegQueryValueExA returns it, strings in the ANSI code page (UTF-8 here).
const char REGISTRY_EXPORT[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Other]\r\n"
    "\"string\"=\"from another key\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Test]\r\n"
    "\"string\"=\"C:\\\\Games \\\"Q\\\"\"\r\n"
    "\"Expandable\"=hex(2):25,00,41,00,25,00,5c,00,e9,00,00,00\r\n"
    "\"multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
    "\"string as hex\"=hex(1):41,00,42,00,00,00\r\n"
    "\"dword\"=dword:0001e240\r\n"
    "\"binary\"=hex:01,02,03,\\\r\n"
    "  04,05\r\n"
    "\"qword\"=hex(b):01,02,03,04,05,06,07,08\r\n"
    "\"big-endian dword\"=hex(5):12,34,56,78\r\n"
    "\"long\"=hex(2):43,00,3a,00,5c,00,4d,00,79,00,20,00,47,00,61,00,6d,00,65,00,73,\\\r\n"
    "  00,5c,00,00,00\r\n"
    "\"empty\"=hex:\r\n"
    "@=\"default\"\r\n";

const std::pair<const char*, std::string> REGISTRY_VALUES[] = {
    {"string", std::string("C:\\Games \"Q\"\0", 13)},
    {"expandable", std::string("%A%\\\xE9\0", 6)},  // in the code page, Windows-1252
    {"MULTI", std::string("a\0bc\0\0", 6)},
    {"string as hex", std::string("AB\0", 3)},
    {"dword", std::string("\x40\xE2\x01\x00", 4)},
    {"binary", std::string("\x01\x02\x03\x04\x05", 5)},
    {"qword", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    {"big-endian dword", std::string("\x12\x34\x56\x78", 4)},
    {"long", std::string("C:\\My Games\\\0", 13)},
    {"empty", std::string()},
    {"", std::string("default\0", 8)},
};

// The export as the registry editor saves it (UTF-16 with a byte-order mark), or as 8-bit text.
std::string encoded_export(bool utf16) {
    if (!utf16) return REGISTRY_EXPORT;
    std::string bytes = "\xFF\xFE";
    for (const char* c = REGISTRY_EXPORT; *c != '\0'; ++c) bytes += std::string{*c, '\0'};
    return bytes;
}

void use_registry_export(const fs::path& path) {
    static char setting[4096];  // putenv keeps the very string
    std::snprintf(setting, sizeof setting, "PATCH_REGISTRY=%s", path.string().c_str());
    putenv(setting);
}

// A name is checked against what it named before something made there is deleted again.
class IdentityTest : public test_files::ScratchTest {};

TEST_F(IdentityTest, ANameNamesWhatWasMadeUntilSomethingTakesItsPlace) {
    write("made.txt", "made");
    fs::create_directory("folder");
    os::FileHandle handle =
        os::open_file("made.txt", os::ACCESS_READ, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    ASSERT_NE(handle, os::INVALID_FILE_HANDLE);
    os::FileIdentity opened, named, folder, renamed;
    ASSERT_TRUE(os::handle_identity(handle, opened));
    ASSERT_TRUE(os::path_identity("made.txt", named));
    EXPECT_TRUE(opened == named) << "the handle and the name reach one file";
    ASSERT_TRUE(os::path_identity("folder", folder));
    EXPECT_FALSE(folder == named);
    os::close_file(handle);
    fs::rename("made.txt", "moved.txt");
    ASSERT_TRUE(os::path_identity("moved.txt", renamed));
    EXPECT_TRUE(renamed == named) << "a file keeps its identity under another name";
    write("made.txt", "in its place");
    ASSERT_TRUE(os::path_identity("made.txt", renamed));
    EXPECT_FALSE(renamed == named) << "another file in its place";
    EXPECT_FALSE(os::path_identity("missing.txt", renamed));
    fs::remove("made.txt");
    if (test_files::make_symbolic_link("moved.txt", "made.txt", false)) {
        ASSERT_TRUE(os::path_identity("made.txt", renamed));
        EXPECT_FALSE(renamed == named) << "a link in its place is the link, not what it reaches";
    }
}

// A file opened for update in place, below the trusted folder "game": written by its own handle
// alone, never through a second name or a link, never while another handle holds it.
class InPlaceUpdateTest : public test_files::ScratchTest {
  protected:
    static constexpr char ARCHIVE_BYTES[] = "KRBX\x10\0\0\0 entries and tables";
    const std::string ARCHIVE{ARCHIVE_BYTES, sizeof ARCHIVE_BYTES - 1};

    void SetUp() override {
        ScratchTest::SetUp();
        write("game/archive.kwv", ARCHIVE);
        write("outside/file.txt", "outside");
        ASSERT_TRUE(game_.open("game"));
    }
    void TearDown() override {
        if (held_ != os::INVALID_FILE_HANDLE) os::close_file(held_);
        os::set_fault_seam(os::FaultMode::off);
        ScratchTest::TearDown();
    }
    // Keeps the archive open through another handle, as another program would.
    bool hold(uint32_t access) {
        held_ = os::open_file("game\\archive.kwv", access, os::SHARE_READ,
                              os::OPEN_EXISTING_DISPOSITION);
        return held_ != os::INVALID_FILE_HANDLE;
    }

    os::TrustedFolder game_;
    os::FileHandle held_ = os::INVALID_FILE_HANDLE;
};

TEST_F(InPlaceUpdateTest, OpensItsOwnFileForReadingAndWritingAndSharesItWithNobody) {
    os::InPlaceFile file;
    ASSERT_TRUE(game_.open_for_update("game\\ARCHIVE.KWV", file)) << os::last_error();
    os::FileIdentity named;
    ASSERT_TRUE(os::path_identity("game\\archive.kwv", named));
    EXPECT_TRUE(file.identity() == named);
    EXPECT_EQ(file.length(), ARCHIVE.size());
    char header[4] = {};
    EXPECT_EQ(os::read_file_at(file.handle(), 0, header, 4), 4);
    EXPECT_EQ(std::string(header, 4), "KRBX");
    EXPECT_EQ(os::write_file_at(file.handle(), 4, "\x20", 1), 1);
    // Held, it is opened by nobody else: not to read, not to update.
    EXPECT_FALSE(hold(os::ACCESS_READ));
    EXPECT_EQ(os::last_error(), os::ERROR_CODE_SHARING_VIOLATION);
    os::InPlaceFile second;
    EXPECT_FALSE(game_.open_for_update("game\\archive.kwv", second));
    EXPECT_EQ(os::last_error(), os::ERROR_CODE_SHARING_VIOLATION);
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(read("game/archive.kwv").substr(0, 5), "KRBX\x20");
    EXPECT_TRUE(game_.can_update("game\\archive.kwv"));
}

// Each refusal changes nothing, in the folder or outside it, and the check before a first change
// gives the same answer.
TEST_F(InPlaceUpdateTest, RefusesWhatAnUpdateInPlaceMustNotWrite) {
    const struct {
        const char* what;
        const char* path;
        std::function<bool()> plant;  // false: cannot be made here
        uint32_t error;
    } cases[] = {
        {"a second name of the file", "game\\archive.kwv",
         [] {
             std::error_code error;
             fs::create_hard_link("game/archive.kwv", "outside/twin.kwv", error);
             return !error;
         },
         os::ERROR_CODE_STOPPED_ON_LINK},
        {"a file held open for reading", "game\\archive.kwv",
         [this] { return hold(os::ACCESS_READ); }, os::ERROR_CODE_SHARING_VIOLATION},
        {"a file held open for writing", "game\\archive.kwv",
         [this] { return hold(os::ACCESS_WRITE); }, os::ERROR_CODE_SHARING_VIOLATION},
        {"a link in the file's place", "game\\linked.kwv",
         [] {
             return test_files::make_symbolic_link("../outside/file.txt", "game/linked.kwv", false);
         },
         os::ERROR_CODE_STOPPED_ON_LINK},
        {"a link on the way", "game\\sub\\file.txt",
         [] { return test_files::make_symbolic_link("../outside", "game/sub", true); },
         os::ERROR_CODE_STOPPED_ON_LINK},
        {"no file", "game\\missing.kwv", [] { return true; }, os::ERROR_CODE_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("game");
        fs::remove("outside/twin.kwv");
        write("game/archive.kwv", ARCHIVE);
        if (!c.plant()) continue;
        const auto before = folder_contents(".");
        os::InPlaceFile file;
        EXPECT_FALSE(game_.open_for_update(c.path, file));
        EXPECT_EQ(os::last_error(), c.error);
        EXPECT_FALSE(file.is_open());
        EXPECT_FALSE(game_.can_update(c.path));
        EXPECT_EQ(os::last_error(), c.error);
        EXPECT_EQ(folder_contents("."), before);
        if (held_ != os::INVALID_FILE_HANDLE) os::close_file(held_);
        held_ = os::INVALID_FILE_HANDLE;
    }
}

TEST_F(InPlaceUpdateTest, RefusesAReadOnlyFile) {
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    test_files::set_read_only("game/archive.kwv", true);
    os::InPlaceFile file;
    EXPECT_FALSE(game_.open_for_update("game\\archive.kwv", file));
    EXPECT_EQ(os::last_error(), os::ERROR_CODE_ACCESS_DENIED);
    EXPECT_FALSE(game_.can_update("game\\archive.kwv"));
    test_files::set_read_only("game/archive.kwv", false);
    EXPECT_EQ(read("game/archive.kwv"), ARCHIVE);
}

// The open and the truncation change the disk, and so pass the fault seam: one it refuses leaves
// the file as it was.
TEST_F(InPlaceUpdateTest, TheOpenAndTheTruncationPassTheFaultSeam) {
    os::InPlaceFile file;
    os::set_fault_seam(os::FaultMode::fail_one, 1);
    EXPECT_FALSE(game_.open_for_update("game\\archive.kwv", file));
    EXPECT_EQ(os::fault_seam_calls(), 1u);
    os::set_fault_seam(os::FaultMode::off);
    ASSERT_TRUE(game_.open_for_update("game\\archive.kwv", file));
    os::set_fault_seam(os::FaultMode::fail_one, 1);
    EXPECT_FALSE(os::set_file_length(file.handle(), 8));
    EXPECT_EQ(os::fault_seam_calls(), 1u);
    uint64_t length = 0;
    ASSERT_TRUE(os::file_length(file.handle(), length));
    EXPECT_EQ(length, ARCHIVE.size());
    EXPECT_TRUE(os::set_file_length(file.handle(), 8));
    ASSERT_TRUE(os::file_length(file.handle(), length));
    EXPECT_EQ(length, 8u);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(read("game/archive.kwv"), ARCHIVE.substr(0, 8));
}

class RegistryStandInTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (test_files::runs_under_wine()) GTEST_SKIP() << "the Windows program has a registry";
    }
};

TEST_F(RegistryStandInTest, ValuesOfEveryTypeAsRegQueryValueExAReturnsThem) {
    for (bool utf16 : {true, false}) {
        SCOPED_TRACE(utf16 ? "UTF-16 export" : "8-bit export");
        write("export.reg", encoded_export(utf16));
        use_registry_export(fs::absolute("export.reg"));
        os::RegistryKey key;
        ASSERT_TRUE(key.open("SOFTWARE\\Ostrevan\\Test"));
        for (const auto& [name, bytes] : REGISTRY_VALUES) {
            SCOPED_TRACE(name);
            char buffer[64];
            uint32_t size = sizeof buffer;
            ASSERT_TRUE(key.query(name, buffer, size));
            EXPECT_EQ(std::string(buffer, size), bytes);
            if (bytes.empty()) continue;
            size = static_cast<uint32_t>(bytes.size() - 1);
            EXPECT_FALSE(key.query(name, buffer, size));
            EXPECT_EQ(os::last_error(), 234u) << "ERROR_MORE_DATA";
            EXPECT_EQ(size, bytes.size()) << "the size needed";
        }
        uint32_t size = 64;
        char buffer[64];
        EXPECT_FALSE(key.query("missing", buffer, size));
        EXPECT_EQ(os::last_error(), os::ERROR_CODE_FILE_NOT_FOUND);
    }
}

// A stand-in that cannot be read is a registry without the key: nothing thrown, nothing waited
// for, nothing read without end. Each malformed line spoils an export that opens without it.
struct BadExport {
    const char* name;
    // Makes the stand-in at the path; false where the test cannot make it (a pipe under wine, a
    // file that root can read whatever its permissions).
    std::function<bool(const fs::path&)> make;
};

std::function<bool(const fs::path&)> export_with(std::string bytes) {
    return [bytes](const fs::path& path) {
        write(path, bytes);
        return true;
    };
}
std::function<bool(const fs::path&)> export_with_line(const std::string& line) {
    return export_with(REGISTRY_EXPORT + line + "\r\n");
}
std::string export_without_header() {
    return std::strchr(REGISTRY_EXPORT, '\n') + 1;
}

const BadExport BAD_EXPORTS[] = {
    {"missing", [](const fs::path&) { return true; }},
    {"a folder", [](const fs::path& path) { return fs::create_directory(path); }},
    {"a named pipe", [](const fs::path& path) { return test_files::make_named_pipe(path); }},
    {"a device without end",
     [](const fs::path& path) {
         fs::create_symlink("/dev/zero", path);
         return true;
     }},
    {"unreadable",
     [](const fs::path& path) {
         write(path, REGISTRY_EXPORT);
         fs::permissions(path, fs::perms::none);
         std::FILE* file = std::fopen(path.string().c_str(), "rb");
         if (file != nullptr) std::fclose(file);
         return file == nullptr;
     }},
    {"garbage", export_with(std::string("\x00\x9C\xFF garbage\r\n", 13) + REGISTRY_EXPORT)},
    {"no header", export_with(export_without_header())},
    {"UTF-16 cut inside a unit",
     [](const fs::path& path) {
         const std::string whole = encoded_export(true);
         write(path, whole.substr(0, whole.size() - 1));
         return true;
     }},
    {"UTF-16 without its byte-order mark",
     [](const fs::path& path) {
         write(path, encoded_export(true).substr(2));
         return true;
     }},
    {"a value before any key",
     export_with("Windows Registry Editor Version 5.00\r\n\"early\"=\"x\"\r\n" +
                 export_without_header())},
    {"a section without its bracket", export_with_line("[HKEY_LOCAL_MACHINE\\SOFTWARE")},
    {"a name without its closing quote", export_with_line("\"name=\"x\"")},
    {"text that is no value", export_with_line("target folder=C:\\Games")},
    {"a string with more after it", export_with_line("\"name\"=\"x\" y")},
    {"a dword that is no number", export_with_line("\"name\"=dword:1234567g")},
    {"a dword of nine digits", export_with_line("\"name\"=dword:123456789")},
    {"a byte that is no hex", export_with_line("\"name\"=hex:01,zz")},
    {"a type that is no hex", export_with_line("\"name\"=hex(q):01")},
    {"an unknown kind of data", export_with_line("\"name\"=qword:01")},
    {"continued past the end", export_with_line("\"name\"=hex:01,02,\\")},
};

TEST_F(RegistryStandInTest, AnExportThatCannotBeReadOpensNoKey) {
    write("sound.reg", REGISTRY_EXPORT);
    use_registry_export(fs::absolute("sound.reg"));
    os::RegistryKey key;
    ASSERT_TRUE(key.open("SOFTWARE\\Ostrevan\\Test")) << "the export every case spoils";
    for (const BadExport& bad : BAD_EXPORTS) {
        SCOPED_TRACE(bad.name);
        const fs::path path = fs::absolute(std::string("bad-") + bad.name);
        if (!bad.make(path)) continue;
        use_registry_export(path);
        EXPECT_FALSE(key.open("SOFTWARE\\Ostrevan\\Test"));
        char buffer[64];
        uint32_t size = sizeof buffer;
        EXPECT_FALSE(key.query("string", buffer, size));
    }
}

class NativeNameTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // Wine's file system cannot hold two names that differ only in case, nor take names
        // that are no text of its code page.
        if (test_files::runs_under_wine()) GTEST_SKIP() << "names of the Linux file system";
    }
};

TEST_F(NativeNameTest, AnExactMatchWinsThenTheFirstInListingOrder) {
    make({{"Version.txt", "upper"}, {"version.txt", "lower"}, {"Maps/a", "a"}, {"maps/b", "b"}});
    EXPECT_EQ(read_through_handle("version.txt"), "lower");
    EXPECT_EQ(read_through_handle("Version.txt"), "upper");
    EXPECT_EQ(read_through_handle("VERSION.TXT"), "upper");
    EXPECT_TRUE(os::create_directory("MAPS\\c"));
    EXPECT_TRUE(fs::is_directory("Maps/c"));
}

TEST_F(NativeNameTest, EveryLetterOfTheCodePageFoldsAsOnWindows) {
    // Names on disk are UTF-8 ("\xC3\x84" is A with diaeresis); the layer takes them in the code
    // page, Windows-1252 ("\xC4"). Every letter of the code page folds, as Windows folds it: the
    // small a with diaeresis ("\xE4") finds the file too, and a listing's pattern matches it.
    make({{"\xC3\x84.txt", "capital"}, {"\xC3\x9C.txt", "u"}, {"\xC3\x97.txt", "times"}});
    EXPECT_EQ(read_through_handle("\xC4.txt"), "capital");
    EXPECT_EQ(read_through_handle("\xE4.txt"), "capital");
    EXPECT_EQ(read_through_handle("\xFC.TXT"), "u");
    // The multiplication sign ("\xD7") is no letter; the division sign ("\xF7") is another.
    EXPECT_EQ(read_through_handle("\xF7.txt"), "(not opened)");
    EXPECT_EQ(read_through_handle("\xC3\x9C.txt"), "(not opened)") << "these bytes are other text";
    os::FolderSearch search;
    ASSERT_EQ(search.first("\xE4*"), os::FolderSearch::Start::found);
    EXPECT_STREQ(search.name(), "\xC4.txt");
}

TEST_F(NativeNameTest, NamesOnDiskAreUtf8AndTextOfTheCodePageAboveTheLayer) {
    // Created through the layer: the name on disk is the UTF-8 of the code page's text.
    const os::FileHandle made = os::open_file("caf\xE9 \x80.txt", os::ACCESS_WRITE, os::SHARE_READ,
                                              os::CREATE_ALWAYS_DISPOSITION);
    ASSERT_NE(made, os::INVALID_FILE_HANDLE);
    os::close_file(made);
    EXPECT_TRUE(fs::exists("caf\xC3\xA9 \xE2\x82\xAC.txt"));
    // Listed back in the code page; a name with no form in it (an omega, and a byte that is no
    // UTF-8) lists with "?" and opens by no name.
    make({{"\xCE\xA9mega.txt", "omega"}, {"bad\xFF.txt", "bad"}});
    os::FolderSearch search;
    ASSERT_EQ(search.first("*.txt"), os::FolderSearch::Start::found);
    std::vector<std::string> names;
    do names.push_back(search.name());
    while (search.next());
    EXPECT_EQ(names, (std::vector<std::string>{"?mega.txt", "bad?.txt", "caf\xE9 \x80.txt"}));
    EXPECT_EQ(read_through_handle("?mega.txt"), "(not opened)");

    // The current folder comes back in the code page too, or not at all.
    fs::create_directories("\xC3\xA9/\xCE\xA9");
    ASSERT_TRUE(os::set_current_directory("\xE9"));
    char folder[4096];
    const int length = os::get_current_directory(folder, sizeof folder);
    ASSERT_GT(length, 0);
    EXPECT_EQ(folder[length - 1], '\xE9');
    fs::current_path("\xCE\xA9");
    EXPECT_EQ(os::get_current_directory(folder, sizeof folder), 0);
}

// The figures a patch run checks its peak against.
class DiskSpaceTest : public test_files::ScratchTest {};

TEST_F(DiskSpaceTest, TheVolumeTellsItsClusterAndItsFreeFileEntries) {
    os::DiskSpace space;
    ASSERT_TRUE(os::free_disk_space(".", space, nullptr));
    EXPECT_GT(space.bytes_free, 0u);
    EXPECT_GE(space.cluster_size, 512u);
    EXPECT_EQ(space.cluster_size & (space.cluster_size - 1), 0u) << space.cluster_size;
    if (test_files::runs_under_wine()) {
        EXPECT_EQ(space.free_file_slots, os::NO_FILE_SLOT_LIMIT);
    }

    // Its root takes one of a tmpfs's inodes, each file and folder one more.
    test_files::SmallDisk disk("small", "size=1m,nr_inodes=50");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs takes root, on Linux";
    ASSERT_TRUE(os::free_disk_space("small", space, nullptr));
    EXPECT_EQ(space.free_file_slots, 49u);
    EXPECT_EQ(space.bytes_free, 1u << 20);
    write("small/a/b.txt", "b");
    ASSERT_TRUE(os::free_disk_space("small\\a", space, nullptr));
    EXPECT_EQ(space.free_file_slots, 47u);
    EXPECT_EQ(space.bytes_free, (1u << 20) - space.cluster_size);
}

// The probe's name is the caller's, in a folder anybody may have written into first. Whatever lies
// there, nothing is written where it leads, and the probe leaves nothing behind: only a folder,
// which no unlink takes, stays, and then the volume's own figure is the answer.
TEST_F(DiskSpaceTest, AProbeWritesThroughNothingPlantedAndLeavesNothing) {
    if (test_files::runs_under_wine()) GTEST_SKIP() << "Windows tells its cluster; no probe there";
    const struct {
        const char* what;
        std::function<bool()> plant;  // false where the test cannot make it
        Contents after;               // in the game folder
    } cases[] = {
        {"nothing", [] { return true; }, {}},
        {"a probe a killed call left",
         [] {
             write("game/probe.tmp", "stale");
             return true;
         },
         {}},
        {"a file named in another case",
         [] {
             write("game/PROBE.TMP", "stale");
             return true;
         },
         {}},
        {"a link to a file outside",
         [] { return test_files::make_symbolic_link("../outside.txt", "game/probe.tmp", false); },
         {}},
        {"a link to where a file outside would be made",
         [] { return test_files::make_symbolic_link("../made.txt", "game/probe.tmp", false); },
         {}},
        {"a hard link to a file outside",
         [] {
             std::error_code error;
             fs::create_hard_link("outside.txt", "game/probe.tmp", error);
             return !error;
         },
         {}},
        {"a folder", [] { return fs::create_directory("game/probe.tmp"); }, {{"probe.tmp", "/"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("game");
        fs::create_directory("game");
        write("outside.txt", "outside");
        ASSERT_TRUE(c.plant());
        os::DiskSpace reported, probed;
        ASSERT_TRUE(os::free_disk_space("game", reported, nullptr));
        ASSERT_TRUE(os::free_disk_space("game", probed, "game\\probe.tmp"));
        EXPECT_EQ(folder_contents("game"), c.after);
        EXPECT_EQ(read("outside.txt"), "outside");
        EXPECT_FALSE(fs::exists("made.txt"));
        EXPECT_GE(probed.cluster_size, reported.cluster_size);
        if (!c.after.empty()) {
            EXPECT_EQ(probed.cluster_size, reported.cluster_size);
        }
    }
}

// ext4 with bigalloc gives a file whole clusters of several blocks, and statvfs reports the block.
TEST_F(DiskSpaceTest, OnExt4WithBigallocTheProbeFindsTheCluster) {
    test_files::Ext4ImageDisk disk("big", 32 << 20, "-b 4096 -O bigalloc -C 65536");
    if (!disk.mounted()) GTEST_SKIP() << "making and mounting an ext4 image takes root, on Linux";
    os::DiskSpace space;
    ASSERT_TRUE(os::free_disk_space("big", space, nullptr));
    EXPECT_EQ(space.cluster_size, 4096u);
    // A probe a killed call left goes, and the probe is made in its place.
    for (const bool left_before : {false, true}) {
        SCOPED_TRACE(left_before ? "a probe left before" : "nothing there");
        if (left_before) write("big/probe.tmp", "stale");
        ASSERT_TRUE(os::free_disk_space("big", space, "big\\probe.tmp"));
        EXPECT_EQ(space.cluster_size, 65536u);
        EXPECT_EQ(folder_contents("big"), (Contents{{"lost+found", "/"}}));
    }
}

}  // namespace
