/*
 * Exercises notification delivery and the per-thread run loops beneath it, using real threads. For
 * an ordinary observer, a post made on the thread that registered it calls the handler directly,
 * while a post from elsewhere is queued on that thread's loop and waits until the loop is driven.
 * The tests therefore drive their own loop by hand with runOnce() or runUntil(), or hand the
 * driving to a helper thread. Work left queued on a loop would be run by whatever drives that loop
 * next, so tests that queue on their own thread also drain it.
 */
#include "notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Generous: only a hang makes a loop wait this long.
constexpr auto kPatience = std::chrono::seconds(60);

// A thread that runs its own loop until the object goes away; its loop pointer is known
// once the constructor returns.
class LoopThread {
public:
    LoopThread()
    {
        // The new thread has to fetch the pointer itself, because currentPtr() gives the loop of
        // the thread that calls it. The promise carries it back, and get() blocks until it is
        // there.
        std::promise<std::shared_ptr<RunLoop>> ready;
        auto loop = ready.get_future();
        // A promise can only be moved, and set_value() changes it, hence the move capture and the
        // mutable lambda.
        thread_ = std::thread([ready = std::move(ready)]() mutable {
            ready.set_value(RunLoop::currentPtr());
            RunLoop::current().run();
        });
        loop_ = loop.get();
    }
    // The stop must come before the join, or the join would wait forever on a running loop. A stop
    // that arrives before the thread has entered run() still counts.
    ~LoopThread()
    {
        loop_->stop();
        thread_.join();
    }
    RunLoop& loop() { return *loop_; }
    std::thread::id id() const { return thread_.get_id(); }

private:
    // Shared ownership keeps the loop object alive for stop() whatever the thread has done by
    // then.
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

} // namespace

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheOwnerThreadInOrder)
{
    NotificationCenter center;
    const auto owner = std::this_thread::get_id();
    struct Arrival {
        std::thread::id handledOn;
        int poster;
        int number;
    };
    std::vector<Arrival> arrivals;
    int token = 0;
    // The handler runs on this thread alone, so arrivals needs no lock although two other threads
    // post.
    center.addObserver(&token, "CountNotification", nullptr, [&](const Notification& n) {
        arrivals.push_back({std::this_thread::get_id(), *n.info<int>("poster"),
                            *n.info<int>("number")});
    });

    constexpr int kPerPoster = 500;
    auto poster = [&center](int id) {
        for (int i = 0; i < kPerPoster; ++i)
            center.postNotification("CountNotification", nullptr,
                                    {{"poster", id}, {"number", i}});
    };
    std::thread a(poster, 0), b(poster, 1);
    // Returns true once all 1000 arrivals are in, or false when the patience runs out. Nothing is
    // delivered unless this thread drives its loop.
    const bool all = RunLoop::current().runUntil(
        [&] { return arrivals.size() == 2 * kPerPoster; }, kPatience);
    // Joined before the assertion, which may return from the test: destroying a std::thread that
    // is still joinable ends the program.
    a.join();
    b.join();
    ASSERT_TRUE(all) << arrivals.size() << " arrived";

    // Holds the number expected next from each poster. The two streams may mix freely, but each
    // must keep its own order: 0:0, 1:0, 0:1 passes, while 0:1 ahead of 0:0 fails.
    int next[2] = {0, 0};
    for (const auto& arrival : arrivals) {
        EXPECT_EQ(arrival.handledOn, owner);
        // Guards the index into next below.
        ASSERT_TRUE(arrival.poster == 0 || arrival.poster == 1);
        EXPECT_EQ(arrival.number, next[arrival.poster]++) << "poster " << arrival.poster;
    }
    EXPECT_EQ(next[0], kPerPoster);
    EXPECT_EQ(next[1], kPerPoster);
    center.removeObserver(&token);
}

TEST(NotificationCenter, PostOnTheOwnerThreadCallsAtOnceAndNests)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    int first = 0, second = 0;
    center.addObserver(&first, "Outer", nullptr, [&](const Notification&) {
        calls.push_back("outer begins");
        // This nested post has to run the inner handler to its end before it returns, which puts
        // "inner" between the two outer entries.
        center.postNotification("Inner");
        calls.push_back("outer ends");
    });
    center.addObserver(&second, "Inner", nullptr,
                       [&](const Notification&) { calls.push_back("inner"); });

    center.postNotification("Outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
    EXPECT_EQ(RunLoop::current().runOnce(0s), 0u) << "nothing may be queued for later";
    center.removeObserver(&first);
    center.removeObserver(&second);
}

TEST(NotificationCenter, NameAndObjectFilters)
{
    NotificationCenter center;
    // Both hold 0 on purpose: senders are told apart by address, not by value.
    const int senderA = 0, senderB = 0;
    // One observer and one post. A null observerObject takes any sender and an empty observerName
    // takes any name, but a post without a sender does not reach an observer that asks for a
    // particular one.
    struct Case {
        const char* observerName;
        const void* observerObject;
        const char* postedName;
        const void* postedObject;
        bool delivered;
    };
    const Case cases[] = {
        {"Ping", nullptr, "Ping", &senderA, true},  // any sender
        {"Ping", nullptr, "Ping", nullptr, true},
        {"Ping", nullptr, "Pong", &senderA, false}, // other name
        {"Ping", &senderA, "Ping", &senderA, true},
        {"Ping", &senderA, "Ping", &senderB, false}, // other sender
        {"Ping", &senderA, "Ping", nullptr, false},
        {"", nullptr, "Pong", &senderB, true},  // every name
        {"", &senderA, "Pong", &senderB, false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        int token = 0;
        center.addObserver(&token, c.observerName, c.observerObject,
                           [&](const Notification&) { ++calls; });
        center.postNotification(c.postedName, c.postedObject);
        EXPECT_EQ(calls, c.delivered ? 1 : 0)
            << "observing '" << c.observerName << "' from "
            << (c.observerObject ? (c.observerObject == &senderA ? "A" : "B") : "anyone")
            << ", posted '" << c.postedName << "' by "
            << (c.postedObject ? (c.postedObject == &senderA ? "A" : "B") : "nobody");
        // The handler refers to this round's calls, so it must be gone before the round ends, and
        // it must not count the next round's post.
        center.removeObserver(&token);
    }
}

TEST(NotificationCenter, RemovalDropsQueuedDeliveries)
{
    NotificationCenter center;
    int token = 0;
    std::vector<std::string> received;
    // One handler serves both registrations, so the recorded name tells which of them delivered.
    auto record = [&](const Notification& n) { received.push_back(n.name); };
    center.addObserver(&token, "Drop", nullptr, record);
    center.addObserver(&token, "Keep", nullptr, record);

    std::thread poster([&] {
        for (int i = 0; i < 10; ++i) {
            center.postNotification("Drop");
            center.postNotification("Keep");
        }
    });
    poster.join(); // all twenty are queued on this thread now
    // Ends only the "Drop" registration of this token, after its ten deliveries were queued. They
    // must not run, while the ten for "Keep" must.
    center.removeObserver(&token, "Drop");
    // Repeats until a pass runs nothing, so the result does not depend on how many passes the
    // queue takes.
    while (RunLoop::current().runOnce(0s) > 0) {
    }
    EXPECT_EQ(received, std::vector<std::string>(10, "Keep"));

    received.clear();
    std::thread([&] { center.postNotification("Keep"); }).join();
    // Without a name, the call ends what the token still observes. That covers the delivery
    // already queued as well as the direct post below.
    center.removeObserver(&token);
    while (RunLoop::current().runOnce(0s) > 0) {
    }
    center.postNotification("Keep");
    EXPECT_TRUE(received.empty());
}

TEST(NotificationCenter, RemovalFromAnotherThreadWaitsForARunningHandler)
{
    NotificationCenter center;
    // Declared after center, so the worker thread has ended before center is destroyed. The token
    // and the atomics go earlier still, so the observer has to be removed before the test ends.
    LoopThread worker;
    int token = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> inHandler{false};
    // Registering from inside the worker makes it the thread that handles the posts; registering
    // here would queue nothing there.
    performOnThreadAndWait(worker.loop(), [&] {
        center.addObserver(&token, "Slow", nullptr, [&](const Notification&) {
            inHandler = true;
            // Widens the time in which the removal below can meet a running handler.
            std::this_thread::sleep_for(1ms);
            // Raised before inHandler falls, so the waiting main thread can go on while this
            // handler is still running.
            ++calls;
            inHandler = false;
        });
    });
    for (int i = 0; i < 50; ++i)
        center.postNotification("Slow");
    while (calls == 0)
        std::this_thread::yield();

    center.removeObserver(&token);
    EXPECT_FALSE(inHandler) << "removeObserver returned while the handler ran";
    // Removal has returned, so the count must stand still from here on, though many of the fifty
    // posts may still have been queued.
    const int seen = calls;
    // Everything queued before this call has been taken off the worker's queue after it.
    performOnThreadAndWait(worker.loop(), [] {});
    EXPECT_EQ(calls, seen);
}

TEST(RunLoop, PerformOnThreadRunsOnTheTargetThread)
{
    LoopThread worker;
    std::promise<std::thread::id> ranOn;
    // Returns without waiting for the call; the future's get() below does the waiting.
    ASSERT_TRUE(performOnThread(worker.loop(), [&] { ranOn.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(ranOn.get_future().get(), worker.id());

    EXPECT_EQ(performOnThreadAndWait(worker.loop(), [] { return std::this_thread::get_id(); }),
              worker.id());
    // The exception is thrown on the worker and has to come out of the waiting call on this
    // thread.
    EXPECT_THROW(performOnThreadAndWait(worker.loop(), []() -> int { throw std::range_error("x"); }),
                 std::range_error);

    // On the caller's own loop: the waiting form runs at once, the other one is queued.
    auto& own = RunLoop::current();
    // Waiting for a queued call here would never end, as the only thread that could run it would
    // be the one waiting.
    EXPECT_EQ(performOnThreadAndWait(own, [] { return 7; }), 7);
    bool ran = false;
    ASSERT_TRUE(performOnThread(own, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(own.runOnce(0s), 1u);
    EXPECT_TRUE(ran);
}

TEST(RunLoop, RunsInOrderAndOnlyWhatWasQueuedPerRunOnce)
{
    auto& loop = RunLoop::current();
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        loop.enqueue([&, i] {
            // Each call queues a further one while the pass is under way. A pass takes only what
            // was there when it began, so 10, 11 and 12 wait for the second.
            order.push_back(i);
            loop.enqueue([&, i] { order.push_back(10 + i); });
        });
    EXPECT_EQ(loop.runOnce(0s), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(loop.runOnce(0s), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(loop.runOnce(0s), 0u);
    EXPECT_FALSE(loop.runUntil(RunLoop::Clock::now() + 1ms)) << "timed out, not stopped";
}

TEST(RunLoop, StopFromAnotherThread)
{
    auto& loop = RunLoop::current();
    // Whether stop() comes before or during run(), run() returns.
    std::thread stopper([&] { loop.stop(); });
    loop.run();
    stopper.join();

    // A stop ends the run between calls: what is still queued stays for the next run.
    std::vector<int> ran;
    loop.enqueue([&] {
        ran.push_back(1);
        // Joining inside the call makes sure the stop has been requested before the call returns,
        // so the second entry must not run.
        std::thread([&] { loop.stop(); }).join();
    });
    loop.enqueue([&] { ran.push_back(2); });
    // True means stopped, false means the deadline passed; this deadline is too far off to matter.
    EXPECT_TRUE(loop.runUntil(RunLoop::Clock::time_point::max()));
    EXPECT_EQ(ran, std::vector<int>{1});
    // The earlier stop is used up and does not hold back this pass.
    EXPECT_EQ(loop.runOnce(0s), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Only the owning thread runs its loop.
    std::thread([&] { EXPECT_THROW(loop.runOnce(0s), std::logic_error); }).join();
}

TEST(RunLoop, EndingThreadDropsWhatIsQueued)
{
    NotificationCenter center;
    int token = 0;
    std::atomic<int> calls{0};
    auto sentinel = std::make_shared<int>(0);
    std::shared_ptr<RunLoop> loop;
    std::promise<void> observing;
    std::promise<void> posted;
    std::thread worker([&] {
        // Written before observing is set, so the main thread can read loop once its wait returns.
        // The shared pointer keeps the object usable after the thread has ended.
        loop = RunLoop::currentPtr();
        center.addObserver(&token, "Late", nullptr, [&](const Notification&) { ++calls; });
        observing.set_value();
        posted.get_future().wait(); // ends without ever running its loop
    });
    observing.get_future().wait();
    for (int i = 0; i < 5; ++i)
        center.postNotification("Late");
    ASSERT_TRUE(performOnThread(*loop, [sentinel] { ++*sentinel; }));
    // One reference is held here and one by the queued lambda. A fall to 1 later proves that the
    // queue let go of the lambda, not just that it never ran.
    EXPECT_EQ(sentinel.use_count(), 2);
    posted.set_value();
    worker.join();

    EXPECT_TRUE(loop->isClosed());
    EXPECT_EQ(sentinel.use_count(), 1) << "queued call kept after its thread ended";
    EXPECT_EQ(*sentinel, 0);
    EXPECT_FALSE(performOnThread(*loop, [sentinel] { ++*sentinel; }));
    EXPECT_THROW(performOnThreadAndWait(*loop, [] {}), std::runtime_error);
    center.postNotification("Late"); // to a gone observer: dropped
    EXPECT_EQ(calls, 0);
}

TEST(RunLoop, WaitingCallerLearnsWhenTheThreadEndsFirst)
{
    std::shared_ptr<RunLoop> loop;
    std::promise<void> ready;
    std::thread worker([&] {
        loop = RunLoop::currentPtr();
        ready.set_value();
        RunLoop::current().run();
    });
    ready.get_future().wait();
    // The first call stops the loop; its thread ends without carrying out the second,
    // whether that was queued before the end or not.
    performOnThread(*loop, [] { RunLoop::current().stop(); });
    // Both outcomes, dropped from the queue or refused at the door, must reach the caller as this
    // exception instead of leaving it blocked.
    EXPECT_THROW(performOnThreadAndWait(*loop, [] { return 1; }), std::runtime_error);
    worker.join();
}

TEST(NotificationCenter, PostingThreadTravelsAndPostingThreadObserversRunAtOnce)
{
    NotificationCenter center;
    std::vector<std::thread::id> queuedFrom;
    std::vector<std::thread::id> ranOn;
    int token = 0, anyToken = 0;
    center.addObserver(&token, "n", nullptr,
                       [&](const Notification& n) { queuedFrom.push_back(n.postingThread); });
    // This handler also runs on the other thread, yet ranOn needs no lock: the join below puts
    // that push before the one made here.
    center.addObserverOnPostingThread(&anyToken, "n", nullptr, [&](const Notification& n) {
        EXPECT_EQ(n.postingThread, std::this_thread::get_id());
        ranOn.push_back(std::this_thread::get_id());
    });

    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.postNotification("n");
    }).join();
    center.postNotification("n");
    EXPECT_EQ(ranOn, (std::vector<std::thread::id>{poster, std::this_thread::get_id()}));

    // The post from the other thread was queued for this one; ours came at once.
    ASSERT_EQ(queuedFrom.size(), 1u);
    // The later post is seen first, because the earlier one is still waiting in this thread's
    // queue until runOnce().
    EXPECT_EQ(queuedFrom[0], std::this_thread::get_id());
    RunLoop::current().runOnce(0ms);
    EXPECT_EQ(queuedFrom, (std::vector<std::thread::id>{std::this_thread::get_id(), poster}));
    center.removeObserver(&token);
    center.removeObserver(&anyToken);
}
