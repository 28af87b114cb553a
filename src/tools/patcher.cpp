// The patch program. Before patch_main runs, "log.txt" is created (or emptied) in the folder the
// program starts in; it stays empty and is closed at exit.
#include <cstdio>

#include "driver/patch.h"
#include "platform/platform.h"

namespace {

struct StartUpLog {
    std::FILE* file = os::open_buffered("log.txt", "w");
    ~StartUpLog() {
        if (file != nullptr) std::fclose(file);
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
