/*
 * Delivers named notifications across threads through per-thread call queues and a shared list of
 * registrations. A post snapshots the matching registrations under the center's lock, releases it,
 * then calls handlers that belong to the posting thread directly and queues the rest on their
 * owners' loops. Queued calls run when the owner drains its loop through a run call. Delivery
 * checks the registration's active flag again under the registration's own lock, which is how a
 * removal reaches calls already queued. Neither a loop's mutex nor the center's is held while a
 * handler runs, so handlers may post, queue, add or remove.
 */
#include "notification_center.h"

#include <algorithm>

// ---- RunLoop ----

// Owns a thread's loop for the life of the thread and closes it when the thread ends, so
// that calls queued for a thread that is gone are dropped instead of kept forever.
struct RunLoopHolder {
    // Plain new because the constructor is private and only this struct is a friend; make_shared
    // could not reach it.
    std::shared_ptr<RunLoop> loop{new RunLoop()};
    // Registrations may hold the loop longer than the thread lives, so destroying this pointer
    // alone would not make enqueue refuse calls.
    ~RunLoopHolder() { loop->close(); }
};

namespace {
thread_local RunLoopHolder currentHolder;
}

// Records the constructing thread as owner, so the object has to be created on the thread that
// will drain it.
RunLoop::RunLoop() : threadId_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::current()
{
    return *currentHolder.loop;
}

std::shared_ptr<RunLoop> RunLoop::currentPtr()
{
    return currentHolder.loop;
}

bool RunLoop::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

// The test of closed_ and the push share one lock: a call either gets in before close() empties
// the queue and is dropped with it, or is refused.
bool RunLoop::enqueue(std::function<void()> call)
{
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push_back(std::move(call));
            wake_.notify_one();
            return true;
        }
    }
    // `call` is destroyed here, outside the lock: its captures may do anything on the way out.
    return false;
}

void RunLoop::stop()
{
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_one();
}

void RunLoop::close()
{
    // Declared outside the locked block so that the calls are destroyed after the unlock. A
    // capture's destructor may call enqueue, which would deadlock on this non-recursive mutex if
    // it were still held.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
}

void RunLoop::requireOwner(const char* what) const
{
    if (!isCurrent())
        throw std::logic_error(std::string("RunLoop::") + what +
                               " called on a thread other than the loop's own");
}

// Stop wins over queued work and is cleared here, so several stops made before this point count as
// one and the queue stays as it was. The predicate is tested before the clock: with a call queued
// and a zero timeout the result is Work, not TimedOut.
RunLoop::Wait RunLoop::waitForWork(Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    auto ready = [this] { return stopRequested_ || !queue_.empty(); };
    if (deadline == Clock::time_point::max())
        wake_.wait(lock, ready);
    else if (!wake_.wait_until(lock, deadline, ready))
        return Wait::TimedOut;
    if (stopRequested_) {
        stopRequested_ = false;
        return Wait::Stopped;
    }
    return Wait::Work;
}

bool RunLoop::consumeStop()
{
    std::lock_guard lock(mutex_);
    bool stopped = stopRequested_;
    stopRequested_ = false;
    return stopped;
}

// The call is taken off the queue and the lock released before it runs, so it may enqueue, stop or
// run this loop again. If it throws, it is already gone and will not be repeated.
bool RunLoop::runNext()
{
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return false;
        call = std::move(queue_.front());
        queue_.pop_front();
    }
    call();
    return true;
}

namespace {
// Saturates instead of overflowing: a timeout of duration::max() gives time_point::max(), which
// waitForWork takes as no deadline. A negative timeout counts as zero, so -5 s gives now.
RunLoop::Clock::time_point deadlineAfter(RunLoop::Clock::duration timeout)
{
    auto now = RunLoop::Clock::now();
    if (timeout >= RunLoop::Clock::time_point::max() - now)
        return RunLoop::Clock::time_point::max();
    return now + std::max(timeout, RunLoop::Clock::duration::zero());
}
} // namespace

std::size_t RunLoop::runOnce(Clock::duration timeout)
{
    requireOwner("runOnce");
    if (waitForWork(deadlineAfter(timeout)) != Wait::Work)
        return 0;
    // Fixes the number of calls for this round: with three queued, the first of which queues a
    // fourth, three run and the fourth waits. A nested run inside a call may empty the queue
    // sooner, and then runNext ends the loop.
    std::size_t pending;
    {
        std::lock_guard lock(mutex_);
        pending = queue_.size();
    }
    std::size_t ran = 0;
    while (ran < pending && !consumeStop() && runNext())
        ++ran;
    return ran;
}

void RunLoop::run()
{
    requireOwner("run");
    runUntil(Clock::time_point::max());
}

bool RunLoop::runUntil(Clock::time_point deadline)
{
    requireOwner("runUntil");
    for (;;) {
        switch (waitForWork(deadline)) {
        case Wait::Stopped:
            return true;
        case Wait::TimedOut:
            return false;
        case Wait::Work:
            runNext();
            break;
        }
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, Clock::duration timeout)
{
    requireOwner("runUntil");
    // Computed once, so the calls that run do not extend the timeout.
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        if (done())
            return true;
        // The condition is tested a last time, since it may have come true during the wait.
        if (waitForWork(deadline) != Wait::Work)
            return done();
        runNext();
    }
}

bool performOnThread(RunLoop& target, std::function<void()> call)
{
    return target.enqueue(std::move(call));
}

// ---- NotificationCenter ----

struct NotificationCenter::Registration {
    ObserverToken observer;
    std::string name;
    const void* object;
    Handler handler;
    // Null marks an observer that is called on whichever thread posts.
    std::shared_ptr<RunLoop> owner;

    // Held while the handler runs, so that a removal from another thread cannot return
    // between the check of `active` and the call. Recursive: handlers run only on the owner
    // thread and may post to themselves or remove themselves.
    std::recursive_mutex callLock;
    bool active = true;

    // An empty name or null object in the registration is a wildcard, but not in the notification:
    // a registration for object A does not match a post with a null object.
    bool matches(const Notification& n) const
    {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }

    // The lock is kept through the handler, which also makes posting-thread observers run one call
    // at a time when several threads post at once.
    void deliver(const Notification& n)
    {
        std::lock_guard lock(callLock);
        if (active)
            handler(n);
    }
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: threads still running at exit may post.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::addObserver(ObserverToken observer, std::string name,
                                     const void* object, Handler handler)
{
    addObserver(observer, std::move(name), object, std::move(handler), RunLoop::currentPtr());
}

void NotificationCenter::addObserver(ObserverToken observer, std::string name,
                                     const void* object, Handler handler,
                                     std::shared_ptr<RunLoop> owner)
{
    // A null owner is refused here because postNotification would read it as delivery on the
    // posting thread.
    if (!handler || !owner)
        throw std::invalid_argument("NotificationCenter::addObserver: no handler or owner");
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::move(name);
    registration->object = object;
    registration->handler = std::move(handler);
    registration->owner = std::move(owner);
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void NotificationCenter::addObserverOnPostingThread(ObserverToken observer, std::string name,
                                                    const void* object, Handler handler)
{
    if (!handler)
        throw std::invalid_argument("NotificationCenter::addObserverOnPostingThread: no handler");
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::move(name);
    registration->object = object;
    registration->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

// Call without holding mutex_. A running handler holds callLock and may post, which takes mutex_;
// waiting for callLock with mutex_ held would deadlock the two threads.
void NotificationCenter::deactivate(const std::vector<std::shared_ptr<Registration>>& removed)
{
    for (const auto& registration : removed) {
        std::lock_guard lock(registration->callLock);
        registration->active = false;
    }
}

void NotificationCenter::removeObserver(ObserverToken observer)
{
    removeObserver(observer, std::string(), nullptr);
}

void NotificationCenter::removeObserver(ObserverToken observer, const std::string& name,
                                        const void* object)
{
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard lock(mutex_);
        // Stable, so the remaining observers are still called in the order they registered.
        auto keep = std::stable_partition(
            registrations_.begin(), registrations_.end(), [&](const auto& r) {
                return !(r->observer == observer && (name.empty() || r->name == name) &&
                         (object == nullptr || r->object == object));
            });
        removed.assign(std::make_move_iterator(keep),
                       std::make_move_iterator(registrations_.end()));
        registrations_.erase(keep, registrations_.end());
    }
    deactivate(removed);
}

void NotificationCenter::postNotification(std::string name, const void* object,
                                          std::map<std::string, std::any> userInfo)
{
    Notification notification;
    notification.name = std::move(name);
    notification.object = object;
    notification.userInfo = std::move(userInfo);
    postNotification(notification);
}

void NotificationCenter::postNotification(const Notification& posted)
{
    // Copied because the posting thread is set here, whatever the caller's object says, for
    // instance when a received notification is posted again.
    Notification notification = posted;
    notification.postingThread = std::this_thread::get_id();
    // A snapshot, so handlers can change the list during delivery. An observer added by a handler
    // misses this notification; one removed by an earlier handler is still in the snapshot but is
    // skipped by deliver.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(mutex_);
        // Observers of ended threads can never be reached again.
        std::erase_if(registrations_,
                      [](const auto& r) { return r->owner && r->owner->isClosed(); });
        for (const auto& r : registrations_)
            if (r->matches(notification))
                targets.push_back(r);
    }
    if (targets.empty())
        return;

    // Queued deliveries share one copy, made only when some observer lives elsewhere.
    std::shared_ptr<const Notification> shared;
    for (const auto& r : targets) {
        if (!r->owner || r->owner->isCurrent()) {
            r->deliver(notification);
        } else {
            if (!shared)
                shared = std::make_shared<const Notification>(notification);
            // Capturing r keeps the registration alive after its removal from the list, until the
            // call has run or been dropped. A loop closed since the check above refuses the call,
            // and the result is ignored.
            r->owner->enqueue([r, shared] { r->deliver(*shared); });
        }
    }
}
