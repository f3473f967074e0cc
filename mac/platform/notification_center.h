// Named notifications between the threads of the Mac applications.
//
// Every thread that observes has a RunLoop: a lock-guarded queue of calls that only that
// thread drains, first in, first out. An observer belongs to the thread that added it and
// its handler only ever runs there: a notification posted on that same thread reaches it at
// once (inside postNotification, as in Cocoa); one posted on another thread is queued on the
// owner's loop, which must be run (run, runUntil or runOnce) for it to arrive. Posts from one
// thread therefore reach each observer in the order they were made.
//
// Once removeObserver has returned, the handler is not called again, also not for
// notifications already queued. Removing from a thread other than the owner waits for a call
// of that handler that is running at that moment to end, so a handler must not wait for the
// thread that removes it.
//
// When a thread ends, its loop is closed: what is queued on it is dropped (destroyed, never
// run), later posts to its observers are dropped as well, and those observers are forgotten.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::map<std::string, std::any> userInfo;
    // Set by postNotification: the thread that posted it, so that an observer can keep to
    // the notifications of its own job when several run at once.
    std::thread::id postingThread;

    // The user-information value of `key` if present and of type T, otherwise nullptr.
    template <class T>
    const T* info(const std::string& key) const
    {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's loop, made on first use; it lives while the thread does (and
    // longer, closed, while others hold currentPtr()).
    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentPtr();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    std::thread::id threadId() const { return threadId_; }
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }
    // True once the owning thread has ended.
    bool isClosed() const;

    // Queues a call for the owning thread and wakes it. False (and `call` dropped) when the
    // thread has ended. Safe from any thread.
    bool enqueue(std::function<void()> call);

    // The run calls belong to the owning thread (std::logic_error elsewhere). Calls run one
    // at a time in queue order; an exception from a call passes out of the run call.
    // stop() ends the innermost run call at the next call boundary, or the next run call
    // made if none is running.
    //
    // Waits up to `timeout` for work, then runs the calls queued at that moment (not those
    // they queue). Returns how many ran.
    std::size_t runOnce(Clock::duration timeout);
    // Runs until stop(); returns at once if a stop is pending.
    void run();
    // Runs until stop() or `deadline`; true when ended by stop().
    bool runUntil(Clock::time_point deadline);
    // Runs until `done()` holds, stop() or `timeout`; true when `done()` held. `done` is
    // tested on entry and after every call run, so what it tests should change through
    // calls on this loop (notifications, performOnThread).
    bool runUntil(const std::function<bool()>& done,
                  Clock::duration timeout = Clock::duration::max());

    // Safe from any thread.
    void stop();

private:
    RunLoop();
    friend struct RunLoopHolder;

    enum class Wait { Work, Stopped, TimedOut };
    void requireOwner(const char* what) const;
    Wait waitForWork(Clock::time_point deadline);
    bool consumeStop();
    bool runNext(); // runs the first queued call, if any
    void close();   // the owning thread ends

    const std::thread::id threadId_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopRequested_ = false;
    bool closed_ = false;
};

// Carries `call` out on the thread of `target`, later, from its loop. False (and `call`
// dropped) when that thread has ended. Also queued when `target` is the caller's own loop.
bool performOnThread(RunLoop& target, std::function<void()> call);

// Carries `call` out on the thread of `target` and waits for it; returns its result and
// passes on its exception. Called on that thread, it runs at once. Throws
// std::runtime_error when the thread ends before carrying it out. The calling thread's own
// loop does not run while it waits.
template <class F>
auto performOnThreadAndWait(RunLoop& target, F&& call) -> std::invoke_result_t<F&>
{
    using Result = std::invoke_result_t<F&>;
    if (target.isCurrent())
        return call();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(call));
    auto result = task->get_future();
    // Only the queue may hold the task: dropped with it, it breaks its promise.
    target.enqueue([task = std::move(task)] { (*task)(); });
    try {
        return result.get();
    } catch (const std::future_error& e) {
        if (e.code() != std::future_errc::broken_promise)
            throw;
        throw std::runtime_error("performOnThreadAndWait: the target thread ended first");
    }
}

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    // Identifies an observer (usually its `this`); one observer may register many times.
    using ObserverToken = const void*;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Calls `handler` for the notifications named `name` (empty: every name) posted with
    // `object` (nullptr: any object), on the calling thread.
    void addObserver(ObserverToken observer, std::string name, const void* object,
                     Handler handler);
    // The same with the owning thread given by its loop.
    void addObserver(ObserverToken observer, std::string name, const void* object,
                     Handler handler, std::shared_ptr<RunLoop> owner);

    // Calls `handler` at once on whichever thread posts (one call at a time), for an
    // observer such as the log that must see a message before the poster goes on.
    void addObserverOnPostingThread(ObserverToken observer, std::string name,
                                    const void* object, Handler handler);

    // Every registration of `observer`.
    void removeObserver(ObserverToken observer);
    // The registrations of `observer` for `name` (empty: any) and `object` (nullptr: any).
    void removeObserver(ObserverToken observer, const std::string& name,
                        const void* object = nullptr);

    void postNotification(const Notification& notification);
    void postNotification(std::string name, const void* object = nullptr,
                          std::map<std::string, std::any> userInfo = {});

private:
    struct Registration;
    void deactivate(const std::vector<std::shared_ptr<Registration>>& removed);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};
