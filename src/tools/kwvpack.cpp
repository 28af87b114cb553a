#include "archive/pack.h"

int main(int argc, char** argv) {
    return pack_main(argc, argv);
}
