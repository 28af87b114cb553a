// The one home of the system's threads: a small pool of workers behind an ordered queue.
//
// A task has two halves. Its work runs on any worker thread, in parallel with the work of other
// tasks; its finish runs on the thread that added it, strictly in the order the tasks were added.
// What must happen in order (printing a line, making a file or a folder) belongs in the finish, or
// on the adding thread between its adds, so a run with workers does what the same run without them
// does, in the same order. The work of a
// task must touch nothing but what its task owns (or, as the extractor's writes, bytes of a file
// no other task writes).
//
// At most `window` tasks are under way at once (added and not yet finished); adding one more
// first finishes the oldest, so memory stays bounded by the window, whatever the input's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Tasks under way per thread: enough to keep each busy while the others read or write, few enough
// that their buffers stay small.
inline constexpr int WORK_WINDOW_PER_THREAD = 4;
// More workers than this buy nothing on the machines the tools run on and cost a window each.
inline constexpr int WORK_MAX_THREADS = 64;

class OrderedWork {
  public:
    // The work half, given the index (0 to threads()) of the thread running it, for a caller that
    // keeps state per thread: the workers are 0 to threads() - 1, the adding thread threads().
    // Null for a task that only finishes.
    using Work = std::function<void(int worker)>;
    // The finish half; false stops the queue: no later task is finished, and none that a thread
    // has not taken yet is run.
    using Finish = std::function<bool()>;

    enum class Caller {
        // The workers run the work; the adding thread runs every finish, and waits for the work.
        finishes,
        // The same, but the adding thread runs work too whenever it would wait for the oldest
        // task while a later one is untaken: it never waits idle.
        finishes_and_helps,
    };

    // `threads` workers (clamped to 0 .. WORK_MAX_THREADS). With 0 there is no thread: each task's
    // work and finish run at once, inside add(), on the caller's thread (window 1). With a caller
    // that runs work too, a pool of one worker fewer than there are processors keeps every
    // processor busy without the threads taking turns on one (helped_work_threads_for).
    explicit OrderedWork(int threads, Caller caller = Caller::finishes);
    // Waits for the work under way and drops the tasks not finished, without finishing them.
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    int threads() const { return static_cast<int>(workers_.size()); }
    // The number of places in the window (1 without workers): WORK_WINDOW_PER_THREAD for each
    // thread that runs work.
    int window() const { return static_cast<int>(slots_.size()); }

    // Makes room for one more task, waiting for (or running) the oldest ones as needed, and
    // returns the place (0 .. window - 1) the next task added will take, for a caller that keeps a
    // buffer per place: no task under way uses that place's buffer any more. -1 once a finish has
    // failed.
    int make_room();
    // Adds a task (making room first); false once a finish has failed, this task's or an earlier
    // one's.
    bool add(Work work, Finish finish);
    // Finishes every task added; false when a finish failed (now or before).
    bool finish_all();
    // Finishes the oldest task under way, if there is one; false when a finish failed (now or
    // before).
    bool finish_next();
    // True once a finish has returned false.
    bool failed() const { return failed_; }

  private:
    struct Slot {
        Work work;
        Finish finish;
        bool done = false;  // its work is done (or it has none)
    };

    void run_worker(int index);
    // Under the mutex, held by `lock` (released while a work or a finish runs):
    // - the next task no thread has taken, marked taken; null when there is none;
    Slot* take_locked();
    // - whether the oldest task's work is done, so that its finish may run;
    bool oldest_finishable_locked() const;
    // - runs the oldest task's finish (oldest_finishable_locked() holds);
    void finish_oldest_locked(std::unique_lock<std::mutex>& lock);
    // - runs a taken task's work on this thread;
    void run_work_locked(Slot& slot, int index, std::unique_lock<std::mutex>& lock);
    // - one step towards the oldest task's finish, on the adding thread: the finish, or another
    //   task's work, or a wait for a work to end; false once a finish has failed.
    bool advance_locked(std::unique_lock<std::mutex>& lock);

    std::vector<Slot> slots_;
    // Sequence numbers of tasks; a task's place is its number modulo the window.
    size_t oldest_ = 0;    // the oldest task not finished
    size_t next_run_ = 0;  // the next task a thread takes
    size_t next_add_ = 0;  // the number the next task added gets
    bool stopping_ = false;
    bool failed_ = false;  // read and written on the adding thread only
    const Caller caller_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a task added, a work done, the end
    std::vector<std::thread> workers_;
};

// Workers for a run of the tools: `requested` when it is positive, else one per processor; a run
// of one thread has no workers at all (the caller's thread does everything).
int work_threads_for(int requested);
// The same for a pool whose caller runs work too: the caller is one of the threads, so one worker
// fewer.
int helped_work_threads_for(int requested);
