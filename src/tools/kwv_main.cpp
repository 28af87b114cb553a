#include "kwv.h"

int main(int argc, char** argv) {
    return kwv_run(argc, argv);
}
