// The builder's messages: in the walk's order, or at once.
#include "archive/pack_messages.h"

#include <cstdarg>
#include <utility>

#include "archive/pack_state.h"

namespace packing {

namespace {

// Formats in two passes: the first writes nowhere and only measures, the second fills a string of
// exactly that length. A vsnprintf call uses up its argument list, so the measuring pass gets a
// copy and the original stays fresh for the second. A formatting error or an empty result gives an
// empty string.
std::string format_text(const char* format, va_list arguments) {
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// Keeps the pack's first failure for its result.
void note_failure(const std::string& text) {
    // An empty g_pack.failure means no failure so far, so one without text is stored as "failed";
    // otherwise a later failure would take its place.
    if (g_pack.failure.empty()) g_pack.failure = text.empty() ? "failed" : text;
}

}  // namespace

// The lambda owns the text, as it may run after the caller has returned. A failure is noted when
// its turn comes, after the finishes queued before it.
bool say_in_order(std::FILE* stream, std::string text, bool outcome) {
    return g_pack.work->add(nullptr, [stream, text = std::move(text), outcome] {
        std::fputs(text.c_str(), stream);
        if (!outcome) note_failure(text);
        return outcome;
    });
}

bool progress(const char* format, ...) {
    // Nothing is queued when quiet, so the pack is asked directly and a quiet walk still stops
    // after a failure.
    if (g_pack.options->quiet) return !g_pack.work->failed();
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    return say_in_order(stdout, std::move(text), true);
}

bool warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    return say_in_order(stderr, std::move(text), true);
}

bool fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    say_in_order(stderr, std::move(text), false);
    return false;
}

bool fail_now(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = format_text(format, arguments);
    va_end(arguments);
    std::fputs(text.c_str(), stderr);
    note_failure(text);
    return false;
}

void progress_now(const char* format, ...) {
    if (g_pack.options->quiet) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

bool fail_write() {
    g_pack.output_too_large = g_pack.output.too_large();
    if (g_pack.output_too_large)
        return fail_now("ERROR: output file %s would reach 2 GiB\n", g_pack.archive_label);
    return fail_now("ERROR: could not write output file %s\n", g_pack.archive_label);
}

}  // namespace packing
