#include "driver/mkpatch.h"

int main(int argc, char** argv) {
    return mkpatch_run(argc, argv);
}
