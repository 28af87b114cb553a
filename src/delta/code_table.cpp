// The default code table, built in the order its codes are numbered.
#include "delta/vcdiff_format.h"

namespace vcdiff {

namespace {

// Every call of single or pair fills the next entry through the shared index i, so the order of
// the loops is the numbering: moving one would give other meanings to the codes after it.
CodeTable build_default_table() {
    CodeTable table{};
    int i = 0;
    auto single = [&](uint8_t type, uint8_t size, uint8_t mode) {
        table[i++] = {type, size, mode, NOOP, 0, 0};
    };
    auto pair = [&](uint8_t type1, uint8_t size1, uint8_t mode1, uint8_t type2, uint8_t size2,
                    uint8_t mode2) { table[i++] = {type1, size1, mode1, type2, size2, mode2}; };
    single(RUN, 0, 0);
    for (int size = 0; size <= CODE_ADD_MAX_SIZE; ++size) single(ADD, size, 0);
    for (int mode = 0; mode < MODE_COUNT; ++mode) {
        single(COPY, 0, mode);
        for (int size = CODE_COPY_MIN_SIZE; size <= CODE_COPY_MAX_SIZE; ++size)
            single(COPY, size, mode);
    }
    // Twelve codes for each mode: with mode 0 the first is ADD 1 with COPY 4, the fifth ADD 2 with
    // COPY 5.
    for (int mode = 0; mode < MODE_FIRST_SAME; ++mode)
        for (int add = 1; add <= 4; ++add)
            for (int copy = 4; copy <= 6; ++copy) pair(ADD, add, 0, COPY, copy, mode);
    for (int mode = MODE_FIRST_SAME; mode < MODE_COUNT; ++mode)
        for (int add = 1; add <= 4; ++add) pair(ADD, add, 0, COPY, 4, mode);
    for (int mode = 0; mode < MODE_COUNT; ++mode) pair(COPY, 4, mode, ADD, 1, 0);
    return table;
}

}  // namespace

const CodeTable& default_code_table() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const CodeTable table = build_default_table();
    return table;
}

}  // namespace vcdiff
