#include "driver/mkpatch.h"

#include "platform/platform.h"

int main(int argc, char** argv) {
    os::AnsiArguments arguments(argc, argv);
    return mkpatch_run(arguments.argc(), arguments.argv());
}
