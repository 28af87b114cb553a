/*
 * Reads a target's length and checksum out of a text record of fixed layout. Data that does not
 * begin with the label gives an empty optional, so the caller can tell "no record" from a record
 * that is damaged after its label, which is a failure.
 */
#include "delta/target_record.h"

namespace {

// `count` digits of `base` at `text` into `value`; false when one is not a digit of `base` or the
// number does not fit 64 bits.
bool get_digits(const char* text, size_t count, unsigned base, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const void* digit = text[i] == '\0' ? nullptr : std::memchr(RECORD_DIGITS, text[i], base);
        if (digit == nullptr) return false;
        const unsigned d = static_cast<unsigned>(static_cast<const char*>(digit) - RECORD_DIGITS);
        // Tested before multiplying, so that `value` never wraps: in base 10, after
        // 1844674407370955161 a 5 still fits and a 6 is refused.
        if (value > (UINT64_MAX - d) / base) return false;
        value = value * base + d;
    }
    return true;
}

}  // namespace

Expected<std::optional<TargetRecord>> parse_target_record(const std::vector<uint8_t>& data) {
    const char* text = reinterpret_cast<const char*>(data.data());
    if (data.size() < RECORD_LENGTH_AT || std::memcmp(text, RECORD_LABEL, RECORD_LENGTH_AT) != 0)
        return std::optional<TargetRecord>();
    uint64_t length = 0, checksum = 0;
    // The size must match exactly, so a record cut short or followed by more bytes fails before
    // its digits are read.
    if (data.size() != TARGET_RECORD_SIZE ||
        !get_digits(text + RECORD_LENGTH_AT, RECORD_LENGTH_DIGITS, 10, length) ||
        std::memcmp(text + RECORD_CHECKSUM_LABEL_AT, RECORD_CHECKSUM_LABEL,
                    RECORD_CHECKSUM_AT - RECORD_CHECKSUM_LABEL_AT) != 0 ||
        !get_digits(text + RECORD_CHECKSUM_AT, RECORD_CHECKSUM_DIGITS, 16, checksum))
        return Status::failure("its header holds a damaged record of the target");
    return std::optional<TargetRecord>(TargetRecord{length, static_cast<uint32_t>(checksum)});
}
