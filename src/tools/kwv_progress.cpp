/*
 * Counts finished bytes and, if allowed, repaints them on one line. advance adds to the count and
 * asks the clock whether a draw is due; draw remembers the length it printed. clear blanks that
 * length and resets it to 0, which also lets the next due advance draw at once.
 */
#include "kwv_progress.h"

#include <chrono>

#include "platform/platform.h"

namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// started_ reads clock_, which works because the class declares clock_ first.
Progress::Progress(int64_t total, bool shown, std::FILE* out, Clock clock)
    : total_(total),
      shown_(shown),
      out_(out),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      started_(clock_()) {}

void Progress::advance(int64_t bytes) {
    done_ += bytes;
    if (!shown_) return;
    const double now = clock_();
    if (now - started_ < PROGRESS_DELAY) return;
    if (line_length_ != 0 && now - drawn_at_ < PROGRESS_REDRAW_INTERVAL) return;
    drawn_at_ = now;
    draw();
}

void Progress::draw() {
    // A total of 0 shows 100%, which also avoids a division by zero.
    const int percent = total_ > 0 ? static_cast<int>(done_ * 100 / total_) : 100;
    const std::string line =
        megabytes(done_) + " of " + megabytes(total_) + " (" + std::to_string(percent) + "%)";
    // Blanks over what a longer line left behind.
    const size_t blanks = line_length_ > line.size() ? line_length_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(blanks), "");
    std::fflush(out_);
    line_length_ = line.size();
}

void Progress::clear() {
    if (line_length_ == 0) return;
    std::fprintf(out_, "\r%*s\r", static_cast<int>(line_length_), "");
    std::fflush(out_);
    line_length_ = 0;
}

bool progress_is_wanted(bool output_is_data) {
    return os::is_terminal(os::StandardStream::error) &&
           !(output_is_data && os::is_terminal(os::StandardStream::output));
}

std::string megabytes(int64_t bytes) {
    // Adding 50000 rounds to the nearest tenth: 12345678 bytes make 123 tenths, "12.3 MB".
    const int64_t tenths = (bytes + 50000) / 100000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}
