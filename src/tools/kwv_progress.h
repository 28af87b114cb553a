// Progress of long work on one line of standard error, redrawn in place: bytes done of the total.
// Shown only on a terminal and only once the work has taken more than a moment, so that short runs
// and output into pipes and files stay free of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The moment after which progress appears, and how often the line is redrawn at most (seconds).
inline constexpr double PROGRESS_DELAY = 0.5;
inline constexpr double PROGRESS_REDRAW_INTERVAL = 0.1;

class Progress {
  public:
    // Seconds on a steady clock.
    using Clock = std::function<double()>;

    // `shown`: whether the line may appear at all (see progress_is_wanted).
    Progress(int64_t total, bool shown, std::FILE* out = stderr, Clock clock = {});
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(int64_t bytes);
    // Erases the line, so that other output starts on a clean line; it comes back with the next
    // advance.
    void clear();

  private:
    void draw();

    int64_t total_;
    int64_t done_ = 0;
    bool shown_;
    std::FILE* out_;
    Clock clock_;
    double started_;
    double drawn_at_ = -1;
    size_t line_length_ = 0;  // 0: nothing on the line
};

// Whether progress belongs on standard error: it is a terminal and, when the command's own output
// is data (`output_is_data`), standard output is not the same terminal.
bool progress_is_wanted(bool output_is_data = false);

// "12.3 MB" (decimal megabytes, as the benchmarks' figures in docs/).
std::string megabytes(int64_t bytes);
