// The patch program. Before patch_main runs, "log.txt" is made anew in the folder the program
// starts in; it stays empty and is closed at exit.
#include "platform/platform.h"
#include "run/patch_run.h"

namespace {

// An old log.txt is deleted and a new one made, never opened: the program runs as administrator,
// and a log.txt that is a link (or a second name of another file) would otherwise be emptied, or
// made, wherever it leads. A failure leaves no log, silently.
struct StartUpLog {
    os::FileHandle file = [] {
        os::delete_file("log.txt");
        return os::open_file("log.txt", os::ACCESS_WRITE, os::SHARE_READ,
                             os::CREATE_NEW_DISPOSITION);
    }();
    ~StartUpLog() {
        if (file != os::INVALID_FILE_HANDLE) os::close_file(file);
    }
};

StartUpLog g_start_up_log;

}  // namespace

// Its exit status says whether the game was patched, so a failure to write standard output, which
// the run goes on after, does not change it.
int main(int argc, char** argv, char** environment) {
    os::start_program();
    return patch_main(argc, argv, environment);
}
