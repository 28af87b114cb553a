/*
 * Runs mkpatch_run and passes its result through os::finish_standard_output, which decides the
 * exit status.
 */
#include "author/mkpatch.h"

#include "platform/platform.h"

int main(int argc, char** argv) {
    os::start_program();
    os::AnsiArguments arguments(argc, argv);
    return os::finish_standard_output(mkpatch_run(arguments.argc(), arguments.argv()));
}
