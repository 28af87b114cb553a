// The one home of the system's threads: a small pool of workers behind an ordered queue.
//
// A task has two halves. Its work runs on any worker thread, in parallel with the work of other
// tasks; its finish runs on the thread that added it, strictly in the order the tasks were added.
// Everything with an outside effect (writing a file, printing a line) belongs in the finish, so a
// run with workers does exactly what the same run without them does, in the same order. The work
// of a task must touch nothing but what its task owns.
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

// Tasks under way per worker: enough to keep each worker busy while the adding thread reads or
// writes, few enough that their buffers stay small.
inline constexpr int WORK_WINDOW_PER_THREAD = 4;
// More workers than this buy nothing on the machines the tools run on and cost a window each.
inline constexpr int WORK_MAX_THREADS = 64;

class OrderedWork {
  public:
    // The work half, given the index (0 to threads - 1) of the worker running it, for a caller
    // that keeps state per worker. Null for a task that only finishes.
    using Work = std::function<void(int worker)>;
    // The finish half; false stops the queue: no later task is finished, and none that a worker
    // has not taken yet is run.
    using Finish = std::function<bool()>;

    // Whether the adding thread runs work too. A caller that helps does, whenever it would wait
    // for the oldest task while a later one is still untaken: with its own finishes to do it then
    // never waits idle, and a pool of one worker fewer than there are processors keeps every
    // processor busy without the threads taking turns on one.
    enum class Caller { finishes_only, helps };

    // `threads` workers (clamped to 0 .. WORK_MAX_THREADS). With 0 there is no thread: each task's
    // work and finish run at once, inside add(), on the caller's thread (window 1). Work the
    // caller runs gets the index `threads`.
    explicit OrderedWork(int threads, Caller caller = Caller::finishes_only);
    // Waits for the work under way and drops the tasks not finished, without finishing them.
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    int threads() const { return static_cast<int>(workers_.size()); }
    // The number of places in the window (1 without workers): WORK_WINDOW_PER_THREAD for each
    // thread that runs work.
    int window() const { return static_cast<int>(slots_.size()); }

    // Makes room for one more task, finishing the oldest ones as needed, and returns the place
    // (0 .. window - 1) the next task added will take, for a caller that keeps a buffer per place:
    // no task under way uses that place's buffer any more. -1 once a finish has failed.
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
        bool done = false;
    };

    void run_worker(int index);
    // The next task no worker has taken, marked taken; null when there is none. Under the mutex.
    Slot* take_locked();
    bool finish_oldest();

    std::vector<Slot> slots_;
    // Sequence numbers of tasks; a task's place is its number modulo the window.
    size_t oldest_ = 0;    // the oldest task not finished
    size_t next_run_ = 0;  // the next task a worker takes
    size_t next_add_ = 0;  // the number the next task added gets
    bool stopping_ = false;
    bool failed_ = false;  // read and written on the adding thread only
    const bool caller_helps_;
    std::mutex mutex_;
    std::condition_variable work_added_;
    std::condition_variable work_done_;
    std::vector<std::thread> workers_;
};

// Workers for a run of the tools: `requested` when it is positive, else one per processor; a run
// of one thread has no workers at all (the caller's thread does everything).
int work_threads_for(int requested);
// The same for a pool whose caller helps: the caller is one of the threads, so one worker fewer.
int helped_work_threads_for(int requested);
