/*
 * Passes the arguments through os::AnsiArguments to kwv_run, whose result becomes the exit status.
 */
#include "kwv.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    os::AnsiArguments arguments(argc, argv);
    return kwv_run(arguments.argc(), arguments.argv());
}
