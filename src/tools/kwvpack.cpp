/*
 * Calls os::start_program first, then returns pack_main's result as exit status.
 */
#include "archive/pack.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    os::start_program();
    os::AnsiArguments arguments(argc, argv);
    return pack_main(arguments.argc(), arguments.argv());
}
