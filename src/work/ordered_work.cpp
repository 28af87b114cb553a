#include "work/ordered_work.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

OrderedWork::OrderedWork(int threads, Caller caller) : caller_helps_(caller == Caller::helps) {
    threads = std::clamp(threads, 0, WORK_MAX_THREADS);
    const size_t runners = static_cast<size_t>(threads) + (caller_helps_ ? 1 : 0);
    slots_.resize(threads == 0 ? 1 : runners * WORK_WINDOW_PER_THREAD);
    workers_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this, i] { run_worker(i); });
}

OrderedWork::~OrderedWork() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        next_run_ = next_add_;  // what no worker has taken is dropped
    }
    work_added_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

OrderedWork::Slot* OrderedWork::take_locked() {
    // Tasks that only finish are done from the start: nothing to take.
    while (next_run_ != next_add_ && slots_[next_run_ % slots_.size()].done) ++next_run_;
    if (next_run_ == next_add_) return nullptr;
    return &slots_[next_run_++ % slots_.size()];
}

void OrderedWork::run_worker(int index) {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_added_.wait(lock, [this, &slot] {
                slot = take_locked();
                return stopping_ || slot != nullptr;
            });
            if (slot == nullptr) return;
        }
        // The slot is this worker's alone until it is marked done: the adding thread neither
        // reuses nor finishes it before then.
        slot->work(index);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->done = true;
        }
        work_done_.notify_one();
    }
}

bool OrderedWork::finish_oldest() {
    Slot* slot = &slots_[oldest_ % slots_.size()];
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!slot->done) {
            Slot* untaken = caller_helps_ ? take_locked() : nullptr;
            if (untaken == nullptr) {
                // Only this thread adds tasks: none can turn up to be taken while it waits.
                work_done_.wait(lock, [slot] { return slot->done; });
                break;
            }
            lock.unlock();
            untaken->work(threads());
            lock.lock();
            untaken->done = true;
        }
    }
    const bool finished = slot->finish ? slot->finish() : true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->work = nullptr;
        slot->finish = nullptr;
        slot->done = false;
        ++oldest_;
        // A finished task is never taken (one that only finishes may be finished before a worker
        // passes it), and after a failure nothing later is wanted.
        next_run_ = finished ? std::max(next_run_, oldest_) : next_add_;
    }
    if (!finished) failed_ = true;
    return finished;
}

int OrderedWork::make_room() {
    if (failed_) return -1;
    if (workers_.empty()) return 0;
    while (next_add_ - oldest_ == slots_.size())
        if (!finish_oldest()) return -1;
    return static_cast<int>(next_add_ % slots_.size());
}

bool OrderedWork::add(Work work, Finish finish) {
    if (make_room() < 0) return false;
    if (workers_.empty()) {
        if (work) work(0);
        if (finish && !finish()) failed_ = true;
        return !failed_;
    }
    if (!work && next_add_ == oldest_) {
        // Nothing under way: a task with nothing to work finishes at once, in order all the same.
        if (finish && !finish()) failed_ = true;
        return !failed_;
    }
    const bool has_work = static_cast<bool>(work);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[next_add_ % slots_.size()];
        slot.work = std::move(work);
        slot.finish = std::move(finish);
        slot.done = !has_work;
        ++next_add_;
    }
    if (has_work) work_added_.notify_one();
    return true;
}

bool OrderedWork::finish_all() {
    while (!failed_ && oldest_ != next_add_)
        if (!finish_oldest()) return false;
    return !failed_;
}

bool OrderedWork::finish_next() {
    if (failed_) return false;
    return oldest_ == next_add_ || finish_oldest();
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
