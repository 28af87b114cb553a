// The worker pool's promises: finishes in the order of adding, each once, after their work; a
// window place is not reused while a task holds it; a failed finish stops the queue.
#include "work/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Workers, and whether the caller runs work too.
class OrderedWorkTest : public ::testing::TestWithParam<std::tuple<int, OrderedWork::Caller>> {
  protected:
    int threads() const { return std::get<0>(GetParam()); }
    bool caller_works() const { return std::get<1>(GetParam()) != OrderedWork::Caller::finishes; }
};

// Work of uneven length, so that later tasks often end before earlier ones.
uint32_t busy_work(uint32_t seed) {
    uint32_t state = seed;
    for (uint32_t i = 0; i < (seed * 7919u) % 20000u; ++i) state = state * 1103515245u + 12345u;
    return state;
}

TEST_P(OrderedWorkTest, FinishesInOrderOfAddingWithEachPlaceHeldUntilItsFinish) {
    OrderedWork work(threads(), std::get<1>(GetParam()));
    const int window = work.window();
    EXPECT_EQ(window, threads() == 0 ? 1 : (threads() + caller_works()) * WORK_WINDOW_PER_THREAD);
    struct Place {
        uint32_t task = 0;
        uint32_t result = 0;
    };
    std::vector<Place> places(static_cast<size_t>(window));
    std::vector<uint32_t> finished;
    std::atomic<int> under_way{0};  // finishes may run on any thread
    int most_under_way = 0;
    std::atomic<int> finishing{0};
    const uint32_t tasks = 2000;
    for (uint32_t task = 0; task < tasks; ++task) {
        const int place = work.make_room();
        ASSERT_GE(place, 0);
        ASSERT_LT(place, window);
        Place& mine = places[static_cast<size_t>(place)];
        mine.task = task;  // a place still held by an unfinished task would lose its number here
        most_under_way = std::max(most_under_way, ++under_way);
        const bool added = work.add(
            [&mine, &work](int worker) {
                // The caller's own work has the index after the workers'.
                EXPECT_GE(worker, 0);
                EXPECT_LE(worker, work.threads());
                mine.result = busy_work(mine.task);
            },
            [&mine, &finished, &under_way, &finishing, task] {
                EXPECT_EQ(++finishing, 1) << "one finish at a time";
                EXPECT_EQ(mine.task, task);
                EXPECT_EQ(mine.result, busy_work(task));
                finished.push_back(task);
                --under_way;
                --finishing;
                return true;
            });
        ASSERT_TRUE(added);
        if (task % 3 == 0) {  // tasks that only finish keep their place in the order too
            ASSERT_TRUE(work.add(nullptr, [&finished, task] {
                finished.push_back(task);
                return true;
            }));
        }
    }
    EXPECT_TRUE(work.finish_all());
    std::vector<uint32_t> expected;
    for (uint32_t task = 0; task < tasks; ++task) {
        expected.push_back(task);
        if (task % 3 == 0) expected.push_back(task);
    }
    EXPECT_EQ(finished, expected);
    EXPECT_LE(most_under_way, window);
}

TEST_P(OrderedWorkTest, AFailedFinishStopsTheQueue) {
    OrderedWork work(threads(), std::get<1>(GetParam()));
    std::vector<int> finished;
    bool added = true;
    int task = 0;
    for (; task < 200 && added; ++task)
        added = work.add([task](int) { busy_work(static_cast<uint32_t>(task)); },
                         [&finished, task] {
                             finished.push_back(task);
                             return task != 50;
                         });
    EXPECT_FALSE(work.finish_all());
    EXPECT_TRUE(work.failed());
    EXPECT_EQ(work.make_room(), -1);
    EXPECT_FALSE(work.add(nullptr, [] { return true; }));
    ASSERT_EQ(finished.size(), 51u) << "nothing is finished after the failure";
    EXPECT_EQ(finished.back(), 50);
    EXPECT_LE(task, 51 + work.window()) << "adding stops within a window of the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Threads, OrderedWorkTest,
    ::testing::Combine(::testing::Values(0, 1, 3),
                       ::testing::Values(OrderedWork::Caller::finishes,
                                         OrderedWork::Caller::finishes_and_helps)),
    [](const auto& test) {
        return std::to_string(std::get<0>(test.param)) +
               (std::get<1>(test.param) == OrderedWork::Caller::finishes_and_helps ? "_helped"
                                                                                   : "");
    });

// A caller that runs work takes a task no worker has taken while it waits for the oldest: here
// the only worker's task waits for the next one's work, which only the caller can run.
TEST(OrderedWorkCaller, ACallerThatWorksRunsWhatNoWorkerTook) {
    {
        OrderedWork work(1, OrderedWork::Caller::finishes_and_helps);
        std::atomic<bool> second_ran{false};
        std::atomic<int> second_worker{-1};
        std::atomic<int> first_worker{-1};
        ASSERT_TRUE(work.add(
            [&](int worker) {
                first_worker = worker;
                while (!second_ran) std::this_thread::yield();
            },
            [] { return true; }));
        while (first_worker < 0) std::this_thread::yield();  // the worker has the first task
        ASSERT_TRUE(work.add(
            [&](int worker) {
                second_worker = worker;
                second_ran = true;
            },
            [] { return true; }));
        EXPECT_TRUE(work.finish_all());
        EXPECT_EQ(first_worker, 0);
        EXPECT_EQ(second_worker, work.threads()) << "the caller's index";
    }
}

TEST(OrderedWorkThreads, OnePerProcessorUnlessAsked) {
    EXPECT_EQ(work_threads_for(1), 0) << "one thread is the caller's own";
    EXPECT_EQ(work_threads_for(3), 3);
    EXPECT_EQ(work_threads_for(1000), WORK_MAX_THREADS);
    const int processors = work_threads_for(0);
    EXPECT_TRUE(processors == 0 || processors >= 2);
    // A caller that helps is one of the threads.
    EXPECT_EQ(helped_work_threads_for(1), 0);
    EXPECT_EQ(helped_work_threads_for(3), 2);
    EXPECT_EQ(helped_work_threads_for(0), processors == 0 ? 0 : processors - 1);
}

}  // namespace
