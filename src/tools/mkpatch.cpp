#include "driver/patch_assembly.h"

int main(int argc, char** argv) {
    return mkpatch_run(argc, argv);
}
