// kwvunpack [--offset N] [-q] file.kwv [outdir]
// --offset N: the archive begins N bytes into the file (for instance a patch program's payload).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unpack.h"
#include "platform/platform.h"

int main(int argc, char** original_argv) {
    os::start_program();
    os::AnsiArguments arguments(argc, original_argv);
    char** argv = arguments.argv();
    // long long: a long of 32 bits (Windows, 32-bit Linux) would clamp a larger number to 2^31 - 1
    // and take it.
    long long offset = 0;
    int first = 0;  // the extractor's vector begins here, its program name in front
    if (argc >= 3 && std::strcmp(argv[1], "--offset") == 0) {
        char* end = nullptr;
        offset = std::strtoll(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || offset < 0 || offset > 0x7FFFFFFF) {
            std::fprintf(stderr, "ERROR: bad offset %s\n", argv[2]);
            return 1;
        }
        argv[2] = argv[0];
        first = 2;
    }
    if (!unpack_arguments_are_complete(argc - first, argv + first))
        std::printf(
            "Usage: %s [--offset N] [switches] file.kwv [outdir]\n"
            "--offset N The archive begins N bytes into the file (a patch program's "
            "payload)\n",
            argc > 0 ? argv[0] : "kwvunpack");
    return unpack_main(argc - first, static_cast<int>(offset), argv + first);
}
