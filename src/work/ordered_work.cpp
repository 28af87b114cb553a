#include "work/ordered_work.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

OrderedWork::OrderedWork(int threads, Caller caller) : caller_(caller) {
    threads = std::clamp(threads, 0, WORK_MAX_THREADS);
    const size_t runners = static_cast<size_t>(threads) + (caller != Caller::finishes ? 1 : 0);
    slots_.resize(threads == 0 ? 1 : runners * WORK_WINDOW_PER_THREAD);
    workers_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this, i] { run_worker(i); });
}

OrderedWork::~OrderedWork() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        next_run_ = next_add_;  // what no thread has taken is dropped
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

OrderedWork::Slot* OrderedWork::take_locked() {
    // Tasks that only finish are done from the start: nothing to take.
    while (next_run_ != next_add_ && slots_[next_run_ % slots_.size()].done) ++next_run_;
    if (next_run_ == next_add_) return nullptr;
    return &slots_[next_run_++ % slots_.size()];
}

bool OrderedWork::oldest_finishable_locked() const {
    return !failed_ && oldest_ != next_add_ && slots_[oldest_ % slots_.size()].done;
}

void OrderedWork::finish_oldest_locked(std::unique_lock<std::mutex>& lock) {
    Slot& slot = slots_[oldest_ % slots_.size()];
    lock.unlock();
    // The slot stays this finish's alone: nobody reuses it before oldest_ has passed it.
    const bool finished = slot.finish ? slot.finish() : true;
    lock.lock();
    slot.work = nullptr;
    slot.finish = nullptr;
    slot.done = false;
    ++oldest_;
    // A finished task is never taken (one that only finishes may be finished before a thread
    // passes it), and after a failure nothing later is wanted.
    next_run_ = finished ? std::max(next_run_, oldest_) : next_add_;
    if (!finished) failed_ = true;
}

void OrderedWork::run_work_locked(Slot& slot, int index, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    // The slot is this thread's alone until it is marked done: nobody reuses or finishes it
    // before then.
    slot.work(index);
    lock.lock();
    slot.done = true;
    changed_.notify_all();
}

void OrderedWork::run_worker(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (Slot* slot = take_locked()) {
            run_work_locked(*slot, index, lock);
        } else if (stopping_) {
            return;
        } else {
            changed_.wait(lock);
        }
    }
}

bool OrderedWork::advance_locked(std::unique_lock<std::mutex>& lock) {
    if (failed_) return false;
    if (oldest_finishable_locked()) {
        finish_oldest_locked(lock);
        return !failed_;
    }
    Slot* untaken = caller_ != Caller::finishes ? take_locked() : nullptr;
    if (untaken != nullptr) {
        run_work_locked(*untaken, threads(), lock);
        return true;
    }
    // A worker has the oldest task's work: its end wakes this thread.
    changed_.wait(lock);
    return !failed_;
}

int OrderedWork::make_room() {
    if (failed_) return -1;
    if (workers_.empty()) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_add_ - oldest_ == slots_.size())
        if (!advance_locked(lock)) return -1;
    return static_cast<int>(next_add_ % slots_.size());
}

bool OrderedWork::add(Work work, Finish finish) {
    if (make_room() < 0) return false;
    if (workers_.empty()) {
        if (work) work(0);
        if (finish && !finish()) failed_ = true;
        return !failed_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!work && next_add_ == oldest_) {
        // Nothing under way: a task with nothing to work finishes at once, in order all the same.
        lock.unlock();
        if (finish && !finish()) failed_ = true;
        return !failed_;
    }
    Slot& slot = slots_[next_add_ % slots_.size()];
    slot.work = std::move(work);
    slot.finish = std::move(finish);
    slot.done = !slot.work;
    ++next_add_;
    changed_.notify_all();
    return true;
}

bool OrderedWork::finish_all() {
    if (workers_.empty()) return !failed_;
    std::unique_lock<std::mutex> lock(mutex_);
    while (oldest_ != next_add_)
        if (!advance_locked(lock)) return false;
    return !failed_;
}

bool OrderedWork::finish_next() {
    if (failed_) return false;
    if (workers_.empty()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t past = oldest_ + 1;
    while (oldest_ != next_add_ && oldest_ < past)
        if (!advance_locked(lock)) return false;
    return !failed_;
}

int work_threads_for(int requested) {
    const int threads =
        std::min(requested > 0 ? requested : os::processor_count(), WORK_MAX_THREADS);
    return threads <= 1 ? 0 : threads;
}

int helped_work_threads_for(int requested) {
    const int threads = work_threads_for(requested);
    return threads > 0 ? threads - 1 : 0;
}
