// kwvunpack [--offset N] [-q] file.kwv [outdir]
// --offset N: the archive begins N bytes into the file (for instance a patch program's payload).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unpack.h"

int main(int argc, char** argv) {
    long offset = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--offset") == 0) {
        char* end = nullptr;
        offset = std::strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || offset < 0 || offset > 0x7FFFFFFF) {
            std::fprintf(stderr, "ERROR: bad offset %s\n", argv[2]);
            return 1;
        }
        argv[2] = argv[0];
        return unpack_main(argc - 2, static_cast<int>(offset), argv + 2);
    }
    return unpack_main(argc, 0, argv);
}
